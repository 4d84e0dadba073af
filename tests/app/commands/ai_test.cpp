// The AI commands with tiny stand-in models (built at run time by ai/make_models.py), the real
// ONNX Runtime library of resources/ai/lib and a stand-in upscaler script (ai/realesrgan-ncnn-vulkan);
// the real background model and upscaler are tried in ai_real_test.cpp.
#include "app/commands/ai.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app/shell/http_transport.hpp"
#include "app/state/app_state.hpp"
#include "core/base64/base64.hpp"
#include "core/files/scratch_folder.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "core/raster_formats/png_decode.hpp"
#include "tests/app/commands/ai_fixtures.hpp"
#include "tests/app/state/state_fixture.hpp"

namespace tq::app {
namespace {
namespace fs = std::filesystem;
using payloads::UpscaleModel;
using testing::AiFixture;
using testing::raster;

// ---------------------------------------------------------------- classification

TEST(AiClassify, PicksArtOrPhotoFromColoursAndFlatBlocks) {
  // 300 keys in even shares, blocks all flat in luminance (a key per 4 × 4 block... of one grey
  // level): photo. 100 keys: art when its blocks are flat, photo without blocks.
  auto key_colour = [](std::uint32_t k) {
    return std::array<std::uint8_t, 4>{std::uint8_t((k / 256) << 4), std::uint8_t(((k / 16) % 16) << 4),
                                       std::uint8_t((k % 16) << 4), 255};
  };
  struct Case {
    const char* what;
    image::RgbaImage r;
    UpscaleModel want;
  } cases[] = {
      {"one opaque pixel", raster(1, 1, [](auto, auto) { return std::array<std::uint8_t, 4>{9, 9, 9, 255}; }),
       UpscaleModel::Art},
      {"alpha below 32 everywhere", raster(64, 64, [](auto x, auto y) {
         return std::array<std::uint8_t, 4>{std::uint8_t(x * 4), std::uint8_t(y * 4), 7, 31};
       }), UpscaleModel::Art},
      {"noise of 4096 keys", raster(256, 256, [](auto x, auto y) {
         const std::uint32_t v = (x * 7919u + y * 104729u) * 2654435761u;
         return std::array<std::uint8_t, 4>{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), 255};
       }), UpscaleModel::Photo},
      // 300 keys, each one flat 4 × 4 block: still photo (k > 256).
      {"300 keys, flat blocks", raster(4 * 300, 4, [&](auto x, auto) { return key_colour(x / 4); }),
       UpscaleModel::Photo},
      // 100 keys on a 1-pixel-high strip: no complete block, photo.
      {"100 keys, no block", raster(100, 1, [&](auto x, auto) { return key_colour(x * 37); }), UpscaleModel::Photo},
      // 100 keys in flat 4 × 4 blocks (one grey level per block): art.
      {"100 keys, flat blocks", raster(400, 4, [&](auto x, auto) { return key_colour((x / 4) * 37); }),
       UpscaleModel::Art},
      // Two colours differing only in low bits share a key: one key, art.
      {"low bits only", raster(600, 600, [](auto x, auto y) {
         return std::array<std::uint8_t, 4>{std::uint8_t(0xA0 + (x + y) % 16), 0x50, std::uint8_t(0x30 + x % 16), 255};
       }), UpscaleModel::Art},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_artwork(c.r), c.want) << c.what;
}

TEST(AiClassify, CommandAnswersTheModelOrArtworkNotFound) {
  AiFixture f;
  f.add("a", raster(8, 8, [](auto, auto) { return std::array<std::uint8_t, 4>{1, 2, 3, 255}; }));
  EXPECT_EQ(f.answer("ai_classify", R"({"id":"a"})"), "ok: \"art\"");
  EXPECT_EQ(f.answer("ai_classify", R"({"id":"b"})"), "artwork not found");
}

// ---------------------------------------------------------------- masks

TEST(AiMask, NormalisesWideOutputsAndClampsNarrowOnes) {
  std::vector<float> wide(1024 * 1024, 2.0f);
  wide[0] = -2.0f;
  wide[1] = std::nanf("");
  wide[2] = 0.0f;
  wide.push_back(-100.0f);  // past the mask: not read
  auto m = mask_from_output(wide).value();
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[1], 0);
  EXPECT_EQ(m[2], 128);  // 0.5 × 255 = 127.5, half away from zero
  EXPECT_EQ(m[3], 255);

