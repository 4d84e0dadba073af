#include "core/image/page_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace tq::image {

namespace {
[[maybe_unused]] constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;
std::size_t whole_pages(std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }
}  // namespace

PageBuffer::PageBuffer(std::size_t size) : size_(size) {
  if (size == 0) return;
#if defined(_WIN32)
  void* p = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (p == nullptr) throw std::bad_alloc();
#else
  void* p = nullptr;
  if (size >= kHugePageBytes) {
    // Large planes are written front to back once: huge pages save most of the page faults, and
    // the buffer starts on a huge-page boundary so that all of it can have them. The pages come
    // with the first writes, not ahead of them: a fault holds only this mapping, while taking them
    // ahead (MADV_POPULATE_WRITE) holds the whole process's map, and where the machine backs fresh
    // memory only when first touched every thread that maps, unmaps or grows a heap meanwhile
    // waits milliseconds for it.
    const std::size_t mapped = size + kHugePageBytes;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~std::uintptr_t{kHugePageBytes - 1};
    const std::size_t head = aligned - start;
    if (head != 0) munmap(raw, head);
    const std::size_t tail = mapped - head - size;
    if (tail != 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    p = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    madvise(p, size, MADV_HUGEPAGE);
#endif
  } else {
    p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
  }
#endif
  data_ = static_cast<std::uint8_t*>(p);
}

PageBuffer::~PageBuffer() { release(); }

void PageBuffer::release_after(std::size_t used) { release_range(used, size_); }

void PageBuffer::release_range(std::size_t from, std::size_t to) {
  from = whole_pages(from);
  // The mapping ends on a whole page: a range up to the end takes its last page too.
  to = to >= size_ ? whole_pages(size_) : to / kPage * kPage;
  if (data_ == nullptr || from >= to) return;
#if defined(_WIN32)
  VirtualAlloc(data_ + from, to - from, MEM_RESET, PAGE_READWRITE);
#else
  madvise(data_ + from, to - from, MADV_DONTNEED);
#endif
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void PageBuffer::release() {
  if (data_ == nullptr) return;
#if defined(_WIN32)
  VirtualFree(data_, 0, MEM_RELEASE);
#else
  munmap(data_, size_);
#endif
  data_ = nullptr;
  size_ = 0;
}

}  // namespace tq::image

namespace tq::image {

void reserve_large(std::vector<std::uint8_t>& bytes, std::size_t size) {
  constexpr std::size_t kLarge = std::size_t{1} << 20;
  constexpr std::size_t kRoom = std::size_t{32} << 20;
  bytes.reserve(size >= kLarge ? std::max(size, kRoom) : size);
}

std::vector<std::uint8_t> zeroed_large(std::size_t size) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size);
#if !defined(_WIN32) && defined(MADV_HUGEPAGE)
  if (size >= 2 * kHugePageBytes) {
    // The whole huge pages inside the block, before anything touches them.
    const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t first = (start + kHugePageBytes - 1) & ~std::uintptr_t{kHugePageBytes - 1};
    const std::uintptr_t last = (start + size) & ~std::uintptr_t{kHugePageBytes - 1};
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
  bytes.resize(size);
  return bytes;
}

RgbaImage blank_raster(std::uint32_t w, std::uint32_t h) {
  RgbaImage out;
  out.width = w;
  out.height = h;
  out.pixels = zeroed_large(std::size_t{w} * h * 4);
  return out;
}

}  // namespace tq::image
