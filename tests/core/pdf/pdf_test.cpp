/*
 * Checks how PDF values are written as text, how documents number and store their objects, and how
 * they are saved to bytes. Small tests pin the exact spelling of numbers, names, strings and
 * content operations; larger ones build whole documents and compare the output byte for byte or
 * open it with qpdf. Saving is tried in one go, through a sink that receives pieces, and through a
 * DocumentSaver that writes objects while the document still grows. The saver tests also cover
 * when stream memory is given back and what happens once the sink fails.
 */
#include "core/pdf/pdf.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tq::output::pdf {
namespace {

std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A real is rounded to single precision and written with the fewest digits that read back as that
// same float: 100000 * 72 / 25400 = 283.46456692... becomes 283.46457. PDF has no exponent
// notation, so tiny and huge values are spelled out in full. The sign of -0 is kept, and NaN,
// which PDF cannot express, becomes 0.
TEST(PdfNumbers, RealsAreShortestSinglePrecisionWithoutExponent) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {612.0, "612"},
      {100000.0 * 72.0 / 25400.0, "283.46457"},
      {std::cos(90 * 0.017453292519943295), "0.00000000000000006123234"},
      {-0.0, "-0"},
      {0.0, "0"},
      {0.75, "0.75"},
      {-1.0, "-1"},
      {0.1, "0.1"},
      {1e20, "100000002004087734272"},
      {std::nan(""), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_real(c.v), c.want) << c.v;
}

// Bytes that cannot stand in a name are written as # and two hex digits. The # itself has to be
// escaped as well, or "a#b" would be read as the start of an escape. Text beyond ASCII is escaped
// byte by byte, so a two-byte UTF-8 character gives two escapes.
TEST(PdfTokens, NamesEscapeDelimitersHashAndNonPrintables) {
  EXPECT_EQ(format_name("FlateDecode"), "/FlateDecode");
  EXPECT_EQ(format_name("Cut Contour"), "/Cut#20Contour");
  EXPECT_EQ(format_name("a#b/c(d)"), "/a#23b#2Fc#28d#29");
  EXPECT_EQ(format_name("\xC3\xA9"), "/#C3#A9");
  EXPECT_EQ(format_name(""), "/");
}

// The flag in String picks the form: false gives a literal in parentheses, with parentheses,
// backslash and carriage return escaped, and true gives hex digits. An unescaped carriage return
// would be read back as a line feed.
TEST(PdfTokens, StringsInBothForms) {
  EXPECT_EQ(format_string(String{"Custom", false}), "(Custom)");
  EXPECT_EQ(format_string(String{"a(b)\\c\r", false}), "(a\\(b\\)\\\\c\\r)");
  EXPECT_EQ(format_string(String{"\x01\xFF", true}), "<01FF>");
}

TEST(PdfContent, OneOperationPerLineOperandsBeforeOperator) {
  Content ops{{"q", {}},
              {"cm", {1, 0, 0, 1, real(-0.0), real(-0.0)}},
              {"Do", {name("It0")}},
              {"Q", {}}};
  auto enc = encode_content(ops);
  ASSERT_TRUE(enc);
  EXPECT_EQ(text(*enc), "q\n1 0 0 1 -0 -0 cm\n/It0 Do\nQ");
  // Content streams may not hold indirect references, so a Ref as operand is an error and not
  // something to write out.
  EXPECT_FALSE(encode_content({{"Do", {Ref{3, 0}}}}));
  auto empty = encode_content({});
  ASSERT_TRUE(empty);
  // No operations is valid input and gives zero bytes, not a failure.
  EXPECT_TRUE(empty->empty());
}

TEST(PdfDict, KeepsOrderAndReplacesInPlace) {
  Dict d;
  // The second Type replaces the value of the first but keeps its place, so the dictionary has two
  // entries and Type is still at index 0.
  d.set("Type", name("Page")).set("Parent", Ref{3, 0}).set("Type", name("Pages"));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.entries[0].first, "Type");
  EXPECT_EQ(*d.get("Type"), name("Pages"));
  EXPECT_TRUE(d.erase("Type"));
  EXPECT_FALSE(d.has("Type"));
}

