#pragma once
// Deflate for PDF streams: `deflate_in_memory` compresses one piece as raw deflate, `flate_stream`
// cuts data into 4 MiB pieces, compresses them in parallel on the shared thread pool and joins them
// into one zlib stream (RFC 1950) for /FlateDecode; `zlib_compress` is the plain one-pass zlib
// stream of the compression pass. Nothing here knows PDF objects.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

/// A single zlib stream of the bytes at the given level (0..9).
std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> bytes, int level);

}  // namespace tq::output
