/*
 * Writes and reads ZIP archives through a file descriptor. On the way out, ZipWriter sends each
 * entry's local header and body through ZipOutputFile, whose running position supplies the offsets
 * that finish repeats in the central directory, so finish comes once, after the last add. On the
 * way in, ZipReader::open loads the whole directory, and later calls take an index into it to
 * check an entry or unpack it. Bytes and the get functions fix the byte order for both directions,
 * low byte first. Failures of the file or the format come back as text in std::expected.
 */
#include "core/job/zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/files/atomic_file.hpp"
#include "core/files/fd.hpp"

namespace tq::job {
namespace {

// Signatures are compared and written as little-endian numbers, so 0x04034b50 stands in the file
// as the bytes 50 4b 03 04.
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
// The largest values the classic 32-bit and 16-bit fields can hold. They serve as limits when
// writing and, for the 32-bit one, as the mark of a value moved to a ZIP64 field when reading.
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMax16 = std::numeric_limits<std::uint16_t>::max();

// 1980-01-01 00:00:00 in MS-DOS form.
constexpr std::uint16_t kDosDate = 0x0021;
constexpr std::uint16_t kDosTime = 0x0000;
// Unix mode 0o100644 in the upper half; "made by" Unix so that readers honour it.
constexpr std::uint32_t kExternalAttributes = 0x81A40000u;
// Host system 3 (Unix) in the upper byte and format version 4.5 in the lower one, which gives
// 0x032D.
constexpr std::uint16_t kMadeByUnix = (3u << 8) | 45u;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagUtf8 = 0x0800;

constexpr std::size_t kOutputBuffer = 8 * 1024;
// Compressed input is read in pieces of this size; it is also the least starting size of the
// inflate buffer, unless the entry itself is smaller.
constexpr std::size_t kInputChunk = 64 * 1024;

const char* const kLargeEntry = "Large file option has not been set - use .large_file(true) in options";

std::string invalid(std::string_view reason) { return fmt::format("invalid Zip archive: {}", reason); }
std::string unsupported(std::string_view reason) {
  return fmt::format("unsupported Zip archive: {}", reason);
}
std::string io_text(int error) { return fmt::format("i/o error: {}", files::error_text(error)); }
std::string io_text_from(std::string_view os) { return fmt::format("i/o error: {}", os); }

// Collects one header in memory so that it goes out in a single write. The integer methods take
// 64-bit values and keep only the low bytes, so the caller must check or saturate a value first;
// u16(0x1234) appends 34 12.
class Bytes {
 public:
  void u16(std::uint64_t v) {
    for (int i = 0; i < 2; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u32(std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  std::span<const std::uint8_t> view() const { return out_; }

 private:
  std::vector<std::uint8_t> out_;
};

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more shifted by
// 24 would not fit in a signed int.
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t get64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

bool is_ascii(std::string_view s) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
  // below 0x80.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::uint32_t crc_of(std::span<const std::uint8_t> data) {
  // crc32_z takes a size_t length, so the size is not narrowed to zlib's 32-bit uInt. Empty data
  // gives 0.
  return static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size()));
}

// Compresses in one call instead of a loop. The input length must fit zlib's 32-bit avail_in; add
// rejects anything larger before it gets here.
std::expected<std::vector<std::uint8_t>, std::string> deflate_level6(std::span<const std::uint8_t> data) {
  z_stream zs{};
  // Negative window bits ask for raw deflate without zlib's header and trailer, as ZIP entries
  // need; 15 means a 32 KiB window.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(std::string("deflate could not start"));
  }
  std::vector<std::uint8_t> out;
  // Caught here because the zlib state has to be released with deflateEnd before leaving.
  try {
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
  } catch (const std::bad_alloc&) {
    deflateEnd(&zs);
    return std::unexpected(std::string("out of memory"));
  }
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto produced = zs.total_out;
  // Released before the result is tested, so success and failure both free the state.
  deflateEnd(&zs);
  // Z_FINISH in a single call must reach the end of the stream; Z_OK would mean that output is
  // still pending, so it counts as a failure too.
  if (rc != Z_STREAM_END) return std::unexpected(std::string("deflate failed"));
  out.resize(produced);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writing

ZipOutputFile::~ZipOutputFile() {
  // Does not flush: bytes still in the buffer are dropped unless flush or close ran before. After
  // close the descriptor is -1, and a borrowed one is left to its opener.
  if (owned_ && fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> ZipOutputFile::write(std::span<const std::uint8_t> bytes) {
  // Counts bytes when they are handed over, not when they reach the file, so ZipWriter can take
  // offsets from position() while data is still buffered.
  position_ += bytes.size();
  // With 8,000 bytes waiting, 192 more fill the buffer to exactly 8,192 and stay in memory; 193
  // more force a flush first.
  if (buffer_.size() + bytes.size() <= kOutputBuffer) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  if (auto flushed = flush(); !flushed) return flushed;
  if (bytes.size() < kOutputBuffer) {
    buffer_.assign(bytes.begin(), bytes.end());
    return {};
  }
  // A piece as large as the buffer or larger skips it. The flush above has already sent the
  // earlier bytes, which keeps the file in order.
  return files::write_all(fd_, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::expected<void, std::string> ZipOutputFile::flush() {
  auto written = files::write_all(fd_, {reinterpret_cast<const char*>(buffer_.data()), buffer_.size()});
  if (written) buffer_.clear();
  return written;
}

std::expected<void, std::string> ZipOutputFile::close() {
  // The order matters: fsync can only cover bytes that have left the buffer. If the flush or the
  // sync fails, the descriptor stays set and the destructor closes an owned one.
  if (auto flushed = flush(); !flushed) return flushed;
  if (::fsync(fd_) != 0) return std::unexpected(files::error_text(errno));
  // Cleared before the call, so the destructor does not close the same number a second time, even
  // when close reports an error.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(files::error_text(errno));
  return {};
}

// Compresses and checksums the whole entry before writing anything, so the local header can carry
// the final CRC and sizes and nothing has to be patched afterwards.
std::expected<void, std::string> ZipWriter::add(std::string_view name, std::span<const std::uint8_t> data,
                                                 ZipMethod method) {
  if (data.size() > kMax32) return std::unexpected(std::string(kLargeEntry));
  if (name.size() > kMax16) return std::unexpected(invalid("entry name too long"));
  const std::uint32_t crc = crc_of(data);
  std::vector<std::uint8_t> packed;
  // A view of either the caller's data or `packed`, which therefore has to live until the body is
  // written.
  std::span<const std::uint8_t> body = data;
  if (method == ZipMethod::Deflated) {
    auto deflated = deflate_level6(data);
    if (!deflated) return std::unexpected(deflated.error());
    packed = std::move(*deflated);
    body = packed;
  }
  // Checked again because deflate can make incompressible data slightly larger than its input.
  if (body.size() > kMax32) return std::unexpected(std::string(kLargeEntry));

  // Taken before the header is written: the central directory must point at the local header, not
  // at the data after it.
  const std::uint64_t offset = out_.position();
  Bytes header;
  header.u32(kLocalSig);
  // Version needed to extract: 2.0 for deflate, 1.0 for a stored entry.
  header.u16(method == ZipMethod::Deflated ? 20 : 10);
  header.u16(is_ascii(name) ? 0 : kFlagUtf8);
  header.u16(static_cast<std::uint16_t>(method));
  header.u16(kDosTime);
  header.u16(kDosDate);
  header.u32(crc);
  header.u32(body.size());
  header.u32(data.size());
  header.u16(name.size());
  header.u16(0);
  header.text(name);
  if (auto w = out_.write(header.view()); !w) return std::unexpected(io_text_from(w.error()));
  if (auto w = out_.write(body); !w) return std::unexpected(w.error());
  // Recorded only after both writes succeed, so the central directory lists no entry whose writing
  // failed.
  entries_.push_back({std::string(name), method, crc, body.size(), data.size(), offset});
  return {};
}

// Repeats the recorded entries as the central directory, in the order they were added, then
// appends the end records. It flushes the output but neither syncs nor closes it; that stays with
// whoever holds the ZipOutputFile.
std::expected<void, std::string> ZipWriter::finish() {
  const std::uint64_t directoryOffset = out_.position();
  for (const CentralEntry& e : entries_) {
    // An offset of 5,000,000,000 does not fit in 32 bits: the header then holds 0xFFFFFFFF and the
    // real value follows the name in an extra field.
    const bool farOffset = e.offset > kMax32;
    Bytes header;
    header.u32(kCentralSig);
    header.u16(kMadeByUnix);
    header.u16(farOffset ? 45 : e.method == ZipMethod::Deflated ? 20 : 10);
    header.u16(is_ascii(e.name) ? 0 : kFlagUtf8);
    header.u16(static_cast<std::uint16_t>(e.method));
    header.u16(kDosTime);
    header.u16(kDosDate);
    header.u32(e.crc);
    header.u32(e.compressed);
    header.u32(e.size);
    header.u16(e.name.size());
    // Twelve bytes are the 2-byte tag, the 2-byte length and the 8-byte offset written below; the
    // number must match them or readers lose their place.
    header.u16(farOffset ? 12 : 0);
    header.u16(0);  // comment
    header.u16(0);  // disk
    header.u16(0);  // internal attributes
    header.u32(kExternalAttributes);
    header.u32(farOffset ? kMax32 : e.offset);
    header.text(e.name);
    if (farOffset) {  // the ZIP64 field the format prescribes for an offset beyond 4 GiB
      header.u16(0x0001);
      header.u16(8);
      header.u64(e.offset);
    }
    if (auto w = out_.write(header.view()); !w) return std::unexpected(io_text_from(w.error()));
  }
  // Measured before any end record is written, so it covers the central headers alone.
  const std::uint64_t directorySize = out_.position() - directoryOffset;
  const std::uint64_t count = entries_.size();
  Bytes end;
  // One value too large for its field is enough to need the ZIP64 records. With 70,000 entries the
  // classic record says 65,535 and the ZIP64 record holds 70,000.
  if (count > kMax16 || directoryOffset > kMax32 || directorySize > kMax32) {
    const std::uint64_t zip64EndOffset = out_.position();
    end.u32(kZip64EndSig);
    // The size field leaves out the signature and itself, 4 + 8 bytes, so it holds 56 - 12 = 44.
    end.u64(kZip64EndSize - 12);
    end.u16(kMadeByUnix);
    end.u16(45);
    end.u32(0);
    end.u32(0);
    end.u64(count);
    end.u64(count);
    end.u64(directorySize);
    end.u64(directoryOffset);
    // The locator sits directly before the classic end record, where a reader finds it by stepping
    // back 20 bytes, and it points to the ZIP64 record.
    end.u32(kZip64LocatorSig);
    end.u32(0);
    end.u64(zip64EndOffset);
    end.u32(1);
  }
  end.u32(kEndSig);
  end.u16(0);
  end.u16(0);
  // Entries on this disk and entries in total: equal, since the archive is a single disk. Values
  // that do not fit are saturated, not cut to their low bytes.
  end.u16(std::min(count, kMax16));
  end.u16(std::min(count, kMax16));
  end.u32(std::min(directorySize, kMax32));
  end.u32(std::min(directoryOffset, kMax32));
  end.u16(0);  // archive comment
  if (auto w = out_.write(end.view()); !w) return std::unexpected(io_text_from(w.error()));
  if (auto f = out_.flush(); !f) return std::unexpected(io_text_from(f.error()));
  return {};
}

// ---------------------------------------------------------------------------------------------
// Reading

ZipReader::ZipReader(ZipReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), fileSize_(other.fileSize_), entries_(std::move(other.entries_)) {}

ZipReader::~ZipReader() {
  // A moved-from reader holds -1, so only the reader that received the descriptor closes it.
  if (fd_ >= 0) ::close(fd_);
}

// Takes over the descriptor from the moment of the call: it is closed on failure too, here when
// fstat fails and by the reader's destructor afterwards.
std::expected<ZipReader, std::string> ZipReader::open(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::unexpected(io_text(error));
  }
  ZipReader reader(fd, static_cast<std::uint64_t>(st.st_size));
  if (auto read = reader.read_directory(); !read) return std::unexpected(read.error());
  return reader;
}

// Fills all of `out` or fails. It uses pread, which leaves the descriptor's file position alone,
// so reads do not depend on each other's order.
std::expected<void, std::string> ZipReader::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Written as a subtraction because offset plus length could wrap around for values taken from a
  // damaged archive.
  if (offset > fileSize_ || out.size() > fileSize_ - offset) return std::unexpected(invalid("unexpected end of file"));
  std::size_t done = 0;
  while (done < out.size()) {
    // Each call asks for at most 1 GiB; a short read just moves `done` forward and the loop
    // continues.
    const ssize_t n = ::pread(fd_, out.data() + done, std::min<std::size_t>(out.size() - done, std::size_t{1} << 30),
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_text(errno));
    }
    // The range was inside the size seen at open, so end of file here means that the file has
    // shrunk since.
    if (n == 0) return std::unexpected(invalid("unexpected end of file"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Works from the back of the file: find the end record, let a ZIP64 record replace its values,
// check the directory's range, then load the directory in one read and parse it into entries_.
std::expected<void, std::string> ZipReader::read_directory() {
  // The end record sits in the last 22 bytes plus at most 65,535 bytes of archive comment.
  const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize_, kEndSize + kMax16);
  if (tailSize < kEndSize) return std::unexpected(invalid("could not find the end of the central directory"));
  std::vector<std::uint8_t> tail(tailSize);
  const std::uint64_t tailStart = fileSize_ - tailSize;
  if (auto r = read_at(tailStart, tail); !r) return r;
  std::optional<std::size_t> endAt;
  // Searches backwards, so the last fitting record wins. Testing before the decrement lets pos
  // reach 0 without wrapping: a 22-byte archive starts at 1 and checks only position 0.
  for (std::size_t pos = tail.size() - kEndSize + 1; pos-- > 0;) {
    // The comment length must fit in what follows, which passes over signature bytes that merely
    // occur in other data. Extra bytes after the comment are tolerated.
    if (get32(&tail[pos]) == kEndSig && pos + kEndSize + get16(&tail[pos + 20]) <= tail.size()) {
      endAt = pos;
      break;
    }
  }
  if (!endAt) return std::unexpected(invalid("could not find the end of the central directory"));
  const std::uint8_t* end = &tail[*endAt];
  const std::uint64_t endOffset = tailStart + *endAt;
  // Both disk numbers must be 0, and the entries on this disk must equal the total.
  if (get16(end + 4) != 0 || get16(end + 6) != 0 || get16(end + 8) != get16(end + 10)) {
    return std::unexpected(unsupported("multi-disk archives are not supported"));
  }
  std::uint64_t count = get16(end + 10);
  std::uint64_t directorySize = get32(end + 12);
  std::uint64_t directoryOffset = get32(end + 16);

  // The locator is looked for whether or not the classic fields are saturated; when its signature
  // is there, the ZIP64 values replace all three.
  if (endOffset >= kZip64LocatorSize) {
    std::uint8_t locator[kZip64LocatorSize];
    if (auto r = read_at(endOffset - kZip64LocatorSize, locator); !r) return r;
    if (get32(locator) == kZip64LocatorSig) {
      // A total of 0 disks is accepted as well as 1.
      if (get32(locator + 4) != 0 || get32(locator + 16) > 1) {
        return std::unexpected(unsupported("multi-disk archives are not supported"));
      }
      std::uint8_t record[kZip64EndSize];
      const std::uint64_t recordOffset = get64(locator + 8);
      if (recordOffset > endOffset - kZip64LocatorSize) {
        return std::unexpected(invalid("the ZIP64 end record lies outside the archive"));
      }
      if (auto r = read_at(recordOffset, record); !r) return r;
      if (get32(record) != kZip64EndSig) return std::unexpected(invalid("invalid ZIP64 end of central directory record"));
      if (get32(record + 16) != 0 || get32(record + 20) != 0 || get64(record + 24) != get64(record + 32)) {
        return std::unexpected(unsupported("multi-disk archives are not supported"));
      }
      count = get64(record + 32);
      directorySize = get64(record + 40);
      directoryOffset = get64(record + 48);
    }
  }
  // The directory has to end at or before the end record. Subtracting keeps huge 64-bit values
  // from wrapping past the check.
  if (directoryOffset > endOffset || directorySize > endOffset - directoryOffset) {
    return std::unexpected(invalid("the central directory lies outside the archive"));
  }
  // Every entry takes at least 46 bytes of the directory, so a claimed count beyond that is false.
  if (count > directorySize / kCentralHeaderSize) {
    return std::unexpected(invalid("the central directory holds fewer entries than the end record says"));
  }
  std::vector<std::uint8_t> directory;
  try {
    directory.resize(directorySize);
  } catch (const std::bad_alloc&) {
    return std::unexpected(invalid("central directory too large"));
  }
  if (auto r = read_at(directoryOffset, directory); !r) return r;
  // The count check above bounds this reservation: a directory of 4,600 bytes allows at most 100
  // entries.
  entries_.reserve(count);
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The length is tested first, so the signature is read only when a full header remains.
    if (directory.size() - pos < kCentralHeaderSize || get32(&directory[pos]) != kCentralSig) {
      return std::unexpected(invalid("invalid central directory header"));
    }
    const std::uint8_t* h = &directory[pos];
    ZipEntryInfo entry;
    entry.flags = get16(h + 8);
    entry.method = get16(h + 10);
    entry.crc = get32(h + 16);
    entry.compressedSize = get32(h + 20);
    entry.size = get32(h + 24);
    const std::size_t nameLength = get16(h + 28);
    const std::size_t extraLength = get16(h + 30);
    const std::size_t commentLength = get16(h + 32);
    entry.headerOffset = get32(h + 42);
    // The three lengths come from 16-bit fields, so their sum cannot overflow. This check keeps
    // the name and extra reads below inside the directory, and `pos` within its size.
    if (directory.size() - pos - kCentralHeaderSize < nameLength + extraLength + commentLength) {
      return std::unexpected(invalid("invalid central directory header"));
    }
    const std::uint8_t* name = h + kCentralHeaderSize;
    entry.name.assign(reinterpret_cast<const char*>(name), nameLength);
    // ZIP64 extended information: the saturated fields, in their fixed order.
    const std::uint8_t* extra = name + nameLength;
    std::size_t at = 0;
    // A field needs 4 bytes for its tag and length; one to three leftover bytes at the end are
    // ignored.
    while (at + 4 <= extraLength) {
      const std::uint16_t tag = get16(extra + at);
      const std::size_t length = get16(extra + at + 2);
      if (at + 4 + length > extraLength) return std::unexpected(invalid("invalid extra field"));
      if (tag == 0x0001) {
        const std::uint8_t* field = extra + at + 4;
        std::size_t left = length;
        // A value that is not saturated takes no space in the field, so `field` stays put for it.
        // If only the offset is saturated, the first 8 bytes are the offset.
        for (std::uint64_t* value : {&entry.size, &entry.compressedSize, &entry.headerOffset}) {
          if (*value != kMax32) continue;
          if (left < 8) return std::unexpected(invalid("invalid ZIP64 extra field"));
          *value = get64(field);
          field += 8;
          left -= 8;
        }
      }
      at += 4 + length;
    }
    entries_.push_back(std::move(entry));
    pos += kCentralHeaderSize + nameLength + extraLength + commentLength;
  }
  return {};
}

std::optional<std::size_t> ZipReader::find(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // A linear scan that compares names byte by byte. The index stays valid for open_entry and
    // read_entry, since entries_ is filled only during open.
    if (entries_[i].name == name) return i;
  }
  return std::nullopt;
}

// Finds where the entry's data starts and checks that all its compressed bytes lie inside the
// file.
std::expected<std::uint64_t, std::string> ZipReader::data_offset(const ZipEntryInfo& entry) const {
  std::uint8_t header[kLocalHeaderSize];
  if (auto r = read_at(entry.headerOffset, header); !r) return std::unexpected(r.error());
  if (get32(header) != kLocalSig) return std::unexpected(invalid("invalid local file header"));
  // Uses the local header's own name and extra lengths, as its extra field may differ from the
  // central one. A header at 100 with an 8-byte name and no extra field puts the data at 100 + 30
  // + 8 = 138.
  const std::uint64_t offset = entry.headerOffset + kLocalHeaderSize + get16(header + 26) + get16(header + 28);
  if (offset > fileSize_ || entry.compressedSize > fileSize_ - offset) {
    return std::unexpected(invalid("entry data lies outside the archive"));
  }
  return offset;
}

std::expected<void, std::string> ZipReader::open_entry(std::size_t index) const {
  // An index out of range throws std::out_of_range instead of returning an error text.
  const ZipEntryInfo& entry = entries_.at(index);
  if (entry.flags & kFlagEncrypted) return std::unexpected(unsupported("encrypted entries are not supported"));
  if (entry.method != static_cast<std::uint16_t>(ZipMethod::Stored) &&
      entry.method != static_cast<std::uint16_t>(ZipMethod::Deflated)) {
    return std::unexpected(fmt::format("compression method not supported: {}", entry.method));
  }
  if (auto offset = data_offset(entry); !offset) return std::unexpected(offset.error());
  return {};
}

namespace {

// Inflates raw deflate data read in chunks from `read`, never producing more than `size` bytes.
template <typename ReadChunk>
std::expected<void, std::string> inflate_bounded(std::vector<std::uint8_t>& out, std::uint64_t size,
                                                 std::uint64_t compressed, ReadChunk&& read) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return std::unexpected(std::string("inflate could not start"));
  // Releases the inflate state on each way out of the function, including the throw below and a
  // failed read.
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&zs};
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(compressed, kInputChunk)));
  std::uint64_t consumed = 0;
  std::uint64_t produced = 0;
  // The buffer grows with the output, so a false size costs no memory the data does not fill.
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, std::max<std::uint64_t>(kInputChunk, 4 * compressed))));
  std::uint8_t probe = 0;
  for (;;) {
    // Refills only once zlib has used up the previous chunk, since next_in points into that same
    // buffer.
    if (zs.avail_in == 0 && consumed < compressed) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), compressed - consumed));
      if (auto r = read(consumed, std::span(chunk.data(), n)); !r) return r;
      consumed += n;
      zs.next_in = chunk.data();
      zs.avail_in = static_cast<uInt>(n);
    }
    // Doubles up to the declared size. An entry of 1,000,000 bytes packed into 1,000 starts at
    // 65,536 and grows through 131,072, 262,144 and 524,288 to 1,000,000.
    if (produced == out.size() && produced < size) {
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, 2 * out.size())));
    }
    // After the last declared byte, inflate may still have to read the end-of-stream marker. It
    // gets one spare byte of room for that, and a byte landing there proves that the data is too
    // long.
    const bool full = produced == size;
    zs.next_out = full ? &probe : out.data() + produced;
    zs.avail_out = full ? 1 : static_cast<uInt>(std::min<std::uint64_t>(out.size() - produced, 1u << 30));
    const uInt before = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const uInt made = before - zs.avail_out;
    if (full && made > 0) return std::unexpected(std::string("entry data is longer than its declared size"));
    produced += made;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_DATA_ERROR) return std::unexpected(fmt::format("invalid deflate data: {}", zs.msg ? zs.msg : "?"));
    // Thrown so that read_entry reports it with the same text as a failed buffer allocation.
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    // Z_BUF_ERROR only means that no progress was possible in this call. It is final when all the
    // input has been handed over and used up; otherwise the loop supplies more input or room.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && consumed == compressed) {
      return std::unexpected(std::string("entry data ends inside its deflate stream"));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(std::string("invalid deflate data"));
  }
  if (produced != size) return std::unexpected(std::string("entry data is shorter than its declared size"));
  return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> ZipReader::read_entry(std::size_t index) const {
  // Runs first because it also checks the index, which the unchecked access below relies on.
  if (auto opened = open_entry(index); !opened) return std::unexpected(opened.error());
  const ZipEntryInfo& entry = entries_[index];
  auto offset = data_offset(entry);
  if (!offset) return std::unexpected(offset.error());
  std::vector<std::uint8_t> out;
  try {
    if (entry.method == static_cast<std::uint16_t>(ZipMethod::Stored)) {
      if (entry.compressedSize != entry.size) {
        return std::unexpected(std::string("stored entry whose sizes differ"));
      }
      out.resize(static_cast<std::size_t>(entry.size));  // bounded by the file: checked above
      if (auto r = read_at(*offset, out); !r) return std::unexpected(r.error());
    } else {
      // inflate_bounded counts from the start of the entry's data; this adds the entry's place in
      // the file.
      auto read = [&](std::uint64_t at, std::span<std::uint8_t> into) { return read_at(*offset + at, into); };
      if (auto r = inflate_bounded(out, entry.size, entry.compressedSize, read); !r) return std::unexpected(r.error());
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(fmt::format("out of memory reading an entry of {} bytes", entry.size));
  }
  // The CRC covers the uncompressed bytes, so for a deflated entry it checks the result of
  // inflating as well.
  if (crc_of(out) != entry.crc) return std::unexpected(std::string("Invalid checksum"));
  return out;
}

}  // namespace tq::job
