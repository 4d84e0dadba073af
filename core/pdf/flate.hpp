#pragma once
// Deflate for PDF streams: `deflate_in_memory` compresses one piece as raw deflate, `flate_stream`
// cuts data into 4 MiB pieces, compresses them in parallel on the shared thread pool and joins them
// into one zlib stream (RFC 1950) for /FlateDecode; `zlib_compress` is the plain one-pass zlib
// stream of the compression pass. Nothing here knows PDF objects.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/image/page_buffer.hpp"

namespace tq::output {

/// Size of the pieces `flate_stream` compresses independently.
inline constexpr std::size_t kFlatePieceBytes = 4u << 20;

/// Raw deflate (no header, no checksum) of one piece: level 1, 32 KiB window, memory level 8,
/// default strategy, a fresh compressor per call. Ends with a sync flush when `last` is false (so
/// pieces can be joined), with the final block when it is true. A compressor error is a programming
/// fault: the process aborts with "in-memory deflate".
std::vector<std::uint8_t> deflate_in_memory(std::span<const std::uint8_t> bytes, bool last);

/// The zlib stream of the bytes: 78 01, the pieces of `deflate_in_memory` in order (compressed in
/// parallel), and the Adler-32 of the whole input, big-endian.
std::vector<std::uint8_t> flate_stream(std::span<const std::uint8_t> bytes);

/// The zlib stream of `flate_stream` before it is joined: the header, each compressed piece in a
/// buffer of its own, and the checksum. Writing the spans in order gives the same bytes.
struct FlatePieces {
  std::array<std::uint8_t, 2> header{0x78, 0x01};
  std::vector<image::PageBuffer> buffers;
  std::vector<std::size_t> sizes;  // bytes of each buffer that belong to the stream
  std::array<std::uint8_t, 4> trailer{};  // Adler-32 of the input, most significant byte first

  std::size_t size() const;
  std::vector<std::span<const std::uint8_t>> spans() const;
  std::vector<std::uint8_t> join() const;
};

/// `flate_stream` with its pieces left apart, each in pages of its own: no copy of the whole stream
/// is made.
FlatePieces flate_pieces(std::span<const std::uint8_t> bytes);

/// `flate_pieces` in steps, for callers that run the pieces as tasks of their own: `start` sizes
/// the result for the bytes, `deflate_piece(i)` compresses piece i (any order, on any thread, each
/// once) and `finish` sets the checksum once all are done. The same result as `flate_pieces`.
class FlatePiecesBuilder {
 public:
  explicit FlatePiecesBuilder(std::span<const std::uint8_t> bytes);
  /// For bytes that are never held whole: `size` of them, each piece handed to `deflate_piece`
  /// when it is compressed.
  explicit FlatePiecesBuilder(std::size_t size);
  std::size_t pieces() const { return adlers_.size(); }
  void deflate_piece(std::size_t i);
  /// Compresses piece i given its bytes (`piece_input(i)` of them): what `deflate_piece(i)` does
  /// with that part of the bytes.
  void deflate_piece(std::size_t i, std::span<const std::uint8_t> piece);
  /// The input and compressed bytes of piece i (the latter once it is compressed).
  std::size_t piece_input(std::size_t i) const;
  std::size_t piece_output(std::size_t i) const { return out_.sizes[i]; }
  FlatePieces finish();

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t size_ = 0;
  FlatePieces out_;
  std::vector<unsigned long> adlers_;
};

/// A single zlib stream of the bytes at the given level (0..9).
std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> bytes, int level);

}  // namespace tq::output
