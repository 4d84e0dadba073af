// The sheet previews: render_preview (its resolution cap and stated resolution, the sheet lookup,
// the bar-width refusal, the sub-pixel sheet), marks_preview's overlay sizes, the preview raster
// cache, and the soft proof through RGB and CMYK printer profiles made here with lcms2.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>

#include "app/commands/previews.hpp"
#include "app/stores/settings.hpp"
#include "app/stores/stores.hpp"
#include "core/base64/base64.hpp"
#include "core/import/png_files.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "core/raster_formats/png_decode.hpp"
#include "core/raster_formats/png_encode.hpp"
#include "tests/app/commands/artwork_fixtures.hpp"
#include "tests/app/state/state_fixture.hpp"

namespace tq::app {
namespace {
namespace fs = std::filesystem;
using testing::AppFixture;
using testing::add_artwork;
using testing::disc_raster;
using testing::filled_raster;

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

/// The PNG's width, height and pixels per metre (0 without a pHYs chunk).
struct PngFacts {
  std::uint32_t w = 0, h = 0, ppm = 0;
};
PngFacts png_facts(const std::vector<std::uint8_t>& png) {
  PngFacts f{be32(png, 16), be32(png, 20), 0};
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t len = be32(png, at);
    if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "pHYs") f.ppm = be32(png, at + 8);
    at += 12 + len;
  }
  return f;
}

std::vector<std::uint8_t> decode_reply(const InProcessTransport::Reply& r) {
  EXPECT_TRUE(r.ok) << r.json;
  const auto text = json::from_text<std::string>(r.json);
  if (!text) return {};
  return base64::decode(*text).value_or(std::vector<std::uint8_t>{});
}

job::Sheet sheet(std::uint32_t index, std::int64_t w, std::int64_t h) { return {index, w, h, 0}; }

/// A 100 × 100 mm sheet with one disc piece of 50 mm at (10 mm, 10 mm).
payloads::PreviewRequest disc_request(std::uint32_t dpi) {
  payloads::PreviewRequest req;
  req.jobName = "J";
  req.sheets = {sheet(0, 100'000, 100'000), sheet(1, 100'000, 100'000)};
  job::Placement p;
  p.id = "p";
  p.itemId = "a";
  p.xUm = p.yUm = 10'000;
  p.wUm = p.hUm = 50'000;
  req.placements = {p};
  req.itemArtwork = {{"a", "disc"}};
  req.dpi = dpi;
  return req;
}

std::string args_of(const payloads::PreviewRequest& req) { return fmt::format(R"({{"req":{}}})", json::to_compact(req)); }

TEST(PreviewCommands, RenderPreviewCapsAndStatesItsResolution) {
  AppFixture f;
  add_artwork(*f.app->state<AppState>(), "disc", disc_raster(300));
  struct Case {
    std::uint32_t asked, drawn;
  };
  for (const Case c : {Case{300, 96}, Case{120, 96}, Case{40, 40}, Case{0, 1}}) {
    SCOPED_TRACE(c.asked);
    const auto png = decode_reply(f.ipc->call("render_preview", args_of(disc_request(c.asked))));
    ASSERT_GT(png.size(), 24u);
    const auto facts = png_facts(png);
    const std::uint32_t side = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(100 / 25.4 * c.drawn)));
    EXPECT_EQ(facts.w, side);
    EXPECT_EQ(facts.h, side);
    EXPECT_EQ(facts.ppm, static_cast<std::uint32_t>(std::lround(c.drawn / 0.0254)));
    if (c.drawn == 96) {
      const auto img = import::decode_png(png).value();
      const std::uint32_t mid = static_cast<std::uint32_t>(35 / 25.4 * 96);  // the disc's centre
      EXPECT_EQ(img.at(mid, mid)[3], 255);
      EXPECT_EQ(img.at(mid, mid)[0], 220);
      EXPECT_EQ(img.at(2, 2)[3], 0);
    }
  }
}

