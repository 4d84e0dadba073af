#include "core/raster_formats/png_decode.hpp"

#include <map>
#include <tuple>
#include <variant>

#include <fmt/format.h>
#include <png.h>
#include <tbb/parallel_for.h>

#include "core/files/file_set.hpp"
#include "core/files/user_file.hpp"
#include "core/image/page_buffer.hpp"

namespace tq::import {
namespace {

// The simplified reader's handle, freed on every path.
struct PngImage {
  png_image img{};
  PngImage() { img.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&img); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

}  // namespace

std::expected<PngHeader, std::string> png_header(std::span<const std::uint8_t> bytes) {
  PngImage p;
  if (png_image_begin_read_from_memory(&p.img, bytes.data(), bytes.size()) == 0) return std::unexpected(std::string(p.img.message));
  // The image in its own format: channels × bytes per channel for every pixel.
  return PngHeader{p.img.width, p.img.height, std::uint64_t{p.img.width} * p.img.height * PNG_IMAGE_PIXEL_SIZE(p.img.format)};
}

std::expected<image::RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes) {
  PngImage p;
  if (png_image_begin_read_from_memory(&p.img, bytes.data(), bytes.size()) == 0) return std::unexpected(std::string(p.img.message));
  if (std::uint64_t{p.img.width} * p.img.height * PNG_IMAGE_PIXEL_SIZE(p.img.format) > max_bytes) {
    return std::unexpected(fmt::format("image of {}x{} px exceeds the decoder's memory limit", p.img.width, p.img.height));
  }
  p.img.format = PNG_FORMAT_RGBA;
  image::RgbaImage out = image::blank_raster(p.img.width, p.img.height);
  if (png_image_finish_read(&p.img, nullptr, out.pixels.data(), 0, nullptr) == 0) return std::unexpected(std::string(p.img.message));
  return out;
}

std::expected<image::RgbaImage, std::string> read_png_file(const std::filesystem::path& path) {
  auto bytes = files::read_user_file(path);
  if (!bytes) return std::unexpected(fmt::format("cannot read PNG `{}`: {}", path.string(), bytes.error()));
  auto decoded = decode_png(*bytes);
  if (!decoded) return std::unexpected(fmt::format("cannot decode PNG `{}`: {}", path.string(), decoded.error()));
  return decoded;
}

std::vector<std::expected<image::SharedRgba, std::string>> read_png_files_once(
    const std::vector<std::filesystem::path>& paths) {
  using Key = std::variant<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::int64_t>, std::string>;
  std::map<Key, std::size_t> fileOf;
  std::vector<std::size_t> firstPath;  // per file, the first entry naming it
  std::vector<std::size_t> entryFile;
  entryFile.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Key key = paths[i].string();
    if (const auto id = files::identity_of(paths[i])) key = std::tuple{id->device, id->inode, id->size, id->modifiedNs};
    const auto [it, fresh] = fileOf.try_emplace(std::move(key), firstPath.size());
    if (fresh) firstPath.push_back(i);
    entryFile.push_back(it->second);
  }
  std::vector<std::expected<image::SharedRgba, std::string>> decoded(firstPath.size());
  tbb::parallel_for(std::size_t{0}, firstPath.size(), [&](std::size_t f) {
    auto raster = read_png_file(paths[firstPath[f]]);
    if (raster) {
      decoded[f] = std::make_shared<const image::RgbaImage>(std::move(*raster));
    } else {
      decoded[f] = std::unexpected(std::move(raster.error()));
    }
  });
  std::vector<std::expected<image::SharedRgba, std::string>> out;
  out.reserve(paths.size());
  for (const std::size_t f : entryFile) out.push_back(decoded[f]);
  return out;
}

}  // namespace tq::import
