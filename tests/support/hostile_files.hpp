#pragma once
// Files made to inflate far past their size, built in memory in a few milliseconds: a deflate
// stream of `count` copies of one compressed chunk (each chunk ends in a full flush, so it stands
// alone and can be repeated), wrapped as raw deflate, zlib or gzip data, and the containers that
// carry it (a ZIP archive of prepared entries, a one-page PDF whose content is such a stream).

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tq::test {

/// Raw deflate data that inflates to `count` × `chunk` bytes of `fill`, with its CRC-32 and Adler-32.
struct Inflating {
  std::vector<std::uint8_t> deflate;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::uint32_t adler = 0;
};

inline Inflating repeated_deflate(std::uint8_t fill, std::uint64_t count, std::size_t chunk = 1u << 20) {
  const std::vector<std::uint8_t> plain(chunk, fill);
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::vector<std::uint8_t> piece(deflateBound(&z, static_cast<uLong>(chunk)) + 64);
  z.next_in = const_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(chunk);
  z.next_out = piece.data();
  z.avail_out = static_cast<uInt>(piece.size());
  deflate(&z, Z_FULL_FLUSH);
  piece.resize(piece.size() - z.avail_out);
  std::uint8_t tail[16];
  z.next_in = nullptr;
  z.avail_in = 0;
  z.next_out = tail;
  z.avail_out = sizeof tail;
  deflate(&z, Z_FINISH);  // an empty final block
  const std::size_t tail_size = sizeof tail - z.avail_out;
  deflateEnd(&z);

  Inflating out;
  out.deflate.reserve(piece.size() * count + tail_size);
  for (std::uint64_t i = 0; i < count; ++i) out.deflate.insert(out.deflate.end(), piece.begin(), piece.end());
  out.deflate.insert(out.deflate.end(), tail, tail + tail_size);
  out.size = count * chunk;
  const uLong crc_one = crc32(0, plain.data(), static_cast<uInt>(chunk));
  const uLong adler_one = adler32(1, plain.data(), static_cast<uInt>(chunk));
  uLong crc = 0;
  uLong adler = 1;
  for (std::uint64_t i = 0; i < count; ++i) {
    crc = crc32_combine(crc, crc_one, static_cast<z_off_t>(chunk));
    adler = adler32_combine(adler, adler_one, static_cast<z_off_t>(chunk));
  }
  out.crc = static_cast<std::uint32_t>(crc);
  out.adler = static_cast<std::uint32_t>(adler);
  return out;
}

/// The zlib form (FlateDecode data): header, the deflate data, Adler-32.
inline std::vector<std::uint8_t> zlib_of(const Inflating& in) {
  std::vector<std::uint8_t> out(2 + in.deflate.size());
  out[0] = 0x78;
  out[1] = 0xDA;
  std::copy(in.deflate.begin(), in.deflate.end(), out.begin() + 2);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(in.adler >> shift));
  return out;
}

/// The gzip form (an .svgz file): header, the deflate data, CRC-32 and the size modulo 2^32.
inline std::vector<std::uint8_t> gzip_of(const Inflating& in) {
  constexpr std::uint8_t kHeader[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  std::vector<std::uint8_t> out(sizeof kHeader + in.deflate.size());
  std::copy(kHeader, kHeader + sizeof kHeader, out.begin());
  std::copy(in.deflate.begin(), in.deflate.end(), out.begin() + sizeof kHeader);
  for (std::uint32_t v : {in.crc, static_cast<std::uint32_t>(in.size)}) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return out;
}

/// One entry of a ZIP archive as it is to be written: its data already compressed.
struct ZipRawEntry {
  std::string name;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::vector<std::uint8_t> data;
  std::uint64_t size = 0;  // inflated
  std::uint32_t crc = 0;
};

inline ZipRawEntry stored_entry(std::string name, std::string_view text) {
  return {std::move(name), 0, std::vector<std::uint8_t>(text.begin(), text.end()), text.size(),
          static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())))};
}

inline ZipRawEntry deflated_entry(std::string name, const Inflating& in) {
  return {std::move(name), 8, in.deflate, in.size, in.crc};
}

/// A ZIP archive of the entries (sizes below 4 GiB, no ZIP64).
inline std::vector<std::uint8_t> zip_of(const std::vector<ZipRawEntry>& entries) {
  std::vector<std::uint8_t> out;
  const auto u16 = [](std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto u32 = [&](std::vector<std::uint8_t>& b, std::uint64_t v) {
    u16(b, static_cast<std::uint32_t>(v & 0xFFFF));
    u16(b, static_cast<std::uint32_t>((v >> 16) & 0xFFFF));
  };
  std::vector<std::uint8_t> central;
  for (const ZipRawEntry& e : entries) {
    const std::uint64_t offset = out.size();
    u32(out, 0x04034b50);
    u16(out, 20), u16(out, 0), u16(out, e.method), u16(out, 0), u16(out, 0x21);
    u32(out, e.crc), u32(out, e.data.size()), u32(out, e.size);
    u16(out, static_cast<std::uint32_t>(e.name.size())), u16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
    u32(central, 0x02014b50);
    u16(central, 0x031E), u16(central, 20), u16(central, 0), u16(central, e.method), u16(central, 0), u16(central, 0x21);
    u32(central, e.crc), u32(central, e.data.size()), u32(central, e.size);
    u16(central, static_cast<std::uint32_t>(e.name.size())), u16(central, 0), u16(central, 0), u16(central, 0),
        u16(central, 0);
    u32(central, 0x81A4u << 16), u32(central, offset);
    central.insert(central.end(), e.name.begin(), e.name.end());
  }
  const std::uint64_t central_at = out.size();
  out.insert(out.end(), central.begin(), central.end());
  u32(out, 0x06054b50);
  u16(out, 0), u16(out, 0), u16(out, static_cast<std::uint32_t>(entries.size())),
      u16(out, static_cast<std::uint32_t>(entries.size()));
  u32(out, central.size()), u32(out, central_at), u16(out, 0);
  return out;
}

/// A one-page PDF (100 × 100 points) whose page content is `content` with the filter `filter`
/// ("" for none) and whose page dictionary also holds `page_entries`, with a correct
/// cross-reference table.
inline std::vector<std::uint8_t> one_page_pdf(const std::vector<std::uint8_t>& content, std::string_view filter,
                                              std::string_view page_entries = {}) {
  std::string head = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  const auto object = [&](std::string text) {
    offsets.push_back(head.size());
    head += text;
  };
  object("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  object("2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n");
  object(fmt::format("3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << >> /Contents 4 0 R {}>>\nendobj\n",
                     page_entries));
  offsets.push_back(head.size());
  head += fmt::format("4 0 obj\n<< /Length {}{} >>\nstream\n", content.size(),
                      filter.empty() ? std::string() : fmt::format(" /Filter /{}", filter));
  std::vector<std::uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), content.begin(), content.end());
  std::string tail = "\nendstream\nendobj\n";
  const std::size_t xref = out.size() + tail.size();
  tail += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
  for (std::size_t at : offsets) tail += fmt::format("{:010} 00000 n \n", at);
  tail += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace tq::test