TEST(PreviewCommands, RenderPreviewRefusals) {
  AppFixture f;
  auto req = disc_request(50);
  req.sheetIndex = 3;
  EXPECT_EQ(f.answer("render_preview", args_of(req)), "no such sheet");
  req.sheetIndex = 1;
  req.decorations.densityBarsUm = 999;
  EXPECT_EQ(f.answer("render_preview", args_of(req)), "density bars must be at least 1000 µm wide (densityBarsUm 999)");
  req.decorations.densityBarsUm = 1000;
  EXPECT_TRUE(f.ipc->call("render_preview", args_of(req)).ok);
  // A sheet far too large to hold is refused before anything is allocated.
  req.sheets = {sheet(1, 10'000'000'000, 10'000'000'000)};
  EXPECT_EQ(f.answer("render_preview", args_of(req)), "out of memory");
  // Under half a pixel: still an image.
  req.sheets = {sheet(1, 100, 100)};
  req.decorations.densityBarsUm.reset();
  const auto tiny = png_facts(decode_reply(f.ipc->call("render_preview", args_of(req))));
  EXPECT_EQ(tiny.w, 1u);
  EXPECT_EQ(tiny.h, 1u);
}

TEST(PreviewCommands, MarksPreviewSizesPerSheet) {
  AppFixture f;
  payloads::MarksPreviewRequest req;
  req.jobName = "J";
  req.sheets = {sheet(0, 600'000, 1'000'000), sheet(4, 300'000, 200'000), sheet(7, 600'000, 10'000'000),
                sheet(9, 600'000, 6'000'000)};
  req.decorations.marks = true;
  const auto r = f.ipc->call("marks_preview", fmt::format(R"({{"req":{}}})", json::to_compact(req)));
  ASSERT_TRUE(r.ok) << r.json;
  const auto images = json::from_text<payloads::MarksPreviewImages>(r.json).value();
  struct Want {
    std::uint32_t index, dpi, w, h;
  };
  const Want want[] = {{0, 35, 827, 1378}, {4, 96, 1134, 756}, {7, 6, 142, 2362}, {9, 6, 142, 1417}};
  ASSERT_EQ(images.size(), 4u);
  for (const auto& w : want) {
    SCOPED_TRACE(w.index);
    const auto facts = png_facts(base64::decode(images.at(w.index)).value());
    EXPECT_EQ(facts.w, w.w);
    EXPECT_EQ(facts.h, w.h);
    EXPECT_EQ(facts.ppm, static_cast<std::uint32_t>(std::lround(w.dpi / 0.0254)));
  }
  // Nothing to draw: the empty map; one label: an overlay for every sheet.
  req.decorations.marks = false;
  EXPECT_EQ(f.answer("marks_preview", fmt::format(R"({{"req":{}}})", json::to_compact(req))), "ok: {}");
  req.decorations.labels = {{"a", "Alice"}};
  const auto labelled = f.ipc->call("marks_preview", fmt::format(R"({{"req":{}}})", json::to_compact(req)));
  EXPECT_EQ(json::from_text<payloads::MarksPreviewImages>(labelled.json).value().size(), 4u);
}

TEST(PreviewCommands, PreviewRasterCache) {
  AppState state;
  add_artwork(state, "big", filled_raster(4000, 3000));
  const auto small = add_artwork(state, "small", filled_raster(1000, 800));
  const auto got = preview_rasters_for_items(state, {{"i1", "big"}, {"i2", "small"}, {"i3", "big"}, {"i4", "gone"}});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got.at("i1")->width, 1200u);
  EXPECT_EQ(got.at("i1")->height, 900u);
  EXPECT_EQ(got.at("i1"), got.at("i3"));  // one copy per artwork
  EXPECT_EQ(got.at("i2"), small);         // small enough: shared, not copied
  EXPECT_EQ(state.preview_rasters.lock()->size(), 2u);
  state.artworks.lock()->erase("big");
  EXPECT_TRUE(preview_rasters_for_items(state, {}).empty());
  EXPECT_EQ(state.preview_rasters.lock()->size(), 1u);
  EXPECT_FALSE(state.preview_rasters.lock()->contains("big"));
}

// ---- Soft proofing ------------------------------------------------------------------------------

void save_profile(cmsHPROFILE profile, const fs::path& path) {
  cmsUInt32Number size = 0;
  ASSERT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
  std::vector<char> bytes(size);
  ASSERT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
  std::ofstream(path, std::ios::binary).write(bytes.data(), size);
  cmsCloseProfile(profile);
}

/// An RGB printer profile with narrow primaries (a small gamut), gamma 2.2.
void write_rgb_profile(const fs::path& path) {
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{0.45, 0.33, 1.0}, {0.32, 0.45, 1.0}, {0.22, 0.22, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  save_profile(p, path);
}

/// Samplers of a plain CMYK output profile: Lab -> CMYK by way of sRGB with full black
/// generation, and back with the inks limited to 80 % so that saturated colours change.
struct LabRgb {
  cmsHTRANSFORM lab_to_rgb, rgb_to_lab;
};
int lab_to_cmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  auto* t = static_cast<LabRgb*>(cargo);
  cmsCIELab lab;
  cmsLabEncoded2FloatV2(&lab, in);
  double rgb[3];
  cmsDoTransform(t->lab_to_rgb, &lab, rgb, 1);
  const double k = 1.0 - std::max({rgb[0], rgb[1], rgb[2]});
  for (int i = 0; i < 3; ++i) {
    const double c = k >= 1.0 ? 0.0 : (1.0 - rgb[i] - k) / (1.0 - k);
    out[i] = static_cast<cmsUInt16Number>(std::clamp(c, 0.0, 1.0) * 65535.0);
  }
  out[3] = static_cast<cmsUInt16Number>(std::clamp(k, 0.0, 1.0) * 65535.0);
  return 1;
}
int cmyk_to_lab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  auto* t = static_cast<LabRgb*>(cargo);
  const double k = in[3] / 65535.0 * 0.8;
  double rgb[3];
  for (int i = 0; i < 3; ++i) rgb[i] = (1.0 - in[i] / 65535.0 * 0.8) * (1.0 - k);
  cmsCIELab lab;
  cmsDoTransform(t->rgb_to_lab, rgb, &lab, 1);
  cmsFloat2LabEncodedV2(out, &lab);
  return 1;
}
void write_cmyk_profile(const fs::path& path) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  LabRgb t{cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0),
           cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0)};
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);  // 16-bit LUTs take a bare CLUT
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* a2b_clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  cmsStageSampleCLut16bit(a2b_clut, cmyk_to_lab, &t, 0);
  cmsPipelineInsertStage(a2b, cmsAT_END, a2b_clut);
  cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, 4);
  cmsStage* b2a_clut = cmsStageAllocCLut16bit(nullptr, 17, 3, 4, nullptr);
  cmsStageSampleCLut16bit(b2a_clut, lab_to_cmyk, &t, 0);
  cmsPipelineInsertStage(b2a, cmsAT_END, b2a_clut);
  cmsWriteTag(p, cmsSigAToB0Tag, a2b);
  cmsWriteTag(p, cmsSigBToA0Tag, b2a);
  cmsCIEXYZ d50 = *cmsD50_XYZ();
  cmsWriteTag(p, cmsSigMediaWhitePointTag, &d50);
  cmsPipelineFree(a2b);
  cmsPipelineFree(b2a);
  cmsDeleteTransform(t.lab_to_rgb);
  cmsDeleteTransform(t.rgb_to_lab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  save_profile(p, path);
}

