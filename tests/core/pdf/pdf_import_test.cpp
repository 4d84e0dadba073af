/*
 * Checks that one page of a source PDF, passed in as bytes, becomes a form XObject in a target
 * document with the right matrix, size, content and resources, and that a refused source adds
 * nothing to the target. Most tests build a small document with make_source, save it to bytes,
 * import it and read the form back through the lookup helpers. Failures are compared by their
 * message text, and next_number() shows whether objects were added. Encrypted, oversized or oddly
 * filtered sources come from qpdf, generated deflate data or fixture files. The last test compares
 * rendered pixels instead of PDF values.
 */
#include "core/pdf/pdf_import.hpp"

#include <gtest/gtest.h>
#include "tests/support/hostile_files.hpp"
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tq::output {
namespace {

using pdf::Array;
using pdf::Dict;
using pdf::name;
using pdf::real;
using pdf::String;
using Bytes = std::vector<std::uint8_t>;

// Despite the name, a failed save does not stop the test: it records a failure and returns empty
// bytes, so the caller runs on. ASSERT_TRUE cannot be used here because it returns without a
// value.
Bytes save_or_die(const pdf::Document& d) {
  auto b = pdf::save(d);
  EXPECT_TRUE(b) << (b ? "" : b.error());
  return b ? *b : Bytes{};
}

Bytes content_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A one-page source PDF; `page_attrs` and `root_attrs` are added to the page and to the page-tree
// root. The page's content is `content`.
struct SourcePdf {
  pdf::Document doc;
  // Kept so that a test can fetch these two objects again and change them before saving, for
  // example to loop Parent or to replace Contents.
  pdf::Ref pages, page;
};

// Builds a minimal catalog, page tree, page and content stream. An attribute with the same key as
// a default replaces it, because the extra entries are set last and Dict::set overwrites an
// existing key.
SourcePdf make_source(Dict page_attrs, Dict root_attrs = {}, std::string_view content = "0 0 m") {
  SourcePdf s;
  // The page names the tree as Parent and the tree names the page in Kids, so both numbers are
  // reserved first and the dictionaries filled in afterwards.
  s.pages = s.doc.reserve();
  const pdf::Ref c = s.doc.add(pdf::Stream{Dict{}, content_bytes(content)});
  s.page = s.doc.reserve();
  Dict page;
  page.set("Type", name("Page")).set("Parent", s.pages).set("Contents", c);
  for (auto& [k, v] : page_attrs.entries) page.set(k, v);
  s.doc.set(s.page, page);
  Dict root;
  root.set("Type", name("Pages")).set("Kids", Array{s.page}).set("Count", 1);
  for (auto& [k, v] : root_attrs.entries) root.set(k, v);
  s.doc.set(s.pages, root);
  s.doc.trailer.set("Root", s.doc.add(Dict{}.set("Type", name("Catalog")).set("Pages", s.pages)));
  return s;
}

Array box(double a, double b, double c, double d) { return Array{real(a), real(b), real(c), real(d)}; }

// The value as a T, or a failure and an empty T.
template <typename T>
const T& as(const pdf::Value* v) {
  const T* p = v ? v->as<T>() : nullptr;
  if (!p) {
    ADD_FAILURE() << "missing value or unexpected type";
    // Static, so that the returned reference stays valid after the function ends and the caller
    // can go on reading an empty value instead of following a null pointer.
    static const T empty{};
    return empty;
  }
  return *p;
}

// The returned reference points into d, so d must outlive it; a temporary document would leave it
// dangling.
const pdf::Stream& form_of(const pdf::Document& d, const PdfFormResult& r) {
  const pdf::Value* v = d.get(r.ref);
  EXPECT_NE(v, nullptr);
  return *v->as<pdf::Stream>();
}

// Flattens an array of integers and reals to doubles so that it can be compared with a plain list.
// Reals are first rounded to single precision. Elements of another type are skipped, and a value
// that is not an array gives an empty list, so either shows up as a mismatch.
std::vector<double> numbers(const pdf::Value& v) {
  std::vector<double> out;
  const Array* a = v.as<Array>();
  if (!a) return out;
  for (const auto& e : *a) {
    if (auto* r = e.as<pdf::Real>()) out.push_back(static_cast<float>(r->value));
    if (auto* i = e.as<std::int64_t>()) out.push_back(static_cast<double>(*i));
  }
  return out;
}

// Covers the four quarter turns, angles outside 0 to 359 and values that do not count as a
// rotation. -90 must equal 270, and 450 must equal 90; 45 and a real 90 are treated as no rotation
// at all.
TEST(PdfImport, MatrixAndSizeByRotation) {
  struct Case {
    pdf::Value rotate;
    std::vector<double> matrix;
    double w, h;
  };
  // Box [0 0 200 100] shifted by (10, 20) so that every translation term shows.
  const std::vector<Case> cases = {
      {pdf::Null{}, {1, 0, 0, 1, -10, -20}, 200, 100},
      {90, {0, -1, 1, 0, -20, 210}, 100, 200},
      {180, {-1, 0, 0, -1, 210, 120}, 200, 100},
      {270, {0, 1, -1, 0, 120, -10}, 100, 200},
      {-90, {0, 1, -1, 0, 120, -10}, 100, 200},
      {450, {0, -1, 1, 0, -20, 210}, 100, 200},
      {45, {1, 0, 0, 1, -10, -20}, 200, 100},
      {String{"90.", false}, {1, 0, 0, 1, -10, -20}, 200, 100},  // a real 90, see below
  };
  // The matrix must bring the turned box to the origin. For 90 it gives x' = y - 20 and y' = 210 -
  // x, so corner (10, 20) goes to (0, 200) and corner (210, 120) to (100, 0): a form 100 wide and
  // 200 high.
  for (const auto& c : cases) {
    Dict attrs;
    attrs.set("MediaBox", box(10, 20, 210, 120));
    // Null stands for a page with no Rotate key, so nothing is set for it.
    if (!c.rotate.is<pdf::Null>()) attrs.set("Rotate", c.rotate);
    Bytes src = save_or_die(make_source(attrs).doc);
    if (c.rotate.is<String>()) {
      // The writer never writes a whole real with a point; patch "(90.)" to "90. " in place.
      std::string t(src.begin(), src.end());
      // Both texts are five bytes long. A change of length would shift the objects behind it and
      // make the offsets in the cross-reference table wrong.
      t.replace(t.find("(90.)"), 5, "90.  ");
      src.assign(t.begin(), t.end());
    }
    pdf::Document target;
    auto r = import_pdf_page_xobject(target, src, 1);
    ASSERT_TRUE(r) << pdf_source_error_message(r.error());
    EXPECT_EQ(numbers(*form_of(target, *r).dict.get("Matrix")), c.matrix);
    EXPECT_EQ(r->width, c.w);
    EXPECT_EQ(r->height, c.h);
  }
}

// The matrix is compared as written text because 0 and -0 are equal as numbers. With the box at
// the origin the fifth entry is the negated lower edge, hence -0. The key order is checked too,
// since a Dict keeps the order of insertion and that order reaches the output bytes.
TEST(PdfImport, Rotate90KeepsNegativeZeroAndFormDictionaryOrder) {
  const Bytes src = save_or_die(make_source(Dict{}.set("MediaBox", box(0, 0, 200, 100)).set("Rotate", 90)).doc);
  pdf::Document target;
  auto r = import_pdf_page_xobject(target, src, 1);
  ASSERT_TRUE(r);
  const pdf::Stream& f = form_of(target, *r);
  std::string matrix;
  ASSERT_TRUE(pdf::write_value(matrix, *f.dict.get("Matrix")));
  EXPECT_EQ(matrix, "[0 -1 1 0 -0 200]");
  std::vector<std::string> keys;
  for (const auto& [k, v] : f.dict.entries) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "FormType", "BBox", "Matrix", "Resources"}));
  EXPECT_EQ(std::string(f.data.begin(), f.data.end()), "0 0 m");
}

