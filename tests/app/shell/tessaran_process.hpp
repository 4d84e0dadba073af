#pragma once
// The tessaran executable started as a process, for its tests and the stop benchmark: its
// standard output read line by line, a saved job to hand it, and a machine with stand-ins for the
// outside programs (a `gs` on PATH and the upscaler in the resource folder) that write their pid
// and then run for ten minutes, with the work that starts each of them over HTTP. TESSARAN_PATH
// names the executable.

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/files/atomic_file.hpp"
#include "core/job/job_file.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "core/raster_formats/png_encode.hpp"
#include "tests/support/child_guard.hpp"
#include "tests/support/eventually.hpp"

namespace tq::testing {

/// The executable run as a child of the test (tests/support/child_guard.hpp): `pid` while it runs,
/// its standard output read by `line`.
struct Process {
  Child child;
  pid_t pid = 0;

  /// Starts the executable with `args` and only `env` as its environment, through `launcher` (a
  /// program with its arguments, before the executable's path) when one is given, its standard
  /// error into the file `error_file` when one is named; pid 0 when it could not.
  Process(std::vector<std::string> args, std::vector<std::string> env, std::vector<std::string> launcher = {},
          const std::filesystem::path& error_file = {}) {
    args.insert(args.begin(), TESSARAN_PATH);
    args.insert(args.begin(), launcher.begin(), launcher.end());
    child = spawn_child(ChildCommand(std::move(args)).with_env(std::move(env)).with_output().with_errors(error_file));
    pid = child.pid();
  }
  std::string line() { return child.line(); }
  int wait() {
    pid = 0;
    return child.wait();
  }
};

/// A saved job of one 20 mm artwork with `quantity` copies on a 600 x 400 mm sheet preset and no
/// saved nest; an empty path when it could not be written.
inline std::filesystem::path write_big_job(const std::filesystem::path& dir, std::uint32_t quantity,
                                           job::Strategy strategy) {
  image::RgbaImage art(24, 24);
  for (std::size_t i = 0; i < art.pixels.size(); ++i) art.pixels[i] = i % 4 == 3 ? 255 : 90;
  const auto png = output::encode_png(art, 30, 1);
  if (!png) return {};
  job::JobManifest m;
  m.jobName = "Huge";
  m.preset.id = "dtf";
  m.preset.name = "DTF";
  m.preset.widthUm = 600000;
  m.preset.heightUm = 400000;
  m.preset.marginUm = 5000;
  m.preset.gutterUm = 3000;
  m.preset.exportDpi = 300;
  m.preset.currency = "EUR";
  job::Artwork a;
  a.id = "art";
  a.name = "art.png";
  a.sourceHash = "hash-art";
  a.sourceType = job::SourceType::Png;
  a.originalWPx = 24;
  a.originalHPx = 24;
  a.physicalWUm = 20000;
  a.physicalHUm = 20000;
  m.artworks.push_back(a);
  job::JobItem item;
  item.id = "it-art";
  item.artworkId = "art";
  item.quantity = quantity;
  m.items.push_back(item);
  m.strategy = strategy;
  const auto path = dir / "huge.tssjob";
  job::JobAssets assets;
  assets.insert_or_assign("hash-art", std::make_shared<const std::vector<std::uint8_t>>(*png));
  if (!job::write_job_zip(path, m, assets)) return {};
  return path;
}

/// Waits until `done` holds, up to a safety net of two minutes.
inline bool wait_until(const std::function<bool()>& done) { return eventually(done, std::chrono::minutes(2)); }

/// Posts one command to /ipc and answers its reply's body ("" when the process ended first).
inline std::string post(int port, const std::string& token, const std::string& command, const std::string& body) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(900, 0);
  auto r = client.Post("/ipc/" + command, {{"X-Tessaran-Token", token}}, body, "application/json");
  return r ? r->body : std::string();
}

/// The work a stop comes in the middle of.
enum class Work { Conversion, Upscale, TrueShapeNest };

/// A home folder of its own (removed when it goes) with the stand-ins installed; the stand-in of
/// Ghostscript is "gs", the upscaler's "upscaler", each writing its pid to "pids/{name}" whole (by
/// a rename) and then sleeping ten minutes in its place.
struct StandInMachine {
  std::filesystem::path home;
  std::filesystem::path tmp, bin, resources, pids, ai_tmp;
  std::string token = std::string(32, 'b');