/// Pure red, green and blue, and a mid grey, each with its own alpha.
image::RgbaImage swatches() {
  image::RgbaImage r(4, 1);
  const std::uint8_t px[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 200}, {0, 0, 255, 100}, {128, 128, 128, 7}};
  for (std::uint32_t x = 0; x < 4; ++x) std::copy(px[x], px[x] + 4, r.at(x, 0));
  return r;
}

TEST(PreviewCommands, SoftProofThroughRgbAndCmykProfiles) {
  testing::TempDir dir;
  const fs::path rgb = dir.path() / "printer-rgb.icc";
  const fs::path cmyk = dir.path() / "printer-cmyk.icc";
  write_rgb_profile(rgb);
  write_cmyk_profile(cmyk);
  for (const auto& profile : {rgb, cmyk}) {
    SCOPED_TRACE(profile.filename().string());
    auto raster = swatches();
    ASSERT_TRUE(soft_proof_raster(raster, profile.string()).has_value());
    EXPECT_NE(raster, swatches());  // the saturated colours move into the printer's gamut
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(raster.at(x, 0)[3], swatches().at(x, 0)[3]);
    EXPECT_LT(raster.at(0, 0)[0] - raster.at(0, 0)[1], 255);  // red is no longer pure
  }
  // Failures leave the raster as it was.
  std::ofstream(dir.path() / "junk.icc") << "not a profile";
  struct Bad {
    fs::path path;
    const char* text;
  };
  for (const auto& b : {Bad{dir.path() / "missing.icc", "No such file or directory"}, Bad{dir.path() / "junk.icc", "bad ICC profile"}}) {
    auto raster = swatches();
    EXPECT_EQ(soft_proof_raster(raster, b.path.string()).error(), b.text);
    EXPECT_EQ(raster, swatches());
  }
  // A device link is no printer profile.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM x = cmsCreateTransform(srgb, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  save_profile(cmsTransform2DeviceLink(x, 4.3, 0), dir.path() / "link.icc");
  cmsDeleteTransform(x);
  cmsCloseProfile(srgb);
  auto raster = swatches();
  EXPECT_EQ(soft_proof_raster(raster, (dir.path() / "link.icc").string()).error(), "unsupported ICC transform");
  EXPECT_EQ(raster, swatches());
}

