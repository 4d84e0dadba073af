#pragma once
// The small ZIP container under the job file: a writer that stores whole in-memory entries
// (stored or deflated) with fixed header choices, and a reader of the central directory that
// reads whole entries back with their CRC-32 checked. Only the parts of the ZIP format the job
// file needs are here: no encryption, no multi-disk archives, no per-entry ZIP64 sizes (an entry
// holds less than 4 GiB), the ZIP64 end records when the archive as a whole needs them.
//
// Errors are plain texts, the ones the job file reports inside its own errors. This file knows
// nothing of manifests or assets.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tq::job {

enum class ZipMethod : std::uint16_t { Stored = 0, Deflated = 8 };

/// A file written through an 8 KiB buffer. Owns its descriptor.
class ZipOutputFile {
 public:
  /// Owns the descriptor: close() syncs and closes it.
  explicit ZipOutputFile(int fd) : fd_(fd) {}
  /// Writes to a descriptor its opener syncs and closes: finish with flush().
  struct Borrowed {
    int fd = -1;
  };
  explicit ZipOutputFile(Borrowed fd) : fd_(fd.fd), owned_(false) {}
  ZipOutputFile(const ZipOutputFile&) = delete;
  ZipOutputFile& operator=(const ZipOutputFile&) = delete;
  ~ZipOutputFile();

  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
  std::expected<void, std::string> flush();
  /// Flushes, syncs to disk and closes; the error is the operating system's text.
  std::expected<void, std::string> close();
  std::uint64_t position() const { return position_; }

 private:
  int fd_ = -1;
  bool owned_ = true;
  std::uint64_t position_ = 0;
  std::vector<std::uint8_t> buffer_;
};

/// Writes one archive entry after the other; `finish` writes the central directory.
/// Every entry gets the date 1980-01-01 00:00, the Unix mode 0o100644, no extra field and no
/// comment; a name outside ASCII carries the UTF-8 flag.
class ZipWriter {
 public:
  explicit ZipWriter(ZipOutputFile& out) : out_(out) {}

  /// Stores `data` under `name`; deflated entries use level 6 with a 32 KiB window.
  std::expected<void, std::string> add(std::string_view name, std::span<const std::uint8_t> data,
                                       ZipMethod method);
  std::expected<void, std::string> finish();

 private:
  struct CentralEntry {
    std::string name;
    ZipMethod method;
    std::uint32_t crc;
    std::uint64_t compressed;
    std::uint64_t size;
    std::uint64_t offset;
  };
  ZipOutputFile& out_;
  std::vector<CentralEntry> entries_;
};

/// One entry as the central directory names it.
struct ZipEntryInfo {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t headerOffset = 0;
};

/// Reads an archive from an open file. Owns its descriptor.
class ZipReader {
 public:
  /// Reads the end records and the central directory.
  static std::expected<ZipReader, std::string> open(int fd);

  ZipReader(ZipReader&& other) noexcept;
  ZipReader& operator=(ZipReader&&) = delete;
  ZipReader(const ZipReader&) = delete;
  ~ZipReader();

  const std::vector<ZipEntryInfo>& entries() const { return entries_; }
  /// The first entry whose name equals `name` exactly.
  std::optional<std::size_t> find(std::string_view name) const;
  /// Checks that an entry can be read: its local header, no encryption, a known method.
  std::expected<void, std::string> open_entry(std::size_t index) const;
  /// Reads and decompresses a whole entry, never past its declared size, and checks its CRC-32.
  std::expected<std::vector<std::uint8_t>, std::string> read_entry(std::size_t index) const;

 private:
  ZipReader(int fd, std::uint64_t size) : fd_(fd), fileSize_(size) {}
  std::expected<void, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  std::expected<void, std::string> read_directory();
  std::expected<std::uint64_t, std::string> data_offset(const ZipEntryInfo& entry) const;

  int fd_ = -1;
  std::uint64_t fileSize_ = 0;
  std::vector<ZipEntryInfo> entries_;
};

}  // namespace tq::job
