/*
 * Finds a working Ghostscript and runs it to convert a PDF to RGB or CMYK. The search tries
 * candidate names in order, probes each one it can resolve and keeps the answer in a locator, so
 * later callers pay nothing. A conversion passes its data through files in a new temporary folder,
 * which also holds a record of its owner. The folder's name and that record are what the
 * stale-folder sweep later uses to tell abandoned folders from those in use.
 */
#include "app/commands/ghostscript.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/files/atomic_file.hpp"
#include "core/files/user_file.hpp"
#include "core/process/child_process.hpp"
#include "core/process/child_registry.hpp"
#include "core/process/owner.hpp"
#include "core/text/utf8.hpp"

namespace tq::app {
namespace fs = std::filesystem;

namespace {

// Shared by the code that makes the folders and the sweep that removes them. The process id must
// follow it directly, because the sweep reads the id from that place.
constexpr std::string_view kConversionPrefix = "tq-gs-";
constexpr const char* kOwnerFile = "owner";

/// How much of Ghostscript's error output is kept (its report quotes the start of it).
constexpr std::size_t kKeptErrorOutput = std::size_t{1} << 20;

// Both tests are needed: a folder can pass the X_OK check too, since there the bit means it may be
// entered. Symbolic links are followed, so a link to an executable counts.
bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

/// "exit code: 1", "exit code: 0x80000001" for a code with the highest bit set, "signal: 9".
std::string exit_text(const process::ChildEnd& end) {
  if (!end.exited) return fmt::format("signal: {}", end.code);
  const auto code = static_cast<std::uint32_t>(end.code);
  if (code & 0x80000000u) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", end.code);
}

/// A fresh private folder (0700) "tq-gs-{pid}-{n}-XXXXXX" below the system's temporary folder;
/// never one that already exists.
std::expected<fs::path, std::string> make_conversion_folder() {
  // Numbers the folders made by this process; the atomic increment gives concurrent conversions
  // different numbers.
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1);
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  std::string name = (base / fmt::format("{}{}-{}-XXXXXX", kConversionPrefix, ::getpid(), n)).string();
  // mkdtemp replaces the six X in place, so the name has to be a writable string, and it holds the
  // real folder name only after this call.
  if (::mkdtemp(name.data()) == nullptr) return std::unexpected(files::error_text(errno));
  return fs::path(name);
}

}  // namespace

std::optional<std::string> resolve_executable(std::string_view name, std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  // A name with a slash bypasses the search path; a relative one is resolved against the working
  // folder, so the result is absolute in either case.
  if (name.find('/') != std::string_view::npos) {
    std::error_code ec;
    const fs::path p = fs::absolute(fs::path(name), ec);
    if (ec || !is_executable_file(p)) return std::nullopt;
    return p.string();
  }
  std::size_t at = 0;
  // For "/usr/bin:/bin" (13 characters) the first entry ends at 8, the next starts at 9 and ends
  // at 13, and 14 then stops the loop. A missing colon makes find return npos, which min turns
  // into the end of the text.
  while (at <= search_path.size()) {
    const std::size_t end = std::min(search_path.find(':', at), search_path.size());
    const std::string_view dir = search_path.substr(at, end - at);
    // An empty entry would mean the working folder: never searched.
    if (!dir.empty() && dir.front() == '/') {
      const fs::path candidate = fs::path(dir) / name;
      if (is_executable_file(candidate)) return candidate.string();
    }
    at = end + 1;
  }
  return std::nullopt;
}

// The limit applies to each candidate, not to the whole search. A candidate that resolves but
// cannot be started or does not succeed is passed over, so a broken "gs" early on the path does
// not hide a working one at a later fixed location.
std::optional<std::string> find_ghostscript(std::span<const std::string_view> candidates, std::string_view search_path,
                                            std::chrono::milliseconds limit) {
  for (const std::string_view c : candidates) {
    const auto exe = resolve_executable(c, search_path);
    if (!exe) continue;
    process::ChildOptions options;
    options.limit = limit;
    auto end = process::run_child(std::vector<std::string>{*exe, "--version"}, options);
    if (end && end->succeeded()) return exe;
  }
  return std::nullopt;
}

GhostscriptLocator::GhostscriptLocator() {
  for (const auto c : kGhostscriptCandidates) candidates_.emplace_back(c);
  const char* path = std::getenv("PATH");
  // Without PATH the text is empty, and only candidates that contain a slash can still be found.
  search_path_ = path ? path : "";
}

GhostscriptLocator::GhostscriptLocator(std::vector<std::string> candidates, std::string search_path)
    : candidates_(std::move(candidates)), search_path_(std::move(search_path)) {}

// A search that finds nothing is kept as well, so a Ghostscript installed afterwards goes
// unnoticed by this locator. Should the search throw, call_once leaves the flag unset and the next
// caller searches again.
std::optional<std::string> GhostscriptLocator::path() {
  std::call_once(once_, [this] {
    std::vector<std::string_view> views(candidates_.begin(), candidates_.end());
    path_ = find_ghostscript(views, search_path_);
  });
  return path_;
}

