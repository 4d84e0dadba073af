// Batch export of saved job files through the in-process transport: results in path order with
// the progress events and the closing webhook, jobs named alike, the size of pieces turned at free
// angles, the failures of one job, the sources taken from a job file, and the worker count.
#include "app/commands/batch_export.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/commands/ghostscript.hpp"
#include "app/stores/settings.hpp"
#include "core/job/job_file.hpp"
#include "core/job/json_forms.hpp"
#include "tests/app/automation/webhooks/webhook_peer.hpp"
#include "tests/support/child_guard.hpp"
#include "tests/app/commands/command_fixtures.hpp"
#include "tests/support/hostile_files.hpp"
#include "tests/support/pdf_tools.hpp"

namespace tq::app {
namespace {
namespace fs = std::filesystem;
using namespace testing;
using payloads::BatchJobResult;

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Batch {
  import::testing::TempDir files;
  AppFixture f;
  AppState& s = *f.app->state<AppState>();
  fs::path out = files.path() / "out";

  void set_settings(const std::string& pattern, const std::string& webhook = "") {
    auto& store = *f.app->state<stores::SettingsStore>();
    auto settings = stores::snapshot_settings(store);
    settings.exportNamePattern = pattern;
    settings.webhookUrl = webhook;
    ASSERT_TRUE(stores::store_settings(store, settings).has_value());
  }
  fs::path save(const std::string& name, const job::JobManifest& m) {
    const fs::path p = files.path() / name;
    EXPECT_EQ(f.answer("save_job", "{\"path\":" + json::to_compact(p.string()) + ",\"manifest\":" + json::to_compact(m) + "}"),
              "ok: null");
    return p;
  }
  /// A job file written directly, with exactly the assets given.
  fs::path write(const std::string& name, const job::JobManifest& m, const job::JobAssets& assets) {
    const fs::path p = files.path() / name;
    EXPECT_TRUE(job::write_job_zip(p, m, assets).has_value());
    return p;
  }
  std::vector<BatchJobResult> run(const std::vector<fs::path>& paths, const std::string& opts = "{}") {
    std::vector<std::string> texts;
    for (const auto& p : paths) texts.push_back(p.string());
    const auto r = f.ipc->call("batch_export", "{\"paths\":" + json::to_compact(texts) + ",\"outDir\":" +
                                                   json::to_compact(out.string()) + ",\"opts\":" + opts + "}");
    EXPECT_TRUE(r.ok) << r.json;
    return r.ok ? json::from_text<std::vector<BatchJobResult>>(r.json).value() : std::vector<BatchJobResult>{};
  }
  std::multiset<std::string> progress() const {
    std::multiset<std::string> seen;
    for (const auto& e : f.ipc->events()) {
      if (e.name == "batch-progress") seen.insert(e.json);
    }
    return seen;
  }
  std::set<std::string> written() const {
    std::set<std::string> names;
    if (fs::exists(out)) {
      for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    }
    return names;
  }
};

/// Only the tests' own peer on 127.0.0.1 is posted to, never through a proxy.
void no_proxies() {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
}

// A job of more pieces than the machine's memory holds is refused before its pieces are made,
// while the next job of the batch goes out.
TEST(BatchExport, AJobOfMorePiecesThanTheMemoryHoldsIsRefusedAtOnce) {
  Batch b;
  b.set_settings("{job}");
  const auto logo = import_into(b.s, b.files.write("logo.png", png_bytes(output::testing::gradient(60, 40))));
  job::JobManifest m = manifest_of({logo});
  m.items[0].quantity = 4'000'000'000u;
  const fs::path huge = b.save("huge.tssjob", m);
  m.items[0].quantity = 2;
  m.jobName = "Small";
  const fs::path small = b.save("small.tssjob", m);
  const auto results = b.run({huge, small});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_TRUE(results[0].message.starts_with("the job has 4000000000 pieces to nest, more than the ")) << results[0].message;
  EXPECT_TRUE(results[0].message.ends_with(" this machine's memory holds")) << results[0].message;
  EXPECT_TRUE(results[1].ok) << results[1].message;
  EXPECT_EQ(b.written(), (std::set<std::string>{"Small_DTF_60_seg01_300.pdf"}));
}

TEST(BatchExport, ResultsInPathOrderWithProgressAndTheClosingWebhook) {
  no_proxies();
  automation::testing::WebhookPeer peer;
  Batch b;
  b.set_settings("{job}", peer.url());
  const auto logo = import_into(b.s, b.files.write("logo.png", png_bytes(output::testing::gradient(60, 40))));
  const auto badge = import_into(b.s, b.files.write("badge.svg", svg_text()));
  job::JobManifest m = manifest_of({logo, badge});
  m.items[1].quantity = 3;
  const fs::path good = b.save("good.tssjob", m);  // no saved nest: nested on its preset
  const fs::path text = b.files.write("notes.tssjob", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  const fs::path missing = b.files.path() / "gone.tssjob";

  const auto results = b.run({good, text, missing});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], (BatchJobResult{good.string(), true, "", 1}));
  EXPECT_EQ(b.written(), (std::set<std::string>{"Club_DTF_60_seg01_300.pdf"}));
  EXPECT_EQ(output::testing::qpdf_check(read_bytes(b.out / "Club_DTF_60_seg01_300.pdf")), "");
  EXPECT_EQ(results[1].path, text.string());
  EXPECT_FALSE(results[1].ok);
  EXPECT_TRUE(results[1].message.starts_with("corrupt job file: ")) << results[1].message;
  EXPECT_EQ(results[1].files, 0u);
  EXPECT_EQ(results[2].path, missing.string());
  EXPECT_FALSE(results[2].ok);
  EXPECT_TRUE(results[2].message.starts_with("io: ")) << results[2].message;
  EXPECT_EQ(b.progress(), (std::multiset<std::string>{"[1,3]", "[2,3]", "[3,3]"}));