  std::vector<float> narrow(1024 * 1024, 1.02f);
  narrow[0] = 0.98f;
  auto n = mask_from_output(narrow).value();
  EXPECT_EQ(n[0], 250);
  EXPECT_EQ(n[1], 255);

  EXPECT_EQ(mask_from_output(std::vector<float>(1024 * 1024 - 1)).error(), "unexpected ISNet output shape");
}

TEST(AiMask, AlphaIsScaledByTheMaskAndColoursStay) {
  auto r = raster(3, 1, [](auto x, auto) {
    const std::uint8_t a[] = {255, 255, 1};
    return std::array<std::uint8_t, 4>{10, 20, 30, a[x]};
  });
  const std::uint8_t mask[] = {255, 128, 128};
  apply_mask_alpha(r, mask);
  EXPECT_EQ((std::array{r.at(0, 0)[3], r.at(1, 0)[3], r.at(2, 0)[3]}), (std::array<std::uint8_t, 3>{255, 128, 0}));
  EXPECT_EQ(r.at(1, 0)[0], 10);
}

// ---------------------------------------------------------------- assets, status, runtime

TEST(AiAssets, StatusFollowsTheFolderTheModelAndTheLibrary) {
  AiFixture f;
  f.add("a", raster(4, 4, [](auto, auto) { return std::array<std::uint8_t, 4>{1, 2, 3, 255}; }));
  // Model and library without the upscaler: no folder at all.
  f.install();
  fs::remove(f.assets / kUpscalerExe);
  EXPECT_EQ(f.status(), (payloads::AiStatus{false, false, {}}));
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
           {"ai_remove_background", R"({"id":"a"})"},
           {"ai_upscale", R"({"id":"a","scale":2})"},
           {"ai_upscale_preview", R"({"id":"a"})"}}) {
    EXPECT_EQ(f.answer(cmd, args), "AI assets not installed") << cmd;
  }
  // scale is checked before the folder.
  EXPECT_EQ(f.answer("ai_upscale", R"({"id":"a","scale":3})"), "scale must be 2 or 4");

  f.install();
  EXPECT_EQ(f.status(), (payloads::AiStatus{true, cpu_has_avx(), {}}));
  // A folder where the library should be does not count.
  fs::remove(f.assets / kOnnxLibrary);
  fs::create_directories(f.assets / kOnnxLibrary);
  EXPECT_EQ(f.status(), (payloads::AiStatus{true, false, {}}));
  // Without the model: reported before the runtime is touched.
  fs::remove(f.assets / kBackgroundModel);
  EXPECT_FALSE(f.status().background);
  EXPECT_EQ(f.answer("ai_remove_background", R"({"id":"a"})"), "background model not installed");
}

TEST(AiAssets, RuntimeFailuresAreKeptOnceAndCarryTheLoadersText) {
  EXPECT_EQ(init_onnx_runtime_body(false, fs::path("/x")).error(),
            "this processor has no AVX support (Intel/AMD from 2011 onwards required); background removal is "
            "unavailable");
  EXPECT_EQ(init_onnx_runtime_body(true, std::nullopt).error(), "ONNX Runtime library not installed");
  testing::TempDir d;
  const fs::path damaged = d.path() / "libonnxruntime.so";
  std::ofstream(damaged) << "not a library";
  OnceOutcome cell;
  int runs = 0;
  auto body = [&] {
    ++runs;
    return init_onnx_runtime_body(true, damaged);
  };
  const auto first = cell.get(body);
  ASSERT_FALSE(first.has_value());
  EXPECT_NE(first.error().find("libonnxruntime.so"), std::string::npos) << first.error();
  // Repaired in the meantime: the stored failure stays, the body does not run again.
  EXPECT_EQ(cell.get([&] { ++runs; return std::expected<void, std::string>{}; }).error(), first.error());
  EXPECT_EQ(runs, 1);
}

// ---------------------------------------------------------------- background removal, apply, restore