// A document of the shape the sheet PDF builds: font, content, resources, reserved page tree, page,
// catalog; saved, it must parse with an independent reader with the same numbers.
TEST(PdfDocument, CreationOrderNumberingAndAReadableFile) {
  Document doc;
  const Ref font = doc.add(Dict{}.set("Type", name("Font")).set("Subtype", name("Type1")).set("BaseFont", name("Helvetica")));
  auto content = encode_content({{"q", {}}, {"Q", {}}});
  ASSERT_TRUE(content);
  const Ref stream = doc.add(Stream{Dict{}, *content});
  const Ref resources = doc.add(Dict{}.set("Font", Dict{}.set("F1", font)));
  // Page and page tree refer to each other, so the tree's number is taken now and its dictionary
  // set once the page exists. Reserving uses up number 4, which makes the page 5 and the catalog
  // 6.
  const Ref pages = doc.reserve();
  const Ref page = doc.add(Dict{}
                               .set("Type", name("Page"))
                               .set("Parent", pages)
                               .set("MediaBox", Array{0, 0, real(612.0), real(283.46457)})
                               .set("Contents", stream)
                               .set("Resources", resources));
  doc.set(pages, Dict{}.set("Type", name("Pages")).set("Kids", Array{page}).set("Count", 1));
  const Ref catalog = doc.add(Dict{}.set("Type", name("Catalog")).set("Pages", pages));
  doc.trailer.set("Root", catalog);
  EXPECT_EQ(font.number, 1u);
  EXPECT_EQ(pages.number, 4u);
  EXPECT_EQ(page.number, 5u);
  EXPECT_EQ(catalog.number, 6u);

  auto bytes = save(doc);
  ASSERT_TRUE(bytes);
  const std::string s = text(*bytes);
  EXPECT_EQ(s.rfind("%PDF-1.5\n", 0), 0u);
  EXPECT_NE(s.find("/MediaBox [0 0 612 283.46457]"), std::string::npos);
  // Length counts the three bytes of "q\nQ"; the line break before endstream is not part of the
  // data.
  EXPECT_NE(s.find("<< /Length 3 >>\nstream\nq\nQ\nendstream"), std::string::npos);

  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("t", s.data(), s.size());
  EXPECT_FALSE(q.anyWarnings());
  // qpdf must see the numbers that add() and reserve() handed out, which shows that saving does
  // not renumber objects.
  EXPECT_EQ(q.getRoot().getObjectID(), 6);
  auto qpages = q.getAllPages();
  ASSERT_EQ(qpages.size(), 1u);
  EXPECT_EQ(qpages[0].getObjectID(), 5);
  EXPECT_EQ(qpages[0].getKey("/MediaBox").getArrayItem(2).getNumericValue(), 612.0);
  EXPECT_EQ(qpages[0].getKey("/Contents").getStreamData()->getSize(), 3u);

  // Saving the document away, whole or piece by piece, writes the same bytes.
  Document copy = doc;
  std::vector<std::uint8_t> pieces;
  std::size_t calls = 0;
  ASSERT_TRUE(save_to(std::move(copy), [&](std::span<const std::uint8_t> b) -> std::expected<void, std::string> {
    pieces.insert(pieces.end(), b.begin(), b.end());
    ++calls;
    return {};
  }));
  EXPECT_EQ(pieces, *bytes);
  // More than one call proves that the output really arrives in pieces instead of being collected
  // and handed over once.
  EXPECT_GT(calls, 1u);
  Document failing = doc;
  const auto refused = save_to(std::move(failing), [](std::span<const std::uint8_t>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("disk full"));
  });
  ASSERT_FALSE(refused);
  // The sink's error has to come back to the caller with its text unchanged.
  EXPECT_EQ(refused.error(), "disk full");
  // Comes last, since the moved-from doc must not be used afterwards.
  auto consumed = save(std::move(doc));
  ASSERT_TRUE(consumed);
  EXPECT_EQ(*consumed, *bytes);
}

