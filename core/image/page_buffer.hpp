#pragma once
// A byte buffer for large short-lived planes (colour and alpha planes, contour grids): its pages are
// taken from the operating system when it is made and given back when it is destroyed, so a freed
// plane lowers the process's memory at once instead of staying with the general heap, and a new
// one starts zero-filled without being written. Move-only; no other state. Beside it, the large
// vectors and the blank rasters that decoders and renderers fill once, front to back.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/image/rgba_image.hpp"

namespace tq::image {

class PageBuffer {
 public:
  PageBuffer() = default;
  /// `size` zero bytes; throws std::bad_alloc when the system refuses the pages.
  explicit PageBuffer(std::size_t size);
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> span() { return {data_, size_}; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  /// Gives the pages after the first `used` bytes back to the system (they read as zero after);
  /// for a buffer that had room for more than was written.
  void release_after(std::size_t used);
  /// Gives back the whole pages inside [from, to) (they read as zero after), and the last page too
  /// when the range reaches the end: for a part of the buffer that is done with while the rest is
  /// still in use.
  void release_range(std::size_t from, std::size_t to);

  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }

 private:
  void release();
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tq::image

namespace tq::image {

/// Reserves room for `size` bytes in a vector that is about to be filled; a large one is given at
/// least 32 MiB of room. Room that is never written costs only address space, and the general heap
/// serves (and on freeing gives back) blocks that large straight from the system instead of keeping
/// them, so large buffers made one after another do not pile up in the process.
void reserve_large(std::vector<std::uint8_t>& bytes, std::size_t size);

/// `size` zero bytes in a vector whose block, when large, is backed by huge pages where the system
/// allows them: a raster written once front to back then takes one page fault per 2 MiB instead of
/// one per 4 KiB, which keeps large decodes on several threads from queueing on the faults.
std::vector<std::uint8_t> zeroed_large(std::size_t size);

/// A fully transparent raster of w × h pixels; a large one's pixels lie on huge pages where the
/// system allows (decoders and renderers write them once, front to back).
RgbaImage blank_raster(std::uint32_t w, std::uint32_t h);

}  // namespace tq::image
