// The artwork-intake commands through the in-process transport (and import_files once over the
// loopback HTTP transport): outcomes in request order, content dedupe, the size fallback, the
// thumbnails, rendered pages with their bleed, order lists, removing and pruning.
#include "app/commands/import.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "app/shell/http_transport.hpp"
#include "core/base64/base64.hpp"
#include "core/files/staged_file.hpp"
#include "core/import/order_csv.hpp"
#include "core/import/png_files.hpp"
#include "core/import/rendered.hpp"
#include "core/json/json.hpp"
#include "core/raster_formats/png_encode.hpp"
#include "tests/app/state/state_fixture.hpp"
#include "tests/core/import/import_fixtures.hpp"
#include "tests/support/bytes_read.hpp"

namespace tq::app {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using import::testing::Bytes;
using import::testing::Jfif;
using import::testing::Phys;
using import::testing::png_bytes;
using import::testing::solid;

// The stream is a temporary, so it is flushed and closed before the function returns and the next
// command sees the whole file. An existing file is truncated, and the parent folder must already
// exist.
void write(const fs::path& p, const Bytes& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// The text overload writes the string's full length, so CSV bodies with bytes that are not valid
// UTF-8 reach the disk unchanged.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Gives a string as a JSON literal, quotes and escapes included, so that paths can be spliced
// straight into hand-built request bodies and expected replies.
std::string quoted(const std::string& s) { return json::to_compact(s); }

// A reply read back, with the accessors the checks need.
class Json {
 public:
  explicit Json(json::Value v) : v_(std::move(v)) {}
  // A value of another type comes back as a marker holding its JSON text, so a failed comparison
  // prints what was really there instead of dereferencing a null pointer.
  std::string as_string() const { return v_.as_string() ? *v_.as_string() : "<not text: " + text() + ">"; }
  // Numbers are stored in one of three kinds, and all are widened to double here. Anything that is
  // not a number gives -1e300, which no check in these tests expects.
  double as_double() const {
    const json::Number* n = v_.as_number();
    if (!n) return -1e300;
    switch (n->kind) {
      case json::Number::Kind::Unsigned: return static_cast<double>(n->u);
      case json::Number::Kind::Negative: return static_cast<double>(n->i);
      default: return n->f;
    }
  }
  // False stands for both a JSON false and a value that is no boolean, so only a check for true
  // proves that the field was there.
  bool as_bool() const { return v_.as_bool() && *v_.as_bool(); }
  bool is_null() const { return v_.is_null(); }
  // Returns copies, so elements stay valid after the reply is gone. A value that is not an array
  // gives an empty vector; assert the size before indexing where the reply's shape is in question.
  std::vector<Json> as_array() const {
    std::vector<Json> out;
    if (v_.as_array()) {
      for (const auto& e : *v_.as_array()) out.emplace_back(e);
    }
    return out;
  }
  // An absent key gives a default json::Value, so lookups can be chained through nested objects
  // without a test at each level.
  Json at(const std::string& k) const {
    const json::Value* f = v_.find(k);
    return Json(f ? *f : json::Value());
  }
  std::string text() const { return json::to_compact(v_); }

 private:
  json::Value v_;
};

// Adds a folder for input files to the application fixture. The member is initialised after the
// base class, so dir already exists when files is derived from it.
struct Intake : AppFixture {
  fs::path files = dir.path() / "files";
  Intake() { fs::create_directories(files); }
  // The same state object the commands change, not a copy. Its maps are reached through lock();
  // the tests take each lock for one expression only, so none is still held when the next command
  // runs.
  AppState& state() { return *app->state<AppState>(); }
  fs::path thumbs() const { return app->thumbs_dir(); }
  // Does not create folders: for a name such as art/logo.png the folder must have been made first.
  fs::path file(const std::string& name, const Bytes& bytes) {
    write(files / name, bytes);
    return files / name;
  }
  // For calls that must succeed. A rejection is recorded as a test failure together with its
  // message, but the test goes on with whatever the reply parsed to, or with a default value if it
  // did not parse.
  Json call(const std::string& command, const std::string& args) {
    const auto r = ipc->call(command, args);
    EXPECT_TRUE(r.ok) << command << ": " << InProcessTransport::rejection(r);
    auto v = json::parse(r.json);
    return Json(v ? std::move(*v) : json::Value());
  }
  /// The reply's text as the command wrote it (keys in their written order).
  std::string reply_text(const std::string& command, const std::string& args) {
    const auto r = ipc->call(command, args);
    EXPECT_TRUE(r.ok) << command << ": " << InProcessTransport::rejection(r);
    return r.json;
  }
  // The counterpart of call: success is the failure here, and the command's error text is returned
  // for an exact comparison.
  std::string rejection(const std::string& command, const std::string& args) {
    const auto r = ipc->call(command, args);
    EXPECT_FALSE(r.ok) << r.json;
    return InProcessTransport::rejection(r);
  }
  // The fallback is raw JSON text, placed in the body without quoting, so callers pass an object
  // such as {"dpi":72} or keep the default null. The list starts as a lone bracket, hence a comma
  // is due only once it is longer than one character.
  Json import_files(const std::vector<fs::path>& paths, const std::string& fallback = "null") {
    std::string list = "[";
    for (const auto& p : paths) list += (list.size() > 1 ? "," : "") + quoted(p.string());
    return call("import_files", "{\"paths\":" + list + "],\"fallback\":" + fallback + "}");
  }
  // Counts registered artworks; outcomes of kind needsDpi or error must not raise it.
  std::size_t loaded() { return state().artworks.lock()->size(); }
};

Json key(const Json& v, const std::string& k) { return v.at(k); }
// The tag of an outcome: these tests meet ok, needsDpi and error.
std::string kind(const Json& outcome) { return key(outcome, "kind").as_string(); }
// Only an ok outcome carries an artwork. For the others this gives the marker text of as_string,
// and two such markers can compare equal, so pair an id comparison with a check of the kind or of
// the number loaded.
std::string id_of(const Json& outcome) { return key(key(outcome, "artwork"), "id").as_string(); }

TEST(ImportFiles, OutcomesInRequestOrderAndDedupe) {
  Intake t;
  // 11811 pixels per metre × 0.0254 is 299.9994 dpi. With a resolution of its own the file needs
  // no fallback and comes back as ok.
  const auto a = t.file("a.png", png_bytes(solid(40, 20, 1, 2, 3, 255), Phys{11811, 11811, 1}));
  // Identical pixels and resolution encode to identical bytes, so only the name differs from
  // a.png.
  const auto same = t.file("copy-of-a.png", png_bytes(solid(40, 20, 1, 2, 3, 255), Phys{11811, 11811, 1}));
  const auto b = t.file("b.jpg", import::testing::jpeg_bytes(30, 30, 3, Jfif{1, 300, 300}));
  // The extension says PNG but the content does not, so this entry gets past the file type check
  // and fails in decoding.
  const auto text = t.file("notes.png", Bytes{'h', 'i'});
  EXPECT_EQ(t.import_files({}).text(), "[]");

  // Mixes good, broken, repeated, missing and unsupported entries: one bad entry must neither stop
  // the others nor shift their positions.
  const auto r = t.import_files({a, text, b, a, same, t.files / "missing.png", t.files / "doc.pdf"});
  ASSERT_EQ(r.as_array().size(), 7u);
  const auto& o = r.as_array();
  EXPECT_EQ(kind(o[0]), "ok");
  EXPECT_EQ(kind(o[1]), "error");
  EXPECT_TRUE(key(o[1], "message").as_string().starts_with("corrupt file: ")) << o[1].text();
  EXPECT_EQ(kind(o[2]), "ok");
  // The same file, and the same content under another name: the first record, their own path.
  EXPECT_EQ(id_of(o[3]), id_of(o[0]));
  EXPECT_EQ(id_of(o[4]), id_of(o[0]));
  EXPECT_EQ(key(o[4], "path").as_string(), same.string());
  EXPECT_EQ(key(key(o[4], "artwork"), "name").as_string(), "a.png");
  EXPECT_TRUE(key(o[5], "message").as_string().starts_with("corrupt file: "));
  // doc.pdf was never created, yet the error names its type and not a missing file: the type is
  // judged first.
  EXPECT_EQ(key(o[6], "message").as_string(), "unsupported file type");
  // Seven entries, five of them ok, but only two distinct contents: a.png and b.jpg.
  EXPECT_EQ(t.loaded(), 2u);
  // The source path stays that of the entry that registered the content; the later copy does not
  // replace it.
  EXPECT_EQ(t.state().source_paths.lock()->at(id_of(o[0])), a);
  EXPECT_TRUE(t.state().vector_paths.lock()->empty());

  // The thumbnail: named by the content hash, longer side at most 256 px.
  const auto& art = key(o[0], "artwork");
  const fs::path thumb = key(art, "thumbPath").as_string();
  EXPECT_EQ(thumb, t.thumbs() / (key(art, "sourceHash").as_string() + ".png"));
  const auto decoded = import::read_png_file(thumb);
  ASSERT_TRUE(decoded);
  // The picture is 40 px wide, under the 256 px limit, so it is not enlarged.
  EXPECT_EQ(decoded->width, 40u);
  // Content loaded earlier is reused by a later call too.
  EXPECT_EQ(id_of(t.import_files({same}).as_array()[0]), id_of(o[0]));
}

TEST(ImportFiles, OneContentSentInRequestsAtOnceIsRegisteredOnce) {
  // The page sends a request a file, several at once: copies of one picture under other names
  // must still come back as one artwork.
  Intake t;
  constexpr int kCopies = 8;
  for (int round = 0; round < 4; ++round) {
    // The round number goes into the red channel, so each round has new content. With the same
    // bytes, later rounds would find the artwork already loaded and no longer test the race.
    const auto bytes = png_bytes(solid(64, 48, static_cast<std::uint8_t>(round), 2, 3, 255), Phys{11811, 11811, 1});
    std::vector<fs::path> copies;
    for (int i = 0; i < kCopies; ++i) copies.push_back(t.file(fmt::format("r{}-copy{}.png", round, i), bytes));
    // Sized before the threads start, so each thread writes only its own element and the vector
    // never reallocates under them.
    std::vector<std::string> ids(kCopies);
    std::atomic<int> ready{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < kCopies; ++i) {
      senders.emplace_back([&, i] {
        // A start gate: each thread reports in and then spins until all eight have done so, which
        // makes the requests overlap as much as possible.
        ready.fetch_add(1);
        while (ready.load() < kCopies) std::this_thread::yield();
        ids[i] = id_of(t.import_files({copies[i]}).as_array()[0]);
      });
    }
    for (auto& s : senders) s.join();
    for (const auto& id : ids) EXPECT_EQ(id, ids[0]) << "round " << round;
    // One more artwork per round. This also shows that the equal ids are real ones, since eight
    // failed imports would load nothing.
    EXPECT_EQ(t.loaded(), static_cast<std::size_t>(round + 1));
  }
}

TEST(ImportFiles, SizeFallback) {
  Intake t;
  // No resolution is stored in this file, so its physical size is unknown until a fallback
  // supplies it.
  const auto bare = t.file("bare.png", png_bytes(solid(1181, 4, 0, 0, 0, 255)));
  const auto meta = t.file("meta.png", png_bytes(solid(50, 4, 9, 0, 0, 255), Phys{3937, 3937, 1}));
  // Compared as raw text to pin the order of the keys as well. The request leaves out the fallback
  // key altogether, which must work like null.
  EXPECT_EQ(t.reply_text("import_files", "{\"paths\":[" + quoted(bare.string()) + "]}"),
            "[{\"kind\":\"needsDpi\",\"path\":" + quoted(bare.string()) + ",\"wPx\":1181,\"hPx\":4}]");
  // Zero and negative sizes parse correctly but cannot give a resolution, so they act as if no
  // fallback had been sent and are not rejected.
  for (const std::string fb : {"{\"dpi\":0}", "{\"dpi\":-300}", "{\"widthMm\":0}", "{\"widthMm\":-5}"}) {
    EXPECT_EQ(kind(t.import_files({bare}, fb).as_array()[0]), "needsDpi") << fb;
  }
  // The needsDpi outcomes registered nothing, so the next import of the same file is a fresh one
  // and not a repeat of a stored record.
  EXPECT_EQ(t.loaded(), 0u);
  const auto by_width = t.import_files({bare}, "{\"widthMm\":100}").as_array()[0];
  ASSERT_EQ(kind(by_width), "ok");
  // 1181 px over 100 mm is 1181 × 25.4 / 100 = 299.974 dpi.
  EXPECT_NEAR(key(key(by_width, "artwork"), "dpiX").as_double(), 299.974, 1e-9);
  // The vertical resolution is taken from the width too, which keeps the pixels square; the height
  // of 4 px plays no part.
  EXPECT_NEAR(key(key(by_width, "artwork"), "dpiY").as_double(), 299.974, 1e-9);
  // A file with its own resolution keeps it.
  const auto kept = t.import_files({meta}, "{\"dpi\":300}").as_array()[0];
  // 3937 pixels per metre × 0.0254 = 99.9998 dpi, so the 300 dpi fallback was ignored.
  EXPECT_NEAR(key(key(kept, "artwork"), "dpiX").as_double(), 99.9998, 1e-9);
  const auto other = t.file("other.png", png_bytes(solid(10, 4, 7, 0, 0, 255)));
  EXPECT_EQ(key(key(t.import_files({other}, "{\"dpi\":300}").as_array()[0], "artwork"), "dpiX").as_double(), 300.0);
  // The path list is empty, so the rejection can only come from reading the arguments, and it
  // covers the whole call and not a single entry.
  EXPECT_EQ(t.rejection("import_files", "{\"paths\":[],\"fallback\":{\"inch\":3}}"),
            "invalid args `fallback` for command `import_files`: data did not match any variant of untagged enum "
            "PhysicalFallback");
}

TEST(ImportFiles, ThumbnailFailuresAndExistingThumbnails) {
  Intake t;
  // The cache folder is a file: no thumbnail can be written, the import still succeeds.
  fs::create_directories(t.thumbs().parent_path().parent_path());
  // A plain file now sits where the parent of the thumbnail folder belongs, so creating that
  // folder must fail.
  write(t.thumbs().parent_path(), std::string("in the way"));
  const auto first = t.import_files({t.file("x.png", png_bytes(solid(4, 4, 1, 1, 1, 255)))}, "{\"dpi\":72}").as_array()[0];
  ASSERT_EQ(kind(first), "ok");
  // The record still names the path where its thumbnail would be, so a reader of thumbPath has to
  // cope with a file that is not there.
  EXPECT_FALSE(fs::exists(key(key(first, "artwork"), "thumbPath").as_string()));
  // Once the folder can be made, the next content gets its thumbnail; an existing file is kept.
  fs::remove(t.thumbs().parent_path());
  const Bytes y = png_bytes(solid(600, 300, 5, 5, 5, 255));
  fs::create_directories(t.thumbs());
  // Planted under the name that y.png's thumbnail will have, since the name comes from the hash of
  // the file's bytes. The planted text is no PNG, so any rewrite would show.
  const fs::path planted = t.thumbs() / (import::content_hash(y) + ".png");
  write(planted, std::string("planted"));
  const auto z = t.import_files({t.file("y.png", y), t.file("z.png", png_bytes(solid(600, 300, 6, 5, 5, 255)))},
                                "{\"dpi\":72}");
  EXPECT_EQ(import::testing::read_bytes(planted), (Bytes{'p', 'l', 'a', 'n', 't', 'e', 'd'}));
  // z.png differs from y.png by one colour value, so it has another hash and gets a real
  // thumbnail: 600 × 300 scaled by 256/600 is 256 × 128.
  const auto thumb = import::read_png_file(key(key(z.as_array()[1], "artwork"), "thumbPath").as_string());
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 256u);
  EXPECT_EQ(thumb->height, 128u);
}

TEST(ImportFiles, SvgRecordsItsVectorPath) {
  Intake t;
  const auto svg = t.file("v.svg", Bytes{});
  // Replaces the empty file made above; this overload takes the markup as text.
  write(svg, std::string("<svg xmlns='http://www.w3.org/2000/svg' width='100' height='50'><rect width='100' "
                         "height='50'/></svg>"));
  const auto o = t.import_files({svg}).as_array()[0];
  // No fallback was passed: an SVG brings its own physical size and never asks for a resolution.
  ASSERT_EQ(kind(o), "ok");
  // 100 CSS pixels at 96 per inch come to 312.5 px at 300 dpi, which agrees with the 313 expected
  // here.
  EXPECT_EQ(key(key(o, "artwork"), "originalWPx").as_double(), 313);
  EXPECT_EQ(t.state().vector_paths.lock()->at(id_of(o)), svg);
}

TEST(ImportFiles, OverTheHttpTransport) {
  Intake t;
  HttpOptions options;
  options.token = "0123456789abcdef0123456789abcdef";
  // Declared after the fixture, so it is destroyed first and never outlives the application it
  // refers to.
  HttpTransport http(*t.app, options);
  ASSERT_TRUE(http.start());
  const auto a = t.file("a.png", png_bytes(solid(8, 8, 1, 2, 3, 255), Phys{11811, 11811, 1}));
  const auto b = t.file("b.png", png_bytes(solid(8, 8, 9, 2, 3, 255), Phys{11811, 11811, 1}));
  const auto c = t.file("c.txt", Bytes{'t'});
  // The port is asked for only after start has succeeded.
  httplib::Client client("127.0.0.1", http.port());
  const std::string body = "{\"paths\":[" + quoted(a.string()) + "," + quoted(c.string()) + "," + quoted(b.string()) + "]}";
  // The command name is the last part of the path, the body is the same JSON the in-process
  // transport takes, and the token travels in a header.
  const auto res = client.Post("/ipc/import_files", {{"X-Tessaran-Token", options.token}}, body, "application/json");
  ASSERT_TRUE(res);
  // One of the three entries fails, yet the status is 200: a failure of one file is part of the
  // reply, not an error of the request.
  EXPECT_EQ(res->status, 200);
  const Json reply(json::parse(res->body).value());
  ASSERT_EQ(reply.as_array().size(), 3u);
  EXPECT_EQ(kind(reply.as_array()[0]), "ok");
  // Searched for in the raw body, so the key order over HTTP is pinned too.
  EXPECT_NE(res->body.find("{\"kind\":\"error\",\"path\":" + quoted(c.string()) + ",\"message\":\"unsupported file type\"}"),
            std::string::npos);
  EXPECT_EQ(kind(reply.as_array()[2]), "ok");
}

// A one-page PDF of 200 × 200 pt with the given TrimBox, its cross-reference table correct.
std::string pdf_with_trim(const std::string& trim) {
  // Each object's number is its index plus one: catalogue 1, page tree 2, page 3. The references
  // inside the text rely on this order.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /TrimBox [" + trim + "] /Resources << >> >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The byte position must be taken before the object is appended, because the cross-reference
    // table points at its first digit.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // Four entries starting at number 0: the mandatory free entry and the three objects. Each must
  // be exactly 20 bytes long, which is why a space comes before the newline and the offsets are
  // padded to ten digits.
  out += "xref\n0 4\n0000000000 65535 f \n";
  for (const auto o : offsets) out += fmt::format("{:010} 00000 n \n", o);
  out += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

TEST(ImportRendered, PagesBecomePdfArtworks) {
  Intake t;
  // A page whose content is inset in transparent pixels: cropped, bounds kept.
  auto page = solid(248, 351, 0, 0, 0, 0);
  // Makes columns 10 to 237 and rows 10 to 340 opaque, an area of 228 × 331 px inside the page of
  // 248 × 351.
  for (std::uint32_t y = 10; y < 341; ++y)
    for (std::uint32_t x = 10; x < 238; ++x) page.at(x, y)[3] = 255;
  const Bytes png = png_bytes(page);
  const std::string b64 = base64::encode(png);
  const auto pdf = t.files / "doc.pdf";
  // The page is 200 pt square, so this TrimBox leaves 9 pt on every side.
  write(pdf, pdf_with_trim("9 9 191 191"));
  const auto pdf2 = t.files / "doc2.pdf";
  // The top edge at 194 leaves only 6 pt there and 9 pt on the other three sides.
  write(pdf2, pdf_with_trim("9 9 191 194"));
  // Left without its closing brace on purpose: each call appends its own source fields and closes
  // the object.
  const std::string args = "{\"name\":\"doc.pdf p1\",\"pngB64\":" + quoted(b64) + ",\"widthMm\":21,\"heightMm\":29.7";
  const auto first = t.call("import_rendered", args + ",\"sourcePath\":" + quoted(pdf.string()) + ",\"sourcePage\":1}");
  ASSERT_EQ(kind(first), "ok");
  const auto& art = key(first, "artwork");
  EXPECT_EQ(key(first, "path").as_string(), pdf.string());
  // Worked out from the full page, not from the cropped area: 248 × 25.4 / 21 = 299.9619 across
  // and 351 × 25.4 / 29.7 = 300.1818 down.
  EXPECT_NEAR(key(art, "dpiX").as_double(), 299.961904, 1e-5);
  EXPECT_NEAR(key(art, "dpiY").as_double(), 300.181818, 1e-5);
  EXPECT_EQ(key(art, "sourceType").as_string(), "pdf");
  EXPECT_TRUE(key(art, "isVector").as_bool());
  EXPECT_EQ(key(art, "sourcePage").as_double(), 1);
  // 9 pt is 9 × 25.4 / 72 = 3.175 mm, or 3175 µm.
  EXPECT_EQ(key(art, "pdfBleedUm").as_double(), 3175);
  EXPECT_EQ(key(art, "originalWPx").as_double(), 248);
  EXPECT_TRUE(key(art, "hasAlpha").as_bool());
  EXPECT_EQ(key(art, "sourceHash").as_string(), import::content_hash(png));
  const std::string id = key(art, "id").as_string();
  // The stored raster is the cropped one, 228 px wide, while originalWPx above still gives the
  // page's 248.
  EXPECT_EQ(t.state().artworks.lock()->at(id).raster->width, 228u);
  // The picture is kept exactly as it was sent, before cropping, and the PDF is recorded as the
  // vector source. No source path is stored, because the pixels came in the request and not from a
  // file.
  EXPECT_EQ(*t.state().source_bytes.lock()->at(id), png);
  EXPECT_EQ(t.state().vector_paths.lock()->at(id), pdf);
  EXPECT_TRUE(t.state().source_paths.lock()->empty());
  EXPECT_TRUE(fs::exists(key(art, "thumbPath").as_string()));

  // The same bytes again: the first record, path null; nothing new stored.
  const auto again = t.call("import_rendered", args + ",\"sourcePath\":" + quoted(pdf2.string()) + ",\"sourcePage\":1}");
  EXPECT_EQ(id_of(again), id);
  EXPECT_TRUE(key(again, "path").is_null());
  EXPECT_EQ(t.loaded(), 1u);

  // 9 pt on three sides and 6 on the fourth; a page without its PDF; a PDF without a page.
  auto other = page;
  // One more opaque pixel gives the picture new bytes. Without such a change before each of the
  // next calls, the content dedupe would return the first record and its bleed.
  other.at(0, 0)[3] = 255;
  const std::string b64b = base64::encode(png_bytes(other));
  const auto narrow = t.call("import_rendered", "{\"name\":\"p\",\"pngB64\":" + quoted(b64b) + ",\"widthMm\":21,\"heightMm\":29.7," +
                                                    "\"sourcePath\":" + quoted(pdf2.string()) + ",\"sourcePage\":1}");
  // The smallest margin counts: 6 × 25.4 / 72 = 2.11667 mm, rounded to 2117 µm.
  EXPECT_EQ(key(key(narrow, "artwork"), "pdfBleedUm").as_double(), 2117);
  other.at(1, 0)[3] = 255;
  const auto no_pdf = t.call("import_rendered", "{\"name\":\"p\",\"pngB64\":" + quoted(base64::encode(png_bytes(other))) +
                                                    ",\"widthMm\":21,\"heightMm\":29.7,\"sourcePage\":4}");
  // The page number is kept even with no PDF to look it up in; only the bleed and the vector path
  // are missing.
  EXPECT_EQ(key(key(no_pdf, "artwork"), "sourcePage").as_double(), 4);
  EXPECT_TRUE(key(key(no_pdf, "artwork"), "pdfBleedUm").is_null());
  EXPECT_EQ(t.state().vector_paths.lock()->count(id_of(no_pdf)), 0u);
  other.at(2, 0)[3] = 255;
  const auto no_page = t.call("import_rendered", "{\"name\":\"p\",\"pngB64\":" + quoted(base64::encode(png_bytes(other))) +
                                                     ",\"widthMm\":21,\"heightMm\":29.7,\"sourcePath\":" + quoted(pdf.string()) + "}");
  // Without a page number there is no TrimBox to choose, so the bleed stays null, but the PDF is
  // still recorded as the vector source.
  EXPECT_TRUE(key(key(no_page, "artwork"), "pdfBleedUm").is_null());
  EXPECT_EQ(t.state().vector_paths.lock()->at(id_of(no_page)), pdf);
  // A JPEG is recognised from its first bytes.
  const Bytes jpeg = import::testing::jpeg_bytes(21, 29, 3, Jfif{});
  const auto j = t.call("import_rendered", "{\"name\":\"j\",\"pngB64\":" + quoted(base64::encode(jpeg)) + ",\"widthMm\":21,\"heightMm\":29}");
  // The hash is that of the decoded JPEG bytes themselves, so the picture is not re-encoded before
  // hashing, although the field is called pngB64.
  EXPECT_EQ(key(key(j, "artwork"), "sourceHash").as_string(), import::content_hash(jpeg));
}

TEST(ImportRendered, Rejections) {
  Intake t;
  const std::string png = base64::encode(png_bytes(solid(4, 4, 1, 1, 1, 255)));
  // The width is inserted as raw JSON so that each case can choose it; the height is always valid.
  const auto args = [](const std::string& b64, const std::string& w) {
    return "{\"name\":\"p\",\"pngB64\":" + quoted(b64) + ",\"widthMm\":" + w + ",\"heightMm\":10}";
  };
  EXPECT_EQ(t.rejection("import_rendered", args(png, "0")), "invalid physical size");
  EXPECT_EQ(t.rejection("import_rendered", args(png, "-1")), "invalid physical size");
  EXPECT_EQ(t.rejection("import_rendered", args(png.substr(0, png.size() - 1), "0")), "Invalid padding");  // base64 first
  // The dollar sign is byte 36 and sits at offset 1, counted from zero.
  EXPECT_EQ(t.rejection("import_rendered", args("a$==", "10")), "Invalid symbol 36, offset 1.");
  // Valid base64 and a valid size, so the call gets as far as recognising the image and fails
  // there.
  EXPECT_EQ(t.rejection("import_rendered", args(base64::encode(std::string("GIF89a")), "10")),
            "the image format could not be recognised");
  EXPECT_EQ(t.loaded(), 0u);
}

TEST(ImportOrderCsv, RowsWithTheirOutcomes) {
  Intake t;
  // The nested folder has to exist before the fixture writes files into it.
  fs::create_directories(t.files / "art");
  t.file("art/logo.png", png_bytes(solid(6, 6, 1, 1, 1, 255)));
  t.file("art/dpi.png", png_bytes(solid(6, 6, 2, 1, 1, 255), Phys{11811, 11811, 1}));
  const auto csv = t.files / "order.csv";
  // One list with many quirks: a header, semicolons, both kinds of line ending, a blank line, a
  // row without a file, a quantity over the maximum, an extension in capitals and an absolute
  // path.
  write(csv, std::string("File;Qty;Customer\r\nart/dpi.png;2;Club 12\n\nart/logo.png;3\n;9;nobody\n"
                         "art/dpi.png;12000;Other\nflyer.PDF;1\n") + t.files.string() + "/art/missing.png\n");
  const auto rows = t.call("import_order_csv", "{\"path\":" + quoted(csv.string()) + "}").as_array();
  // The header, the blank line and the row with an empty file name yield nothing, which leaves
  // five rows.
  ASSERT_EQ(rows.size(), 5u);
  const std::string dpi = (t.files / "art/dpi.png").string();
  // A relative name is resolved against the folder of the CSV file, not the working directory.
  EXPECT_EQ(key(rows[0], "path").as_string(), dpi);
  EXPECT_EQ(key(rows[0], "quantity").as_double(), 2);
  EXPECT_EQ(key(rows[0], "customer").as_string(), "Club 12");
  EXPECT_EQ(kind(key(rows[0], "outcome")), "ok");
  EXPECT_EQ(key(key(rows[0], "outcome"), "path").as_string(), dpi);
  EXPECT_EQ(kind(key(rows[1], "outcome")), "needsDpi");  // no fallback for order rows
  EXPECT_TRUE(key(rows[1], "customer").is_null());
  EXPECT_EQ(id_of(key(rows[2], "outcome")), id_of(key(rows[0], "outcome")));
  // 12000 is cut to the maximum of 10000, and the row is kept.
  EXPECT_EQ(key(rows[2], "quantity").as_double(), 10000);
  EXPECT_EQ(key(rows[2], "customer").as_string(), "Other");
  // flyer.PDF does not exist, and its extension is in capitals: the type is recognised regardless
  // of case, and before the file is looked for.
  EXPECT_EQ(key(key(rows[3], "outcome"), "message").as_string(),
            "unsupported feature: PDF not supported in order CSV — import it directly");
  // a row naming a file that is not there says so
  EXPECT_EQ(key(key(rows[4], "outcome"), "message").as_string(), "corrupt file: file not found");
  EXPECT_EQ(t.state().source_paths.lock()->at(id_of(key(rows[0], "outcome"))), dpi);

  // The same columns with a comma as separator. A list with nothing but a header is valid and
  // gives an empty array.
  write(t.files / "empty.csv", std::string("Path,Quantity\n\n"));
  EXPECT_EQ(t.call("import_order_csv", "{\"path\":" + quoted((t.files / "empty.csv").string()) + "}").text(), "[]");
}

TEST(ImportOrderCsv, Rejections) {
  Intake t;
  EXPECT_EQ(t.rejection("import_order_csv", "{\"path\":" + quoted((t.files / "none.csv").string()) + "}"),
            "No such file or directory");
  // The byte 0xFF cannot occur in UTF-8. The valid first row does not save the file: the whole
  // list is rejected.
  write(t.files / "bad.csv", std::string("a.png,1\n\xff\n"));
  EXPECT_EQ(t.rejection("import_order_csv", "{\"path\":" + quoted((t.files / "bad.csv").string()) + "}"),
            "stream did not contain valid UTF-8");
  // Exactly at the limit is still accepted and one byte more is refused. Newlines alone make no
  // rows, so the accepted file gives an empty array.
  std::string big(import::kMaxOrderCsvBytes, '\n');
  write(t.files / "limit.csv", big);
  EXPECT_EQ(t.call("import_order_csv", "{\"path\":" + quoted((t.files / "limit.csv").string()) + "}").text(), "[]");
  write(t.files / "big.csv", big + "\n");
  EXPECT_EQ(t.rejection("import_order_csv", "{\"path\":" + quoted((t.files / "big.csv").string()) + "}"), "CSV too large");
}

using tq::testing::bytes_read;

/// A PNG of noise, whose file is about as large as its pixels.
Bytes noise_png(std::uint32_t w, std::uint32_t h, std::optional<Phys> phys) {
  image::RgbaImage raster(w, h);
  // A xorshift generator with a fixed seed, so every run gets the same file. The seed must not be
  // zero, because the shifts and XORs would then produce zeros for ever.
  std::uint32_t x = 2463534242u;
  for (auto& b : raster.pixels) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return png_bytes(raster, phys);
}

// Many entries naming one file, by the same path text and by another: the file is read once (the
// bytes this process reads stay near one copy of it), and every entry still has its own outcome.
TEST(ImportRepeats, AFileNamedByManyEntriesIsReadOnce) {
  // Wraps a command so that both take a list of paths and return one outcome per path in the same
  // order, which lets a single set of checks serve the two.
  struct Road {
    std::string name;
    std::function<std::vector<Json>(Intake&, const std::vector<std::string>&)> outcomes;
  };
  const std::vector<Road> roads{
      {"import_files",
       [](Intake& t, const std::vector<std::string>& paths) {
         std::vector<fs::path> list(paths.begin(), paths.end());
         return t.import_files(list).as_array();
       }},
      {"import_order_csv",
       [](Intake& t, const std::vector<std::string>& paths) {
         std::string text = "File;Qty\n";
         for (const auto& p : paths) text += p + ";2\n";
         write(t.files / "order.csv", text);
         std::vector<Json> out;
         for (const auto& row : t.call("import_order_csv", "{\"path\":" + quoted((t.files / "order.csv").string()) + "}").as_array()) {
           // The path is reported twice, on the row and inside its outcome, and the two must
           // agree. The path texts are absolute, so they come back unchanged.
           EXPECT_EQ(key(row, "path").as_string(), key(key(row, "outcome"), "path").as_string());
           EXPECT_EQ(key(row, "quantity").as_double(), 2);
           out.push_back(key(row, "outcome"));
         }
         return out;
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    Intake t;
    const Bytes logo = noise_png(300, 300, Phys{11811, 11811, 1});
    const std::string path = t.file("logo.png", logo).string();
    // Joining paths does not normalise them, so the dot stays in the text: another spelling of the
    // same file.
    const std::string alias = (t.files / "." / "logo.png").string();
    const std::string bare = t.file("bare.png", noise_png(20, 10, std::nullopt)).string();
    const std::string missing = (t.files / "missing.png").string();
    std::vector<std::string> paths;
    // Entries 5, 15, 25 and 35 use the other spelling; the remaining 36 use the plain one.
    for (int i = 0; i < 40; ++i) paths.push_back(i % 10 == 5 ? alias : path);
    // Failing and undersized entries are repeated as well, since they too need an outcome of their
    // own each time.
    for (const auto& p : {missing, bare, missing, bare}) paths.push_back(p);

    // Taken after the pictures were written, so that only the command's own work is measured. The
    // count is for the whole process.
    const std::uint64_t before = bytes_read();
    const auto outcomes = road.outcomes(t, paths);
    const std::uint64_t read = bytes_read() - before;
    // The noise hardly compresses, so the file is near its 300 × 300 × 4 = 360,000 bytes. Reading
    // it once for each spelling would already reach the bound; the slack is for the small files.
    EXPECT_LT(read, 2 * logo.size()) << "read " << read << " bytes for a file of " << logo.size();

    ASSERT_EQ(outcomes.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // Every outcome carries the spelling of its own entry, even where the artwork was registered
      // under the other one.
      EXPECT_EQ(key(outcomes[i], "path").as_string(), paths[i]) << i;
      if (paths[i] == missing) {
        EXPECT_EQ(key(outcomes[i], "message").as_string(), "corrupt file: file not found") << i;
      } else if (paths[i] == bare) {
        EXPECT_EQ(kind(outcomes[i]), "needsDpi") << i;
        EXPECT_EQ(key(outcomes[i], "wPx").as_double(), 20) << i;
      } else {
        EXPECT_EQ(id_of(outcomes[i]), id_of(outcomes[0])) << i;
      }
    }
    // Only the logo is loaded: bare.png lacks a resolution and missing.png does not exist.
    EXPECT_EQ(t.loaded(), 1u);
    EXPECT_EQ(t.state().source_paths.lock()->at(id_of(outcomes[0])), path);
  }
}

// Entries are registered in order as their imports finish, with no more imports in flight than
// threads, and each distinct path is imported once.
TEST(ImportRepeats, EntriesAreRegisteredAsTheyCome) {
  Intake t;
  std::vector<std::string> paths;
  // Two neighbouring entries share each name, which makes 150 distinct paths out of 300.
  for (int i = 0; i < 300; ++i) paths.push_back((t.files / fmt::format("none-{}.png", i / 2)).string());
  // Atomic because imports may run on several threads at once.
  std::atomic<std::size_t> imports{0};
  std::size_t started_at_first = 0;
  std::vector<std::size_t> order;
  import_and_register(
      paths,
      [&](const std::string& p) -> ImportResult {
        // Counts every import started and fails it at once, so no files are needed and nothing is
        // registered.
        ++imports;
        return std::unexpected(import::ImportError::corrupt("gone: " + fs::path(p).filename().string()));
      },
      t.thumbs(), t.state(),
      [&](std::size_t i, payloads::ImportOutcome outcome) {
        // Notes how many imports had started when the first outcome arrived. This variable and the
        // list of indices are plain, so the test relies on outcomes being delivered one at a time.
        if (order.empty()) started_at_first = imports.load();
        order.push_back(i);
        const auto* failed = std::get_if<payloads::ImportFailed>(&outcome.value);
        // Inside a lambda, ASSERT leaves only this callback; the remaining outcomes still arrive.
        ASSERT_NE(failed, nullptr) << i;
        EXPECT_EQ(failed->path, paths[i]);
        EXPECT_EQ(failed->message, fmt::format("corrupt file: gone: none-{}.png", i / 2));
      });
  EXPECT_EQ(imports.load(), 150u);
  ASSERT_EQ(order.size(), paths.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
  // Had all imports run before the first registration, this would be 150. The bound is the number
  // of threads, so finished results do not pile up on long lists.
  EXPECT_LE(started_at_first, static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()));
}

TEST(RemoveAndPrune, TheSevenMaps) {
  Intake t;
  const auto o = t.import_files({t.file("a.png", png_bytes(solid(4, 4, 1, 1, 1, 255))),
                                 t.file("b.png", png_bytes(solid(4, 4, 2, 1, 1, 255))),
                                 t.file("c.png", png_bytes(solid(4, 4, 3, 1, 1, 255)))},
                                "{\"dpi\":72}")
                     .as_array();
  const std::string a = id_of(o[0]), b = id_of(o[1]), c = id_of(o[2]);
  AppState& s = t.state();
  for (const auto& id : {a, b, c}) {
    s.source_bytes.lock()->emplace(id, std::make_shared<const std::vector<std::uint8_t>>());
    s.vector_paths.lock()->emplace(id, "v");
    s.vector_bytes.lock()->emplace(id, std::make_shared<const std::vector<std::uint8_t>>());
    s.export_rasters.lock()->emplace(id, ExportRaster{300, nullptr});
    s.originals.lock()->emplace(id, s.artworks.lock()->at(id));
    s.preview_rasters.lock()->emplace(id, nullptr);
  }
  // The preview rasters are left out here, because removing an artwork does not touch them.
  const auto sizes = [&] {
    return std::vector<std::size_t>{s.artworks.lock()->size(),     s.source_paths.lock()->size(),
                                    s.source_bytes.lock()->size(), s.vector_paths.lock()->size(),
                                    s.vector_bytes.lock()->size(), s.export_rasters.lock()->size(),
                                    s.originals.lock()->size()};
  };
  // An unknown id is not an error: the reply is null and nothing changes.
  EXPECT_EQ(t.call("remove_artwork", "{\"id\":\"nope\"}").text(), "null");
  EXPECT_EQ(sizes(), std::vector<std::size_t>(7, 3));
  t.call("remove_artwork", "{\"id\":" + quoted(a) + "}");
  EXPECT_EQ(sizes(), std::vector<std::size_t>(7, 2));
  EXPECT_EQ(s.originals.lock()->count(a), 0u);
  EXPECT_EQ(s.preview_rasters.lock()->size(), 3u);  // left to the preview cache
  // Ids in the list may be repeated or unknown; neither adds an entry nor fails the call. Only b
  // is dropped, as a is already gone.
  t.call("prune_artworks", "{\"keep\":[" + quoted(c) + "," + quoted(c) + ",\"unknown\"]}");
  EXPECT_EQ(sizes(), std::vector<std::size_t>(7, 1));
  EXPECT_EQ(s.artworks.lock()->count(c), 1u);
  const std::string thumb = key(key(o[2], "artwork"), "thumbPath").as_string();
  // An empty list means keep nothing, so it clears all seven maps.
  t.call("prune_artworks", "{\"keep\":[]}");
  EXPECT_EQ(sizes(), std::vector<std::size_t>(7, 0));
  EXPECT_TRUE(fs::exists(thumb));  // thumbnails stay
}

TEST(ImportFiles, AnArtworkOverTheLimitIsRefusedBeforeItIsRead) {
  Intake t;
  // A PNG header, then a hole of a gigabyte: nothing of it on the disk.
  const fs::path huge = t.files / "huge.png";
  {
    const Bytes head = png_bytes(solid(4, 4, 1, 2, 3, 255), Phys{11811, 11811, 1});
    std::ofstream out(huge, std::ios::binary);
    // 8 bytes of signature, then the IHDR chunk: 4 for the length, 4 for the type, 13 of data and
    // 4 of checksum, 33 in all.
    out.write(reinterpret_cast<const char*>(head.data()), 33);  // the signature and IHDR
    // Seeking to 2^30 - 1 and writing one byte gives a length of exactly 1 GiB, 1024 MiB, which is
    // above the limit of 768.
    out.seekp((std::streamoff{1} << 30) - 1);
    out.put('\0');
  }
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const std::uint64_t read_before = tq::testing::bytes_read();
  const Json out = t.import_files({huge});
  // Less than 1 MiB may be read, so the refusal has to rest on the file's size and not on its
  // content.
  EXPECT_LT(tq::testing::bytes_read() - read_before, std::uint64_t{1} << 20);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is the highest memory use so far and never falls, so the difference shows only
  // growth beyond the earlier peak. Linux reports it in KiB, which makes the bound 100 MiB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024);  // KiB
  ASSERT_EQ(out.as_array().size(), 1u);
  EXPECT_EQ(kind(out.as_array()[0]), "error");
  EXPECT_EQ(key(out.as_array()[0], "message").as_string(),
            "corrupt file: " + huge.string() + ": larger than the 768 MiB limit for artwork files");
  EXPECT_EQ(t.loaded(), 0u);
}

// Thumbnails are cache files: each the PNG of the raster scaled to 256 px (a raster within that
// side as it is), written whole under its name without a sync; what a crash left of a write goes
// when the application starts.
TEST(Thumbnails, WrittenOnceAsTheScaledRastersPng) {
  testing::TempDir dir;
  const fs::path thumbs = dir.path() / "thumbs";
  fs::create_directories(thumbs);
  struct Case {
    std::string what;
    image::RgbaImage raster;
  };
  const std::vector<Case> cases = {
      {"within the side", output::testing::gradient(240, 180)},
      {"exactly the side", output::testing::gradient(256, 256)},
      {"wider", output::testing::gradient(1000, 500)},
      {"taller", output::testing::gradient(333, 1000)},
      {"a line", output::testing::gradient(5000, 3)},
      {"within again", output::testing::gradient(17, 9)},
  };
  ThumbnailWriter writer;  // one writer for all: nothing of one thumbnail stays in the next
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const fs::path file = thumbs / (std::to_string(i) + ".png");
    ASSERT_TRUE(writer.write_once(file, cases[i].raster));
    // Built through the scaling and encoding functions themselves and compared byte by byte, so a
    // change in the writer's scaling or encoding shows up here.
    const auto expected =
        output::encode_png(import::scale_to_max_side(cases[i].raster, import::kThumbnailMaxSide), std::nullopt, 0).value();
    std::ifstream in(file, std::ios::binary);
    const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, expected);
    // Another picture is offered under the same name: false means the file was left alone.
    EXPECT_FALSE(writer.write_once(file, output::testing::gradient(8, 8)));  // never rewritten
  }
  // Nothing but the thumbnails is left in the folder.
  std::size_t entries = 0;
  // Anything without the .png extension counts as 100, so a single leftover temporary file breaks
  // the comparison with the number of cases.
  for (const auto& e : fs::directory_iterator(thumbs)) entries += e.path().extension() == ".png" ? 1 : 100;
  EXPECT_EQ(entries, cases.size());

  // A name taken by a link or a folder stays as it is; an empty file, all that a power cut may
  // leave of an unsynced write, is no thumbnail and is written.
  fs::create_symlink(thumbs / "0.png", thumbs / "link.png");
  fs::create_directory(thumbs / "folder.png");
  write(thumbs / "empty.png", std::string());
  // The link leads to a finished thumbnail and the folder is no file at all; in both cases the
  // name is taken and nothing is written.
  EXPECT_FALSE(writer.write_once(thumbs / "link.png", cases[0].raster));
  EXPECT_FALSE(writer.write_once(thumbs / "folder.png", cases[0].raster));
  EXPECT_TRUE(writer.write_once(thumbs / "empty.png", cases[0].raster));
  // The same raster as 0.png, so a complete write must have the same size.
  EXPECT_EQ(fs::file_size(thumbs / "empty.png"), fs::file_size(thumbs / "0.png"));
}

TEST(Thumbnails, WhatACrashLeftIsClearedAtStart) {
  // A write cut off by a crash: a temporary file of a process that has ended.
  pid_t gone = 0;
  const char* argv[] = {"true", nullptr};
  // A process that does nothing is started only to obtain a real process id. Once it has been
  // waited for, no running process of that id is left.
  ASSERT_EQ(::posix_spawnp(&gone, "true", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  fs::path leftover, kept;
  // The callback receives the configuration before the application starts, which is the moment to
  // plant files in its cache folder. The leftover must be there by then, since the clearing
  // happens at start.
  AppFixture t({}, [&](AppConfig& c) {
    const fs::path thumbs = c.cache_dir / "thumbs";
    fs::create_directories(thumbs);
    // Takes a real staging name, which contains this process's id, and swaps in the id of the
    // ended one. If the name no longer held the id in that form, replace would throw and the test
    // would fail instead of passing by accident.
    std::string name = files::staging_path_for(thumbs / "abc.png").filename().string();
    const std::string ours = fmt::format(".{}-", ::getpid());
    name.replace(name.find(ours), ours.size(), fmt::format(".{}-", gone));
    leftover = thumbs / name;
    kept = thumbs / "abc.png";
    write(leftover, std::string("half a thumbn"));
    write(kept, std::string("a thumbnail"));
  });
  // Only the unfinished write of the ended process goes; the file under a final name stays,
  // although its content is no PNG.
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(kept));
}

}  // namespace
}  // namespace tq::app
