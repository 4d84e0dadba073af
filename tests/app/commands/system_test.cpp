// The system commands through the dispatcher: system_info, load_samples, publish_job_status and
// open_docs (with a stand-in desktop opener on PATH that records what it was given).
#include "app/commands/system.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/payloads/replies.hpp"
#include "app/shell/opener.hpp"
#include "app/state/app_state.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "tests/app/state/state_fixture.hpp"

namespace tq::app {
namespace {
namespace fs = std::filesystem;
using testing::AppFixture;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// The width and height in a PNG's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  auto be = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  return png.size() < 24 ? std::pair<std::uint32_t, std::uint32_t>{0, 0} : std::pair{be(16), be(20)};
}

TEST(SystemCommands, SystemInfoNamesThisSystem) {
  AppFixture f;
  auto reply = f.ipc->call("system_info");
  ASSERT_TRUE(reply.ok);
  const auto info = json::from_text<payloads::SystemInfo>(reply.json).value();
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(info.appVersion, "1.0.2");
  EXPECT_EQ(info.os, "linux");
  // The distribution's version, as this machine's os-release gives it (else the kernel's).
  EXPECT_EQ(info.osVersion, os_version_from(read_file("/etc/os-release"), u.release));
  EXPECT_FALSE(info.osVersion.empty());
  EXPECT_EQ(info.arch, u.machine);
  EXPECT_EQ(info.webview, "");
}

TEST(SystemCommands, OsVersionFromOsReleaseElseTheKernel) {
  const struct {
    const char* os_release;
    const char* want;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n", "12"},
      {"ID=ubuntu\nVERSION_ID='24.04'\r\n", "24.04"},
      {"ID=fedora\nVERSION_ID=40", "40"},
      {"ID=arch\nBUILD_ID=rolling\n", "6.1.0-18-amd64"},    // no VERSION_ID
      {"VERSION_ID=\"\"\n", "6.1.0-18-amd64"},              // an empty one
      {"MY_VERSION_ID=7\n", "6.1.0-18-amd64"},                // only the key itself counts
      {"", "6.1.0-18-amd64"},                                  // no os-release at all
  };
  for (const auto& c : cases) EXPECT_EQ(os_version_from(c.os_release, "6.1.0-18-amd64"), c.want) << c.os_release;
}

TEST(SystemCommands, SamplesAreCroppedShapesWithTheirThumbnailsWrittenOnce) {
  AppFixture f;
  auto reply = f.ipc->call("load_samples");
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto samples = json::from_text<std::vector<job::Artwork>>(reply.json).value();
  ASSERT_EQ(samples.size(), 3u);
  struct Want {
    const char* name;
    const char* hash;
    std::uint32_t side;
    std::int64_t um;
  };
  const Want want[] = {{"sample-circle.png", "sample-0-600", 600, 50800},
                       {"sample-star.png", "sample-1-900", 900, 76200},
                       {"sample-triangle.png", "sample-2-450", 450, 38100}};
  auto state = f.app->state<AppState>();
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& a = samples[i];
    SCOPED_TRACE(a.name);
    EXPECT_EQ(a.name, want[i].name);
    EXPECT_EQ(a.sourceHash, want[i].hash);
    EXPECT_EQ(a.originalWPx, want[i].side);
    EXPECT_EQ(a.originalHPx, want[i].side);
    EXPECT_EQ(a.dpiX, 300.0);
    EXPECT_EQ(a.dpiY, 300.0);
    EXPECT_EQ(a.physicalWUm, want[i].um);
    EXPECT_EQ(a.physicalHUm, want[i].um);
    EXPECT_TRUE(a.hasAlpha);
    EXPECT_FALSE(a.isVector);
    EXPECT_EQ(a.sourceType, job::SourceType::Png);
    ASSERT_TRUE(a.transparentBoundsUm.has_value());
    EXPECT_LT(a.transparentBoundsUm->w, want[i].um);
    // The raster kept is the cropped shape, its first and last rows and columns opaque somewhere.
    const auto kept = state->artworks.lock()->at(a.id).raster;
    EXPECT_LT(kept->width, want[i].side);
    EXPECT_LT(kept->height, want[i].side);
    EXPECT_EQ(a.thumbPath, (f.app->thumbs_dir() / (std::string(want[i].hash) + ".png")).string());
    const auto [tw, th] = png_size(read_file(*a.thumbPath));
    EXPECT_EQ(std::max(tw, th), 256u);
  }
  // The circle spans the same width and height; its opaque box sits in the middle.
  EXPECT_EQ(samples[0].transparentBoundsUm->w, samples[0].transparentBoundsUm->h);
  EXPECT_NEAR(double(samples[0].transparentBoundsUm->x) * 2 + double(samples[0].transparentBoundsUm->w), 50800.0, 200.0);

  // A second call: three more artworks with fresh ids; the thumbnail files are kept as they are.
  std::ofstream(*samples[1].thumbPath, std::ios::trunc) << "changed";
  auto again = json::from_text<std::vector<job::Artwork>>(f.ipc->call("load_samples").json).value();
  EXPECT_EQ(read_file(*samples[1].thumbPath), "changed");
  EXPECT_NE(again[0].id, samples[0].id);
  EXPECT_EQ(state->artworks.lock()->size(), 6u);
}

TEST(SystemCommands, SamplesWithoutACacheFolderFail) {
  testing::TempDir dir;
  AppConfig c = testing::config_in(dir.path());
  c.cache_dir.clear();
  auto app = setup_app(c);
  ASSERT_TRUE(app.has_value());
  InProcessTransport ipc(**app);
  EXPECT_EQ(InProcessTransport::rejection(ipc.call("load_samples")), "unknown path");
}

