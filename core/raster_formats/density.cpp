/*
 * Reads the stated resolution from the raw bytes of TIFF, JPEG and PNG files. A TIFF file and the
 * Exif block of a JPEG end in the same directory reader, which checks each offset from the data
 * before it reads there. The JFIF reader takes an earlier result so that calls can be chained. The
 * PNG reader lets libpng parse the chunks through a memory callback, and libpng's errors come back
 * by longjmp into read_phys.
 */
#include "core/raster_formats/density.hpp"

#include <cmath>
#include <csetjmp>
#include <cstring>

#include <png.h>

namespace tq::import {
namespace {

// A bounds-checked view of a TIFF structure in either byte order.
class TiffView {
 public:
  TiffView(std::span<const std::uint8_t> d, bool little) : d_(d), little_(little) {}
  // Compares n with what is left instead of adding off and n, which could wrap. With 10 bytes,
  // offset 8 has room for 2 but not for 3. u16 and u32 do no check of their own, so call this
  // first.
  bool has(std::size_t off, std::size_t n) const { return off <= d_.size() && n <= d_.size() - off; }
  std::uint16_t u16(std::size_t off) const {
    // The bytes 01 2C give 300 in big-endian order and 11265 in little-endian order.
    return little_ ? static_cast<std::uint16_t>(d_[off] | d_[off + 1] << 8)
                   : static_cast<std::uint16_t>(d_[off] << 8 | d_[off + 1]);
  }
  std::uint32_t u32(std::size_t off) const {
    // Widened to 32 unsigned bits first, so that the shift by 24 cannot run into the sign bit of
    // an int.
    const std::uint32_t a = d_[off], b = d_[off + 1], c = d_[off + 2], e = d_[off + 3];
    return little_ ? (a | b << 8 | c << 16 | e << 24) : (a << 24 | b << 16 | c << 8 | e);
  }