  const auto posts = peer.wait_for(1);
  ASSERT_EQ(posts.size(), 1u);
  const std::string body = std::regex_replace(posts[0].body, std::regex(R"re("ts":"[^"]+")re"), R"("ts":"")");
  EXPECT_EQ(body, R"({"event":"batch.completed","failed":2,"files":1,"jobs":3,"outDir":)" +
                      json::to_compact(b.out.string()) + R"(,"ts":""})");

  // An empty batch answers [] without progress, and still announces itself.
  Batch empty;
  empty.set_settings("", peer.url());
  EXPECT_TRUE(empty.run({}).empty());
  EXPECT_TRUE(empty.progress().empty());
  const auto both = peer.wait_for(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[1].body.find(R"("failed":0,"files":0,"jobs":0,)"), std::string::npos) << both[1].body;
}

// The page height of a PDF as pdfinfo reports it, in points.
std::string page_size(const fs::path& pdf) {
  const auto [status, text] = output::testing::run("pdfinfo '" + pdf.string() + "'");
  EXPECT_EQ(status, 0) << text;
  std::smatch m;
  return std::regex_search(text, m, std::regex(R"(Page size:\s+([^\n]+))")) ? m[1].str() : text;
}

TEST(BatchExport, JobsNamedAlikeKeepTheirFilesAndTheFirstInPathOrderKeepsTheName) {
  Batch b;
  b.set_settings("{customer}{job}");
  const auto logo = import_into(b.s, b.files.write("logo.png", png_bytes(output::testing::gradient(60, 40))));
  // Three jobs whose files would all be "Club_DTF_60_…" (one on longer sheets, to tell them
  // apart), then one named "Club-2" itself, and one whose second item brings a customer.
  job::JobManifest m = manifest_of({logo});
  m.preset.autoTrimSegments = false;
  m.preset.maxSegmentLengthUm = 100000;
  const fs::path first = b.save("a.tssjob", m);
  m.preset.maxSegmentLengthUm = 200000;
  const fs::path second = b.save("b.tssjob", m);
  m.jobName = "Club-2";
  const fs::path literal = b.save("c.tssjob", m);
  m.jobName = "Club";
  m.items.push_back(m.items[0]);
  m.items[1].id = "second";
  m.items[1].customer = "Ann ";
  const fs::path customer = b.save("d.tssjob", m);

  std::vector<std::string> paths = {first.string(), second.string(), literal.string(), customer.string()};
  // Two at a time, so the first two run together and are named in path order all the same.
  const auto results = batch_export_task(*b.f.app, paths, b.out.string(), {}, 2);
  ASSERT_EQ(results.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i], (BatchJobResult{paths[i], true, "", 1})) << i;
  }
  EXPECT_EQ(b.written(), (std::set<std::string>{"Club_DTF_60_seg01_300.pdf", "Club-2_DTF_60_seg01_300.pdf",
                                                "Club-2-2_DTF_60_seg01_300.pdf", "Ann_Club_DTF_60_seg01_300.pdf"}));
  const std::string shorter = page_size(b.out / "Club_DTF_60_seg01_300.pdf");
  const std::string longer = page_size(b.out / "Club-2_DTF_60_seg01_300.pdf");
  EXPECT_NE(shorter, longer);
  EXPECT_NE(shorter.find("283.46"), std::string::npos) << shorter;  // 100 mm
  EXPECT_EQ(b.progress(), (std::multiset<std::string>{"[1,4]", "[2,4]", "[3,4]", "[4,4]"}));
}

// A name that another process exporting into the folder holds (another station, through its own
// mount of a share), or that files there carry, is never the batch's: its job takes the next free
// one and replaces nothing. The name of that process once it was killed is free again at once.
TEST(BatchExport, ANameHeldByAnotherProcessOrCarriedByFilesThereIsNeverTaken) {
  Batch b;
  b.set_settings("{job}");
  const auto logo = import_into(b.s, b.files.write("logo.png", png_bytes(output::testing::gradient(60, 40))));
  const fs::path job = b.save("a.tssjob", manifest_of({logo}));
  fs::create_directories(b.out);
  tq::testing::Child other = tq::testing::spawn_child(
      tq::testing::ChildCommand({TQ_NAME_RESERVER, b.out.string(), "Club_DTF_60"}).with_input().with_output());
  ASSERT_EQ(other.line(), "Club_DTF_60\n");

  const auto run_one = [&] {
    const auto results = batch_export_task(*b.f.app, {job.string()}, b.out.string(), {}, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ok) << results[0].message;
  };
  run_one();
  const std::set<std::string> held = {".tessaran-name.Club_DTF_60"};
  std::set<std::string> expected = {"Club-2_DTF_60_seg01_300.pdf"};
  expected.insert(held.begin(), held.end());
  EXPECT_EQ(b.written(), expected);
  const std::string first = text_of(b.out / "Club-2_DTF_60_seg01_300.pdf");
  run_one();
  expected.insert("Club-3_DTF_60_seg01_300.pdf");
  EXPECT_EQ(b.written(), expected);
  EXPECT_EQ(text_of(b.out / "Club-2_DTF_60_seg01_300.pdf"), first);

  other.signal(SIGKILL);
  EXPECT_EQ(other.wait(), 128 + SIGKILL);
  run_one();
  expected.erase(*held.begin());
  expected.insert("Club_DTF_60_seg01_300.pdf");
  EXPECT_EQ(b.written(), expected);
}

TEST(BatchExport, APieceStretchedOutOfItsArtworksProportionsAt45DegreesIsCutInsideItself) {
  Batch b;
  b.set_settings("{job}");
  // A square artwork shown at 20 × 10 mm, saved at 45° in a placed box of 21.213 mm both ways.
  const auto square = import_into(b.s, b.files.write("sq.png", png_bytes(output::testing::solid(64, 64, 20, 40, 200, 255))));
  job::JobManifest m = manifest_of({square});
  m.items[0].scaleMode = job::ScaleMode::Explicit;
  m.items[0].targetWUm = 20000;
  m.items[0].targetHUm = 10000;
  const std::string item = m.items[0].id;
  m.nest = job::NestResult{};
  m.nest->sheets = {{0, 60000, 60000, 0}};
  m.nest->placements = {{"pl-" + item + "-0", item, 0, 0, 10000, 10000, 21213, 21213, 45, false}};
  const auto results = b.run({b.save("turned.tssjob", m)}, R"({"cutSpot":"CutContour","cutShape":"contour"})");
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].ok) << results[0].message;

  const std::string svg = text_of(b.out / "Club_DTF_60_seg01_300_cut.svg");
  const std::regex point(R"((-?[0-9.]+),(-?[0-9.]+))");
  const std::string points = svg.substr(std::min(svg.find("<polygon"), svg.size()));
  const double centre = 10000 + 21213 / 2.0;
  const double c = std::cos(M_PI / 4), s = std::sin(M_PI / 4);
  double along = 0, across = 0;
  int n = 0;
  for (auto it = std::sregex_iterator(points.begin(), points.end(), point); it != std::sregex_iterator(); ++it, ++n) {
    const double x = std::stod((*it)[1]) * 1000 - centre;
    const double y = std::stod((*it)[2]) * 1000 - centre;
    along = std::max(along, std::abs(x * c + y * s));
    across = std::max(across, std::abs(-x * s + y * c));
  }
  ASSERT_GT(n, 3) << svg;
  // The printed piece reaches 10 mm along its length and 5 mm across from its centre; the square
  // its placed box would suggest reaches 7.5 mm both ways and pokes out across.
  const double cell = 400;  // the tracing cell and rounding
  EXPECT_NEAR(along, 10000, cell);
  EXPECT_LE(across, 5000 + cell);
}