TEST(PreviewCommands, RenderPreviewProofsWithTheSettingsProfile) {
  AppFixture f;
  add_artwork(*f.app->state<AppState>(), "disc", disc_raster(300));
  const auto plain = f.ipc->call("render_preview", args_of(disc_request(30)));
  ASSERT_TRUE(plain.ok);
  auto set_icc = [&](const fs::path& p) {
    auto store = f.app->state<stores::SettingsStore>();
    auto s = stores::snapshot_settings(*store);
    s.iccPath = p.string();
    ASSERT_TRUE(stores::save_settings(*store, s).has_value());
  };
  set_icc(f.dir.path() / "missing.icc");
  EXPECT_EQ(f.ipc->call("render_preview", args_of(disc_request(30))).json, plain.json);
  write_cmyk_profile(f.dir.path() / "cmyk.icc");
  set_icc(f.dir.path() / "cmyk.icc");
  const auto proofed = f.ipc->call("render_preview", args_of(disc_request(30)));
  ASSERT_TRUE(proofed.ok);
  EXPECT_NE(proofed.json, plain.json);
}

// ---- Frozen images ----------------------------------------------------------------------------
// The previews of one small job, checked pixel for pixel against images kept in the tree. They
// catch any change in what a preview shows: resampling, turning, clipping, blending, marks, bars,
// and the reuse of pieces rendered by an earlier call. Set TQ_WRITE_PREVIEW_IMAGES=1 to write the
// images anew after a change that is meant to alter the pictures.

fs::path frozen_image(const std::string& name) { return fs::path(TQ_SOURCE_DIR) / "tests/app/commands/data" / name; }

/// A colour ramp over a ring of falling alpha, wider than the preview cache's limit.
image::RgbaImage ramp_raster() {
  image::RgbaImage r(1500, 900);
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x) {
      auto* p = r.at(x, y);
      const double dx = (x - 750.0) / 750.0, dy = (y - 450.0) / 450.0, d = dx * dx + dy * dy;
      p[0] = static_cast<std::uint8_t>(x * 255 / r.width);
      p[1] = static_cast<std::uint8_t>(y * 255 / r.height);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
      p[3] = static_cast<std::uint8_t>(d >= 1.0 ? 0 : d < 0.5 ? 255 : 255 * (1.0 - d) * 2);
    }
  return r;
}

job::Placement placed(const std::string& item, std::uint32_t sheet_index, std::int64_t x, std::int64_t y,
                      std::int64_t w, std::int64_t h, std::uint16_t rotation) {
  job::Placement p;
  p.id = item + std::to_string(x) + "-" + std::to_string(y);
  p.itemId = item;
  p.sheetIndex = sheet_index;
  p.xUm = x, p.yUm = y, p.wUm = w, p.hUm = h;
  p.rotationDeg = rotation;
  return p;
}