// A document written out while it is built, each step's objects once they are final, gives the
// bytes of the finished document's save: with streams in pieces, a number reserved early and filled
// last, numbers skipped, and steps that write nothing new.
TEST(PdfDocumentSaver, WrittenWhileBuiltGivesTheBytesOfTheWholeSave) {
  auto pieces_of = [](std::string a, std::string b) {
    // The strings move into shared storage before the spans are taken. Short strings keep their
    // characters inside the string object, so moving them later would leave the spans pointing at
    // the old place. The owner keeps the storage alive as long as the pieces.
    auto held = std::make_shared<std::pair<std::string, std::string>>(std::move(a), std::move(b));
    auto out = std::make_shared<StreamPieces>();
    out->spans = {std::span(reinterpret_cast<const std::uint8_t*>(held->first.data()), held->first.size()),
                  std::span(reinterpret_cast<const std::uint8_t*>(held->second.data()), held->second.size())};
    out->owner = held;
    return out;
  };
  // Each step adds objects to the document; the numbers below `final_below` are final after it.
  Document doc;
  Ref pages;
  // The returned bounds are 2, 2, 3, 3 and then past the end. In the third step the font is object
  // 2, the reserved tree 3 and the stream 4: the bound 3 lets the font go out, while the stream
  // waits behind the unfilled tree. The fourth step fills object 7 and skips 5 and 6.
  const std::vector<std::function<std::uint32_t()>> steps = {
      [&] {
        Stream image(Dict{}.set("Filter", name("FlateDecode")), {'x', 'y'});
        image.pieces = pieces_of("first piece", "second");
        doc.add(std::move(image));
        return doc.next_number();
      },
      [&] { return doc.next_number(); },  // nothing new
      [&] {
        doc.add(Dict{}.set("Type", name("Font")));
        pages = doc.reserve();  // filled only at the end
        doc.add(Stream{Dict{}, {'q', '\n', 'Q'}});
        return pages.number;
      },
      [&] {
        doc.set(Ref{doc.next_number() + 2, 0}, Array{1, 2});  // two numbers skipped
        return pages.number;  // the reserved number is not final yet: nothing new is written
      },
      [&] {
        doc.set(pages, Dict{}.set("Type", name("Pages")).set("Count", 0));
        doc.trailer.set("Root", doc.add(Dict{}.set("Type", name("Catalog")).set("Pages", pages)));
        return doc.next_number();
      },
  };
  std::vector<std::uint8_t> streamed;
  std::size_t writes_before_finish = 0;
  DocumentSaver saver([&](std::span<const std::uint8_t> b) -> std::expected<void, std::string> {
    streamed.insert(streamed.end(), b.begin(), b.end());
    return {};
  });
  for (const auto& step : steps) {
    const std::uint32_t final_below = step();
    // Objects below the bound may already be written, so a later step must not change them. The
    // bound itself may stay the same but does not go back.
    ASSERT_TRUE(saver.write_objects(doc, final_below));
  }
  writes_before_finish = streamed.size();
  ASSERT_TRUE(saver.finish(doc));
  // Some bytes must be out before finish and some must follow in it, otherwise the saver would not
  // be writing during the build.
  EXPECT_GT(writes_before_finish, 0u);
  EXPECT_LT(writes_before_finish, streamed.size());

  // The same document built again (the saver released the streams it wrote) and saved at once.
  doc = Document{};
  for (const auto& step : steps) step();
  auto bytes = save(doc);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(text(streamed), text(*bytes));
  EXPECT_NE(text(*bytes).find("first piecesecond"), std::string::npos);
}

