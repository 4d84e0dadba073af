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
  if (root_.empty()) return;
  std::error_code ec;
  fs::remove_all(root_, ec);
  root_.clear();
}

fs::path UploadFolder::root() const {
  std::lock_guard lock(mutex_);
  return root_;
}

std::expected<fs::path, std::string> UploadFolder::next_slot() {
  std::lock_guard lock(mutex_);
  if (root_.empty()) {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return std::unexpected("no temporary folder: " + ec.message());
    std::string pattern = (tmp / fmt::format("{}{}-XXXXXX", kFolderPrefix, ::getpid())).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(fmt::format("cannot create the upload folder in {}: {}", tmp.string(), files::error_text(errno)));
    }
    root_ = pattern;
  }
  const fs::path slot = root_ / std::to_string(++count_);
  if (::mkdir(slot.c_str(), 0700) != 0) {
    return std::unexpected(fmt::format("cannot create {}: {}", slot.string(), files::error_text(errno)));
  }
  return slot;
}

bool UploadFolder::reserve(std::uint64_t n) {
  std::lock_guard lock(mutex_);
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
    std::string_view sent_name, std::optional<std::uint64_t> declared) {
  if (declared && *declared > max_bytes_) {
    return std::unexpected(UploadRefusal{true, fmt::format("file larger than {} bytes", max_bytes_)});
  }
  if (declared) {
    std::lock_guard lock(mutex_);
    if (*declared > max_total_ - used_) return std::unexpected(total_refusal());
  }
  auto slot = next_slot();
  if (!slot) return std::unexpected(UploadRefusal{false, slot.error()});
  const fs::path file = *slot / upload_file_name(sent_name);
  std::unique_ptr<Upload> upload(new Upload(*this, *slot, file));
  if (!upload->out_) return std::unexpected(UploadRefusal{false, "cannot write " + file.string()});
  return upload;
}

UploadFolder::Upload::Upload(UploadFolder& folder, fs::path slot, fs::path file)
    : folder_(folder), slot_(std::move(slot)), file_(std::move(file)), out_(file_, std::ios::binary | std::ios::trunc) {}

UploadFolder::Upload::~Upload() {
  if (kept_) return;
  out_.close();
  std::error_code ec;
  fs::remove_all(slot_, ec);
  folder_.release(written_);
}

bool UploadFolder::Upload::write(std::string_view piece) {
  if (refused_) return false;
  if (piece.size() > folder_.max_bytes_ - std::min(written_, folder_.max_bytes_)) {
    refused_ = UploadRefusal{true, fmt::format("file larger than {} bytes", folder_.max_bytes_)};
    return false;
  }
  if (!folder_.reserve(piece.size())) {
    refused_ = folder_.total_refusal();
    return false;
  }
  written_ += piece.size();
  out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  if (!out_) refused_ = UploadRefusal{false, "cannot write " + file_.string()};
  return !refused_;
}

std::expected<fs::path, UploadRefusal> UploadFolder::Upload::finish(bool complete) {
  if (refused_) return std::unexpected(*refused_);
  if (!complete) return std::unexpected(UploadRefusal{false, "the upload ended early"});
  out_.close();
  if (!out_) return std::unexpected(UploadRefusal{false, "cannot write " + file_.string()});
  kept_ = true;
  return file_;
}

std::expected<fs::path, UploadRefusal> UploadFolder::receive(std::string_view sent_name, const BodyReader& body) {
  auto upload = begin(sent_name);
  if (!upload) return std::unexpected(upload.error());
  const bool complete = body([&](const char* data, std::size_t n) { return (*upload)->write({data, n}); });
  return (*upload)->finish(complete);
}

void remove_stale_upload_folders() {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kFolderPrefix)) continue;
    // "<prefix><pid>-XXXXXX": a folder of an earlier version carries no pid and is left alone.
    const std::string_view rest = std::string_view(name).substr(kFolderPrefix.size());
    int pid = 0;
    const auto [after, err] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (err != std::errc() || pid <= 0 || after == rest.data() + rest.size() || *after != '-') continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // the owner runs (or is not ours to ask)
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    std::error_code gone;
    fs::remove_all(it->path(), gone);
  }
}

}  // namespace tq::app
