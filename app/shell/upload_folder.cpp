/*
 * Stores uploaded files in numbered sub-folders of a scratch folder made on the first upload.
 * begin picks a sub-folder, new or that of an earlier file, and hands out an Upload; write checks
 * each piece against the limits and counts it, and finish keeps the file. An Upload destroyed
 * without that deletes its file and gives its bytes back. mutex_ guards the folder, the slot
 * counter and the byte total; an Upload's own fields have no lock, and it must not outlive its
 * UploadFolder.
 */
#include "app/shell/upload_folder.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/files/fd.hpp"
#include "core/files/scratch_folder.hpp"
#include "core/text/file_name.hpp"

namespace tq::app {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr std::string_view kFolderPrefix = "tessaran-uploads-";
constexpr std::size_t kMaxExtensionBytes = 16;

}  // namespace

std::string upload_file_name(std::string_view sent) {
  const auto slash = sent.find_last_of("/\\");
  if (slash != std::string_view::npos) sent.remove_prefix(slash + 1);
  std::string name = output::sanitize_file_name(sent);
  if (name.size() > kMaxNameBytes) {
    // The cut falls before the extension: a 250-byte name ending in ".png" keeps at most 196 bytes
    // of its head plus the 4 of the extension. A dot in first place starts no extension.
    const auto dot = name.rfind('.');
    const std::string extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtensionBytes ? name.substr(dot) : "";
    name = std::string(output::utf8_head(name, kMaxNameBytes - extension.size())) + extension;
  }
  if (name.empty() || name == "." || name == "..") return "upload";
  return name;
}

UploadFolder::~UploadFolder() { remove(); }

void UploadFolder::remove() {
  std::lock_guard lock(mutex_);
  root_.remove();
}

fs::path UploadFolder::root() const {
  std::lock_guard lock(mutex_);
  return root_.path();
}

std::expected<fs::path, std::string> UploadFolder::next_slot() {
  std::lock_guard lock(mutex_);
  if (root_.path().empty()) {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return std::unexpected("no temporary folder: " + ec.message());
    auto made = files::ScratchFolder::create(tmp, kFolderPrefix);
    if (!made) return std::unexpected(fmt::format("cannot create the upload folder in {}: {}", tmp.string(), made.error()));
    root_ = std::move(*made);
  }
  // count_ goes up even when mkdir fails and is not reset by remove(), so a number is used once.
  const fs::path slot = root_.path() / std::to_string(++count_);
  if (::mkdir(slot.c_str(), 0700) != 0) {
    return std::unexpected(fmt::format("cannot create {}: {}", slot.string(), files::error_text(errno)));
  }
  return slot;
}

// Accepts only paths of the shape begin hands out. With count_ at 3, 2/a.png directly below the
// root passes, while 4/a.png is out of range and 2x/a.png fails because from_chars stops before
// the x. symlink_status does not follow a link, so a link in the file's place is refused.
std::expected<fs::path, std::string> UploadFolder::slot_of(const fs::path& kept) const {
  const fs::path slot = kept.parent_path();
  const std::string number = slot.filename().string();
  std::lock_guard lock(mutex_);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  const bool ours = !root_.path().empty() && slot.parent_path() == root_.path() && ec == std::errc{} &&
                    end == number.data() + number.size() && n >= 1 && n <= count_ &&
                    kept.filename() == upload_file_name(kept.filename().string());
  std::error_code stat_ec;
  if (!ours || !fs::is_regular_file(fs::symlink_status(kept, stat_ec))) {
    return std::unexpected(fmt::format("{} is no file sent in this run", kept.string()));
  }
  return slot;
}

bool UploadFolder::reserve(std::uint64_t n) {
  std::lock_guard lock(mutex_);
  // used_ stays at or below max_total_, so the subtraction cannot wrap, whereas used_ + n could
  // overflow.
  if (n > max_total_ - used_) return false;
  used_ += n;
  return true;
}

void UploadFolder::release(std::uint64_t n) {
  std::lock_guard lock(mutex_);
  used_ -= std::min(n, used_);
}

UploadRefusal UploadFolder::total_refusal() const {
  return {true, fmt::format("the files sent in this run would pass {} bytes in all; restart Tessaran to send more",
                            max_total_)};
}

