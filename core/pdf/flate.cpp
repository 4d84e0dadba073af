#include "core/pdf/flate.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tbb/parallel_for.h>
#include <zlib.h>

#include "core/image/page_buffer.hpp"

namespace tq::output {

namespace {

[[noreturn]] void deflate_fault() {
  std::fputs("in-memory deflate\n", stderr);
  std::abort();
}

constexpr std::size_t kGrowBytes = 65536;

}  // namespace

namespace {

// Raw deflate of one piece with the settings of `deflate_in_memory`, into `out` from `produced`
// on; `grow(size)` makes room for at least `size` bytes and returns the new room. The compressed
// bytes do not depend on how the room is given.
template <class Grow>
std::size_t deflate_piece(std::span<const std::uint8_t> bytes, bool last, std::uint8_t*& out, std::size_t room,
                          Grow&& grow) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) deflate_fault();
  std::size_t produced = 0;
  std::size_t consumed = 0;
  for (;;) {
    if (produced == room) room = grow(out, room + kGrowBytes);
    // zlib counts in 32-bit units: hand it at most 1 GiB at a time.
    const std::size_t in_chunk = std::min<std::size_t>(bytes.size() - consumed, 1u << 30);
    const std::size_t out_room = std::min<std::size_t>(room - produced, 1u << 30);
    const bool all_input = consumed + in_chunk == bytes.size();
    z.next_in = const_cast<Bytef*>(bytes.data() + consumed);
    z.avail_in = static_cast<uInt>(in_chunk);
    z.next_out = out + produced;
    z.avail_out = static_cast<uInt>(out_room);
    const int flush = !all_input ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) deflate_fault();
    consumed += in_chunk - z.avail_in;
    produced += out_room - z.avail_out;
    if (rc == Z_STREAM_END) break;
    // A sync-flushed piece is complete once all its input went in and the flushing pass left
    // output room (zlib had nothing more to say).
    if (!last && all_input && z.avail_in == 0 && z.avail_out != 0) break;
  }
  deflateEnd(&z);
  return produced;
}

}  // namespace

std::vector<std::uint8_t> deflate_in_memory(std::span<const std::uint8_t> bytes, bool last) {
  std::vector<std::uint8_t> out(bytes.size() / 2 + 4096);
  std::uint8_t* data = out.data();
  const std::size_t produced = deflate_piece(bytes, last, data, out.size(), [&](std::uint8_t*& p, std::size_t size) {
    out.resize(size);
    p = out.data();
    return out.size();
  });
  out.resize(produced);
  return out;
}

FlatePiecesBuilder::FlatePiecesBuilder(std::span<const std::uint8_t> bytes) : FlatePiecesBuilder(bytes.size()) {
  bytes_ = bytes;
}

FlatePiecesBuilder::FlatePiecesBuilder(std::size_t size) : size_(size) {
  const std::size_t pieces = size == 0 ? 1 : (size + kFlatePieceBytes - 1) / kFlatePieceBytes;
  out_.buffers.resize(pieces);
  out_.sizes.resize(pieces);
  adlers_.resize(pieces);
}

void FlatePiecesBuilder::deflate_piece(std::size_t i) {
  deflate_piece(i, bytes_.subspan(std::min(i * kFlatePieceBytes, bytes_.size()), piece_input(i)));
}

void FlatePiecesBuilder::deflate_piece(std::size_t i, std::span<const std::uint8_t> piece) {
  const std::size_t len = piece.size();
  // Each piece is compressed into a buffer with room for the worst case (touched only as far as
  // written); the rare piece that needs more moves to a larger one.
  image::PageBuffer& buffer = out_.buffers[i];
  buffer = image::PageBuffer(compressBound(static_cast<uLong>(len)) + 4096);
  std::uint8_t* data = buffer.data();
  out_.sizes[i] = output::deflate_piece(piece, i + 1 == pieces(), data, buffer.size(),
                                        [&](std::uint8_t*& p, std::size_t size) {
                                          image::PageBuffer bigger(size);
                                          std::memcpy(bigger.data(), buffer.data(), buffer.size());
                                          buffer = std::move(bigger);
                                          p = buffer.data();
                                          return buffer.size();
                                        });
  // The room beyond the compressed bytes goes back: the pieces are kept until written.
  buffer.release_after(out_.sizes[i]);
  adlers_[i] = adler32_z(adler32_z(0, nullptr, 0), piece.data(), piece.size());
}

std::size_t FlatePiecesBuilder::piece_input(std::size_t i) const {
  const std::size_t begin = i * kFlatePieceBytes;
  return begin >= size_ ? 0 : std::min(kFlatePieceBytes, size_ - begin);
}

FlatePieces FlatePiecesBuilder::finish() {
  uLong adler = adler32_z(0, nullptr, 0);
  for (std::size_t i = 0; i < pieces(); ++i) adler = adler32_combine(adler, adlers_[i], static_cast<z_off_t>(piece_input(i)));
  for (int k = 0; k < 4; ++k) out_.trailer[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(adler >> (24 - 8 * k));
  return std::move(out_);
}

FlatePieces flate_pieces(std::span<const std::uint8_t> bytes) {
  FlatePiecesBuilder builder(bytes);
  tbb::parallel_for(std::size_t{0}, builder.pieces(), [&](std::size_t i) { builder.deflate_piece(i); });
  return builder.finish();
}

std::size_t FlatePieces::size() const {
  std::size_t total = header.size() + trailer.size();
  for (const std::size_t n : sizes) total += n;
  return total;
}

std::vector<std::span<const std::uint8_t>> FlatePieces::spans() const {
  std::vector<std::span<const std::uint8_t>> out;
  out.reserve(buffers.size() + 2);
  out.emplace_back(header);
  for (std::size_t i = 0; i < buffers.size(); ++i) out.push_back(buffers[i].span().first(sizes[i]));
  out.emplace_back(trailer);
  return out;
}

std::vector<std::uint8_t> FlatePieces::join() const {
  std::vector<std::uint8_t> out;
  out.reserve(size());
  for (const auto part : spans()) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<std::uint8_t> flate_stream(std::span<const std::uint8_t> bytes) { return flate_pieces(bytes).join(); }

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