  StandInMachine() {
    std::string name = (std::filesystem::temp_directory_path() / "tq-stand-in-XXXXXX").string();
    home = ::mkdtemp(name.data()) != nullptr ? std::filesystem::path(name) : std::filesystem::path();
    tmp = home / "tmp";
    bin = home / "bin";
    resources = home / "res";
    pids = home / "pids";
    ai_tmp = home / ".cache/tessaran/ai-tmp";
    for (const auto& d : {tmp, bin, pids, resources / "resources/ai/bin", resources / "resources/ai/models"}) {
      std::filesystem::create_directories(d);
    }
    stand_in(bin / "gs", "gs");
    stand_in(resources / "resources/ai/bin/realesrgan-ncnn-vulkan", "upscaler");
    for (const char* ext : {".param", ".bin"}) {
      std::ofstream(resources / "resources/ai/models" / (std::string("realesrgan-x4plus-anime") + ext)) << "m";
    }
  }
  ~StandInMachine() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  StandInMachine(const StandInMachine&) = delete;
  StandInMachine& operator=(const StandInMachine&) = delete;

  void stand_in(const std::filesystem::path& path, const std::string& name) const {
    const std::string part = (pids / (name + ".tmp")).string();
    // Like Ghostscript, it keeps a temporary file of its own in $TMPDIR while it runs.
    std::ofstream(path) << "#!/bin/sh\n[ \"$1\" = --version ] && { echo 10.0; exit 0; }\n"
                        << ": > \"$TMPDIR/" << name << "-temp-$$\"\n"
                        << "echo $$ > " << part << " && mv " << part << " " << (pids / name).string()
                        << "\nexec sleep 600\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::vector<std::string> env() const {
    std::vector<std::string> e = {"HOME=" + home.string(), "TMPDIR=" + tmp.string(),
                                  "PATH=" + bin.string() + ":/usr/bin:/bin", "TESSARAN_RESOURCE_DIR=" + resources.string(),
                                  "TESSARAN_HTTP_TOKEN=" + token};
    // A sanitized build's checks read their options (the suppressed library leaks among them) from
    // the suite's own environment.
    for (const char* var : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(var)) e.push_back(std::string(var) + "=" + value);
    }
    return e;
  }
  /// The environment of the window on the X display `display` with its session bus `bus`, with
  /// what WebKit needs under a bare X server (as the window's own tests start GTK).
  std::vector<std::string> window_env(const std::string& display, const std::string& bus) const {
    std::vector<std::string> e = env();
    for (const char* var : {"WEBKIT_DISABLE_COMPOSITING_MODE=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1",
                            "LIBGL_ALWAYS_SOFTWARE=1", "NO_AT_BRIDGE=1", "GTK_A11Y=none", "GSETTINGS_BACKEND=memory",
                            "GDK_BACKEND=x11"}) {
      e.emplace_back(var);
    }
    if (::geteuid() == 0) e.emplace_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
    e.push_back("DISPLAY=" + display);
    e.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    e.push_back("XDG_RUNTIME_DIR=" + tmp.string());
    return e;
  }
  /// Tessaran over HTTP once it serves, and its port (0 when it did not come up).
  std::pair<std::unique_ptr<Process>, int> start() const {
    auto p = std::make_unique<Process>(std::vector<std::string>{"--serve-http", "127.0.0.1:0"}, env());
    std::smatch m;
    const std::string line = p->line();
    const bool serving = std::regex_match(line, m, std::regex(R"(tessaran: serving http://127\.0\.0\.1:(\d+)/.*\n)"));
    return {std::move(p), serving ? std::stoi(m[1]) : 0};
  }
  /// The pid the stand-in `name` wrote, once it runs; 0 when it never came.
  pid_t pid_of(const std::string& name) const {
    if (!wait_until([&] { return std::filesystem::exists(pids / name); })) return 0;
    std::ifstream in(pids / name);
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  /// The temporary folders and files of the outside programs: Ghostscript's and the upscaler's,
  /// and the programs' own temporary files wherever they are.
  std::vector<std::string> scratch() const {
    std::vector<std::string> out;
    for (const auto& dir : {tmp, ai_tmp}) {
      std::error_code ec;
      for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("tq-gs-") || name.starts_with("ai-") || name.find("-temp-") != std::string::npos) {
          out.push_back(name);
        }
      }
    }
    return out;
  }
  /// Starts `work` on a thread of its own beside `p`, its request answered (or cut) there: a CMYK batch
  /// export of a one-copy job (Ghostscript runs), an upscale of an imported artwork (the upscaler
  /// runs) or a true-shape nest of 20,000 pieces with ten minutes of budget.
  ChildThread start_work(Process& p, int port, Work work) const {
    std::string command, body;
    if (work == Work::Conversion) {
      const auto job = write_big_job(home, 1, job::Strategy::Fast);
      std::filesystem::create_directories(home / "out");
      command = "batch_export";
      body = "{\"paths\":" + json::to_compact(std::vector<std::string>{job.string()}) +
             ",\"outDir\":" + json::to_compact((home / "out").string()) + ",\"opts\":{\"colorConvert\":\"cmyk\"}}";
    } else if (work == Work::Upscale) {
      image::RgbaImage art(24, 24);
      for (std::size_t i = 0; i < art.pixels.size(); ++i) art.pixels[i] = i % 4 == 3 ? 255 : 90;
      const auto file = home / "art.png";
      if (const auto png = output::encode_png(art, 30, 1)) (void)files::write_new_file(file, *png);
      const std::string imported =
          post(port, token, "import_files", "{\"paths\":" + json::to_compact(std::vector<std::string>{file.string()}) + "}");
      std::smatch id;
      std::regex_search(imported, id, std::regex(R"re("id":"([^"]+)")re"));
      command = "ai_upscale";
      body = "{\"id\":" + json::to_compact(id.size() > 1 ? id[1].str() : std::string()) + ",\"scale\":4,\"model\":\"art\"}";
    } else {
      job::NestInput input;
      input.sheetWidthUm = 600000;
      input.sheetHeightUm = 400000;
      input.gutterUm = 1000;
      input.timeBudgetMs = 600000;
      for (std::uint32_t i = 0; i < 20000; ++i) input.instances.push_back({"it", i, 10000, 7000, true, 0});
      command = "optimize_trueshape";
      body = "{\"input\":" + json::to_compact(input) + ",\"itemArtwork\":{}}";
    }
    return ChildThread(p.child, [port, token = token, command, body] { (void)post(port, token, command, body); });
  }
};

/// The CPU time the process has used, in clock ticks.
inline long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);
  }
  return ticks;
}