// The page itself has no boxes or resources; they sit on the page-tree root and must be found
// through Parent. The crop box is deliberately larger than the media box: clipping one to the
// other would give 200 rather than 300.
TEST(PdfImport, InheritedBoxesAndResourcesAreFound) {
  SourcePdf s = make_source(Dict{}, Dict{}
                                        .set("MediaBox", box(0, 0, 200, 200))
                                        .set("CropBox", box(0, 0, 300, 300))
                                        .set("Resources", Dict{}.set("ProcSet", Array{name("PDF")})));
  const Bytes src = save_or_die(s.doc);
  pdf::Document target;
  auto r = import_pdf_page_xobject(target, src, 1);
  ASSERT_TRUE(r) << pdf_source_error_message(r.error());
  const pdf::Stream& f = form_of(target, *r);
  EXPECT_EQ(numbers(*f.dict.get("BBox")), (std::vector<double>{0, 0, 300, 300}));  // crop box, not intersected
  const Dict* res = f.dict.get("Resources")->as<Dict>();
  ASSERT_NE(res, nullptr);
  EXPECT_TRUE(res->has("ProcSet"));
  EXPECT_EQ(r->width, 300);
}

// Each failure must give its exact message and leave the target untouched. Page numbers start at
// 1, so 0 is refused just like a number past the end.
TEST(PdfImport, Failures) {
  const Bytes one_page = save_or_die(make_source(Dict{}.set("MediaBox", box(0, 0, 10, 10))).doc);
  const Bytes no_media = save_or_die(make_source(Dict{}).doc);
  // A Parent chain that loops back: the search ends with nothing found.
  SourcePdf looped = make_source(Dict{});
  // Page and tree now name each other as Parent, so a search for an inherited MediaBox that did
  // not notice the repeat would go round forever.
  looped.doc.get(looped.pages)->as<Dict>()->set("Parent", looped.page);
  const Bytes loop = save_or_die(looped.doc);
  const Bytes garbage = content_bytes("this is not a PDF at all");
  struct Case {
    const Bytes* bytes;
    std::uint32_t page;
    std::string want;
  };
  const Case cases[] = {
      {&one_page, 0, "no such page: 0"},
      {&one_page, 2, "no such page: 2"},
      {&no_media, 1, "bad PDF: page has no MediaBox"},
      {&loop, 1, "bad PDF: page has no MediaBox"},
  };
  for (const auto& c : cases) {
    pdf::Document target;
    // Takes number 1, so an import that adds nothing leaves next_number() at 2.
    target.add(pdf::Null{});
    auto r = import_pdf_page_xobject(target, *c.bytes, c.page);
    ASSERT_FALSE(r);
    EXPECT_EQ(pdf_source_error_message(r.error()), c.want);
    EXPECT_EQ(target.next_number(), 2u);  // nothing added
  }
  pdf::Document target;
  auto r = import_pdf_page_xobject(target, garbage, 1);
  ASSERT_FALSE(r);
  // Just the prefix is compared here, so the wording of the detail after it is free to change.
  EXPECT_EQ(pdf_source_error_message(r.error()).rfind("bad PDF: ", 0), 0u);
}

