/*
 * Turns raw RGBA or greyscale pixels into a complete PNG byte stream in memory. Both encoders
 * check the buffer size, filter the rows, deflate them and hand the zlib stream to one helper that
 * cuts it into IDAT chunks and adds IEND. One encoder feeds a single deflate stream row by row.
 * The other compresses blocks of rows as independent tasks, each primed with the filtered bytes
 * before it, then joins the pieces under one zlib header and one combined Adler-32. Bad sizes and
 * failed allocations come back as error strings, while zlib faults inside the shared helpers abort
 * the process.
 */
#pragma once
// The PNG encoders as they were before the filters were vectorised and the PNG deflate moved off
// zlib, kept unchanged so that every run of the PNG benchmark measures old against new on the same
// machine at the same moment.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include "core/raster_formats/png_encode.hpp"

namespace tq::bench::png_before {

using output::png_chunk;
using output::png_phys_chunk;
using output::png_srgb_gama_chunks;
using output::kPngWorkChunkBytes;

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kIdatBytes = 1u << 20;   // compressed bytes per IDAT chunk
constexpr std::size_t kWindowBytes = 32u << 10;  // deflate window: the preset dictionary
constexpr int kDefaultLevel = 6;
constexpr int kFastLevel = 1;

// Appends the most significant byte first, the order PNG and zlib both require: 0x00000102 becomes
// 00 00 01 02.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::vector<std::uint8_t> ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t colour_type) {
  std::vector<std::uint8_t> d;
  put_u32(d, w);
  put_u32(d, h);
  // Bit depth 8, the colour type, then compression, filter and interlace methods all 0. With the
  // two sizes this makes the 13 data bytes IHDR must have.
  d.insert(d.end(), {8, colour_type, 0, 0, 0});
  return png_chunk("IHDR", d);
}

// ---- Row filters ----------------------------------------------------------------------------

std::uint8_t paeth(int a, int b, int c) {
  // The arguments are the left, upper and upper-left bytes. With a=10, b=20, c=10 the estimate is
  // 20, the distances are 10, 0 and 10, and b wins. Ties must resolve in the order a, b, c,
  // because the decoder repeats the same choice.
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

/// Writes the filter byte and the filtered row into out (1 + n bytes), choosing the filter whose
/// output has the smallest sum of absolute signed values. `prev` is null for the first row.
void filter_row(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t n, std::size_t bpp, std::uint8_t* out,
                std::vector<std::uint8_t>& scratch) {
  // Five candidate rows of n bytes lie back to back here. The caller passes the same vector for
  // each row, so later rows of equal length allocate nothing.
  scratch.resize(5 * n);
  std::uint8_t* f[5] = {scratch.data(), scratch.data() + n, scratch.data() + 2 * n, scratch.data() + 3 * n,
                        scratch.data() + 4 * n};
  std::uint64_t cost[5] = {0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const int x = cur[i];
    // Neighbours outside the image count as 0, as the decoder assumes. The left neighbour is bpp
    // bytes back, so a byte is predicted from the same channel of the previous pixel.
    const int a = i >= bpp ? cur[i - bpp] : 0;
    const int b = prev ? prev[i] : 0;
    const int c = prev && i >= bpp ? prev[i - bpp] : 0;
    // The index in this array is the PNG filter type written to the stream: None, Sub, Up,
    // Average, Paeth. Reordering the entries would corrupt the output. Differences wrap modulo
    // 256, and the average is taken on ints so its sum keeps the ninth bit: (200 + 100) >> 1 is
    // 150.
    const std::uint8_t v[5] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x - a),
                               static_cast<std::uint8_t>(x - b), static_cast<std::uint8_t>(x - ((a + b) >> 1)),
                               static_cast<std::uint8_t>(x - paeth(a, b, c))};
    for (int k = 0; k < 5; ++k) {
      f[k][i] = v[k];
      // Read as signed, a residual of 255 is -1 and costs 1, while 128 costs 128, so small steps
      // either way count as cheap.
      cost[k] += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(v[k]))));
    }
  }
  // The strict comparison below keeps the lowest filter type on a tie. The choice therefore
  // depends on the pixels alone, which lets another task reproduce the same row exactly.
  int best = 0;
  for (int k = 1; k < 5; ++k)
    if (cost[k] < cost[best]) best = k;
  out[0] = static_cast<std::uint8_t>(best);
  std::memcpy(out + 1, f[best], n);
}

