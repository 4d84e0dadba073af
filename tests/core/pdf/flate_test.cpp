/*
 * Verifies deflate and zlib output both byte for byte and by inflating it again with zlib itself.
 * Large input is cut into pieces that are compressed separately and joined into one stream, with a
 * two-byte header in front and a single checksum over all the data at the end. The test data comes
 * from fixed seeds, so each run sees the same bytes.
 */
#include "core/pdf/flate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace tq::output {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes inflate_all(const Bytes& z, std::size_t expected_size) {
  // Sixteen spare bytes let a stream that inflates to slightly too much show its real length, and
  // keep the buffer non-empty when nothing is expected.
  Bytes out(expected_size + 16);
  uLongf len = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &len, z.data(), static_cast<uLong>(z.size())), Z_OK);
  out.resize(len);
  return out;
}

Bytes artwork_like(std::size_t n) {
  Bytes b(n);
  std::uint32_t s = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    // Blocks of 5000 repeat in threes: one of noise, then two in which each value lasts 97 bytes,
    // so the data has both hard and easy stretches.
    b[i] = (i / 5000) % 3 == 0 ? static_cast<std::uint8_t>(s >> 24) : static_cast<std::uint8_t>(i / 97);
  }
  return b;
}

Bytes adler_be(const Bytes& data) {
  // With a null buffer adler32 returns the starting value 1. The zlib trailer stores the sum with
  // its high byte first.
  uLong a = adler32_z(adler32(0, nullptr, 0), data.data(), data.size());
  return {static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 8),
          static_cast<std::uint8_t>(a)};
}

TEST(FlateStream, EmptyInputIsTheMinimalZlibStream) {
  EXPECT_EQ(flate_stream({}), (Bytes{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_TRUE(inflate_all(flate_stream({}), 0).empty());
}

TEST(FlateStream, PiecesAreCutAtFourMebibytes) {
  // Exactly 4 MiB: one piece with the final block; one byte more: a sync-flushed first piece and a
  // one-byte last piece, joined without recompression.
  for (std::size_t n : {kFlatePieceBytes, kFlatePieceBytes + 1}) {
    SCOPED_TRACE(n);
    const Bytes data = artwork_like(n);
    const std::span<const std::uint8_t> all(data);
    Bytes expected{0x78, 0x01};
    if (n == kFlatePieceBytes) {
      const Bytes one = deflate_in_memory(all, true);
      expected.insert(expected.end(), one.begin(), one.end());
    } else {
      // A piece that is not the last must end on a byte boundary without a final block, or the
      // next could not simply be appended.
      const Bytes first = deflate_in_memory(all.first(kFlatePieceBytes), false);
      ASSERT_GE(first.size(), 4u);
      EXPECT_EQ(Bytes(first.end() - 4, first.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));  // sync flush
      const Bytes second = deflate_in_memory(all.subspan(kFlatePieceBytes), true);
      expected.insert(expected.end(), first.begin(), first.end());
      expected.insert(expected.end(), second.begin(), second.end());
    }
    const Bytes a = adler_be(data);
    expected.insert(expected.end(), a.begin(), a.end());
    const Bytes got = flate_stream(data);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(inflate_all(got, n), data);
  }
}

TEST(FlateStream, ManyPiecesInflateBack) {
  const Bytes data = artwork_like(3 * kFlatePieceBytes + 777);
  EXPECT_EQ(inflate_all(flate_stream(data), data.size()), data);
}

TEST(DeflateInMemory, IncompressibleInputGrowsTheBuffer) {
  // Random bytes compress to more than half their size plus 4096: the buffer has to grow.
  Bytes data(300000);
  std::uint32_t s = 7;
  for (auto& b : data) b = static_cast<std::uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
  const Bytes raw = deflate_in_memory(data, true);
  Bytes back(data.size());
  z_stream z{};
  // Negative window bits make zlib expect raw deflate data, without header or checksum.
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  // Z_STREAM_END shows that the final block was reached and that the output fitted in back.
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  inflateEnd(&z);
  EXPECT_EQ(back, data);
}

TEST(ZlibCompress, RoundTrips) {
  const Bytes data = artwork_like(100000);
  const Bytes z = zlib_compress(data, 9);
  // Only 35000 of the 100000 bytes are noise and the rest are runs, so the result has to be
  // smaller.
  EXPECT_LT(z.size(), data.size());
  EXPECT_EQ(inflate_all(z, data.size()), data);
}

}  // namespace
}  // namespace tq::output