/// A PNG artwork of 40 mm with its asset, as a job file holds them.
struct Piece {
  job::Artwork artwork;
  Bytes png;
};
Piece png_piece(Batch& b) {
  Piece p;
  p.png = png_bytes(output::testing::gradient(472, 472));  // 40 mm at 300 dpi
  p.artwork = import_into(b.s, b.files.write("piece.png", p.png));
  return p;
}
job::JobAssets assets_of(const Piece& p) {
  return {{p.artwork.sourceHash, std::make_shared<const Bytes>(p.png)}};
}

TEST(BatchExport, EachJobFailsOnItsOwnWithItsOwnText) {
  Batch b;
  // No Ghostscript to be found, for the conversion at the end.
  b.f.app->registry().manage(std::make_shared<GhostscriptLocator>(std::vector<std::string>{"/nonexistent/gs"}, ""));
  b.set_settings("{job}");
  const Piece p = png_piece(b);
  job::JobManifest base = manifest_of({p.artwork});
  const auto with = [&](auto change) {
    job::JobManifest m = base;
    change(m);
    return m;
  };
  struct Case {
    const char* what;
    fs::path path;
    std::string text;  // "" for success; a text ending in ": " is a prefix
  };
  const std::vector<Case> cases = {
      {"no asset", b.write("1.tssjob", with([&](auto& m) { m.jobName = "J1"; }), {}), "asset missing for piece.png"},
      {"an asset that is no image",
       b.write("2.tssjob", with([&](auto& m) { m.jobName = "J2"; }), {{p.artwork.sourceHash, std::make_shared<const Bytes>(Bytes{1, 2, 3})}}),
       "corrupt embedded asset piece.png: "},
      {"wider than the preset",
       b.write("3.tssjob", with([&](auto& m) { m.jobName = "J3"; m.items[0].targetWUm = 700000; m.items[0].targetHUm = 10000; }), assets_of(p)),
       "1 piece(s) don't fit the preset"},
      {"margins that leave no room",
       b.write("4.tssjob", with([&](auto& m) { m.jobName = "J4"; m.preset.marginUm = 300000; }), assets_of(p)),
       "invalid margins on preset 'DTF 60': no room for pieces"},
      {"copies of an item with neither size nor artwork",
       b.write("5.tssjob", with([&](auto& m) { m.jobName = "J5"; m.items[0].artworkId = "elsewhere"; }), assets_of(p)),
       "no piece of the job could be placed"},
      {"a saved nest that left a piece out is nested again",
       b.write("6.tssjob", with([&](auto& m) {
         m.jobName = "J6";
         m.nest = job::NestResult{};
         m.nest->sheets = {{0, 600000, 100000, 0}};
         m.nest->unplacedItems = {{m.items[0].id, 0, "pieceLargerThanSheet"}};
       }), assets_of(p)),
       ""},
      {"a preset length from heightUm",
       b.write("7.tssjob", with([&](auto& m) {
         m.jobName = "J7";
         m.preset.heightUm = 60000;
         m.items[0].quantity = 30;  // 13 to a 50 mm strip of the 60 mm sheet
       }), assets_of(p)),
       ""},
  };
  std::vector<fs::path> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  const auto results = b.run(paths);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const auto& r = results[i];
    EXPECT_EQ(r.path, cases[i].path.string());
    if (cases[i].text.empty()) {
      EXPECT_TRUE(r.ok) << r.message;
      EXPECT_EQ(r.message, "");
    } else if (cases[i].text.ends_with(": ")) {
      EXPECT_TRUE(r.message.starts_with(cases[i].text)) << r.message;
    } else {
      EXPECT_EQ(r.message, cases[i].text);
    }
    EXPECT_EQ(r.ok, cases[i].text.empty());
    if (!r.ok) {
      EXPECT_EQ(r.files, 0u);
    }
  }
  EXPECT_EQ(results[5].files, 1u);
  EXPECT_EQ(results[6].files, 3u);  // 30 copies, 13 to a sheet
  const auto names = b.written();
  EXPECT_TRUE(names.contains("J7_DTF_60_seg03_300.pdf"));
  for (const auto& n : names) EXPECT_TRUE(n.starts_with("J6_") || n.starts_with("J7_")) << n;

  // A conversion without Ghostscript: every job fails with the batch's own text and writes nothing.
  fs::remove_all(b.out);
  const auto converted = b.run({cases[5].path, cases[6].path}, R"({"colorConvert":"cmyk"})");
  ASSERT_EQ(converted.size(), 2u);
  for (const auto& r : converted) {
    EXPECT_EQ(r.message, "Ghostscript non trovato: installalo o disattiva la conversione colori");
  }
  EXPECT_FALSE(fs::exists(b.out));
}

