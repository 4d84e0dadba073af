#include "app/shell/upload_folder.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/text/file_name.hpp"

namespace tq::app {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 200;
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

UploadFolder::~UploadFolder() {
  std::lock_guard lock(mutex_);
  if (root_.empty()) return;
  std::error_code ec;
  fs::remove_all(root_, ec);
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
    std::string pattern = (tmp / "tessaran-uploads-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(fmt::format("cannot create the upload folder in {}: {}", tmp.string(), std::strerror(errno)));
    }
    root_ = pattern;
  }
  const fs::path slot = root_ / std::to_string(++count_);
  if (::mkdir(slot.c_str(), 0700) != 0) {
    return std::unexpected(fmt::format("cannot create {}: {}", slot.string(), std::strerror(errno)));
  }
  return slot;
}

std::expected<fs::path, UploadRefusal> UploadFolder::receive(std::string_view sent_name, const BodyReader& body) {
  auto slot = next_slot();
  if (!slot) return std::unexpected(UploadRefusal{false, slot.error()});
  const fs::path file = *slot / upload_file_name(sent_name);
  std::uint64_t written = 0;
  bool too_large = false;
  bool write_failed = false;
  bool complete = false;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
      write_failed = true;
    } else {
      complete = body([&](const char* data, std::size_t n) {
        written += n;
        if (written > max_bytes_) {
          too_large = true;
          return false;
        }
        out.write(data, static_cast<std::streamsize>(n));
        if (!out) write_failed = true;
        return !write_failed;
      });
      out.close();
      if (!out) write_failed = true;
    }
  }
  if (complete && !too_large && !write_failed) return file;
  std::error_code ec;
  fs::remove_all(*slot, ec);
  if (too_large) return std::unexpected(UploadRefusal{true, fmt::format("file larger than {} bytes", max_bytes_)});
  if (write_failed) return std::unexpected(UploadRefusal{false, "cannot write " + file.string()});
  return std::unexpected(UploadRefusal{false, "the upload ended early"});
}

}  // namespace tq::app
