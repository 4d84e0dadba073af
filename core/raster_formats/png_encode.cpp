#include "core/raster_formats/png_encode.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tq::output {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kIdatBytes = 1u << 20;   // compressed bytes per IDAT chunk
constexpr std::size_t kWindowBytes = 32u << 10;  // deflate window: the preset dictionary

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void store_u32(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

std::vector<std::uint8_t> ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t colour_type) {
  std::vector<std::uint8_t> d;
  put_u32(d, w);
  put_u32(d, h);
  d.insert(d.end(), {8, colour_type, 0, 0, 0});
  return png_chunk("IHDR", d);
}

// ---- Row filters ----------------------------------------------------------------------------
//
// Each row gets the filter whose output has the smallest sum of absolute signed byte values. The
// costs of all five filters are summed in one pass (16 bytes at a time), then only the winner is
// written. The previous row of the first row is a row of zeros, which gives the same bytes as
// filtering without one.

inline std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

/// Filter k (0 none, 1 sub, 2 up, 3 average, 4 Paeth) of byte x with left a, up b, up-left c.
inline std::uint8_t filtered_byte(int k, int x, int a, int b, int c) {
  switch (k) {
    case 0: return static_cast<std::uint8_t>(x);
    case 1: return static_cast<std::uint8_t>(x - a);
    case 2: return static_cast<std::uint8_t>(x - b);
    case 3: return static_cast<std::uint8_t>(x - ((a + b) >> 1));
    default: return static_cast<std::uint8_t>(x - paeth(a, b, c));
  }
}

/// |v| of the byte read as signed: 0..128.
inline unsigned signed_magnitude(std::uint8_t v) { return std::min<unsigned>(v, static_cast<std::uint8_t>(0u - v)); }

template <std::size_t Bpp>
struct RowBytes {
  const std::uint8_t* prev;
  const std::uint8_t* cur;
  int x(std::size_t i) const { return cur[i]; }
  int a(std::size_t i) const { return i >= Bpp ? cur[i - Bpp] : 0; }
  int b(std::size_t i) const { return prev[i]; }
  int c(std::size_t i) const { return i >= Bpp ? prev[i - Bpp] : 0; }
};

#if defined(__SSE2__)
// Bytes [i, i + 16) of the left, up and up-left neighbours; i >= Bpp.
struct Lanes {
  __m128i x, a, b, c;
};

template <std::size_t Bpp>
inline Lanes lanes_at(const RowBytes<Bpp>& r, std::size_t i) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.cur + i)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.cur + i - Bpp)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.prev + i)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.prev + i - Bpp))};
}

/// The Paeth predictor of 16 bytes, in 8-bit lanes: with pa = |b - c| and pb = |a - c|,
/// pc = |(b - c) + (a - c)| is pa + pb where the two differences share a sign (saturating at 255
/// keeps every comparison with pa and pb) and |pa - pb| where they do not.
inline __m128i paeth8(__m128i a, __m128i b, __m128i c) {
  const __m128i pa = _mm_or_si128(_mm_subs_epu8(b, c), _mm_subs_epu8(c, b));
  const __m128i pb = _mm_or_si128(_mm_subs_epu8(a, c), _mm_subs_epu8(c, a));
  const __m128i b_up = _mm_cmpeq_epi8(_mm_max_epu8(b, c), b);  // b >= c
  const __m128i a_up = _mm_cmpeq_epi8(_mm_max_epu8(a, c), a);  // a >= c
  const __m128i differ = _mm_xor_si128(a_up, b_up);
  const __m128i sum = _mm_adds_epu8(pa, pb);
  const __m128i gap = _mm_sub_epi8(_mm_max_epu8(pa, pb), _mm_min_epu8(pa, pb));
  const __m128i pc = _mm_or_si128(_mm_andnot_si128(differ, sum), _mm_and_si128(differ, gap));
  const auto le = [](__m128i x, __m128i y) { return _mm_cmpeq_epi8(_mm_min_epu8(x, y), x); };
  const __m128i take_a = _mm_and_si128(le(pa, pb), le(pa, pc));
  const __m128i take_b = le(pb, pc);
  const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
  return _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, b_or_c));
}