// A save that frees what it writes gives each piece of a stream back as soon as it is written, but
// only pieces that no other stream shares: the copy still reads them whole. A save that keeps the
// document gives nothing back.
TEST(PdfDocumentSaver, GivesBackPiecesNoOtherStreamShares) {
  struct Case {
    bool shared;
    bool moved;
    std::vector<std::size_t> released;
  };
  for (const Case& c : {Case{false, true, {0, 1}}, Case{true, true, {}}, Case{false, false, {}}}) {
    SCOPED_TRACE(::testing::Message() << "shared " << c.shared << ", moved " << c.moved);
    auto held = std::make_shared<std::pair<std::string, std::string>>("first piece", "second");
    std::vector<std::size_t> released;
    auto pieces = std::make_shared<StreamPieces>();
    pieces->spans = {std::span(reinterpret_cast<const std::uint8_t*>(held->first.data()), held->first.size()),
                     std::span(reinterpret_cast<const std::uint8_t*>(held->second.data()), held->second.size())};
    pieces->owner = held;
    // Records the index of each piece in the order given back, so {0, 1} means first to last, once
    // each.
    pieces->release = [&](std::size_t i) { released.push_back(i); };
    Document doc;
    Stream image(Dict{}.set("Filter", name("FlateDecode")));
    image.pieces = pieces;
    std::optional<Stream> copy;
    // Copying a Stream copies the shared pointer, so both streams then refer to the same pieces.
    if (c.shared) copy = image;
    // Drops the test's own hold on the pieces. Otherwise they would count as shared in the
    // unshared case too, and nothing would be released.
    pieces.reset();
    doc.trailer.set("Root", doc.add(Dict{}.set("Type", name("Catalog")).set("Image", doc.add(std::move(image)))));
    auto saved = c.moved ? save(std::move(doc)) : save(doc);
    ASSERT_TRUE(saved);
    EXPECT_NE(text(*saved).find("first piecesecond"), std::string::npos);
    EXPECT_EQ(released, c.released);
    if (copy) {
      // The copy must still have both pieces, 11 + 6 = 17 bytes.
      EXPECT_EQ(copy->pieces->size(), held->first.size() + held->second.size());
    }
  }
}

// After a sink error the saver stays failed: later calls return an error without touching the
// sink, so no bytes can follow a gap in the output.
TEST(PdfDocumentSaver, TheFirstFailureEndsTheSave) {
  Document doc;
  doc.add(Dict{}.set("Type", name("Font")));
  int calls = 0;
  DocumentSaver saver([&](std::span<const std::uint8_t>) -> std::expected<void, std::string> {
    ++calls;
    return std::unexpected(std::string("disk full"));
  });
  const auto first = saver.write_objects(doc, doc.next_number());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "disk full");
  // Gives the second call something new to write, so its failure cannot come from there being
  // nothing to do.
  doc.add(Dict{});
  EXPECT_FALSE(saver.write_objects(doc, doc.next_number()));
  EXPECT_FALSE(saver.finish(doc));
  EXPECT_EQ(calls, 1);
}

// In memory an unfilled number reads as a null pointer, while the saved file holds an explicit
// null object for it, so references to it still resolve.
TEST(PdfDocument, ReservedButUnfilledNumbersReadAsNull) {
  Document doc;
  const Ref hole = doc.reserve();
  const Ref root = doc.add(Dict{}.set("Type", name("Catalog")).set("X", hole));
  doc.trailer.set("Root", root);
  auto bytes = save(doc);
  ASSERT_TRUE(bytes);
  EXPECT_NE(text(*bytes).find("1 0 obj\nnull\nendobj"), std::string::npos);
  EXPECT_EQ(doc.get(hole), nullptr);
}

// PDF allows streams only as objects of their own, so one nested in an array is refused at save
// time, with the number of the object that holds it in the message.
TEST(PdfDocument, StreamInsideAnotherValueCannotBeSaved) {
  Document doc;
  doc.add(Array{Stream{}});
  auto bytes = save(doc);
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().find("object 1"), std::string::npos);
}

// Three bytes cannot shrink, since the zlib header and checksum alone take six, so the tiny stream
// stays without a filter. The DCTDecode stream would compress well but is left alone because it
// already has a filter.
TEST(PdfCompression, OnlyUnfilteredStreamsThatShrinkEnough) {
  Document doc;
  const Ref big = doc.add(Stream{Dict{}, std::vector<std::uint8_t>(5000, 'a')});
  const Ref tiny = doc.add(Stream{Dict{}, {'q', '\n', 'Q'}});
  const Ref filtered = doc.add(Stream{Dict{}.set("Filter", name("DCTDecode")), std::vector<std::uint8_t>(5000, 'a')});
  compress_unfiltered_streams(doc);
  const Stream* b = doc.get(big)->as<Stream>();
  EXPECT_EQ(*b->dict.get("Filter"), name("FlateDecode"));
  EXPECT_LT(b->data.size(), 100u);
  EXPECT_FALSE(doc.get(tiny)->as<Stream>()->dict.has("Filter"));
  EXPECT_EQ(doc.get(filtered)->as<Stream>()->data.size(), 5000u);
}

}  // namespace
}  // namespace tq::output::pdf
