// The job-file commands through the in-process transport: save_job and load_job round trips, the
// assets a job file embeds, the autosave, archive_job, and the refusals of both directions.
#include "app/commands/job_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/commands/previews.hpp"
#include "core/job/job_file.hpp"
#include "core/job/json_forms.hpp"
#include "core/job/manifest_json.hpp"
#include "core/raster_formats/raster_decode.hpp"
#include "tests/app/commands/command_fixtures.hpp"

namespace tq::app {
namespace {
namespace fs = std::filesystem;
using namespace testing;

std::string manifest_json(const job::JobManifest& m) { return json::to_compact(m); }

// Both values go through to_compact, so a path with quotes or backslashes stays valid JSON. The
// manifest is already JSON text and is put in without further quoting.
std::string save_args(const fs::path& path, const job::JobManifest& m) {
  return "{\"path\":" + json::to_compact(path.string()) + ",\"manifest\":" + manifest_json(m) + "}";
}

std::string path_args(const fs::path& path) { return "{\"path\":" + json::to_compact(path.string()) + "}"; }

// The check is not fatal: a refused reply first prints its text, then still goes on to the parse,
// which has no manifest to return.
job::JobManifest reply_manifest(const InProcessTransport::Reply& r) {
  EXPECT_TRUE(r.ok) << r.json;
  return json::from_text<job::JobManifest>(r.json).value();
}

/// The pixels-per-metre of a PNG's pHYs chunk, 0 without one.
std::uint32_t png_ppm(const Bytes& png) {
  // Looks for the four tag bytes instead of walking the chunks. PNG puts pHYs before the image
  // data, so a real chunk is met before compressed pixels that might spell the same letters. The
  // four bytes after the tag are the horizontal density, highest byte first: 300 dpi is 300 /
  // 0.0254 = 11811.02, stored as 11811.
  const std::string tag = "pHYs";
  auto at = std::search(png.begin(), png.end(), tag.begin(), tag.end());
  if (at == png.end()) return 0;
  const auto p = at + 4;
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// What a session holds for one artwork id. A width and height of 0 mean that the id has no entry
// among the loaded artworks.
struct Loaded {
  std::uint32_t w = 0, h = 0;
  bool bytes = false, vector = false;
};
// Gathers the answer from three separately locked stores. The inner block releases the artworks
// lock before the other two are taken, so this helper holds one lock at a time.
Loaded loaded_of(AppState& s, const std::string& id) {
  Loaded l;
  {
    auto arts = s.artworks.lock();
    if (auto a = arts->find(id); a != arts->end()) {
      l.w = a->second.raster->width;
      l.h = a->second.raster->height;
    }
  }
  l.bytes = s.source_bytes.lock()->contains(id);
  l.vector = s.vector_bytes.lock()->contains(id);
  return l;
}

// Saves five artworks of different origin in one session and opens the file in a second one with
// its own state. What the second session holds must therefore come out of the job file.
TEST(JobFiles, SaveThenLoadRestoresEveryArtworkInAnotherSession) {
  import::testing::TempDir files;
  AppFixture first;
  auto& s1 = *first.app->state<AppState>();
  auto png_raster = output::testing::gradient(60, 40);
  const auto png = import_into(s1, files.write("logo.png", png_bytes(png_raster)));
  const auto jpg = import_into(s1, files.write("photo.jpg", import::testing::jpeg_bytes(32, 16, 3, import::testing::Jfif{1, 300, 300})));
  const auto svg = import_into(s1, files.write("badge.svg", svg_text()));
  const Bytes doc_pdf = pdf_bytes();  // once: the PDF carries the time it was made
  const auto page = rendered_page_into(s1, files.write("doc.pdf", doc_pdf));
  const auto sample = raster_only_into(s1, "sample-1", std::nullopt);
  // The order matters: the loop further down compares the artwork at index i of the loaded
  // manifest with the one at index i here.
  job::JobManifest m = manifest_of({png, jpg, svg, page, sample});
  // Set before saving because the loaded preset is expected to show this value under another
  // field, maxSegmentLengthUm.
  m.preset.heightUm = 900000;
  const fs::path job = files.path() / "club.tssjob";
  ASSERT_EQ(first.answer("save_job", save_args(job, m)), "ok: null");
  // The files the artworks came from are gone by the time the job is opened again.
  fs::remove_all(files.path() / "logo.png");
  fs::remove_all(files.path() / "badge.svg");
  fs::remove_all(files.path() / "doc.pdf");

  AppFixture second;
  auto& s2 = *second.app->state<AppState>();
  const fs::path thumbs = second.app->thumbs_dir();
  // The folder is made by hand because the marker thumbnail has to be in place before the load
  // runs.
  fs::create_directories(thumbs);
  { std::ofstream(thumbs / (png.sourceHash + ".png")) << "kept"; }  // an existing thumbnail stays
  const job::JobManifest back = reply_manifest(second.ipc->call("load_job", path_args(job)));
  // Fatal on a mismatch, since the loop below indexes m.artworks with positions taken from the
  // loaded list.
  ASSERT_EQ(back.artworks.size(), 5u);
  // The 900000 given as heightUm comes back as the longest segment. The preset is checked field by
  // field, not as a whole, because loading may fill in fields.
  EXPECT_EQ(back.preset.maxSegmentLengthUm, 900000);
  EXPECT_EQ(back.preset.marginTopUm, 5000);
  EXPECT_EQ(back.preset.gutterYUm, 3000);
  EXPECT_EQ(back.items, m.items);
  for (std::size_t i = 0; i < back.artworks.size(); ++i) {
    const job::Artwork& a = back.artworks[i];
    SCOPED_TRACE(a.name);
    const fs::path thumb = thumbs / (a.sourceHash + ".png");
    EXPECT_EQ(a.thumbPath, thumb.string());
    EXPECT_TRUE(fs::exists(thumb));
    // Thumbnail paths point into the second session's own folder, so that one field is copied over
    // from the loaded artwork. Every other field must then match what was saved.
    job::Artwork expected = m.artworks[i];
    expected.thumbPath = a.thumbPath;
    EXPECT_EQ(a, expected);
    const Loaded l = loaded_of(s2, a.id);
    // The lock is released at the end of this statement, but the reference stays good: the first
    // session's map still owns the raster and nothing changes that session any more.
    const image::RgbaImage& original = *s1.artworks.lock()->at(a.id).raster;
    EXPECT_EQ(l.w, original.width);
    EXPECT_EQ(l.h, original.height);
    EXPECT_TRUE(l.bytes);
    // Kept source bytes are expected for all five artworks, vector bytes for the PDF page alone.
    // The SVG has its text among the source bytes instead.
    EXPECT_EQ(l.vector, a.sourceType == job::SourceType::Pdf);
  }
  // The marker is not an image, so finding the same four bytes shows that the load did not write
  // over a thumbnail already named after this sourceHash.
  EXPECT_EQ(read_bytes(thumbs / (png.sourceHash + ".png")), (Bytes{'k', 'e', 'p', 't'}));
  // The SVG is embedded from its kept text now, the PDF page from its kept PDF.
  EXPECT_EQ(second.answer("vector_sources"), "ok: {\"" + svg.id + "\":\"embedded\"}");
  // Compared byte for byte with the PDF made once at the top; calling pdf_bytes() again could give
  // a different creation time.
  EXPECT_EQ(*s2.vector_bytes.lock()->at(page.id), doc_pdf);

  // A second load writes no thumbnail and answers the same paths.
  const auto before = fs::last_write_time(thumbs / (jpg.sourceHash + ".png"));
  const job::JobManifest again = reply_manifest(second.ipc->call("load_job", path_args(job)));
  EXPECT_EQ(again.artworks, back.artworks);
  EXPECT_EQ(fs::last_write_time(thumbs / (jpg.sourceHash + ".png")), before);
}

// Calls collect_job_assets directly with eight artworks that should give six assets: two share a
// sourceHash and one is not loaded. Marker bytes planted in the stores show which source each
// asset was taken from.
TEST(JobFiles, AssetsComeFromTheFileTheKeptBytesOrTheRaster) {
  import::testing::TempDir files;
  AppFixture f;
  auto& s = *f.app->state<AppState>();
  const Bytes first_png = png_bytes(output::testing::gradient(8, 8));
  const auto a = import_into(s, files.write("a.png", first_png));
  // The same content imported twice: one asset, the first artwork's bytes.
  auto twin = raster_only_into(s, a.sourceHash);
  // Differs on purpose from the bytes of a.png. If the later artwork with the same sourceHash
  // replaced the earlier asset, the comparison with first_png would fail.
  s.source_bytes.lock()->insert_or_assign(twin.id, std::make_shared<const Bytes>(Bytes{1, 2, 3}));
  // A deleted file falls back to the kept bytes.
  const auto b = import_into(s, files.write("b.png", png_bytes(output::testing::gradient(9, 9))));
  // Two bytes that are no PNG, so they cannot be mistaken for the file or for an encoded raster.
  // Getting them back also shows that kept bytes are passed on as they are.
  s.source_bytes.lock()->insert_or_assign(b.id, std::make_shared<const Bytes>(Bytes{7, 7}));
  fs::remove(files.path() / "b.png");
  // Only a raster: a PNG at its resolution, 300 without one.
  const auto c = raster_only_into(s, "c", 299.6);
  const auto d = raster_only_into(s, "d", std::nullopt);
  // An artwork an AI tool changed is saved as its working raster, not as its imported file.
  const auto e = import_into(s, files.write("e.png", png_bytes(output::testing::gradient(5, 5))));
  // An entry among the originals is what marks an artwork as changed. The stashed copy equals the
  // current one here, so the mark alone decides that the raster is encoded and e.png is passed
  // over.
  s.originals.lock()->insert_or_assign(e.id, s.artworks.lock()->at(e.id));
  // A PDF page whose PDF is gone, and an artwork no longer loaded: no "vec:" asset, no asset.
  auto page = rendered_page_into(s, files.path() / "missing.pdf");
  // A copy of c under an id the state does not know. It has its own sourceHash too, so an asset
  // made for it would show up as an extra key.
  job::Artwork gone = c;
  gone.id = "gone";
  gone.sourceHash = "gone";

  const auto assets = collect_job_assets(s, {a, twin, b, c, d, e, page, gone});
  std::vector<std::string> keys;
  for (const auto& [k, v] : assets) keys.push_back(k);
  std::vector<std::string> want = {a.sourceHash, b.sourceHash, "c", "d", e.sourceHash, page.sourceHash};
  // The keys come out in the order of the returned map, so the expected list is sorted before the
  // two are compared.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(keys, want);
  EXPECT_EQ(*assets.at(a.sourceHash), first_png);
  EXPECT_EQ(*assets.at(b.sourceHash), (Bytes{7, 7}));
  EXPECT_EQ(png_ppm(*assets.at("c")), 11811u);  // 300 dpi
  EXPECT_EQ(png_ppm(*assets.at("d")), 11811u);
  // Two checks belong together: the asset must decode as an image, and its bytes must differ from
  // e.png, which rules out a plain copy of the file.
  const auto e_png = import::decode_raster_image(*assets.at(e.sourceHash), 1u << 20);
  ASSERT_TRUE(e_png);
  EXPECT_NE(*assets.at(e.sourceHash), read_bytes(files.path() / "e.png"));
  EXPECT_TRUE(collect_job_assets(s, {}).empty());
}

// Makes a real write error happen halfway through a save by lowering the process's file-size
// limit, then checks that the earlier job file is intact and that no partial file lies beside it.
TEST(JobFiles, AFailedSaveLeavesTheEarlierFileByteForByte) {
  import::testing::TempDir files;
  AppFixture f;
  auto& s = *f.app->state<AppState>();
  const auto small = raster_only_into(s, "small");
  const fs::path job = files.path() / "job.tssjob";
  ASSERT_EQ(f.answer("save_job", save_args(job, manifest_of({small}))), "ok: null");
  const Bytes before = read_bytes(job);
  // The next save stops midway: the file-size limit is reached while its big asset is written.
  Bytes big(4u << 20);
  // Scattered byte values, for example 0, 187 and 119 for the first three, instead of one repeated
  // byte that compression could bring below the 1 MiB limit.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  const auto large = raster_only_into(s, "large");
  s.source_bytes.lock()->insert_or_assign(large.id, std::make_shared<const Bytes>(big));
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit lim = old;
  // Lowers the soft limit alone. The hard limit keeps its old value, so the process may raise the
  // soft one again afterwards. With SIGXFSZ ignored, a write past the limit returns an error
  // instead of ending the process.
  lim.rlim_cur = 1u << 20;
  ::setrlimit(RLIMIT_FSIZE, &lim);
  // The answer is stored first and judged after the old limit is back, so the checks and whatever
  // they print do not run under the lowered limit.
  const std::string answer = f.answer("save_job", save_args(job, manifest_of({small, large})));
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_TRUE(answer.starts_with("io: ")) << answer;
  EXPECT_EQ(read_bytes(job), before);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(files.path())) left.push_back(e.path());
  // The job file must be the sole entry in the folder, so a temporary file left by the failed save
  // would fail here.
  EXPECT_EQ(left, std::vector<fs::path>{job});
}

// The sourceHash becomes a file name under the thumbnails folder when a job is loaded, so one
// containing ../ would lead out of it. The three writing commands must refuse it with the same
// text and leave nothing on disk.
TEST(JobFiles, AManifestThatCouldNotBeReopenedIsNeverWritten) {
  import::testing::TempDir files;
  AppFixture f;
  auto& s = *f.app->state<AppState>();
  auto a = raster_only_into(s, "../../escape");
  const std::string refusal = "io: artwork `" + a.id + "` has a sourceHash that is not a plain name";
  const fs::path job = files.path() / "x.tssjob";
  EXPECT_EQ(f.answer("save_job", save_args(job, manifest_of({a}))), refusal);
  EXPECT_EQ(f.answer("save_autosave", args_with("manifest", manifest_json(manifest_of({a})))), refusal);
  EXPECT_EQ(f.answer("archive_job", args_with("manifest", manifest_json(manifest_of({a})))), refusal);
  EXPECT_FALSE(fs::exists(job));
  EXPECT_FALSE(fs::exists(f.app->data_dir() / kAutosaveFileName));
  EXPECT_EQ(f.answer("list_archive"), "ok: []");
}

// Builds job files that save_job would not produce by calling write_job_zip directly, then loads
// them in a fresh session and checks the refusal text and what remains loaded.
TEST(JobFiles, LoadingRefusals) {
  import::testing::TempDir files;
  AppFixture writer;
  auto& s = *writer.app->state<AppState>();
  std::vector<job::Artwork> five;
  for (int i = 0; i < 5; ++i) five.push_back(raster_only_into(s, "h" + std::to_string(i)));
  five[2].name = "third.png";
  // Changed in the manifest's copy alone, after loading. collect_job_assets finds no artwork under
  // this id, so the file lists five artworks but holds four assets.
  five[2].id = "not-loaded";
  five[2].sourceHash = "nowhere";  // no asset under this key
  const fs::path missing = files.path() / "missing.tssjob";
  ASSERT_TRUE(job::write_job_zip(missing, manifest_of(five), collect_job_assets(s, five)));

  job::JobManifest v2 = manifest_of({});
  v2.schemaVersion = 2;
  const fs::path newer = files.path() / "newer.tssjob";
  ASSERT_TRUE(job::write_job_zip(newer, v2, {}));

  auto bad = five[0];
  bad.name = "bad.png";
  const fs::path corrupt = files.path() / "corrupt.tssjob";
  ASSERT_TRUE(job::write_job_zip(corrupt, manifest_of({bad}),
                                 {{bad.sourceHash, std::make_shared<const Bytes>(Bytes{'n', 'o', 'p', 'e'})}}));

  AppFixture f;
  auto& state = *f.app->state<AppState>();
  EXPECT_EQ(f.answer("load_job", path_args(newer)), "unsupported schema version 2 (max 1)");
  EXPECT_TRUE(f.answer("load_job", path_args(files.path() / "none.tssjob")).starts_with("io: "));
  EXPECT_TRUE(f.answer("load_job", path_args(files.write("text.tssjob", std::string("plain text")))).starts_with("corrupt job file: "));
  EXPECT_TRUE(f.answer("load_job", path_args(corrupt)).starts_with("corrupt embedded asset bad.png: "));
  // None of the refused loads so far may have left an artwork behind, including the one that
  // failed while decoding an asset. This also gives the count below a known start of zero.
  EXPECT_TRUE(state.artworks.lock()->empty());
  EXPECT_EQ(f.answer("load_job", path_args(missing)), "asset missing for third.png");
  auto arts = state.artworks.lock();
  // Artworks are taken in manifest order and the load stops at the first failure. The two before
  // third.png stay loaded, and the two after it are not reached although their assets exist.
  EXPECT_EQ(arts->size(), 2u);
  EXPECT_TRUE(arts->contains(five[0].id) && arts->contains(five[1].id));
}

TEST(JobFiles, AReloadedArtworkIsCroppedAndDropsWhatWasMadeFromOtherContent) {
  import::testing::TempDir files;
  AppFixture f;
  auto& s = *f.app->state<AppState>();
  // A PNG asset with a transparent margin around a 6 × 4 block.
  image::RgbaImage framed(10, 8);
  // Alpha is set for x from 2 to 7 and y from 2 to 5. Cropping the 10 × 8 image to those pixels
  // gives the 6 × 4 expected after the load.
  for (std::uint32_t y = 2; y < 6; ++y)
    for (std::uint32_t x = 2; x < 8; ++x) framed.at(x, y)[3] = 255;
  job::Artwork a = raster_only_into(s, "new-content");
  a.sourceType = job::SourceType::Png;
  const fs::path job = files.path() / "j.tssjob";
  ASSERT_TRUE(job::write_job_zip(job, manifest_of({a}), {{a.sourceHash, std::make_shared<const Bytes>(png_bytes(framed))}}));
  // Same id, other sourceHash: this difference is what tells the load that things made from the
  // earlier content no longer fit.
  job::Artwork old = a;
  old.sourceHash = "old-content";
  s.artworks.lock()->insert_or_assign(a.id, LoadedArtwork{old, image::SharedRgba(std::make_shared<const image::RgbaImage>(2, 2))});
  // Null rasters are enough here, since the test asks whether the keys are still present and does
  // not read the values.
  s.export_rasters.lock()->insert_or_assign(a.id, ExportRaster{600, nullptr});
  s.preview_rasters.lock()->insert_or_assign(a.id, nullptr);
  s.source_paths.lock()->insert_or_assign(a.id, files.path() / "old.png");
  // An entry under another id, to catch a load that empties the whole cache instead of dropping
  // the one artwork.
  s.preview_rasters.lock()->insert_or_assign("other", nullptr);

  ASSERT_TRUE(f.ipc->call("load_job", path_args(job)).ok);
  const auto loaded = s.artworks.lock()->at(a.id);
  EXPECT_EQ(loaded.raster->width, 6u);
  EXPECT_EQ(loaded.raster->height, 4u);
  EXPECT_FALSE(s.export_rasters.lock()->contains(a.id));
  EXPECT_FALSE(s.preview_rasters.lock()->contains(a.id));
  EXPECT_FALSE(s.source_paths.lock()->contains(a.id));
  EXPECT_TRUE(s.preview_rasters.lock()->contains("other"));
  // The same content again keeps what was made from it.
  s.export_rasters.lock()->insert_or_assign(a.id, ExportRaster{600, nullptr});
  ASSERT_TRUE(f.ipc->call("load_job", path_args(job)).ok);
  EXPECT_TRUE(s.export_rasters.lock()->contains(a.id));
}

// A job file's artwork taking the id of one whose content was changed by the AI: the stashed
// original and the vector source belonged to the content replaced, and go with it.
TEST(JobFiles, ALoadOverAnotherContentForgetsItsOriginalAndItsVectorSource) {
  import::testing::TempDir files;
  AppFixture f;
  auto& s = *f.app->state<AppState>();
  job::Artwork a = raster_only_into(s, "new-content");
  const fs::path job = files.path() / "j.tssjob";
  ASSERT_TRUE(job::write_job_zip(job, manifest_of({a}), {{a.sourceHash, std::make_shared<const Bytes>(png_bytes(output::testing::gradient(6, 4)))}}));
  job::Artwork old = a;
  old.sourceHash = "old-content";
  // One 2 × 2 artwork stands both as the current content and as the stashed original, so restoring
  // it by mistake would show as width 2 instead of 6.
  const LoadedArtwork before{old, std::make_shared<const image::RgbaImage>(2, 2)};
  s.artworks.lock()->insert_or_assign(a.id, before);
  s.originals.lock()->insert_or_assign(a.id, before);
  s.vector_bytes.lock()->insert_or_assign(a.id, std::make_shared<const Bytes>(pdf_bytes()));

  ASSERT_TRUE(f.ipc->call("load_job", path_args(job)).ok);
  EXPECT_FALSE(s.vector_bytes.lock()->contains(a.id));
  // Asked through the command instead of the map, so it covers what a user would get: a refusal,
  // and not the picture of the replaced content.
  EXPECT_EQ(f.answer("ai_restore_original", "{\"id\":" + json::to_compact(a.id) + "}"), "no original stashed");
  EXPECT_EQ(s.artworks.lock()->at(a.id).raster->width, 6u);
}

// An artwork removed, and its id brought back by a job file with other content: nothing made
// from the removed content is answered for the new one.
TEST(JobFiles, AnIdBroughtBackByALoadGetsNothingMadeFromTheRemovedContent) {
  import::testing::TempDir files;
  AppFixture f;
  auto& s = *f.app->state<AppState>();
  job::Artwork a = raster_only_into(s, "first-content", 300.0, 2, 2);
  const std::map<std::string, std::string> items{{"it", a.id}};
  // This call puts the 2 px preview into the cache. Without it the last check could pass even if
  // stale previews survived.
  ASSERT_EQ(preview_rasters_for_items(s, items).at("it")->width, 2u);  // cached
  s.ink_coverage.lock()->insert_or_assign(a.id, nullptr);
  ASSERT_TRUE(f.ipc->call("remove_artwork", "{\"id\":" + json::to_compact(a.id) + "}").ok);
  EXPECT_FALSE(s.ink_coverage.lock()->contains(a.id));

  // The id stays the same while the content changes, so a cache looked up by id alone would give
  // the old picture.
  a.sourceHash = "second-content";
  const fs::path job = files.path() / "j.tssjob";
  ASSERT_TRUE(job::write_job_zip(job, manifest_of({a}), {{a.sourceHash, std::make_shared<const Bytes>(png_bytes(output::testing::gradient(6, 4)))}}));
  ASSERT_TRUE(f.ipc->call("load_job", path_args(job)).ok);
  // A preview left over from the removed raster would answer 2 here; 6 is the width of the image
  // in the job file.
  EXPECT_EQ(preview_rasters_for_items(s, items).at("it")->width, 6u);
}

TEST(JobFiles, AnSvgWithoutResolutionIsRenderedAt300Dpi) {
  // At 300 dpi the 254 mm side is 3000 px, and cropping to the circle leaves 0.8 of it, 2400. The
  // same sum gives 768 at 96 dpi and 4800 at 600.
  const std::string svg = svg_text(254);  // 10 inches
  job::Artwork a;
  a.name = "s.svg";
  a.sourceType = job::SourceType::Svg;
  // A view into the string above without a copy, so svg has to stay alive and unchanged for the
  // decodes below.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size());
  auto at300 = decode_asset_raster(a, bytes, std::nullopt);
  ASSERT_TRUE(at300) << at300.error();
  EXPECT_NEAR(at300->width, 2400, 2);  // the circle of 8 / 10 of the side
  a.dpiX = 96;
  EXPECT_NEAR(decode_asset_raster(a, bytes, std::nullopt)->width, 768, 2);
  // The resolution passed as the last argument wins over the artwork's own 96 dpi.
  EXPECT_NEAR(decode_asset_raster(a, bytes, 600.0)->width, 4800, 2);
  // With position 0, rfind compares at the start alone, which makes this a prefix check; the rest
  // of the message is left open.
  EXPECT_EQ(decode_asset_raster(a, std::span<const std::uint8_t>(), std::nullopt).error().rfind("corrupt embedded asset s.svg: ", 0), 0u);
}

TEST(JobFiles, TheAutosaveCommands) {
  AppFixture f;
  auto& s = *f.app->state<AppState>();
  EXPECT_EQ(f.answer("check_autosave"), "ok: null");
  // Clearing when there is no autosave counts as success, so a caller need not check first.
  EXPECT_EQ(f.answer("clear_autosave"), "ok: null");
  const auto a = raster_only_into(s, "auto");
  EXPECT_EQ(f.answer("save_autosave", args_with("manifest", manifest_json(manifest_of({a})))), "ok: null");
  const fs::path path = f.app->data_dir() / kAutosaveFileName;
  EXPECT_EQ(f.answer("check_autosave"), "ok: " + json::to_compact(path.string()));
  const auto job = job::read_job_zip(path);
  ASSERT_TRUE(job);
  // Reads the file back without going through load_job, so this looks at what was written and not
  // at what loading makes of it.
  EXPECT_EQ(job->manifest.artworks, std::vector<job::Artwork>{a});
  EXPECT_TRUE(job->assets.contains("auto"));
  EXPECT_EQ(f.answer("clear_autosave"), "ok: null");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(f.answer("check_autosave"), "ok: null");
}

TEST(JobFiles, ArchiveJobWritesAJobFileWithItsAssets) {
  AppFixture f;
  auto& s = *f.app->state<AppState>();
  const auto a = raster_only_into(s, "arch");
  const auto reply = f.ipc->call("archive_job", args_with("manifest", manifest_json(manifest_of({a}))));
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto path = json::from_text<std::string>(reply.json).value();
  // The command answers the path it chose. Just the ending is pinned down; whatever precedes it in
  // the name is left open.
  EXPECT_TRUE(path.ends_with("_Club.tssjob")) << path;
  const auto job = job::read_job_zip(path);
  ASSERT_TRUE(job);
  EXPECT_TRUE(job->assets.contains("arch"));
}

}  // namespace
}  // namespace tq::app
