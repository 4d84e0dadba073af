#pragma once
// Item sources and rasters given as files, as the tqcore verbs of sheet output read them: a source
// file with its kind, page and crop, and their loading into item sources and rasters.

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/export/export_records.hpp"
#include "core/image/rgba_image.hpp"
#include "core/json/json.hpp"
#include "png_file.hpp"

namespace tq::output {
constexpr auto json_description(tq::json::Of<SourceCrop>) {
  using namespace tq::json;
  return record<SourceCrop>("SourceCrop", required("x0", &SourceCrop::x0), required("y0", &SourceCrop::y0),
                            required("fw", &SourceCrop::fw), required("fh", &SourceCrop::fh));
}
}  // namespace tq::output

namespace tq::job {
/// An item's unrotated size: {"wUm": w, "hUm": h} or [w, h].
constexpr auto json_description(tq::json::Of<BoxSize>) {
  using namespace tq::json;
  return record<BoxSize>("BoxSize", required("wUm", &BoxSize::wUm), required("hUm", &BoxSize::hUm));
}
}  // namespace tq::job

namespace tq::tools {

/// One item's source as a file: "pdf" (with its 1-based page), "jpeg", "tiff" or "png" (decoded
/// to RGBA), and the part of it the item shows.
struct SourceFile {
  std::string path;
  std::string kind;
  std::uint32_t page = 1;
  std::optional<output::SourceCrop> crop;
};

constexpr auto json_description(tq::json::Of<SourceFile>) {
  using namespace tq::json;
  return record<SourceFile>("SourceFile", required("path", &SourceFile::path), required("kind", &SourceFile::kind),
                            defaulted("page", &SourceFile::page, std::uint32_t{1}),
                            optional_defaulted("crop", &SourceFile::crop));
}

inline std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

/// A PNG file decoded to RGBA as a shared raster.
inline std::expected<image::SharedRgba, std::string> read_png_shared(const std::string& path) {
  std::string error;
  auto decoded = read_png(path, error);
  if (!decoded) return std::unexpected(error);
  return std::make_shared<const image::RgbaImage>(std::move(*decoded));
}

/// Loads every source file into `sources`; a "png" source also becomes the item's raster.
/// `resolve` turns a path of the description into one to open.
template <class Resolve>
std::expected<void, std::string> load_source_files(const std::map<std::string, SourceFile>& files,
                                                   const Resolve& resolve, output::ItemSources& sources,
                                                   output::ItemRasters& rasters) {
  for (const auto& [item, file] : files) {
    output::ItemSource source{file.crop, output::RgbaSource{}};
    const std::string path = resolve(file.path);
    if (file.kind == "png") {
      auto raster = read_png_shared(path);
      if (!raster) return std::unexpected(raster.error());
      source.source = output::RgbaSource{*raster};
      rasters[item] = *raster;
    } else {
      auto bytes = read_file(path);
      if (!bytes) return std::unexpected(bytes.error());
      auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
      if (file.kind == "pdf") {
        source.source = output::PdfSource{shared, file.page};
      } else if (file.kind == "jpeg") {
        source.source = output::JpegSource{shared};
      } else if (file.kind == "tiff") {
        source.source = output::TiffSource{shared};
      } else {
        return std::unexpected(fmt::format("source of item {}: unknown kind `{}` (pdf, jpeg, tiff, png)", item, file.kind));
      }
    }
    sources.emplace(item, std::move(source));
  }
  return {};
}

}  // namespace tq::tools