template <int K>
inline __m128i filtered_lanes(const Lanes& l) {
  if constexpr (K == 0) return l.x;
  if constexpr (K == 1) return _mm_sub_epi8(l.x, l.a);
  if constexpr (K == 2) return _mm_sub_epi8(l.x, l.b);
  if constexpr (K == 3) {
    // floor((a + b) / 2): the rounded-up average less the bit it rounded up.
    const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(l.a, l.b), _mm_and_si128(_mm_xor_si128(l.a, l.b), _mm_set1_epi8(1)));
    return _mm_sub_epi8(l.x, avg);
  }
  if constexpr (K == 4) return _mm_sub_epi8(l.x, paeth8(l.a, l.b, l.c));
}

/// Sum of the signed magnitudes of 16 bytes, added into the two 64-bit lanes of acc.
inline __m128i add_magnitudes(__m128i acc, __m128i v) {
  const __m128i m = _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
  return _mm_add_epi64(acc, _mm_sad_epu8(m, _mm_setzero_si128()));
}

inline std::uint64_t lane_sum(__m128i v) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}
#endif

/// Bytes below `head` and from `tail` on are done one at a time; the vector loop runs between.
template <std::size_t Bpp>
inline std::size_t vector_head(std::size_t n) {
#if defined(__SSE2__)
  return std::min<std::size_t>(n, 16);
#else
  return n;
#endif
}

template <std::size_t Bpp>
int choose_filter(const RowBytes<Bpp>& r, std::size_t n) {
  std::uint64_t cost[5] = {0, 0, 0, 0, 0};
  const std::size_t head = vector_head<Bpp>(n);
  std::size_t i = 0;
  const auto one = [&](std::size_t j) {
    for (int k = 0; k < 5; ++k) cost[k] += signed_magnitude(filtered_byte(k, r.x(j), r.a(j), r.b(j), r.c(j)));
  };
  for (; i < head; ++i) one(i);
#if defined(__SSE2__)
  __m128i acc[5] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                    _mm_setzero_si128()};
  for (; i + 16 <= n; i += 16) {
    const Lanes l = lanes_at(r, i);
    acc[0] = add_magnitudes(acc[0], filtered_lanes<0>(l));
    acc[1] = add_magnitudes(acc[1], filtered_lanes<1>(l));
    acc[2] = add_magnitudes(acc[2], filtered_lanes<2>(l));
    acc[3] = add_magnitudes(acc[3], filtered_lanes<3>(l));
    acc[4] = add_magnitudes(acc[4], filtered_lanes<4>(l));
  }
  for (int k = 0; k < 5; ++k) cost[k] += lane_sum(acc[k]);
#endif
  for (; i < n; ++i) one(i);
  int best = 0;
  for (int k = 1; k < 5; ++k)
    if (cost[k] < cost[best]) best = k;
  return best;
}

template <std::size_t Bpp, int K>
void write_filter(const RowBytes<Bpp>& r, std::size_t n, std::uint8_t* out) {
  const std::size_t head = vector_head<Bpp>(n);
  std::size_t i = 0;
  for (; i < head; ++i) out[i] = filtered_byte(K, r.x(i), r.a(i), r.b(i), r.c(i));
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), filtered_lanes<K>(lanes_at(r, i)));
#endif
  for (; i < n; ++i) out[i] = filtered_byte(K, r.x(i), r.a(i), r.b(i), r.c(i));
}

template <std::size_t Bpp>
void filter_row_as(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t n, std::uint8_t* out) {
  const RowBytes<Bpp> r{prev, cur};
  const int best = choose_filter(r, n);
  out[0] = static_cast<std::uint8_t>(best);
  switch (best) {
    case 0: std::memcpy(out + 1, cur, n); break;
    case 1: write_filter<Bpp, 1>(r, n, out + 1); break;
    case 2: write_filter<Bpp, 2>(r, n, out + 1); break;
    case 3: write_filter<Bpp, 3>(r, n, out + 1); break;
    default: write_filter<Bpp, 4>(r, n, out + 1); break;
  }
}