TEST(BatchExport, SourcesFromTheJobFile) {
  Batch b;
  const Bytes jpeg = import::testing::jpeg_bytes(48, 48, 3, import::testing::Jfif{1, 300, 300});
  const Bytes cmyk = import::testing::tiff_bytes(PHOTOMETRIC_SEPARATED, 4, 8, 32, 32,
                                                 [](auto x, auto, int k) { return std::uint16_t(k == 0 ? x * 8 : 40); }, 300.0f);
  const Bytes rgb = import::testing::tiff_bytes(PHOTOMETRIC_RGB, 3, 8, 32, 32, [](auto x, auto, int) { return std::uint16_t(x * 8); },
                                                300.0f);
  const Bytes pdf = pdf_bytes();
  const Bytes png = png_bytes(output::testing::gradient(40, 30));
  const auto jpg = import_into(b.s, b.files.write("a.jpg", jpeg));
  const auto tif = import_into(b.s, b.files.write("b.tif", cmyk));
  const auto rgbTif = import_into(b.s, b.files.write("c.tif", rgb));
  const auto svg = import_into(b.s, b.files.write("d.svg", svg_text()));
  const auto page = rendered_page_into(b.s, b.files.write("e.pdf", pdf));
  const auto logo = import_into(b.s, b.files.write("f.png", png));
  job::JobManifest m = manifest_of({jpg, tif, rgbTif, svg, page, logo});
  job::JobFile file;
  {
    const fs::path saved = b.save("all.tssjob", m);
    auto read = job::read_job_zip(saved);
    ASSERT_TRUE(read.has_value());
    file = std::move(*read);
  }
  auto prepared = prepare_batch_job(file.manifest, file.assets, {}, nullptr, "All");
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  const auto kind = [&](const job::Artwork& a) -> std::string {
    const auto it = prepared->sources.find("it-" + a.id);
    if (it == prepared->sources.end()) return "raster";
    return std::visit([](const auto& s) -> std::string {
      using S = std::decay_t<decltype(s)>;
      if constexpr (std::is_same_v<S, output::JpegSource>) return "jpeg";
      else if constexpr (std::is_same_v<S, output::TiffSource>) return "tiff";
      else if constexpr (std::is_same_v<S, output::PdfSource>) return "pdf " + std::to_string(s.page);
      else return "rgba";
    }, it->second.source);
  };
  EXPECT_EQ(kind(jpg), "jpeg");
  EXPECT_EQ(kind(tif), "tiff");
  EXPECT_EQ(kind(rgbTif), "raster");
  EXPECT_EQ(kind(svg), "pdf 1");
  EXPECT_EQ(kind(page), "pdf 1");
  EXPECT_EQ(kind(logo), "raster");
  // The page's source is the PDF the job file keeps, the rasters are shared with nothing copied.
  const auto& pageSource = std::get<output::PdfSource>(prepared->sources.at("it-" + page.id).source);
  EXPECT_EQ(*pageSource.bytes, pdf);
  EXPECT_EQ(prepared->rasters.size(), 6u);
  EXPECT_EQ(prepared->options.itemSizeUm.size(), 6u);

  // The whole job written: valid PDFs, the JPEG in them unchanged.
  b.set_settings("{job}");
  const auto results = b.run({b.files.path() / "all.tssjob"});
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].ok) << results[0].message;
  std::string pdfs;
  for (const auto& n : b.written()) {
    ASSERT_TRUE(n.ends_with(".pdf")) << n;
    const Bytes bytes = read_bytes(b.out / n);
    EXPECT_EQ(output::testing::qpdf_check(bytes), "") << n;
    pdfs.append(bytes.begin(), bytes.end());
  }
  EXPECT_NE(pdfs.find(std::string(jpeg.begin(), jpeg.end())), std::string::npos);
}

