#pragma once
// The files the page sends over the loopback transport. A browser's file picker and its drops
// hand the page the bytes of a file, never its path, so the page sends them here and imports them
// from the path answered, like any file chosen in the window's own dialog. Each file is kept for
// the rest of the run (an export reads its artwork's source again) in a private folder of this
// run: a scratch folder (core/files/scratch_folder.hpp, mode 0700) below the system's temporary
// folder made on the first upload, named "tessaran-uploads-<pid>-<host>-XXXXXX" after the process
// that owns it, one sub-folder per file so that two files of one name never meet (a file sent
// beside an earlier one shares its sub-folder instead: an order list and the files its rows name
// by their names alone), and removed
// whole when the folder object goes (at the end of the transport) or remove() is called (the
// forced end). A folder whose maker is gone by the owner rule (a kill) is removed at the next
// start (remove_stale_upload_folders). Each file is bounded, and
// so is what the run keeps in all (kUploadTotalBytes). Knows nothing of HTTP.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/files/scratch_folder.hpp"

namespace tq::app {

/// What the uploads of one run may keep in all.
inline constexpr std::uint64_t kUploadTotalBytes = std::uint64_t{4} << 30;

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
  /// `max_bytes` for each file, `max_total` for all the files the run keeps.
  explicit UploadFolder(std::uint64_t max_bytes, std::uint64_t max_total = kUploadTotalBytes)
      : max_bytes_(max_bytes), max_total_(max_total) {}
  /// Removes the folder with every file in it.
  ~UploadFolder();
  UploadFolder(const UploadFolder&) = delete;
  UploadFolder& operator=(const UploadFolder&) = delete;

  /// One file being written, piece by piece as its body comes. Unless finish() keeps it, the file
  /// and its sub-folder go with the object and its bytes no longer count towards the total.
  class Upload {
   public:
    ~Upload();
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;
    /// False once the file is refused (too large, past the total, not writable): no more is taken.
    bool write(std::string_view piece);
    /// Keeps the file when its body came whole (`complete`) and nothing refused it.
    std::expected<std::filesystem::path, UploadRefusal> finish(bool complete);

   private:
    friend class UploadFolder;
    Upload(UploadFolder& folder, std::filesystem::path slot, std::filesystem::path file, bool own_slot);
    UploadFolder& folder_;
    std::filesystem::path slot_, file_;
    bool own_slot_;  // the sub-folder was made for this file and goes with it
    std::ofstream out_;
    std::uint64_t written_ = 0;
    std::optional<UploadRefusal> refused_;
    bool kept_ = false;
  };

  /// Starts a file under `upload_file_name(sent_name)`; refused at once when `declared` (the
  /// length the sender announced) passes the bound of a file or what is left of the total.
  /// `beside`, when not empty: a path this folder answered for an earlier file; the new file goes
  /// into that file's sub-folder, refused when it is no such path or a file of that name is there.
  std::expected<std::unique_ptr<Upload>, UploadRefusal> begin(std::string_view sent_name,
                                                              std::optional<std::uint64_t> declared = std::nullopt,
                                                              std::string_view beside = {});

  /// Writes the body under `upload_file_name(sent_name)` and answers its path. A body longer than
  /// the bound, or one that ends early, leaves no file behind.
  std::expected<std::filesystem::path, UploadRefusal> receive(std::string_view sent_name, const BodyReader& body);

  /// The folder of this run; empty until the first upload.
  std::filesystem::path root() const;
  std::uint64_t max_bytes() const { return max_bytes_; }
  /// Removes the folder now (the files are lost); a later upload makes a new one.
  void remove();

 private:
  std::expected<std::filesystem::path, std::string> next_slot();
  /// The sub-folder of `kept`, a file this folder answered earlier.
  std::expected<std::filesystem::path, std::string> slot_of(const std::filesystem::path& kept) const;
  /// Counts `n` more bytes towards the total: false (nothing counted) when that passes it.
  bool reserve(std::uint64_t n);
  void release(std::uint64_t n);
  UploadRefusal total_refusal() const;

  std::uint64_t max_bytes_;
  std::uint64_t max_total_;
  mutable std::mutex mutex_;
  files::ScratchFolder root_;
  std::uint64_t count_ = 0;
  std::uint64_t used_ = 0;  // bytes of the files kept and being written
};

/// Removes the upload folders below the system's temporary folder whose maker is gone by the owner
/// rule (folders of this user only; others are left as they are).
void remove_stale_upload_folders();

}  // namespace tq::app