/// Writes the filter byte and the filtered row into out (1 + n bytes). `prev` is the row above,
/// or a row of n zeros for the first row.
void filter_row(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t n, std::size_t bpp, std::uint8_t* out) {
  if (bpp == 4) {
    filter_row_as<4>(prev, cur, n, out);
  } else {
    filter_row_as<1>(prev, cur, n, out);
  }
}

/// Filtered rows [r0, r1) of an image whose rows are `row` bytes long, into out.
void filter_rows(std::span<const std::uint8_t> pixels, std::size_t row, std::size_t bpp, std::size_t r0,
                 std::size_t r1, const std::uint8_t* zeros, std::uint8_t* out) {
  for (std::size_t r = r0; r < r1; ++r) {
    const std::uint8_t* prev = r ? pixels.data() + (r - 1) * row : zeros;
    filter_row(prev, pixels.data() + r * row, row, bpp, out + (r - r0) * (row + 1));
  }
}

// ---- Deflate --------------------------------------------------------------------------------
//
// PNG data is compressed with ISA-L's deflate; its level 1 beats zlib's default level in size on
// filtered sheet rasters and runs many times faster. (PDF streams keep zlib: their bytes are fixed.)

constexpr std::uint32_t kDefaultIsalLevel = 2;
constexpr std::uint32_t kFastIsalLevel = 1;
constexpr std::uint32_t kParallelIsalLevel = 1;

std::size_t level_buffer_bytes(std::uint32_t level) {
  switch (level) {
    case 0: return ISAL_DEF_LVL0_DEFAULT;
    case 1: return ISAL_DEF_LVL1_DEFAULT;
    case 2: return ISAL_DEF_LVL2_DEFAULT;
    default: return ISAL_DEF_LVL3_DEFAULT;
  }
}

/// A growable byte buffer that leaves the room it adds uncleared (the compressor fills it).
struct ByteBuffer {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::size_t capacity = 0;

  /// Room for at least n more bytes at end().
  void reserve_more(std::size_t n) {
    if (capacity - size >= n) return;
    const std::size_t grown = std::max(2 * capacity, size + n);
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
    if (size) std::memcpy(bigger.get(), data.get(), size);
    data = std::move(bigger);
    capacity = grown;
  }
  std::uint8_t* end() { return data.get() + size; }
  std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

/// One deflate stream and its level buffer, reused from chunk to chunk.
struct Compressor {
  std::unique_ptr<isal_zstream> z = std::make_unique<isal_zstream>();
  std::vector<std::uint8_t> level_buf;

  /// Starts a stream: raw deflate, or with the zlib header and Adler-32 trailer.
  void start(std::uint32_t level, bool zlib_wrapper) {
    isal_deflate_init(z.get());
    level_buf.resize(level_buffer_bytes(level));
    z->level = level;
    z->level_buf = level_buf.data();
    z->level_buf_size = static_cast<std::uint32_t>(level_buf.size());
    z->gzip_flag = zlib_wrapper ? IGZIP_ZLIB : IGZIP_DEFLATE;
    z->hist_bits = 15;
  }

  enum class Flush { none, sync, end };

  /// Compresses all of `in` and appends to out; `sync` then byte-aligns the stream, `end` ends it.
  /// False when the compressor reports an error.
  bool run(std::span<const std::uint8_t> in, Flush flush, ByteBuffer& out) {
    // The compressor counts in 32-bit units: very long rows go in 1 GiB at a time.
    constexpr std::size_t kSlice = std::size_t{1} << 30;
    while (in.size() > kSlice) {
      if (!run_slice(in.first(kSlice), Flush::none, out)) return false;
      in = in.subspan(kSlice);
    }
    return run_slice(in, flush, out);
  }

