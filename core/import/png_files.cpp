/*
 * Decodes PNG files into rasters and puts the path into the text of each failure. The batch reader
 * first maps the entries to distinct files on the calling thread, then decodes those files in
 * parallel, and last lays the results out in entry order. The parallel step needs no lock, because
 * each task writes only its own slot of a vector sized beforehand.
 */
#include "core/import/png_files.hpp"

#include <map>
#include <tuple>
#include <variant>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "core/files/file_set.hpp"
#include "core/files/user_file.hpp"
#include "core/raster_formats/png_decode.hpp"

namespace tq::import {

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
    // The path text stays the key only when no identity is found; "a.png" and "./a.png" then count
    // as two files.
    Key key = paths[i].string();
    if (const auto id = files::identity_of(paths[i])) key = std::tuple{id->device, id->inode, id->size, id->modifiedNs};
    // A new file gets the next index, and a known key keeps its old one. Entries A, B, A give
    // firstPath {0, 1} and entryFile {0, 1, 0}.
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