/// Copies of one item, quarter and free turns, overlapping translucent pieces, a piece over the
/// sheet's edge, one of another sheet and one whose artwork is not loaded.
std::vector<job::Placement> frozen_placements() {
  return {placed("ramp", 0, 2000, 3000, 30'000, 18'000, 0),      placed("ramp", 0, 40'000, 3000, 30'000, 18'000, 0),
          placed("ramp", 0, 2000, 24'000, 18'000, 30'000, 90),   placed("ramp", 0, 14'000, 27'000, 30'000, 25'000, 30),
          placed("disc", 0, 66'000, 46'000, 25'000, 25'000, 180), placed("ramp", 0, 44'000, 30'000, 18'000, 30'000, 270),
          placed("disc", 1, 10'000, 10'000, 30'000, 30'000, 0),  placed("lost", 0, 30'000, 30'000, 10'000, 10'000, 0)};
}

payloads::PreviewRequest frozen_preview_request() {
  payloads::PreviewRequest req;
  req.jobName = "Frozen";
  req.decorations.marks = true;
  req.sheets = {sheet(0, 80'000, 60'000), sheet(1, 80'000, 60'000)};
  req.placements = frozen_placements();
  req.itemArtwork = {{"ramp", "ramp"}, {"disc", "disc"}, {"lost", "not-loaded"}};
  req.dpi = 96;
  req.decorations.labels = {{"ramp", "Ramp"}};
  req.decorations.groupBoundariesUm = {30'000};
  req.decorations.densityBarsUm = 3000;
  return req;
}

/// The reply's image against the frozen one: the same size and pixels, and the very bytes the
/// encoder makes of those pixels at `dpi` (so the reply states its resolution and nothing else).
void expect_frozen(const std::vector<std::uint8_t>& png, const std::string& name, std::uint32_t dpi) {
  SCOPED_TRACE(name);
  auto got = import::decode_png(png);
  ASSERT_TRUE(got.has_value()) << got.error();
  if (std::getenv("TQ_WRITE_PREVIEW_IMAGES") != nullptr) {
    fs::create_directories(frozen_image(name).parent_path());
    std::ofstream(frozen_image(name), std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                              static_cast<std::streamsize>(png.size()));
  }
  const auto want = import::read_png_file(frozen_image(name));
  ASSERT_TRUE(want.has_value()) << want.error();
  ASSERT_EQ(got->width, want->width);
  ASSERT_EQ(got->height, want->height);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < got->pixels.size(); i += 4)
    differing += std::memcmp(&got->pixels[i], &want->pixels[i], 4) != 0;
  EXPECT_EQ(differing, 0u) << "pixels differ from the frozen image";
  EXPECT_EQ(png, output::encode_png(*want, dpi, 0).value());
}

TEST(PreviewCommands, PreviewsMatchTheirFrozenImages) {
  AppFixture f;
  auto& state = *f.app->state<AppState>();
  add_artwork(state, "ramp", ramp_raster());
  add_artwork(state, "disc", disc_raster(300));
  const auto args = args_of(frozen_preview_request());
  // Twice: the second call may reuse what the first one made.
  expect_frozen(decode_reply(f.ipc->call("render_preview", args)), "preview_sheet.png", 96);
  expect_frozen(decode_reply(f.ipc->call("render_preview", args)), "preview_sheet.png", 96);

  payloads::MarksPreviewRequest marks;
  marks.jobName = "Frozen";
  marks.sheets = {sheet(0, 80'000, 60'000), sheet(3, 120'000, 400'000)};
  marks.placements = frozen_placements();
  output::SheetDecorations& d = marks.decorations;
  d.marks = d.fotoba = d.barcode = d.qr = d.pieceQr = true;
  d.marksStyle = output::RegMarkStyle::Summa;
  d.labels = {{"disc", "Disc"}};
  d.groupBoundariesUm = {20'000};
  const auto r = f.ipc->call("marks_preview", fmt::format(R"({{"req":{}}})", json::to_compact(marks)));
  ASSERT_TRUE(r.ok) << r.json;
  const auto images = json::from_text<payloads::MarksPreviewImages>(r.json).value();
  ASSERT_EQ(images.size(), 2u);
  expect_frozen(base64::decode(images.at(0)).value(), "marks_sheet0.png", 96);
  expect_frozen(base64::decode(images.at(3)).value(), "marks_sheet3.png", 88);
}

TEST(PreviewCommands, ChangedArtworkPixelsShowInTheNextPreview) {
  // A preview after the artwork's pixels change is the one a fresh start would draw.
  const auto args = args_of(frozen_preview_request());
  AppFixture f;
  add_artwork(*f.app->state<AppState>(), "ramp", ramp_raster());
  add_artwork(*f.app->state<AppState>(), "disc", disc_raster(300));
  const auto before = f.ipc->call("render_preview", args).json;
  add_artwork(*f.app->state<AppState>(), "disc", filled_raster(300, 300, 180));
  f.app->state<AppState>()->preview_rasters.lock()->erase("disc");  // as a pixel-changing command does
  const auto after = f.ipc->call("render_preview", args).json;
  AppFixture fresh;
  add_artwork(*fresh.app->state<AppState>(), "ramp", ramp_raster());
  add_artwork(*fresh.app->state<AppState>(), "disc", filled_raster(300, 300, 180));
  EXPECT_NE(after, before);
  EXPECT_EQ(after, fresh.ipc->call("render_preview", args).json);
}

}  // namespace
}  // namespace tq::app