 private:
  bool run_slice(std::span<const std::uint8_t> in, Flush flush, ByteBuffer& out) {
    z->next_in = const_cast<std::uint8_t*>(in.data());
    z->avail_in = static_cast<std::uint32_t>(in.size());
    z->end_of_stream = flush == Flush::end ? 1 : 0;
    z->flush = flush == Flush::sync ? SYNC_FLUSH : NO_FLUSH;
    for (;;) {
      const std::size_t room = std::max<std::size_t>(in.size() / 2 + 4096, 65536);
      out.reserve_more(room);
      z->next_out = out.end();
      z->avail_out = static_cast<std::uint32_t>(room);
      const int rc = isal_deflate(z.get());
      out.size += room - z->avail_out;
      if (rc != COMP_OK) return false;
      const auto state = z->internal_state.state;
      switch (flush) {
        case Flush::none:
          if (z->avail_in == 0) return true;
          break;
        case Flush::sync:
          if (z->avail_in == 0 && (z->avail_out > 0 || state == ZSTATE_NEW_HDR)) return true;
          break;
        case Flush::end:
          if (state == ZSTATE_END) return true;
          break;
      }
    }
  }
};

/// Wraps a zlib stream into IDAT chunks (CRCs computed in parallel) followed by IEND.
void append_idat_iend(std::vector<std::uint8_t>& png, std::span<const std::uint8_t> zdata) {
  const std::size_t n = std::max<std::size_t>(1, (zdata.size() + kIdatBytes - 1) / kIdatBytes);
  const std::size_t at = png.size();
  png.resize(at + zdata.size() + 12 * n + 12);
  tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
    const std::size_t b = std::min(i * kIdatBytes, zdata.size());
    const std::size_t len = std::min(kIdatBytes, zdata.size() - b);
    std::uint8_t* p = png.data() + at + i * (kIdatBytes + 12);
    store_u32(p, static_cast<std::uint32_t>(len));
    std::memcpy(p + 4, "IDAT", 4);
    if (len) std::memcpy(p + 8, zdata.data() + b, len);
    store_u32(p + 8 + len, crc32_gzip_refl(0, p + 4, static_cast<std::uint64_t>(len + 4)));
  });
  const auto iend = png_chunk("IEND", {});
  std::memcpy(png.data() + png.size() - 12, iend.data(), 12);
}

std::expected<void, std::string> check_size(std::size_t have, std::uint32_t w, std::uint32_t h, std::size_t bpp) {
  if (w == 0 || h == 0) return std::unexpected(fmt::format("invalid image size {} x {}", w, h));
  if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return std::unexpected(fmt::format("image too large: {} x {}", w, h));
  const std::size_t want = static_cast<std::size_t>(w) * h * bpp;
  if (have != want) return std::unexpected(fmt::format("pixel buffer holds {} bytes, {} x {} needs {}", have, w, h, want));
  return {};
}

}  // namespace

std::uint32_t png_pixels_per_metre(std::uint32_t dpi) {
  const double v = std::round(static_cast<double>(dpi) / 25.4 * 1000.0);
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::vector<std::uint8_t> png_chunk(std::string_view type, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + 12);
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.begin() + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + 4, 4);
  if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());  // a null buffer would reset it
  put_u32(out, static_cast<std::uint32_t>(crc));
  return out;
}

std::vector<std::uint8_t> png_phys_chunk(std::uint32_t dpi) {
  std::vector<std::uint8_t> d;
  const std::uint32_t ppm = png_pixels_per_metre(dpi);
  put_u32(d, ppm);
  put_u32(d, ppm);
  d.push_back(1);
  return png_chunk("pHYs", d);
}

std::vector<std::uint8_t> png_srgb_gama_chunks() {
  const std::uint8_t intent[1] = {0};
  std::vector<std::uint8_t> out = png_chunk("sRGB", intent);
  std::vector<std::uint8_t> gamma;
  put_u32(gamma, 45455);
  const auto g = png_chunk("gAMA", gamma);
  out.insert(out.end(), g.begin(), g.end());
  return out;
}

struct PngEncoder::Buffers {
  Compressor compressor;
  ByteBuffer zdata;
  std::vector<std::uint8_t> zeros;     // the row above the first: never written, so any length will do
  std::vector<std::uint8_t> filtered;  // a batch of filtered rows
  std::vector<std::uint8_t> png;
};