TEST(AiBackground, AlphaFollowsTheModelBoundsCropAndRestoreBringsBackTheFirstState) {
  AiFixture f;
  f.install("copy-red");
  // 1024 × 1024, red 255 in the middle square, red 0 around it: the border is cleared.
  f.add("a", raster(1024, 1024, [](auto x, auto y) {
    const bool in = x >= 256 && x < 768 && y >= 256 && y < 768;
    return std::array<std::uint8_t, 4>{std::uint8_t(in ? 255 : 0), 40, 50, 255};
  }));
  const auto before = f.raster_of("a");
  const auto old_record = f.state.artworks.lock()->at("a").artwork;
  const auto reply = f.ipc->call("ai_remove_background", R"({"id":"a"})");
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto a = json::from_text<job::Artwork>(reply.json).value();
  const auto after = f.raster_of("a");
  ASSERT_EQ(after->width, 512u);
  ASSERT_EQ(after->height, 512u);
  EXPECT_EQ(after->at(0, 0)[3], 255);
  EXPECT_EQ(after->at(0, 0)[1], 40);
  EXPECT_TRUE(a.hasAlpha);
  EXPECT_EQ(a.transparentBoundsUm, (job::RectUm{25600, 25600, 51200, 51200}));
  EXPECT_EQ(a.originalWPx, 1024u);
  EXPECT_DOUBLE_EQ(*a.dpiX, 254.0);
  EXPECT_EQ(a.physicalWUm, 102400);
  ASSERT_TRUE(a.thumbPath);
  EXPECT_EQ(fs::path(*a.thumbPath).parent_path(), f.app->thumbs_dir());
  EXPECT_TRUE(fs::path(*a.thumbPath).filename().string().starts_with("hash-a-ai"));
  EXPECT_TRUE(fs::is_regular_file(*a.thumbPath));
  EXPECT_EQ(f.status().originals, std::vector<std::string>{"a"});

  // A second run works on the first result (a fully kept raster: opaque, no bounds).
  ASSERT_TRUE(f.ipc->call("ai_remove_background", R"({"id":"a"})").ok);
  EXPECT_EQ(f.raster_of("a")->width, 512u);

  const auto restored = f.ipc->call("ai_restore_original", R"({"id":"a"})");
  ASSERT_TRUE(restored.ok) << restored.json;
  EXPECT_EQ(json::from_text<job::Artwork>(restored.json).value(), old_record);
  EXPECT_EQ(f.raster_of("a"), before);  // the very raster
  EXPECT_TRUE(f.status().originals.empty());
  EXPECT_EQ(f.answer("ai_restore_original", R"({"id":"a"})"), "no original stashed");
}

TEST(AiBackground, ModelOutputsOfOtherShapes) {
  AiFixture f;
  // 300 × 200, opaque; red 255 on the left half.
  auto art = [] {
    return raster(300, 200, [](auto x, auto) { return std::array<std::uint8_t, 4>{std::uint8_t(x < 150 ? 255 : 0), 0, 0, 255}; });
  };
  f.install("two-planes");  // extra plane beyond the mask: ignored, same as copy-red
  f.add("a", art());
  ASSERT_TRUE(f.ipc->call("ai_remove_background", R"({"id":"a"})").ok);
  const auto r = f.raster_of("a");
  EXPECT_GE(r->width, 150u);  // the cleared right half is cropped away (the mask's edge is soft)
  EXPECT_LE(r->width, 152u);
  EXPECT_EQ(r->at(0, 100)[3], 255);

  f.install("constant");  // 0.5 everywhere, no normalisation: alpha 255 → 128, whole raster kept
  f.add("b", art());
  const auto b = json::from_text<job::Artwork>(f.ipc->call("ai_remove_background", R"({"id":"b"})").json).value();
  EXPECT_EQ(f.raster_of("b")->at(299, 199)[3], 128);
  EXPECT_EQ(b.transparentBoundsUm, (job::RectUm{0, 0, 30000, 20000}));

  // Too few values: the text, the artwork unchanged and nothing stashed.
  f.install("small");
  f.add("c", art());
  const auto before = f.raster_of("c");
  EXPECT_EQ(f.answer("ai_remove_background", R"({"id":"c"})"), "unexpected ISNet output shape");
  EXPECT_EQ(f.raster_of("c"), before);
  EXPECT_EQ(f.status().originals, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.answer("ai_remove_background", R"({"id":"zz"})"), "artwork not found");
}

