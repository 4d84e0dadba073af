/*
 * Turns a quote request into PDF bytes and puts them in one of two places. An export writes to the
 * path in the request, while a preview goes into a per-user folder below the temporary directory
 * and is then handed to the opener. Both build the bytes before touching the file system, so a
 * failed build leaves existing files alone. The preview keeps the descriptor of the folder it
 * checked and creates its file relative to that, rather than resolving the path again.
 */
#include "app/commands/quote.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/shell/opener.hpp"
#include "core/biz/quote_pdf.hpp"
#include "core/export/output_file.hpp"
#include "core/files/fd.hpp"

namespace tq::app {
namespace {

using files::Fd;

std::string not_private(const std::filesystem::path& dir) {
  return fmt::format("preview folder {} is not private to this user", dir.string());
}

// The descriptor is what the checks were made on and what files are created through; the path
// serves for messages and the URI.
struct PreviewFolder {
  std::filesystem::path path;
  Fd fd;
};

/// The private preview folder, created on first use and opened without following a link; its
/// checks are made on the open descriptor, so nothing swapped in afterwards is written into.
std::expected<PreviewFolder, std::string> open_preview_folder(const std::filesystem::path& temp_dir) {
  // The effective user id keeps users who share a temporary directory apart.
  std::filesystem::path dir = temp_dir / fmt::format("tessaran-{}", ::geteuid());
  // The application's temporary folder itself may not exist yet: nothing else makes it.
  if (::mkdir(temp_dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(files::error_text(errno));
  // An existing entry is accepted for now, whatever it is; opening it and checking its owner and
  // mode decides.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(files::error_text(errno));
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // These are the errors for a link or a plain file standing where the folder should be.
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(not_private(dir));
    return std::unexpected(files::error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(files::error_text(errno));
  // No permission bit for group or others may be set: 0700 passes, while 0750 leaves 0050 and is
  // refused.
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return std::unexpected(not_private(dir));
  return PreviewFolder{std::move(dir), std::move(fd)};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> build_quote_pdf(const payloads::QuoteRequest& req,
                                                                     std::chrono::system_clock::time_point now) {
  // The date is derived from whole seconds since the epoch, so a fixed `now` gives a repeatable
  // date.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::string date = biz::quote_date_text(seconds);
  auto bytes = biz::write_quote_pdf({req.shopName, req.jobName, date, req.lines, req.materialMinor, req.totalMinor,
                                     req.currency});
  if (!bytes) return std::unexpected(fmt::format("PDF write failed: {}", bytes.error()));
  return bytes;
}

std::expected<std::vector<std::uint8_t>, std::string> build_quote_pdf(const payloads::QuoteRequest& req) {
  return build_quote_pdf(req, std::chrono::system_clock::now());
}

std::expected<std::filesystem::path, std::string> quote_preview_folder(const std::filesystem::path& temp_dir) {
  auto folder = open_preview_folder(temp_dir);
  if (!folder) return std::unexpected(folder.error());
  // Only the path leaves; the descriptor closes on return, so a caller that writes must open the
  // folder itself.
  return std::move(folder->path);
}

std::expected<void, std::string> preview_quote_pdf(const payloads::QuoteRequest& req,
                                                   const std::filesystem::path& temp_dir, const OpenWith& open) {
  auto bytes = build_quote_pdf(req);
  if (!bytes) return std::unexpected(bytes.error());
  auto folder = open_preview_folder(temp_dir);
  if (!folder) return std::unexpected(folder.error());
  // Opened relative to the checked folder and without following a link in its place.
  Fd file(::openat(folder->fd.get(), kQuotePreviewName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return std::unexpected(files::error_text(errno));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto written = files::write_all(file.get(), text); !written) return written;
  // Closed explicitly because a write error may surface only at close, and so that the viewer
  // starts on a finished file.
  if (const int error = file.close(); error != 0) return std::unexpected(files::error_text(error));
  // A file URI needs an absolute path, and the temporary directory may have been given as a
  // relative one.
  return open(file_uri(std::filesystem::absolute(folder->path / kQuotePreviewName)));
}

std::expected<void, std::string> export_quote_pdf(const payloads::QuoteRequest& req) {
  auto bytes = build_quote_pdf(req);
  if (!bytes) return std::unexpected(bytes.error());
  output::clean_output_folder(std::filesystem::path(req.path).parent_path().string());
  return output::write_output_file(req.path, *bytes);
}

}  // namespace tq::app