std::expected<std::unique_ptr<UploadFolder::Upload>, UploadRefusal> UploadFolder::begin(
    std::string_view sent_name, std::optional<std::uint64_t> declared, std::string_view beside) {
  if (declared && *declared > max_bytes_) {
    return std::unexpected(UploadRefusal{true, fmt::format("file larger than {} bytes", max_bytes_)});
  }
  // An early look that reserves nothing; write may still refuse if other uploads use up the rest.
  // The lock must end with this block, since next_slot and slot_of take the same non-recursive
  // mutex.
  if (declared) {
    std::lock_guard lock(mutex_);
    if (*declared > max_total_ - used_) return std::unexpected(total_refusal());
  }
  const bool own_slot = beside.empty();
  auto slot = own_slot ? next_slot() : slot_of(fs::path(beside));
  if (!slot) return std::unexpected(UploadRefusal{false, slot.error()});
  const fs::path file = *slot / upload_file_name(sent_name);
  std::unique_ptr<Upload> upload(new Upload(*this, *slot, file, own_slot));
  if (!upload->out_) {
    std::error_code ec;
    const bool taken = !own_slot && fs::exists(fs::symlink_status(file, ec));
    upload->kept_ = taken;  // the file of that name that is there stays
    return std::unexpected(
        UploadRefusal{false, taken ? fmt::format("a file named {} was already sent with {}", file.filename().string(),
                                                 fs::path(beside).filename().string())
                                   : "cannot write " + file.string()});
  }
  return upload;
}

// In a shared slot noreplace makes the open fail when the name exists, instead of emptying the
// file sent earlier.
UploadFolder::Upload::Upload(UploadFolder& folder, fs::path slot, fs::path file, bool own_slot)
    : folder_(folder),
      slot_(std::move(slot)),
      file_(std::move(file)),
      own_slot_(own_slot),
      out_(file_, std::ios::binary | (own_slot ? std::ios::trunc : std::ios::noreplace)) {}

UploadFolder::Upload::~Upload() {
  if (kept_) return;
  out_.close();
  std::error_code ec;
  if (own_slot_) fs::remove_all(slot_, ec);
  else fs::remove(file_, ec);  // the files sent before it stay
  folder_.release(written_);
}

bool UploadFolder::Upload::write(std::string_view piece) {
  if (refused_) return false;
  // The room left is computed without wrapping: with a limit of 10 and 8 written, a piece of 3
  // exceeds 2 and is refused whole.
  if (piece.size() > folder_.max_bytes_ - std::min(written_, folder_.max_bytes_)) {
    refused_ = UploadRefusal{true, fmt::format("file larger than {} bytes", folder_.max_bytes_)};
    return false;
  }
  if (!folder_.reserve(piece.size())) {
    refused_ = folder_.total_refusal();
    return false;
  }
  // Counted before the disk write, so written_ equals what was reserved and the destructor
  // releases the same amount even if writing fails.
  written_ += piece.size();
  out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  if (!out_) refused_ = UploadRefusal{false, "cannot write " + file_.string()};
  return !refused_;
}

std::expected<fs::path, UploadRefusal> UploadFolder::Upload::finish(bool complete) {
  if (refused_) return std::unexpected(*refused_);
  if (!complete) return std::unexpected(UploadRefusal{false, "the upload ended early"});
  // Closing flushes the buffer, so a full disk may show only here.
  out_.close();
  if (!out_) return std::unexpected(UploadRefusal{false, "cannot write " + file_.string()});
  kept_ = true;
  return file_;
}

std::expected<fs::path, UploadRefusal> UploadFolder::receive(std::string_view sent_name, const BodyReader& body) {
  auto upload = begin(sent_name);
  if (!upload) return std::unexpected(upload.error());
  const bool complete = body([&](const char* data, std::size_t n) { return (*upload)->write({data, n}); });
  // A refusal in write also stops the body, but finish looks at refused_ first and reports the
  // real reason.
  return (*upload)->finish(complete);
}

void remove_stale_upload_folders() {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (!ec) (void)files::remove_abandoned_scratch(tmp, kFolderPrefix);
}

}  // namespace tq::app