/// The processes whose parent is `pid`, and those in the process groups its children lead, as
/// /proc lists them now: what must be gone once `pid` has ended.
inline std::vector<pid_t> descendants_of(pid_t pid) {
  struct Entry {
    pid_t pid, parent, group;
  };
  std::vector<Entry> all;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    Entry e{std::stoi(name), 0, 0};
    fields >> state >> e.parent >> e.group;
    all.push_back(e);
  }
  std::vector<pid_t> groups, out;
  for (const Entry& e : all) {
    if (e.parent == pid && e.group == e.pid) groups.push_back(e.group);  // a child leading a group of its own
  }
  for (const Entry& e : all) {
    if (e.parent == pid || std::find(groups.begin(), groups.end(), e.group) != groups.end()) out.push_back(e.pid);
  }
  return out;
}

/// Whether the window's page runs: a web process of WebKit is among the descendants of `pid`.
inline bool page_runs(pid_t pid) {
  for (const pid_t child : descendants_of(pid)) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("WebKitWebProces")) return true;
  }
  return false;
}

/// Waits until `work` is under way in the process: its stand-in runs (its pid, else 0), or the
/// nest has used a second of processor time (0).
inline pid_t wait_under_way(const StandInMachine& m, const Process& p, Work work, long cpu_before) {
  if (work == Work::Conversion) return m.pid_of("gs");
  if (work == Work::Upscale) return m.pid_of("upscaler");
  wait_until([&] { return cpu_ticks(p.pid) >= cpu_before + ::sysconf(_SC_CLK_TCK); });
  return 0;
}

}  // namespace tq::testing