/// Filtered rows [r0, r1) of an image whose rows are `row` bytes long.
std::vector<std::uint8_t> filter_rows(std::span<const std::uint8_t> pixels, std::size_t row, std::size_t bpp,
                                      std::size_t r0, std::size_t r1) {
  std::vector<std::uint8_t> out((r1 - r0) * (row + 1));
  std::vector<std::uint8_t> scratch;
  for (std::size_t r = r0; r < r1; ++r) {
    // Row numbers are absolute, so a block starting mid-image still filters its first row against
    // the raw row above it, even though that row belongs to another block.
    const std::uint8_t* prev = r ? pixels.data() + (r - 1) * row : nullptr;
    filter_row(prev, pixels.data() + r * row, row, bpp, out.data() + (r - r0) * (row + 1), scratch);
  }
  return out;
}

// ---- Deflate helpers ------------------------------------------------------------------------

[[noreturn]] void zlib_fault() {
  std::fputs("png deflate\n", stderr);
  std::abort();
}

/// Runs deflate over all of `in` with the given final flush, appending to `out`.
void deflate_all(z_stream& z, std::span<const std::uint8_t> in, int flush, std::vector<std::uint8_t>& out) {
  std::size_t consumed = 0;
  for (;;) {
    // zlib counts input in a 32-bit field, so large input goes in slices of at most 1 GiB. Only
    // the last slice gets the caller's flush. Empty input still makes one pass, so the flush is
    // carried out.
    const std::size_t in_chunk = std::min<std::size_t>(in.size() - consumed, 1u << 30);
    const bool all = consumed + in_chunk == in.size();
    z.next_in = const_cast<Bytef*>(in.data() + consumed);
    z.avail_in = static_cast<uInt>(in_chunk);
    int rc;
    do {
      // Keeps at least 64 KiB free for each call. The vector is then stretched to its full
      // capacity for deflate to write into, and cut back afterwards to the bytes really produced.
      if (out.capacity() - out.size() < 65536) out.reserve(out.capacity() * 2 + 65536);
      const std::size_t before = out.size();
      const std::size_t room = out.capacity() - before;
      out.resize(out.capacity());
      z.next_out = out.data() + before;
      z.avail_out = static_cast<uInt>(std::min<std::size_t>(room, 1u << 30));
      const uInt given = z.avail_out;
      rc = deflate(&z, all ? flush : Z_NO_FLUSH);
      // Z_BUF_ERROR is let through: it only means that no progress was possible, as when the
      // previous call exactly filled the output and nothing was left to write.
      if (rc == Z_STREAM_ERROR) zlib_fault();
      out.resize(before + (given - z.avail_out));
    } while (z.avail_out == 0 || (all && flush == Z_FINISH && rc != Z_STREAM_END));
    consumed += in_chunk;
    if (all) return;
  }
}

/// Wraps a zlib stream into IDAT chunks (CRCs computed in parallel) followed by IEND.
void append_idat_iend(std::vector<std::uint8_t>& png, std::span<const std::uint8_t> zdata) {
  // Rounds up, so 2.5 MiB of data gives three chunks, and empty data still gives one IDAT.
  const std::size_t n = std::max<std::size_t>(1, (zdata.size() + kIdatBytes - 1) / kIdatBytes);
  std::vector<std::vector<std::uint8_t>> chunks(n);
  // Each task writes only its own slot, so no lock is needed. The serial loop afterwards fixes the
  // file order.
  tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
    const std::size_t b = i * kIdatBytes;
    chunks[i] = png_chunk("IDAT", zdata.subspan(std::min(b, zdata.size()), std::min(kIdatBytes, zdata.size() - std::min(b, zdata.size()))));
  });
  for (auto& c : chunks) png.insert(png.end(), c.begin(), c.end());
  const auto iend = png_chunk("IEND", {});
  png.insert(png.end(), iend.begin(), iend.end());
}