// Re-saves a PDF with revision 6 encryption through qpdf. The user password is the one that opens
// the file, while the owner password stays fixed; the permissions are all granted, so encryption
// alone sets the result apart from the plain file.
Bytes encrypt(const Bytes& plain, const char* user_password) {
  QPDF q;
  // qpdf reads from this memory without taking a copy, so plain has to stay alive until the writer
  // is done.
  q.processMemoryFile("plain", reinterpret_cast<const char*>(plain.data()), plain.size());
  QPDFWriter w(q);
  w.setOutputMemory();
  w.setR6EncryptionParameters(user_password, "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
  w.write();
  auto buf = w.getBufferSharedPointer();
  return Bytes(buf->getBuffer(), buf->getBuffer() + buf->getSize());
}

// An empty user password lets a reader open the file without asking for one, yet the import
// refuses it in the same way as a file that needs a password.
TEST(PdfImport, EncryptedFilesAreRefused) {
  const Bytes plain = save_or_die(make_source(Dict{}.set("MediaBox", box(0, 0, 10, 10))).doc);
  for (const char* password : {"", "secret"}) {
    SCOPED_TRACE(password);
    pdf::Document target;
    auto r = import_pdf_page_xobject(target, encrypt(plain, password), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(pdf_source_error_message(r.error()), "PDF is encrypted");
  }
}

// Streams of a Contents array are joined with one newline between them. The empty stream and the
// reference to the absent object 999 add neither bytes nor a separator, so the result has no
// newline at its start or end.
TEST(PdfImport, ContentsArrayJoinsDecodedStreams) {
  SourcePdf s = make_source(Dict{}.set("MediaBox", box(0, 0, 10, 10)));
  const pdf::Ref empty = s.doc.add(pdf::Stream{Dict{}, {}});
  const pdf::Ref a = s.doc.add(pdf::Stream{Dict{}, content_bytes("1 0 0 RG")});
  // The 400 spaces make the stream long and repetitive enough for compression to pay off; a short
  // one would be stored as it is and decoding would go untested.
  pdf::Stream packed{Dict{}, content_bytes(std::string(400, ' ') + "0 0 10 10 re f")};
  const pdf::Ref b = s.doc.add(std::move(packed));
  s.doc.get(s.page)->as<Dict>()->set("Contents", Array{empty, a, b, pdf::Ref{999, 0}});
  pdf::compress_unfiltered_streams(s.doc);  // the third stream is stored with /FlateDecode
  const Bytes src = save_or_die(s.doc);
  pdf::Document target;
  auto r = import_pdf_page_xobject(target, src, 1);
  ASSERT_TRUE(r);
  const auto& data = form_of(target, *r).data;
  EXPECT_EQ(std::string(data.begin(), data.end()), "1 0 0 RG\n" + std::string(400, ' ') + "0 0 10 10 re f");
}

// The path is appended to the source directory, so it starts with a slash. A file that cannot be
// opened gives empty bytes rather than an error, which is why the tests check for emptiness before
// they rely on the outcome.
Bytes read_fixture(const std::string& path) {
  std::ifstream f(TQ_SOURCE_DIR + path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// One budget of 256 MiB decoded per source, counted as the content inflates: a 1 MB file whose
// content inflates to 1 GiB and a 4.7 KB file whose content is deflated twice (2.5 GiB) are
// refused with the budget named, and nothing is added; content within it is decoded.
TEST(PdfImport, ContentPastTheDecodeBudgetIsRefused) {
  const std::string over = "bad PDF: art.pdf: page content decodes to more than 256 MiB, the most one source PDF may decode to";
  struct Case {
    const char* name;
    Bytes pdf;
    const char* file = "art.pdf";
    // Serves as both switch and expectation: any value other than "ok" is the exact error message
    // wanted.
    std::string text;  // "ok": imported with `size` bytes of content
    std::size_t size = 0;
  };
  // The cases lie on both sides of the limit: 257 MiB is one past it, while 8 MiB must arrive
  // whole as 8 << 20 = 8388608 bytes. An empty file name drops the "art.pdf: " part from the
  // message.
  const Case cases[] = {
      {"1 GiB of spaces in 1 MB", test::one_page_pdf(test::zlib_of(test::repeated_deflate(' ', 1024)), "FlateDecode"), "art.pdf", over},
      {"just past the budget", test::one_page_pdf(test::zlib_of(test::repeated_deflate(' ', 257)), "FlateDecode"), "art.pdf", over},
      {"deflated twice", read_fixture("/fuzz/regressions/fuzz_pdf/content-filter-chain.pdf"), "art.pdf", over},
      {"no name given", test::one_page_pdf(test::zlib_of(test::repeated_deflate(' ', 300)), "FlateDecode"), "",
       "bad PDF: page content decodes to more than 256 MiB, the most one source PDF may decode to"},
      {"8 MiB of spaces", test::one_page_pdf(test::zlib_of(test::repeated_deflate(' ', 8)), "FlateDecode"), "art.pdf", "ok", 8u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.pdf.empty());
    pdf::Document target;
    auto r = import_pdf_page_xobject(target, c.pdf, 1, c.file);
    if (c.text == "ok") {
      ASSERT_TRUE(r) << pdf_source_error_message(r.error());
      EXPECT_EQ(form_of(target, *r).data.size(), c.size);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(pdf_source_error_message(r.error()), c.text);
      // An empty document hands out number 1 first, so 1 here means that the failed import took no
      // number.
      EXPECT_EQ(target.next_number(), 1u);
      EXPECT_TRUE(read_pdf_page_geometry(c.pdf, 1).has_value());  // the boxes decode no content
    }
  }
}

// An array nested 100,000 deep in the page hides the page from qpdf: the failure says so, naming
// the file, rather than that there is no page 1. Shallower nesting imports.
TEST(PdfImport, NestingTooDeepIsSaid) {
  // Puts an array of the given depth into the page as an extra entry. 100,000 levels exceed the
  // limit of 500 named in the message, and 400 stay below it.
  const auto nested = [](std::size_t depth) {
    return test::one_page_pdf(content_bytes("0 0 10 10 re f"), "",
                              "/Deep " + std::string(depth, '[') + std::string(depth, ']') + " ");
  };
  pdf::Document target;
  auto r = import_pdf_page_xobject(target, nested(100'000), 1, "deep.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(pdf_source_error_message(r.error()),
            "bad PDF: deep.pdf: nesting too deep: arrays or dictionaries nested more than 500 levels, so its pages "
            "cannot be read");
  EXPECT_EQ(target.next_number(), 1u);
  EXPECT_TRUE(import_pdf_page_xobject(target, nested(400), 1, "deep.pdf").has_value());
  // A page that is not there is still just that.
  r = import_pdf_page_xobject(target, nested(400), 2, "deep.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(pdf_source_error_message(r.error()), "no such page: 2");
}

// Object and cross-reference streams deflated twice, 4.7 KB each, that would inflate to 2.5 GiB
// while the file is parsed: the file is refused before that, and nothing is added.
TEST(PdfImport, ParseStreamsThatInflateWithoutEndAreRefused) {
  for (const char* file : {"objstm-filter-chain.pdf", "xref-filter-chain.pdf"}) {
    const Bytes src = read_fixture(std::string("/fuzz/regressions/fuzz_pdf/") + file);
    ASSERT_FALSE(src.empty()) << file;
    pdf::Document target;
    auto r = import_pdf_page_xobject(target, src, 1);
    ASSERT_FALSE(r) << file;
    EXPECT_EQ(pdf_source_error_message(r.error()),
              "bad PDF: object streams decode to more than 256 MiB, the most one source PDF may decode to")
        << file;
    EXPECT_EQ(target.next_number(), 1u) << file;
    // This reader reports trouble as an absent value and not as a message, so a refused file looks
    // the same as one with no bleed.
    EXPECT_EQ(read_pdf_page_boxes(src, 1), std::nullopt) << file;
  }
  // The same chains holding a few bytes (the object stream holds the page's resources) are read.
  const Bytes small = read_fixture("/tests/core/pdf/data/chained-parse-streams.pdf");
  ASSERT_FALSE(small.empty());
  pdf::Document target;
  auto r = import_pdf_page_xobject(target, small, 1);
  ASSERT_TRUE(r) << pdf_source_error_message(r.error());
  const auto& data = form_of(target, *r).data;
  EXPECT_EQ(std::string(data.begin(), data.end()), "1 0 0 rg 0 0 50 50 re f");
}

// Objects are copied by following references, with a map from source to target numbers. The map
// makes a shared object arrive once and lets a cycle end at the copy already made.
TEST(PdfImport, ResourceCopyFollowsCyclesAndDanglingReferences) {
  SourcePdf s = make_source(Dict{}.set("MediaBox", box(0, 0, 10, 10)));
  const pdf::Ref font = s.doc.add(Dict{}.set("Type", name("Font")).set("Subtype", name("Type1")));
  // Resources reach the page itself (and through its Parent the page tree), the font twice and a
  // missing object.
  const pdf::Ref res = s.doc.add(Dict{}
                                     .set("Font", Dict{}.set("F1", font).set("F2", font))
                                     .set("Back", s.page)
                                     .set("Gone", Array{pdf::Ref{500, 0}}));
  s.doc.get(s.page)->as<Dict>()->set("Resources", res).set("Group", Dict{}.set("S", name("Transparency")));
  const Bytes src = save_or_die(s.doc);

  pdf::Document target;
  target.add(pdf::Null{});  // numbers of copied objects start after what the target has
  auto r = import_pdf_page_xobject(target, src, 1);
  ASSERT_TRUE(r) << pdf_source_error_message(r.error());
  const pdf::Stream& f = form_of(target, *r);
  // next_number() is one past the highest number in use, so this says that the form was the last
  // object added.
  EXPECT_EQ(r->ref.number, target.next_number() - 1);  // the form comes after everything it brought
  const pdf::Ref res_ref = as<pdf::Ref>(f.dict.get("Resources"));
  // The target already holds object 1, so the resource dictionary is the first object copied and
  // takes number 2.
  EXPECT_EQ(res_ref.number, 2u);
  const Dict& copied = as<Dict>(target.get(res_ref));
  const Dict& fonts = as<Dict>(copied.get("Font"));
  EXPECT_EQ(as<pdf::Ref>(fonts.get("F1")), as<pdf::Ref>(fonts.get("F2")));  // copied once
  // (qpdf drops dictionary entries whose reference dangles; inside an array it is kept.)
  const Array& gone = as<Array>(copied.get("Gone"));
  ASSERT_EQ(gone.size(), 1u);
  // A number that was merely reserved would read back as a null pointer and fail inside the
  // helper, so the missing object must have been copied as a real null value.
  EXPECT_TRUE(as<pdf::Null>(target.get(as<pdf::Ref>(&gone[0]))) == pdf::Null{});
  const Dict& page_copy = as<Dict>(target.get(as<pdf::Ref>(copied.get("Back"))));
  // The page copy refers back to the copied resources: the cycle closed on the map.
  EXPECT_EQ(as<pdf::Ref>(page_copy.get("Resources")), res_ref);
  // The transparency group belongs to the page but affects how its content is painted, so the form
  // has to carry it as well.
  EXPECT_TRUE(f.dict.has("Group"));
  // The result is a document an independent reader accepts.
  target.trailer.set("Root", target.add(Dict{}.set("Type", name("Catalog"))));
  const Bytes out = save_or_die(target);
  QPDF q;
  q.setSuppressWarnings(true);
  EXPECT_NO_THROW(q.processMemoryFile("out", reinterpret_cast<const char*>(out.data()), out.size()));
}

// Builds 20,000 arrays, each holding a reference to the one before. A copy that called itself for
// every reference would go 20,000 calls deep and could run out of stack, so the walk has to keep
// its own list of work.
TEST(PdfImport, LongReferenceChainsNeedNoDeepStack) {
  SourcePdf s = make_source(Dict{}.set("MediaBox", box(0, 0, 10, 10)));
  pdf::Ref next = s.doc.add(pdf::Null{});
  for (int i = 0; i < 20000; ++i) next = s.doc.add(Array{next});
  s.doc.get(s.page)->as<Dict>()->set("Resources", Dict{}.set("Chain", next));
  const Bytes src = save_or_die(s.doc);
  pdf::Document target;
  auto r = import_pdf_page_xobject(target, src, 1);
  ASSERT_TRUE(r);
  // Every array of the chain needs its own number in the target, so a walk that stopped early
  // would fall short of this.
  EXPECT_GT(target.next_number(), 20000u);
}

// The bleed is the smallest margin between the trim box and the box around it, which is the crop
// box if there is one and else the media box. Crop [5 5 195 295] with trim [10 8 190 290] leaves
// 5, 3, 5 and 5, so 3. A missing trim box or a margin of zero gives no value.
TEST(PdfPageBoxes, BleedBetweenTrimAndOuterBox) {
  struct Case {
    Dict attrs;
    std::optional<double> want;
  };
  const std::vector<Case> cases = {
      {Dict{}.set("MediaBox", box(0, 0, 200, 300)).set("TrimBox", box(10, 10, 190, 290)), 10.0},
      {Dict{}.set("MediaBox", box(0, 0, 200, 300)).set("TrimBox", box(0, 0, 200, 300)), std::nullopt},
      {Dict{}.set("MediaBox", box(0, 0, 200, 300)), std::nullopt},
      {Dict{}.set("MediaBox", box(0, 0, 200, 300)).set("CropBox", box(5, 5, 195, 295)).set("TrimBox", box(10, 8, 190, 290)),
       3.0},
      {Dict{}.set("CropBox", box(0, 0, 100, 100)).set("TrimBox", box(4, 4, 96, 96)), 4.0},
  };
  for (const auto& c : cases) {
    const Bytes src = save_or_die(make_source(c.attrs).doc);
    EXPECT_EQ(read_pdf_page_boxes(src, 1), c.want);
  }
  // Unreadable bytes and a page number past the end also give no value instead of an error.
  EXPECT_EQ(read_pdf_page_boxes(content_bytes("%PDF-1.4 nothing"), 1), std::nullopt);
  const Bytes ok = save_or_die(make_source(cases[0].attrs).doc);
  EXPECT_EQ(read_pdf_page_boxes(ok, 2), std::nullopt);
}

// ---- Rendering check: a page with /Rotate 90 drawn through its form looks as a viewer shows it.

struct Ppm {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgb;
  // Pixels are stored row by row from the top, three bytes each: at(50, 150) in an image 100 wide
  // starts at (150 * 100 + 50) * 3 = 45150. x and y must lie inside the image, as there is no
  // bounds check.
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Draws the PDF with pdftoppm and reads the image back. Gives no value if the tool fails, or if
// the image is missing, cut short or not a binary PPM.
std::optional<Ppm> render(const Bytes& pdf_bytes, const std::filesystem::path& dir, const std::string& stem) {
  const auto in = dir / (stem + ".pdf");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // pdftoppm opens the file.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(pdf_bytes.data()), pdf_bytes.size());
  // At 72 dots per inch one PDF point is one pixel, so a 100 x 200 page gives a 100 x 200 image.
  // With -singlefile the output is named stem.ppm, without a page number.
  const std::string cmd = "pdftoppm -r 72 -singlefile " + in.string() + " " + (dir / stem).string() + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  std::ifstream f(dir / (stem + ".ppm"), std::ios::binary);
  std::string magic;
  int maxval = 0;
  Ppm p;
  f >> magic >> p.w >> p.h >> maxval;
  // Exactly one whitespace byte separates the header from the pixels. Left unread, it would shift
  // every colour value by one byte.
  f.get();
  p.rgb.resize(static_cast<std::size_t>(p.w) * p.h * 3);
  f.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
  if (magic != "P6" || !f) return std::nullopt;
  return p;
}

TEST(PdfImport, RotatedPageRendersTurned) {
  ASSERT_EQ(std::system("pdftoppm -v >/dev/null 2>&1"), 0) << "pdftoppm is needed";
  // Source page 200 x 100 with /Rotate 90: red on its left half, blue on its right half. Turned
  // clockwise, the left half is on top.
  const Bytes src = save_or_die(
      make_source(Dict{}.set("MediaBox", box(0, 0, 200, 100)).set("Rotate", 90),
                  Dict{}, "1 0 0 rg 0 0 100 100 re f 0 0 1 rg 100 0 100 100 re f").doc);

  pdf::Document sheet;
  auto form = import_pdf_page_xobject(sheet, src, 1);
  ASSERT_TRUE(form);
  ASSERT_EQ(form->width, 100);
  ASSERT_EQ(form->height, 200);
  // No cm operator is needed before Do: the form's own Matrix already turns the page and moves it
  // to the origin.
  auto content = pdf::encode_content({{"q", {}}, {"Do", {name("It0")}}, {"Q", {}}});
  ASSERT_TRUE(content);
  const pdf::Ref c = sheet.add(pdf::Stream{Dict{}, *content});
  const pdf::Ref res = sheet.add(Dict{}.set("XObject", Dict{}.set("It0", form->ref)));
  const pdf::Ref pages = sheet.reserve();
  const pdf::Ref page = sheet.add(Dict{}
                                      .set("Type", name("Page"))
                                      .set("Parent", pages)
                                      .set("MediaBox", Array{0, 0, real(100), real(200)})
                                      .set("Contents", c)
                                      .set("Resources", res));
  sheet.set(pages, Dict{}.set("Type", name("Pages")).set("Kids", Array{page}).set("Count", 1));
  sheet.trailer.set("Root", sheet.add(Dict{}.set("Type", name("Catalog")).set("Pages", pages)));
  pdf::compress_unfiltered_streams(sheet);

  // The process id keeps test runs that go on at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("tq_pdf_import_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto got = render(save_or_die(sheet), dir, "sheet");
  auto viewer = render(src, dir, "source");  // the viewer's own turning of the source page
  // Removed before the assertions below, since a failing ASSERT leaves the test at once and would
  // leave the directory behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(got && viewer);
  ASSERT_EQ(got->w, 100);
  ASSERT_EQ(got->h, 200);
  // Image rows count downwards, so y = 50 lies in the top half, where the red left side of the
  // source ends up, and y = 150 in the blue bottom half.
  EXPECT_EQ(got->at(50, 50), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(got->at(50, 150), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(viewer->w, got->w);
  // Samples a grid of 10 by 5 points. The rows next to the colour border at y = 100 are 90 and
  // 110, so blended edge pixels cannot cause a false mismatch.
  for (int y = 10; y < 200; y += 20)
    for (int x = 10; x < 100; x += 20) EXPECT_EQ(got->at(x, y), viewer->at(x, y)) << x << "," << y;
}

}  // namespace
}  // namespace tq::output