TEST(AiApply, FullyTransparentAndFullyOpaqueResults) {
  AiFixture f;
  f.add("a", raster(10, 10, [](auto, auto) { return std::array<std::uint8_t, 4>{1, 1, 1, 255}; }));
  auto clear = apply_artwork_image(*f.app, f.state, "a", image::RgbaImage(20, 20)).value();
  EXPECT_FALSE(clear.transparentBoundsUm);
  EXPECT_TRUE(clear.hasAlpha);
  EXPECT_EQ(f.raster_of("a")->width, 20u);
  EXPECT_DOUBLE_EQ(*clear.dpiX, 508.0);
  auto opaque = apply_artwork_image(*f.app, f.state, "a",
                                    raster(5, 5, [](auto, auto) { return std::array<std::uint8_t, 4>{1, 1, 1, 255}; }))
                    .value();
  EXPECT_FALSE(opaque.transparentBoundsUm);
  EXPECT_FALSE(opaque.hasAlpha);
  EXPECT_EQ(opaque.physicalWUm, 1000);
  EXPECT_EQ(apply_artwork_image(*f.app, f.state, "nope", image::RgbaImage(1, 1)).error(), "artwork not found");
}

// ---------------------------------------------------------------- upscaling

TEST(AiUpscale, TwoTimesHalvesTheFourTimesResultAndKeepsThePrintedSize) {
  AiFixture f;
  f.install();
  f.add("a", raster(300, 201, [](auto x, auto y) {
    return std::array<std::uint8_t, 4>{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y), 255};
  }));
  const auto reply = f.ipc->call("ai_upscale", R"({"id":"a","scale":2,"model":"art"})");
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto a = json::from_text<job::Artwork>(reply.json).value();
  EXPECT_EQ(f.raster_of("a")->width, 600u);
  EXPECT_EQ(f.raster_of("a")->height, 402u);
  EXPECT_EQ(a.physicalWUm, 30000);
  EXPECT_DOUBLE_EQ(*a.dpiX, 508.0);
  std::string args;
  std::getline(std::ifstream(f.assets / "models/args.txt"), args);
  EXPECT_NE(args.find("-n realesrgan-x4plus-anime -m " + (f.assets / "models").string()), std::string::npos) << args;
  // Its own temporary files went into the run's folder, which is gone with the run's files.
  std::string tmpdir;
  std::getline(std::ifstream(f.assets / "models/tmpdir.txt"), tmpdir);
  EXPECT_EQ(fs::path(tmpdir).parent_path(), f.app->cache_dir() / "ai-tmp");
  EXPECT_TRUE(fs::path(tmpdir).filename().string().starts_with(files::scratch_name("ai-run-", files::this_writer(), "")))
      << tmpdir;
  EXPECT_TRUE(fs::is_empty(f.app->cache_dir() / "ai-tmp"));

  // Exit code ignored when the output is there; photo passes the photo model; four times.
  f.upscaler_mode("fail-with-output");
  ASSERT_TRUE(f.ipc->call("ai_upscale", R"({"id":"a","scale":4,"model":"photo"})").ok);
  EXPECT_EQ(f.raster_of("a")->width, 2400u);
  std::getline(std::ifstream(f.assets / "models/args.txt"), args);
  EXPECT_NE(args.find("-n realesrgan-x4plus -m"), std::string::npos) << args;
}