 private:
  std::span<const std::uint8_t> d_;
  bool little_;
};

constexpr std::uint16_t kTypeByte = 1, kTypeShort = 3, kTypeLong = 4, kTypeRational = 5;

struct Entry {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::size_t value_at = 0;  // where the first value lies (inline or at the offset)
};

// The first value of a RATIONAL entry as numerator ÷ denominator; nothing for another type.
std::optional<double> rational(const TiffView& v, const std::optional<Entry>& e) {
  if (!e || e->type != kTypeRational || e->count == 0 || !v.has(e->value_at, 8)) return std::nullopt;
  // A denominator of 0 gives infinity, or NaN for 0 ÷ 0; density_of_tiff refuses both at its end.
  return static_cast<double>(v.u32(e->value_at)) / static_cast<double>(v.u32(e->value_at + 4));
}

std::optional<Density> density_of_tiff(std::span<const std::uint8_t> t) {
  if (t.size() < 8) return std::nullopt;
  bool little;
  if (t[0] == 'I' && t[1] == 'I') little = true;
  else if (t[0] == 'M' && t[1] == 'M') little = false;
  else return std::nullopt;
  const TiffView v(t, little);
  if (v.u16(2) != 42) return std::nullopt;
  // Offsets in a TIFF count from the start of its header, so t must begin exactly at the
  // byte-order mark.
  const std::size_t ifd = v.u32(4);
  if (!v.has(ifd, 2)) return std::nullopt;
  const std::size_t n = v.u16(ifd);
  std::optional<Entry> xres, yres, unit;
  for (std::size_t i = 0; i < n; ++i) {
    // Entries of 12 bytes follow the 2-byte count: with the directory at 8, entry 2 lies at 8 + 2
    // + 24 = 34.
    const std::size_t at = ifd + 2 + i * 12;
    // A directory that is cut short still yields the entries read so far.
    if (!v.has(at, 12)) break;
    const std::uint16_t tag = v.u16(at);
    Entry e{v.u16(at + 2), v.u32(at + 4), at + 8};
    const std::size_t unit_size = e.type == kTypeRational ? 8 : e.type == kTypeLong ? 4 : e.type == kTypeShort ? 2 : 1;
    // A value of up to 4 bytes sits in the entry itself, a longer one at the offset stored there.
    // One SHORT takes 2 bytes and is inline; one RATIONAL takes 8 and is not. The product is
    // formed in 64 bits because count can be any 32-bit number.
    if (std::uint64_t{e.count} * unit_size > 4) e.value_at = v.u32(at + 8);
    // The first entry of a tag wins; later duplicates are ignored.
    if (tag == 282 && !xres) xres = e;
    else if (tag == 283 && !yres) yres = e;
    else if (tag == 296 && !unit) unit = e;
  }
  const auto x = rational(v, xres);
  if (!x) return std::nullopt;
  // A missing or unreadable vertical value takes the horizontal one, before the unit is applied,
  // so both are converted alike.
  Density d{*x, rational(v, yres).value_or(*x)};
  if (unit && unit->count > 0) {
    std::optional<std::uint32_t> u;
    if (unit->type == kTypeByte && v.has(unit->value_at, 1)) u = t[unit->value_at];
    else if (unit->type == kTypeShort && v.has(unit->value_at, 2)) u = v.u16(unit->value_at);
    else if (unit->type == kTypeLong && v.has(unit->value_at, 4)) u = v.u32(unit->value_at);
    // Unit 3 is per centimetre: 100 becomes 254 per inch. A missing, unreadable or other unit
    // leaves the values as per inch.
    if (u == 3u) {
      d.x *= 2.54;
      d.y *= 2.54;
    }
  }
  // A denominator of 0 gives an infinite resolution and with it a physical size of 0: refused as
  // well as values below 2 and values that are not numbers.
  if (!(std::isfinite(d.x) && std::isfinite(d.y) && d.x >= 2.0 && d.y >= 2.0)) return std::nullopt;
  return d;
}

// The TIFF structure inside the first Exif APP1 segment of a JPEG.
std::optional<std::span<const std::uint8_t>> jpeg_exif_block(std::span<const std::uint8_t> d) {
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  std::size_t i = 2;
  while (i + 4 <= d.size()) {
    if (d[i] != 0xFF) return std::nullopt;
    const std::uint8_t m = d[i + 1];
    // Extra FF bytes may pad the space before a marker; stepping by one finds the last of them.
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return std::nullopt;  // end of image, start of scan
    // Restart markers and TEM stand alone, with no length field to skip by.
    if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) {
      i += 2;
      continue;
    }
    // The length counts its own two bytes. A length of 16 means 14 bytes of payload, and the next
    // marker lies 18 bytes after this one; below 2, len - 2 would wrap.
    const std::size_t len = static_cast<std::size_t>(d[i + 2]) << 8 | d[i + 3];
    if (len < 2 || i + 2 + len > d.size()) return std::nullopt;
    const auto payload = d.subspan(i + 4, len - 2);
    // APP1 segments with other content are passed over. The 6 identifying bytes are cut off so
    // that the TIFF offsets count from the right place.
    if (m == 0xE1 && payload.size() >= 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0) return payload.subspan(6);
    i += 2 + len;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Density> exif_density(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M')))
    return density_of_tiff(bytes);
  const auto block = jpeg_exif_block(bytes);
  if (!block) return std::nullopt;
  return density_of_tiff(*block);
}

std::optional<Density> jfif_density(std::optional<Density> earlier, std::span<const std::uint8_t> b) {
  if (earlier) return earlier;
  // 18 bytes reach to the last one read below, b[17].
  if (b.size() < 18 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF || b[3] != 0xE0) return std::nullopt;
  if (std::memcmp(b.data() + 6, "JFIF\0", 5) != 0) return std::nullopt;
  const std::uint8_t units = b[13];
  const double x = static_cast<double>(b[14] << 8 | b[15]);
  const double y = static_cast<double>(b[16] << 8 | b[17]);
  if (x == 0 || y == 0) return std::nullopt;
  if (units == 1) return Density{x, y};
  if (units == 2) return Density{x * 2.54, y * 2.54};
  // Unit 0 states only the shape of a pixel, not a resolution.
  return std::nullopt;
}

namespace {

// pos never passes the end of bytes, which keeps the subtraction in png_read_memory from wrapping.
struct PngSource {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

// libpng does not allow its error handler to return, so this jumps to the setjmp in read_phys and
// drops the message.
[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_ignore(png_structp, png_const_charp) {}
void png_read_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > src->bytes.size() - src->pos) png_error(png, "read past the end");
  std::memcpy(out, src->bytes.data() + src->pos, n);
  src->pos += n;
}

}  // namespace

namespace {

// A unit of -1 means that no pHYs chunk was read; png_density then gives nothing.
struct Phys {
  png_uint_32 x = 0, y = 0;
  int unit = -1;
};

// Reads the chunks before the image data; the jump target holds no object with a destructor.
bool read_phys(png_structp png, png_infop info, PngSource* src, Phys* out) {
  // The jump is valid only while this function is still running, so the reading calls stay inside
  // it.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(png, src, &png_read_memory);
  png_read_info(png, info);
  if (png_get_valid(png, info, PNG_INFO_pHYs) != 0) png_get_pHYs(png, info, &out->x, &out->y, &out->unit);
  return true;
}

}  // namespace

std::optional<Density> png_density(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &png_fail, &png_ignore);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  PngSource src{bytes, 0};
  Phys phys;
  const bool ok = info && read_phys(png, info, &src, &phys);
  // Reached after success and after a failed read alike, so both structures are freed either way.
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!ok || phys.unit != PNG_RESOLUTION_METER) return std::nullopt;
  // An inch is 0.0254 m: 11811 pixels per metre give 299.9994.
  return Density{phys.x * 0.0254, phys.y * 0.0254};
}

}  // namespace tq::import