TEST(SystemCommands, JobStatusUpToItsLimit) {
  AppFixture f;
  auto state = f.app->state<AppState>();
  // A JSON string of n characters is n + 2 bytes of compact text.
  const std::string fits(kMaxJobStatusBytes - 2, 'a');
  EXPECT_EQ(f.answer("publish_job_status", R"({"status":")" + fits + "\"}"), "ok: null");
  EXPECT_EQ(f.answer("publish_job_status", R"({"status":")" + fits + "b\"}"), "status snapshot too large");
  EXPECT_EQ(*state->job_status.lock(), json::Value(fits));
  // Spaces of the sent text do not count; null is a status too.
  EXPECT_EQ(f.answer("publish_job_status", R"({"status": {"jobName": "x",   "sheets": 2}})"), "ok: null");
  EXPECT_EQ(json::to_compact(**state->job_status.lock()), R"({"jobName":"x","sheets":2})");
  EXPECT_EQ(f.answer("publish_job_status", R"({"status":null})"), "ok: null");
  EXPECT_TRUE(state->job_status.lock()->has_value());
  EXPECT_TRUE((*state->job_status.lock())->is_null());
}

struct FakeOpener {
  testing::TempDir bin;
  std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  fs::path record = bin.path() / "args.txt";
  explicit FakeOpener(int exit_code = 0) {
    const fs::path gio = bin.path() / "gio";
    std::ofstream(gio) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string()
                       << "'\nexit " << exit_code << "\n";
    fs::permissions(gio, fs::perms::owner_all);
    ::setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);
  }
  ~FakeOpener() { ::setenv("PATH", old_path.c_str(), 1); }
};

TEST(SystemCommands, OpenDocsOpensThePageNextToTheApplication) {
  AppFixture f;
  for (const char* page : {"Order-api", "order-api ", "", "../order-api"}) {
    EXPECT_EQ(f.answer("open_docs", fmt::format(R"({{"page":"{}"}})", page)), fmt::format("unknown documentation page: {}", page));
  }
  FakeOpener opener;
  // Development builds fall back to the source tree's page.
  if (!fs::exists(fs::path(TQ_SOURCE_DIR) / "resources/docs/order-api.html")) {
    EXPECT_EQ(f.answer("open_docs", R"({"page":"order-api"})"), "documentation not found: resources/docs/order-api.html");
  }
  const fs::path page = f.app->resources_dir() / "resources" / "docs" / "order-api.html";
  fs::create_directories(page.parent_path());
  std::ofstream(page) << "<html>";
  EXPECT_EQ(f.answer("open_docs", R"({"page":"order-api"})"), "ok: null");
  EXPECT_EQ(read_file(opener.record), "open\n--\n" + file_uri(page) + "\n");
  // A transport that serves a browser takes the page to show it there: no viewer of the machine runs.
  fs::remove(opener.record);
  std::string viewed;
  f.app->set_file_viewer([&viewed](const std::string& uri) -> std::expected<void, std::string> {
    viewed = uri;
    return {};
  });
  EXPECT_EQ(f.answer("open_docs", R"({"page":"order-api"})"), "ok: null");
  EXPECT_EQ(viewed, file_uri(page));
  EXPECT_FALSE(fs::exists(opener.record));
  f.app->set_file_viewer({});
}

TEST(SystemCommands, OpenDocsFindsTheShippedPage) {
  const fs::path source_page = fs::path(TQ_SOURCE_DIR) / "resources/docs/order-api.html";
  ASSERT_TRUE(fs::is_regular_file(source_page));
  FakeOpener opener;
  // Beside the built executable, its resource folder, as a start from the build gives it.
  {
    testing::TempDir dir;
    AppConfig c = testing::config_in(dir.path());
    c.resources_dir = TQ_EXECUTABLE_DIR;
    auto app = setup_app(c);
    ASSERT_TRUE(app.has_value());
    InProcessTransport ipc(**app);
    ASSERT_TRUE(ipc.call("open_docs", R"({"page":"order-api"})").ok);
    const fs::path shipped = fs::path(TQ_EXECUTABLE_DIR) / "resources/docs/order-api.html";
    EXPECT_EQ(read_file(opener.record), "open\n--\n" + file_uri(shipped) + "\n");
    EXPECT_EQ(read_file(shipped), read_file(source_page));
  }
#ifdef TQ_DEV_DOCS
  // In the checkout: a development build without the page in its resource folder opens the
  // source tree's.
  AppFixture f;
  EXPECT_EQ(f.answer("open_docs", R"({"page":"order-api"})"), "ok: null");
  EXPECT_EQ(read_file(opener.record), "open\n--\n" + file_uri(source_page) + "\n");
#endif
}

TEST(SystemCommands, OpenerFailuresAreReported) {
  FakeOpener failing(3);
  EXPECT_EQ(open_uri("https://example.invalid/a b").error(), "the opener failed with exit status 3");
  EXPECT_EQ(read_file(failing.record), "open\n--\nhttps://example.invalid/a b\n");
  EXPECT_EQ(open_uri("-x").error(), "not a URI: -x");
  EXPECT_EQ(open_uri("/etc/passwd").error(), "not a URI: /etc/passwd");
  EXPECT_EQ(file_uri("/tmp/a b/ü;$(x).html"), "file:///tmp/a%20b/%C3%BC%3B%24%28x%29.html");
}

}  // namespace
}  // namespace tq::app