std::optional<std::string> ghostscript_path(App& app) {
  if (auto own = app.state<GhostscriptLocator>()) return own->path();
  // Built on the first call that finds no locator in the App, which is also when PATH is read; the
  // language makes this initialisation thread-safe.
  static GhostscriptLocator process_locator;
  return process_locator.path();
}

bool gs_available(App& app) { return ghostscript_path(app).has_value(); }

// Counts started MiB: 2.5 MiB counts as 3 and gives 90 s, an empty PDF gives 60 s, and from 84 MiB
// on the cap of 900 s holds. Dividing first and adding one for a remainder cannot overflow, unlike
// adding to the size before dividing.
std::chrono::seconds ghostscript_limit(std::size_t pdf_bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::size_t megabytes = pdf_bytes / kMiB + (pdf_bytes % kMiB != 0 ? 1 : 0);
  return std::chrono::seconds(std::min<std::size_t>(60 + 10 * megabytes, 900));
}

void remove_stale_conversion_folders(const fs::path& temp) {
  std::error_code ec;
  // A folder that cannot be opened sets the error code, so the loop body does not run at all.
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto pid = process::pid_after(name, kConversionPrefix);
    // is_directory follows links, so the separate symlink test is what keeps a link with a
    // matching name from being treated as a conversion folder.
    if (!pid || !it->is_directory(ec) || it->is_symlink(ec)) continue;
    const auto record = files::read_user_file(it->path() / kOwnerFile);
    // A missing or unreadable record becomes an empty text, and the decision then has only the
    // process id from the name to go on.
    const std::string text = record ? std::string(record->begin(), record->end()) : std::string();
    if (!process::owner_gone(*pid, text)) continue;
    // A removal that fails is passed over, and the scan goes on with the next entry.
    std::error_code gone;
    fs::remove_all(it->path(), gone);
  }
}

std::expected<std::vector<std::uint8_t>, std::string> convert_pdf_colors(const std::string& gs,
                                                                          std::span<const std::uint8_t> pdf,
                                                                          std::string_view mode,
                                                                          process::ChildRegistry* children,
                                                                          std::optional<std::chrono::seconds> limit) {
  // The mode is settled before anything touches the disk, so an unknown one leaves no folder
  // behind.
  std::string_view strategy, model;
  if (mode == "rgb") {
    strategy = "RGB";
    model = "/DeviceRGB";
  } else if (mode == "cmyk") {
    strategy = "CMYK";
    model = "/DeviceCMYK";
  } else {
    return std::unexpected(fmt::format("unknown color mode: {}", mode));
  }
  auto dir = make_conversion_folder();
  if (!dir) return std::unexpected(std::move(dir.error()));
  // Set up directly after the folder exists, so that each early return below is covered by it.
  const process::ChildRegistry::Scratch guard(children, *dir);
  const std::string owner = process::owner_record(process::current_owner());
  // The owner record goes in before the PDF, so that a folder left behind with a large input
  // already names its maker.
  if (auto written = files::write_new_file(*dir / kOwnerFile, std::span(reinterpret_cast<const std::uint8_t*>(owner.data()), owner.size()));
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  const fs::path in = *dir / "in.pdf";
  const fs::path out = *dir / "out.pdf";
  if (auto written = files::write_new_file(in, pdf); !written) return std::unexpected(std::move(written.error()));
  // Ghostscript handles its arguments in order, so the input comes last, after the options that
  // have to apply to it. Each argument is passed as its own string, and spaces in the temporary
  // path need no quoting.
  const std::vector<std::string> argv = {gs,
                                         "-dNOPAUSE",
                                         "-dBATCH",
                                         "-dSAFER",
                                         "-sDEVICE=pdfwrite",
                                         "-dCompatibilityLevel=1.4",
                                         fmt::format("-sColorConversionStrategy={}", strategy),
                                         fmt::format("-dProcessColorModel={}", model),
                                         "-dOverrideICC",
                                         "-o",
                                         out.string(),
                                         in.string()};
  process::ChildOptions options;
  options.errors = process::Stream::Capture;
  options.capture_limit = kKeptErrorOutput;
  const std::chrono::seconds allowed = limit.value_or(ghostscript_limit(pdf.size()));
  options.limit = allowed;
  options.poll = std::chrono::milliseconds(200);
  options.registry = children;
  auto end = process::run_child(argv, options);
  if (!end) return std::unexpected(fmt::format("ghostscript: {}", files::error_text(end.error().error)));
  // Tested before the exit status, so that a run ended by the limit is reported with the time
  // allowed and not as a failed exit.
  if (end->timed_out) {
    return std::unexpected(fmt::format("Ghostscript did not finish within {} s", allowed.count()));
  }
  if (!end->exited || end->code != 0) {
    // Invalid bytes are replaced before the text is shortened, so the prefix is taken from valid
    // UTF-8.
    const std::string text = output::utf8_replacing_invalid(end->errors);
    return std::unexpected(
        fmt::format("ghostscript exited {}: {}", exit_text(*end), output::utf8_prefix(text, 500)));
  }
  // The result is read into memory while the guard still keeps the folder. An empty file counts as
  // a failure even after exit code 0.
  auto bytes = files::read_user_file(out);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->empty()) return std::unexpected(std::string("ghostscript produced an empty file"));
  return std::move(*bytes);
}

}  // namespace tq::app