// A job file whose PDF page is kept as the PDF itself, without a raster of the page (as another
// writer may save it): the page is embedded in the print and its raster stands in as the page's
// opaque outline, in the batch and when the job file is opened again.
TEST(BatchExport, APdfPageKeptAsItsPdfDocumentIsEmbeddedInThePrint) {
  Batch b;
  b.set_settings("{job}");
  const Bytes pdf = pdf_bytes();  // a 30 mm page with a green disc
  auto made = import::artwork_from_rgba("disc.pdf", output::testing::solid(354, 354, 255, 255, 255, 255), 300.0, 300.0,
                                        job::SourceType::Pdf, import::content_hash(pdf));
  made.artwork.isVector = true;
  made.artwork.sourcePage = 1;
  const job::Artwork page = made.artwork;
  const fs::path path = b.write("disc.tssjob", manifest_of({page}), {{page.sourceHash, std::make_shared<const Bytes>(pdf)}});

  const auto results = b.run({path});
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].ok) << results[0].message;
  EXPECT_EQ(results[0].files, 1u);
  ASSERT_EQ(b.written().size(), 1u);
  const Bytes sheet = read_bytes(b.out / *b.written().begin());
  EXPECT_EQ(output::testing::qpdf_check(sheet), "");
  // the disc is drawn in the print: green pixels (#2a6) over about a 24 mm circle
  const auto render = output::testing::render_page(sheet, 50);
  ASSERT_TRUE(render.has_value());
  std::size_t green = 0;
  for (int y = 0; y < render->height; ++y) {
    for (int x = 0; x < render->width; ++x) {
      const std::uint8_t* px = render->at(x, y);
      if (std::abs(px[0] - 0x22) < 24 && std::abs(px[1] - 0xaa) < 24 && std::abs(px[2] - 0x66) < 24) ++green;
    }
  }
  const double disc = 3.14159 * std::pow(12.0 / 25.4 * 50, 2);  // pixels of a 24 mm disc at 50 dpi
  EXPECT_GT(static_cast<double>(green), 0.8 * disc);
  EXPECT_LT(static_cast<double>(green), 1.2 * disc);

  // opened again: the page's PDF becomes its vector source, its raster the opaque page
  const std::string loaded = b.f.answer("load_job", "{\"path\":" + json::to_compact(path.string()) + "}");
  ASSERT_TRUE(loaded.starts_with("ok: ")) << loaded;
  const auto vec = b.s.vector_bytes.lock()->at(page.id);
  ASSERT_TRUE(vec);
  EXPECT_EQ(*vec, pdf);
  const auto raster = b.s.artworks.lock()->at(page.id).raster;
  EXPECT_EQ(raster->width, 354u);
  EXPECT_EQ(raster->height, 354u);
  EXPECT_EQ(raster->at(0, 0)[3], 255);
}

