#pragma once
// The files the page sends over the loopback transport. A browser's file picker and its drops
// hand the page the bytes of a file, never its path, so the page sends them here and imports them
// from the path answered, like any file chosen in the window's own dialog. Each file is kept for
// the rest of the run (an export reads its artwork's source again) in a private folder of this
// run: made with mkdtemp (mode 0700) below the system's temporary folder on the first upload, one
// sub-folder per file so that two files of one name never meet, and removed whole when the folder
// object goes (at the end of the transport). Knows nothing of HTTP.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tq::app {

/// The name a sent file is kept under: the last component of `sent` (after the last '/' or '\'),
/// each character that is not a letter or digit of any script, '-' or '.' turned into '_', at
/// most 200 bytes (the extension kept); "upload" when that leaves nothing, ".", or "..".
std::string upload_file_name(std::string_view sent);

/// Calls `receive` with each piece of the body in order until it returns false; false when the
/// body ended early (the reader of an HTTP body has this shape).
using BodyReader = std::function<bool(const std::function<bool(const char*, std::size_t)>& receive)>;

/// Why a file was not kept: too large, or the folder or file could not be written.
struct UploadRefusal {
  bool too_large = false;
  std::string message;
};

class UploadFolder {
 public:
  explicit UploadFolder(std::uint64_t max_bytes) : max_bytes_(max_bytes) {}
  /// Removes the folder with every file in it.
  ~UploadFolder();
  UploadFolder(const UploadFolder&) = delete;
  UploadFolder& operator=(const UploadFolder&) = delete;

  /// Writes the body under `upload_file_name(sent_name)` and answers its path. A body longer than
  /// the bound, or one that ends early, leaves no file behind.
  std::expected<std::filesystem::path, UploadRefusal> receive(std::string_view sent_name, const BodyReader& body);

  /// The folder of this run; empty until the first upload.
  std::filesystem::path root() const;
  std::uint64_t max_bytes() const { return max_bytes_; }

 private:
  std::expected<std::filesystem::path, std::string> next_slot();

  std::uint64_t max_bytes_;
  mutable std::mutex mutex_;
  std::filesystem::path root_;
  std::uint64_t count_ = 0;
};

}  // namespace tq::app
