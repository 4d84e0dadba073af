#pragma once
// The memory rule that every road into Tessaran keeps, stated once so that each limit can be
// derived from it: whatever the input, Tessaran holds no more than one decoded raster per distinct
// artwork in use plus a fixed working margin. An input that cannot be handled within it is refused
// early, with the file and the limit named. Numbers only; nothing here reads or decodes anything.

#include <cstdint>

namespace tq::image {

/// The fixed working margin beside the decoded artwork: 256 MiB. It covers an input's bytes while
/// they are read and decoded, the intermediate buffers of one decode, and the replies and records
/// of the command in progress.
inline constexpr std::uint64_t kWorkingMarginBytes = std::uint64_t{256} << 20;

/// What one decoded artwork raster takes: 4 bytes (8-bit RGBA) a pixel.
inline constexpr std::uint64_t kDecodedBytesPerPixel = 4;

/// The memory the rule allows beside the distinct artworks whose decoded rasters take
/// `decodedArtworkBytes` together.
constexpr std::uint64_t memory_rule_bytes(std::uint64_t decodedArtworkBytes) {
  return decodedArtworkBytes + kWorkingMarginBytes;
}

}  // namespace tq::image
