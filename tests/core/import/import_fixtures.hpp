#pragma once
// Small image files for the import tests, written by the codecs themselves: PNG with or without a
// pHYs chunk, JPEG with chosen JFIF and Exif segments, TIFF of any colour type, hand-built EXIF
// directories, gzip-compressed bytes, and a temporary folder that removes itself.

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "core/image/rgba_image.hpp"
#include "core/raster_formats/png_encode.hpp"
#include "tests/support/raster_fixtures.hpp"
#include "tests/support/test_folder.hpp"
#include "tests/support/tiff_fixture.hpp"

namespace tq::import::testing {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("tq_import_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const Bytes& bytes) const {
    const auto p = path_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    return write(name, Bytes(text.begin(), text.end()));
  }

 private:
  std::filesystem::path path_;
};

inline Bytes read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

using output::testing::solid;

/// The bytes compressed in the gzip format.
inline Bytes gzip(const Bytes& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes out(in.size() + 256);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Phys {
  std::uint32_t x = 0, y = 0;
  std::uint8_t unit = 1;
};

/// An RGBA PNG; with `phys`, a pHYs chunk of exactly those values directly after IHDR.
inline Bytes png_bytes(const image::RgbaImage& raster, std::optional<Phys> phys = std::nullopt) {
  Bytes png = output::encode_png(raster, std::nullopt, 1).value();
  if (!phys) return png;
  Bytes data(9);
  for (int i = 0; i < 4; ++i) {
    data[i] = static_cast<std::uint8_t>(phys->x >> (24 - 8 * i));
    data[4 + i] = static_cast<std::uint8_t>(phys->y >> (24 - 8 * i));
  }
  data[8] = phys->unit;
  const Bytes chunk = output::png_chunk("pHYs", data);
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature (8) + IHDR (25)
  return png;
}

struct Jfif {
  std::uint8_t units = 1;
  std::uint16_t x = 72, y = 72;
};

/// A JPEG of `components` (1 grey, 3 RGB, 4 CMYK) filled with `value`; with `jfif`, a JFIF header
/// of those values (else none); with `exif`, an APP1 "Exif" segment holding that TIFF structure.
inline Bytes jpeg_bytes(std::uint32_t w, std::uint32_t h, int components, std::optional<Jfif> jfif,
                        std::optional<Bytes> exif = std::nullopt, std::uint8_t value = 200) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  c.write_JFIF_header = jfif ? TRUE : FALSE;
  if (jfif) {
    c.density_unit = jfif->units;
    c.X_density = jfif->x;
    c.Y_density = jfif->y;
  }
  if (components == 4) c.write_Adobe_marker = FALSE;
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  if (exif) {
    Bytes seg(6 + exif->size());
    std::memcpy(seg.data(), "Exif\0", 6);
    std::copy(exif->begin(), exif->end(), seg.begin() + 6);
    jpeg_write_marker(&c, JPEG_APP0 + 1, seg.data(), static_cast<unsigned>(seg.size()));
  }
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * components, value);
  while (c.next_scanline < c.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  Bytes bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

/// A TIFF written by libtiff; `sample(x, y, s)` gives each sample (the low 16 bits for 16-bit).
inline Bytes tiff_bytes(std::uint16_t photometric, std::uint16_t samples, std::uint16_t bits, std::uint32_t w,
                        std::uint32_t h, const std::function<std::uint16_t(std::uint32_t, std::uint32_t, int)>& sample,
                        std::optional<float> dpi = std::nullopt, bool extra_alpha = false) {
  TempDir dir;
  const auto path = dir.path() / "fixture.tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
  if (extra_alpha) {
    std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (dpi) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, *dpi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, *dpi);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  const std::size_t bytes_per_sample = bits / 8;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * samples * bytes_per_sample);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int s = 0; s < samples; ++s) {
        const std::uint16_t v = sample(x, y, s);
        const std::size_t at = (static_cast<std::size_t>(x) * samples + s) * bytes_per_sample;
        if (bits == 16) {
          std::memcpy(row.data() + at, &v, 2);
        } else {
          row[at] = static_cast<std::uint8_t>(v);
        }
      }
    }
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
  return read_bytes(path);
}

/// One entry of a hand-built directory: tag, type, count and the value field's bytes (inline when
/// at most four, else stored after the directory).
struct IfdEntry {
  std::uint16_t tag, type;
  std::uint32_t count;
  Bytes value;
};

inline Bytes rational(std::uint32_t num, std::uint32_t den) {
  return {static_cast<std::uint8_t>(num), static_cast<std::uint8_t>(num >> 8), static_cast<std::uint8_t>(num >> 16),
          static_cast<std::uint8_t>(num >> 24), static_cast<std::uint8_t>(den), static_cast<std::uint8_t>(den >> 8),
          static_cast<std::uint8_t>(den >> 16), static_cast<std::uint8_t>(den >> 24)};
}
inline Bytes short_value(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), 0, 0}; }

/// A little-endian TIFF structure holding just IFD0 with these entries.
inline Bytes exif_tiff(const std::vector<IfdEntry>& entries) {
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto put16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put16(static_cast<std::uint16_t>(entries.size()));
  std::uint32_t extra_at = static_cast<std::uint32_t>(8 + 2 + entries.size() * 12 + 4);
  Bytes extra;
  for (const auto& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    if (e.value.size() <= 4) {
      Bytes v = e.value;
      v.resize(4);
      out.insert(out.end(), v.begin(), v.end());
    } else {
      put32(extra_at + static_cast<std::uint32_t>(extra.size()));
      extra.insert(extra.end(), e.value.begin(), e.value.end());
    }
  }
  put32(0);
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

/// The JPEG cut right after the first byte of its first scan's entropy-coded data.
inline Bytes cut_inside_scan(Bytes jpeg) {
  for (std::size_t i = 2; i + 3 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      jpeg.resize(std::min(jpeg.size(), i + 2 + (std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]) + 1));
      break;
    }
  }
  return jpeg;
}

/// The JPEG with three bytes that belong to no segment before its second marker (as some cameras
/// write them): the decoder warns of extraneous data and reads the image whole.
inline Bytes with_bytes_before_second_marker(Bytes jpeg) {
  const std::size_t at = 4 + (std::size_t{jpeg.at(4)} << 8 | jpeg.at(5));  // after SOI and the first segment
  const std::uint8_t junk[] = {0x12, 0x34, 0x56};
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), junk, junk + 3);
  return jpeg;
}

/// A real photograph from a Debian package (python-matplotlib-data), empty when it is not installed.
inline Bytes debian_photo() {
  std::ifstream in("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg", std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tq::import::testing
