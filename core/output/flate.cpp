/*
 * Compresses byte spans with zlib, either in one pass or as pieces handled in parallel. The
 * parallel path deflates each piece with its own compressor, takes an Adler-32 per piece, then
 * writes header, pieces in input order and combined checksum. Joining works because every piece
 * but the last ends in a sync flush, which stops on a byte boundary without closing the stream.
 * Tasks write only their own slots of the result vectors.
 */
#include "core/output/flate.hpp"

#include <cstdio>
#include <cstdlib>

#include <tbb/parallel_for.h>
#include <zlib.h>

namespace tq::output {

namespace {

[[noreturn]] void deflate_fault() {
  std::fputs("in-memory deflate\n", stderr);
  std::abort();
}

constexpr std::size_t kGrowBytes = 65536;

}  // namespace

std::vector<std::uint8_t> deflate_in_memory(std::span<const std::uint8_t> bytes, bool last) {
  z_stream z{};
  // Negative window bits ask zlib for raw deflate, so no header or checksum lands between joined
  // pieces.
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) deflate_fault();
  // Only a starting guess: a full 4 MiB piece gets 2,097,152 + 4,096 bytes, and the loop adds 64
  // KiB whenever the room runs out.
  std::vector<std::uint8_t> out(bytes.size() / 2 + 4096);
  std::size_t produced = 0;
  std::size_t consumed = 0;
  for (;;) {
    if (produced == out.size()) out.resize(out.size() + kGrowBytes);
    // zlib counts in 32-bit units: hand it at most 1 GiB at a time.
    const std::size_t in_chunk = std::min<std::size_t>(bytes.size() - consumed, 1u << 30);
    const std::size_t out_room = std::min<std::size_t>(out.size() - produced, 1u << 30);
    const bool all_input = consumed + in_chunk == bytes.size();
    z.next_in = const_cast<Bytef*>(bytes.data() + consumed);
    z.avail_in = static_cast<uInt>(in_chunk);
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(out_room);
    const int flush = !all_input ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
    const int rc = deflate(&z, flush);
    // Z_BUF_ERROR is no fault: when a flush fills the buffer exactly, the repeated call has
    // nothing left to write and returns it with output room to spare, which ends the loop.
    if (rc == Z_STREAM_ERROR) deflate_fault();
    consumed += in_chunk - z.avail_in;
    produced += out_room - z.avail_out;
    if (rc == Z_STREAM_END) break;
    // A sync-flushed piece is complete once all its input went in and the flushing pass left
    // output room (zlib had nothing more to say).
    if (!last && all_input && z.avail_in == 0 && z.avail_out != 0) break;
  }
  deflateEnd(&z);
  out.resize(produced);
  return out;
}

std::vector<std::uint8_t> flate_stream(std::span<const std::uint8_t> bytes) {
  // Rounds up, so 9 MiB makes pieces of 4, 4 and 1 MiB; empty input still gets one piece, since
  // the stream needs a final block.
  const std::size_t pieces = bytes.empty() ? 1 : (bytes.size() + kFlatePieceBytes - 1) / kFlatePieceBytes;
  std::vector<std::vector<std::uint8_t>> parts(pieces);
  std::vector<uLong> adlers(pieces);
  tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t i) {
    const std::size_t begin = i * kFlatePieceBytes;
    const std::size_t len = std::min(kFlatePieceBytes, bytes.size() - begin);
    const auto piece = bytes.subspan(begin, len);
    parts[i] = deflate_in_memory(piece, i + 1 == pieces);
    adlers[i] = adler32_z(adler32_z(0, nullptr, 0), piece.data(), piece.size());
  });
  uLong adler = adler32_z(0, nullptr, 0);
  // Two header bytes and four checksum bytes.
  std::size_t total = 6;
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t len = std::min(kFlatePieceBytes, bytes.size() - i * kFlatePieceBytes);
    adler = adler32_combine(adler, adlers[i], static_cast<z_off_t>(len));
    total += parts[i].size();
  }
  std::vector<std::uint8_t> out;
  out.reserve(total);
  out.push_back(0x78);
  out.push_back(0x01);
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> bytes, int level) {
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) deflate_fault();
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())));
  std::size_t consumed = 0;
  std::size_t produced = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (produced == out.size()) out.resize(out.size() + kGrowBytes);
    const std::size_t in_chunk = std::min<std::size_t>(bytes.size() - consumed, 1u << 30);
    const std::size_t out_room = std::min<std::size_t>(out.size() - produced, 1u << 30);
    z.next_in = const_cast<Bytef*>(bytes.data() + consumed);
    z.avail_in = static_cast<uInt>(in_chunk);
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(out_room);
    // Z_FINISH waits until the rest of the input fits in this chunk, then repeats until zlib
    // reports the end.
    rc = deflate(&z, consumed + in_chunk == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) deflate_fault();
    consumed += in_chunk - z.avail_in;
    produced += out_room - z.avail_out;
  }
  deflateEnd(&z);
  out.resize(produced);
  return out;
}

}  // namespace tq::output