PngEncoder::PngEncoder() : buffers_(std::make_unique<Buffers>()) {}
PngEncoder::~PngEncoder() = default;
PngEncoder::PngEncoder(PngEncoder&&) noexcept = default;
PngEncoder& PngEncoder::operator=(PngEncoder&&) noexcept = default;

std::expected<std::span<const std::uint8_t>, std::string> PngEncoder::encode(const image::RgbaImage& raster,
                                                                             std::optional<std::uint32_t> dpi,
                                                                             std::uint8_t compression) {
  if (auto ok = check_size(raster.pixels.size(), raster.width, raster.height, 4); !ok)
    return std::unexpected(ok.error());
  try {
    Buffers& b = *buffers_;
    const std::size_t row = static_cast<std::size_t>(raster.width) * 4;
    // Rows are filtered and handed to the compressor a batch of about 256 KiB at a time.
    const std::size_t batch_rows = std::max<std::size_t>(1, kPngWorkChunkBytes / (row + 1));
    b.compressor.start(compression == 1 ? kFastIsalLevel : kDefaultIsalLevel, true);
    b.zdata.size = 0;
    if (b.zeros.size() < row) b.zeros.assign(row, 0);
    const std::size_t batch = std::min<std::size_t>(batch_rows, raster.height) * (row + 1);
    if (b.filtered.size() < batch) b.filtered.resize(batch);
    for (std::size_t r0 = 0; r0 < raster.height; r0 += batch_rows) {
      const std::size_t r1 = std::min<std::size_t>(raster.height, r0 + batch_rows);
      filter_rows(raster.pixels, row, 4, r0, r1, b.zeros.data(), b.filtered.data());
      const bool last = r1 == raster.height;
      if (!b.compressor.run({b.filtered.data(), (r1 - r0) * (row + 1)},
                            last ? Compressor::Flush::end : Compressor::Flush::none, b.zdata))
        return std::unexpected(std::string("the compressor failed"));
    }
    b.png.assign(std::begin(kSignature), std::end(kSignature));
    const auto head = ihdr(raster.width, raster.height, 6);
    b.png.insert(b.png.end(), head.begin(), head.end());
    if (dpi) {
      const auto phys = png_phys_chunk(*dpi);
      b.png.insert(b.png.end(), phys.begin(), phys.end());
    }
    append_idat_iend(b.png, b.zdata.bytes());
    return std::span<const std::uint8_t>(b.png);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

std::vector<std::uint8_t> PngEncoder::take() { return std::exchange(buffers_->png, {}); }

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const image::RgbaImage& raster,
                                                                 std::optional<std::uint32_t> dpi,
                                                                 std::uint8_t compression) {
  PngEncoder encoder;
  auto png = encoder.encode(raster, dpi, compression);
  if (!png) return std::unexpected(std::move(png.error()));
  return encoder.take();
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png_parallel(std::span<const std::uint8_t> pixels,
                                                                          std::uint32_t width, std::uint32_t height,
                                                                          bool greyscale, std::uint32_t dpi) {
  if (width == 0 || height == 0) return std::unexpected(fmt::format("invalid input: image size {} x {}", width, height));
  const std::size_t bpp = greyscale ? 1 : 4;
  if (auto ok = check_size(pixels.size(), width, height, bpp); !ok) return std::unexpected(ok.error());
  try {
    const std::size_t row = static_cast<std::size_t>(width) * bpp;
    const std::size_t rows_per_chunk = std::max<std::size_t>(1, kPngWorkChunkBytes / (row + 1));
    const std::size_t chunks = (height + rows_per_chunk - 1) / rows_per_chunk;
    // Rows of the previous chunk that hold its last 32 KiB of filtered data.
    const std::size_t dict_rows = (kWindowBytes + row) / (row + 1);

    // Each chunk is its own deflate run whose preset dictionary is the last 32 KiB of the chunk
    // before, so the runs join into one stream; a chunk ends with a sync flush (the last with the
    // end of the stream). A task takes several chunks in a row: the chunk it has just filtered is
    // the next one's dictionary, and only its first chunk filters the rows before it twice.
    struct Worker {
      Compressor compressor;
      std::vector<std::uint8_t> filtered[2];
      std::vector<std::uint8_t> zeros;
      ByteBuffer out;
    };
    tbb::enumerable_thread_specific<Worker> workers;
    std::vector<std::vector<std::uint8_t>> parts(chunks);
    std::vector<std::uint32_t> adlers(chunks);
    std::vector<std::size_t> lengths(chunks);
    std::atomic<bool> failed{false};
    const std::size_t grain = std::max<std::size_t>(1, chunks / 32);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, grain), [&](const tbb::blocked_range<std::size_t>& range) {
      Worker& w = workers.local();
      if (w.zeros.size() != row) w.zeros.assign(row, 0);
      for (auto& f : w.filtered) f.resize(rows_per_chunk * (row + 1));
      std::span<const std::uint8_t> dict;
      if (range.begin() > 0) {
        const std::size_t r0 = range.begin() * rows_per_chunk;
        const std::size_t d0 = r0 - std::min(r0, dict_rows);
        filter_rows(pixels, row, bpp, d0, r0, w.zeros.data(), w.filtered[1].data());
        dict = {w.filtered[1].data(), (r0 - d0) * (row + 1)};
      }
      int slot = 0;  // the other slot holds the dictionary
      for (std::size_t k = range.begin(); k != range.end(); ++k, slot ^= 1) {
        const std::size_t r0 = k * rows_per_chunk;
        const std::size_t r1 = std::min<std::size_t>(height, r0 + rows_per_chunk);
        std::uint8_t* data = w.filtered[slot].data();
        filter_rows(pixels, row, bpp, r0, r1, w.zeros.data(), data);
        const std::size_t n = (r1 - r0) * (row + 1);
        if (k == range.begin()) w.compressor.start(kParallelIsalLevel, false);
        if (k == range.begin() && !dict.empty()) {
          const std::size_t take = std::min(dict.size(), kWindowBytes);
          if (isal_deflate_set_dict(w.compressor.z.get(), const_cast<std::uint8_t*>(dict.data() + dict.size() - take),
                                    static_cast<std::uint32_t>(take)) != COMP_OK) {
            failed = true;
            return;
          }
        }
        w.out.size = 0;
        if (!w.compressor.run({data, n}, k + 1 == chunks ? Compressor::Flush::end : Compressor::Flush::sync, w.out)) {
          failed = true;
          return;
        }
        parts[k].assign(w.out.bytes().begin(), w.out.bytes().end());
        adlers[k] = isal_adler32(1, data, n);
        lengths[k] = n;
        dict = {data, n};
      }
    }, tbb::simple_partitioner());
    if (failed) return std::unexpected(std::string("the compressor failed"));

    std::size_t total = 6;
    uLong adler = adler32(0, nullptr, 0);
    std::vector<std::size_t> offsets(chunks);
    for (std::size_t k = 0; k < chunks; ++k) {
      offsets[k] = total - 4;
      total += parts[k].size();
      adler = adler32_combine(adler, adlers[k], static_cast<z_off_t>(lengths[k]));
    }
    ByteBuffer zdata;
    zdata.reserve_more(total);
    zdata.size = total;
    zdata.data[0] = 0x78;
    zdata.data[1] = 0x5E;  // 32 KiB window, a fast level
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t k) {
      if (!parts[k].empty()) std::memcpy(zdata.data.get() + offsets[k], parts[k].data(), parts[k].size());
      std::vector<std::uint8_t>().swap(parts[k]);
    });
    store_u32(zdata.data.get() + total - 4, static_cast<std::uint32_t>(adler));

    // The resolution and colour-space chunks go directly after the signature and IHDR.
    std::vector<std::uint8_t> png(std::begin(kSignature), std::end(kSignature));
    const auto head = ihdr(width, height, greyscale ? 0 : 6);
    png.insert(png.end(), head.begin(), head.end());
    const auto phys = png_phys_chunk(dpi);
    png.insert(png.end(), phys.begin(), phys.end());
    if (!greyscale) {
      const auto cs = png_srgb_gama_chunks();
      png.insert(png.end(), cs.begin(), cs.end());
    }
    append_idat_iend(png, zdata.bytes());
    return png;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

}  // namespace tq::output