// A job file whose PDF source (1 MB) inflates to 1 GiB of page content: the job fails at the
// decode budget with the file named, and writes nothing.
TEST(BatchExport, APdfSourcePastTheDecodeBudgetFailsItsJobNamingTheFile) {
  Batch b;
  b.set_settings("{job}");
  const Bytes pdf = tq::test::one_page_pdf(tq::test::zlib_of(tq::test::repeated_deflate(' ', 1024)), "FlateDecode");
  auto made = import::artwork_from_rgba("bomb.pdf", output::testing::solid(118, 118, 255, 255, 255, 255), 300.0, 300.0,
                                        job::SourceType::Pdf, import::content_hash(pdf));
  made.artwork.isVector = true;
  made.artwork.sourcePage = 1;
  const job::Artwork page = made.artwork;
  const fs::path path = b.write("bomb.tssjob", manifest_of({page}), {{page.sourceHash, std::make_shared<const Bytes>(pdf)}});
  const auto results = b.run({path});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_TRUE(results[0].message.ends_with(
      ": bad PDF: bomb.pdf: page content decodes to more than 256 MiB, the most one source PDF may decode to"))
      << results[0].message;
  EXPECT_TRUE(b.written().empty());
}

TEST(BatchExport, WorkersAreAQuarterOfTheProcessorsFromOneToThree) {
  const std::vector<std::pair<unsigned, std::size_t>> cases = {{0, 1}, {1, 1}, {7, 1}, {8, 2}, {11, 2}, {12, 3}, {64, 3}};
  for (const auto& [cpus, workers] : cases) EXPECT_EQ(batch_worker_count(cpus), workers) << cpus;
}

}  // namespace
}  // namespace tq::app