TEST(AiUpscale, FailuresOfTheUpscalerAndTheLimit) {
  AiFixture f;
  f.install();
  const auto small = raster(2, 2, [](auto, auto) { return std::array<std::uint8_t, 4>{5, 5, 5, 255}; });
  const fs::path tmp = f.app->cache_dir() / "ai-tmp";
  EXPECT_EQ(run_upscaler(f.assets, image::RgbaImage(4001, 4000), UpscaleModel::Art, tmp).error(),
            "artwork too large to upscale (4001\u00d74000 px, max ~16 MP)");
  f.upscaler_mode("no-output");
  EXPECT_EQ(run_upscaler(f.assets, small, UpscaleModel::Art, tmp).error(),
            "upscaler produced no output: vulkan device lost");
  f.upscaler_mode("silent");
  EXPECT_EQ(run_upscaler(f.assets, small, UpscaleModel::Art, tmp).error(), "upscaler produced no output: unknown error");
  fs::permissions(f.assets / kUpscalerExe, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  EXPECT_TRUE(run_upscaler(f.assets, small, UpscaleModel::Art, tmp).error().starts_with("upscaler failed to start: "));
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST(AiUpscale, AMissingModelFailsBeforeTheUpscalerStartsAndNothingIsStashed) {
  AiFixture f;
  f.install();
  fs::remove(f.assets / "models/realesrgan-x4plus-anime.bin");
  f.add("a", raster(8, 8, [](auto, auto) { return std::array<std::uint8_t, 4>{9, 9, 9, 255}; }));  // art
  const auto before = f.raster_of("a");
  const std::string text = "upscaler model realesrgan-x4plus-anime not installed";
  EXPECT_EQ(f.answer("ai_upscale", R"({"id":"a","scale":2,"model":"art"})"), text);
  EXPECT_EQ(f.answer("ai_upscale", R"({"id":"a","scale":4})"), text);  // classified as art
  EXPECT_EQ(f.answer("ai_upscale_preview", R"({"id":"a"})"), text);
  EXPECT_FALSE(fs::exists(f.assets / "models/args.txt"));  // never started
  EXPECT_EQ(f.raster_of("a"), before);
  EXPECT_EQ(f.status(), (payloads::AiStatus{true, cpu_has_avx(), {}}));
  // The photo model is there: a photo upscale still works.
  EXPECT_TRUE(f.ipc->call("ai_upscale", R"({"id":"a","scale":4,"model":"photo"})").ok);
  fs::remove(f.assets / "models/realesrgan-x4plus.param");
  EXPECT_EQ(f.answer("ai_upscale_preview", R"({"id":"a","model":"photo"})"),
            "upscaler model realesrgan-x4plus not installed");
}

TEST(AiUpscale, AHungUpscalerIsEndedAndReaped) {
  AiFixture f;
  f.install();
  f.upscaler_mode("hang");
  const fs::path tmp = f.app->cache_dir() / "ai-tmp";
  const auto small = raster(2, 2, [](auto, auto) { return std::array<std::uint8_t, 4>{5, 5, 5, 255}; });
  // The stand-in must have started (written its pid) before its limit ends it; on a loaded machine
  // its interpreter may take longer than the first limit to start, so the limit doubles until it
  // had (the largest is only a safety net).
  pid_t pid = 0;
  for (std::chrono::milliseconds limit{4000}; pid <= 0 && limit <= std::chrono::minutes(5); limit *= 2) {
    fs::remove(f.assets / "models/pid");
    const auto r = run_upscaler(f.assets, small, UpscaleModel::Art, tmp, {limit, std::chrono::milliseconds(20)});
    EXPECT_EQ(r.error(), "upscaler timed out (GPU stuck?)");
    std::ifstream(f.assets / "models/pid") >> pid;
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), -1);  // gone: not even a zombie is left
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(fs::is_empty(tmp));
}

// The files of a run whose maker is gone go at the next start with its folder (and files of a run
// without a folder); those of a run of this process, or of another PID namespace or machine, stay.
// A record of an earlier version keeps its run's files until it has lain for a day.
TEST(AiUpscale, StaleFilesOfGoneMakersAreRemoved) {
  testing::TempDir dir;
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const files::WriterIdentity me = files::this_writer();
  const std::string gone = files::scratch_name("ai-run-", {me.host, ended}, "10-0-AbCdEf");
  const std::string mine = files::scratch_name("ai-run-", me, "11-1-AbCdEf");
  const std::string foreign = files::scratch_name("ai-run-", {me.host ^ 1, ended}, "12-2-AbCdEf");
  const std::string older = "ai-run-" + std::to_string(ended) + "-14-4";
  for (const auto& name : {gone, mine, foreign}) fs::create_directories(dir.path() / name);
  std::ofstream(dir.path() / older) << "record";
  for (const char* run : {"10-0", "11-1", "12-2", "13-3", "14-4"}) {
    std::ofstream(dir.path() / (std::string("ai-in-") + run + ".png")) << "png";
    std::ofstream(dir.path() / (std::string("ai-out-") + run + ".png")) << "png";
  }
  std::ofstream(dir.path() / "other.png") << "png";
  remove_stale_upscaler_files(dir.path());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::ranges::sort(left);
  std::vector<std::string> expected = {"ai-in-11-1.png", "ai-in-12-2.png", "ai-in-14-4.png", "ai-out-11-1.png",
                                       "ai-out-12-2.png", "ai-out-14-4.png", mine, foreign, older, "other.png"};
  std::ranges::sort(expected);
  EXPECT_EQ(left, expected);
}

TEST(AiUpscale, PreviewIsTheCentreSquareBeforeAndAfterAndChangesNothing) {
  AiFixture f;
  f.install();
  f.add("a", raster(100, 40, [](auto x, auto) { return std::array<std::uint8_t, 4>{std::uint8_t(x), 0, 0, 255}; }));
  const auto before = f.raster_of("a");
  const auto reply = f.ipc->call("ai_upscale_preview", R"({"id":"a","model":null})");
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto pair = json::from_text<std::vector<std::string>>(reply.json).value();
  ASSERT_EQ(pair.size(), 2u);
  const auto square = import::decode_png(base64::decode(pair[0]).value()).value();
  const auto up = import::decode_png(base64::decode(pair[1]).value()).value();
  EXPECT_EQ(square.width, 40u);
  EXPECT_EQ(square.at(0, 0)[0], 30);
  EXPECT_EQ(up.width, 160u);
  EXPECT_EQ(f.raster_of("a"), before);
  EXPECT_TRUE(f.status().originals.empty());
}

// ---------------------------------------------------------------- through the HTTP transport

TEST(AiHttp, StatusClassifyAndBackgroundRemovalOnALoadedSample) {
  AiFixture f;
  f.install("copy-red");
  HttpOptions o;
  o.token = "0123456789abcdef0123456789abcdef";
  HttpTransport http(*f.app, o);
  ASSERT_TRUE(http.start().has_value());
  httplib::Client c("127.0.0.1", http.port());
  c.set_read_timeout(std::chrono::seconds(30));
  const httplib::Headers h{{"X-Tessaran-Token", o.token}};
  auto post = [&](const std::string& cmd, const std::string& body) {
    auto r = c.Post("/ipc/" + cmd, h, body, "application/json");
    EXPECT_TRUE(r) << cmd;
    return r ? std::pair{r->status, r->body} : std::pair{0, std::string()};
  };
  const auto [ls, samples_json] = post("load_samples", "{}");
  ASSERT_EQ(ls, 200) << samples_json;
  const auto sample = json::from_text<std::vector<job::Artwork>>(samples_json).value().at(0);
  const std::string id_arg = fmt::format(R"({{"id":"{}"}})", sample.id);

  const auto [ss, status] = post("ai_status", "{}");
  EXPECT_EQ(ss, 200);
  EXPECT_EQ(json::from_text<payloads::AiStatus>(status).value(), (payloads::AiStatus{true, cpu_has_avx(), {}}));
  EXPECT_EQ(post("ai_classify", id_arg), (std::pair{200, std::string("\"art\"")}));

  const auto [rs, changed] = post("ai_remove_background", id_arg);
  ASSERT_EQ(rs, 200) << changed;
  const auto a = json::from_text<job::Artwork>(changed).value();
  ASSERT_TRUE(a.thumbPath);
  EXPECT_EQ(fs::path(*a.thumbPath).parent_path(), f.app->thumbs_dir());
  EXPECT_TRUE(fs::is_regular_file(*a.thumbPath));
  EXPECT_NE(*a.thumbPath, *sample.thumbPath);
  const auto asset = c.Get("/asset?path=" + httplib::detail::encode_query_param(*a.thumbPath) + "&token=" + o.token);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->status, 200);
  EXPECT_EQ(asset->body.substr(1, 3), "PNG");
  EXPECT_EQ(post("ai_restore_original", id_arg).first, 200);
  EXPECT_EQ(post("ai_restore_original", id_arg), (std::pair{422, std::string("\"no original stashed\"")}));
}

}  // namespace
}  // namespace tq::app