// The encoders compute row addresses without further checks, so the buffer must match the
// dimensions exactly; a longer one is refused too.
std::expected<void, std::string> check_size(std::size_t have, std::uint32_t w, std::uint32_t h, std::size_t bpp) {
  if (w == 0 || h == 0) return std::unexpected(fmt::format("invalid image size {} x {}", w, h));
  // PNG limits each side to 2^31 - 1. With at most 4 bytes per pixel this also keeps the product
  // below from overflowing a 64-bit size_t.
  if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return std::unexpected(fmt::format("image too large: {} x {}", w, h));
  const std::size_t want = static_cast<std::size_t>(w) * h * bpp;
  if (have != want) return std::unexpected(fmt::format("pixel buffer holds {} bytes, {} x {} needs {}", have, w, h, want));
  return {};
}

}  // namespace

inline std::expected<std::vector<std::uint8_t>, std::string> encode_png(const image::RgbaImage& raster,
                                                                 std::optional<std::uint32_t> dpi,
                                                                 std::uint8_t compression) {
  if (auto ok = check_size(raster.pixels.size(), raster.width, raster.height, 4); !ok)
    return std::unexpected(ok.error());
  try {
    const std::size_t row = static_cast<std::size_t>(raster.width) * 4;
    z_stream z{};
    // Window bits of 15 make zlib write its own header and Adler-32 trailer, so the result needs
    // no further wrapping. A compression value of 1 selects the fast level, and other values the
    // default one.
    if (deflateInit2(&z, compression == 1 ? kFastLevel : kDefaultLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return std::unexpected(std::string("cannot start the compressor"));
    std::vector<std::uint8_t> zdata;
    std::vector<std::uint8_t> filtered(row + 1);
    std::vector<std::uint8_t> scratch;
    for (std::uint32_t y = 0; y < raster.height; ++y) {
      filter_row(y ? raster.row(y - 1) : nullptr, raster.row(y), row, 4, filtered.data(), scratch);
      // The stream state carries over from row to row, so matches can reach back into earlier
      // rows. Only the last row finishes the stream.
      deflate_all(z, filtered, y + 1 == raster.height ? Z_FINISH : Z_NO_FLUSH, zdata);
    }
    deflateEnd(&z);
    std::vector<std::uint8_t> png(std::begin(kSignature), std::end(kSignature));
    const auto head = ihdr(raster.width, raster.height, 6);
    png.insert(png.end(), head.begin(), head.end());
    if (dpi) {
      const auto phys = png_phys_chunk(*dpi);
      png.insert(png.end(), phys.begin(), phys.end());
    }
    append_idat_iend(png, zdata);
    return png;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

inline std::expected<std::vector<std::uint8_t>, std::string> encode_png_parallel(std::span<const std::uint8_t> pixels,
                                                                          std::uint32_t width, std::uint32_t height,
                                                                          bool greyscale, std::uint32_t dpi) {
  if (width == 0 || height == 0) return std::unexpected(fmt::format("invalid input: image size {} x {}", width, height));
  const std::size_t bpp = greyscale ? 1 : 4;
  if (auto ok = check_size(pixels.size(), width, height, bpp); !ok) return std::unexpected(ok.error());
  try {
    const std::size_t row = static_cast<std::size_t>(width) * bpp;
    // At least one row, so an image whose single row exceeds the work size still advances.
    const std::size_t rows_per_chunk = std::max<std::size_t>(1, kPngWorkChunkBytes / (row + 1));
    const std::size_t chunks = (height + rows_per_chunk - 1) / rows_per_chunk;
    // Rows of the previous chunk that hold its last 32 KiB of filtered data.
    const std::size_t dict_rows = (kWindowBytes + row) / (row + 1);

    std::vector<std::vector<std::uint8_t>> parts(chunks);
    std::vector<uLong> adlers(chunks);
    std::vector<std::size_t> lengths(chunks);
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t k) {
      const std::size_t r0 = k * rows_per_chunk;
      const std::size_t r1 = std::min<std::size_t>(height, r0 + rows_per_chunk);
      const std::vector<std::uint8_t> data = filter_rows(pixels, row, bpp, r0, r1);
      z_stream z{};
      // Negative window bits give raw deflate without header or trailer, so that the pieces can be
      // joined into one stream.
      if (deflateInit2(&z, kDefaultLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) zlib_fault();
      if (k > 0) {
        // The same filter choices as the previous chunk made, so the dictionary is exactly the
        // tail of what the decoder has just inflated.
        const std::size_t d0 = r0 - std::min(r0, dict_rows);
        const std::vector<std::uint8_t> before = filter_rows(pixels, row, bpp, d0, r0);
        const std::size_t take = std::min(before.size(), kWindowBytes);
        if (deflateSetDictionary(&z, before.data() + before.size() - take, static_cast<uInt>(take)) != Z_OK) zlib_fault();
      }
      std::vector<std::uint8_t> out;
      out.reserve(data.size() / 2 + 4096);
      // A sync flush ends a piece on a byte boundary without marking a final block, so the next
      // piece can follow directly. Only the last piece closes the stream.
      deflate_all(z, data, k + 1 == chunks ? Z_FINISH : Z_SYNC_FLUSH, out);
      deflateEnd(&z);
      parts[k] = std::move(out);
      // Covers only this block's own filtered bytes. The dictionary belongs to earlier blocks and
      // must not be counted twice.
      adlers[k] = adler32_z(adler32(0, nullptr, 0), data.data(), data.size());
      lengths[k] = data.size();
    });

    // Two bytes of zlib header plus four of Adler-32.
    std::size_t total = 6;
    uLong adler = adler32(0, nullptr, 0);
    for (std::size_t k = 0; k < chunks; ++k) {
      total += parts[k].size();
      // Combining needs the length of the second part and must run in block order, since Adler-32
      // depends on byte positions.
      adler = adler32_combine(adler, adlers[k], static_cast<z_off_t>(lengths[k]));
    }
    std::vector<std::uint8_t> zdata;
    zdata.reserve(total);
    zdata.push_back(0x78);
    zdata.push_back(0x9C);  // 32 KiB window, default level
    for (auto& p : parts) {
      zdata.insert(zdata.end(), p.begin(), p.end());
      // Swapping with an empty vector frees each piece once copied, which clear() would not do.
      std::vector<std::uint8_t>().swap(p);
    }
    put_u32(zdata, static_cast<std::uint32_t>(adler));

    std::vector<std::uint8_t> png(std::begin(kSignature), std::end(kSignature));
    const auto head = ihdr(width, height, greyscale ? 0 : 6);
    png.insert(png.end(), head.begin(), head.end());
    append_idat_iend(png, zdata);

    // The resolution and colour-space chunks go directly after the signature and IHDR.
    if (png.size() >= 34) {
      std::vector<std::uint8_t> extra = png_phys_chunk(dpi);
      if (!greyscale) {
        const auto cs = png_srgb_gama_chunks();
        extra.insert(extra.end(), cs.begin(), cs.end());
      }
      // Offset 33 is the 8-byte signature plus the 25-byte IHDR: 4 length, 4 type, 13 data and 4
      // CRC. These chunks must come before the first IDAT.
      png.insert(png.begin() + 33, extra.begin(), extra.end());
    }
    return png;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

}  // namespace tq::bench::png_before
