#pragma once
// Item sources and rasters given as files, as the tqcore verbs of sheet output read them: a source
// file with its kind, page and crop, and their loading into item sources and rasters; and the
// export options read from the same text as what is tqcore's own beside them.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/export/export_records.hpp"
#include "core/export_options/json_forms.hpp"
#include "core/image/rgba_image.hpp"
#include "core/import/png_files.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "core/pdf/json_forms.hpp"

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
  auto decoded = import::read_png_file(path);
  if (!decoded) return std::unexpected(decoded.error());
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
        source.source = output::PdfSource{shared, file.page, std::filesystem::path(path).filename().string()};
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

/// What the sheet-output verbs read beside the export options, from the same text: the artwork
/// as files (`rasters` for items whose source is not a PNG), the printer profile as a path, and
/// the sheet the one-sheet verbs write (its `index`).
struct OutputFiles {
  std::map<std::string, SourceFile> sources;
  std::map<std::string, std::string> rasters;
  std::optional<std::string> printerProfile;
  std::uint32_t sheetIndex = 0;
};

constexpr auto json_description(tq::json::Of<OutputFiles>) {
  using namespace tq::json;
  using F = OutputFiles;
  return record<F>("OutputFiles", defaulted("sources", &F::sources), defaulted("rasters", &F::rasters),
                   optional_defaulted("printerProfile", &F::printerProfile), defaulted("sheetIndex", &F::sheetIndex));
}

/// An export described by one JSON text: its options (the printer profile loaded from its file)
/// and tqcore's files, with the sources and rasters loaded.
struct DescribedExport {
  output::ExportOptions options;
  OutputFiles files;
  output::ItemSources sources;
  output::ItemRasters rasters;
};

/// Reads the text as the export options and again as the files beside them, and loads the files;
/// `resolve` turns a path of the text into one to open. The first failure's text.
template <class Resolve>
std::expected<DescribedExport, std::string> read_described_export(std::string_view text, const Resolve& resolve) {
  auto options = tq::json::from_text<output::ExportOptions>(text);
  if (!options) return std::unexpected(options.error().text());
  auto files = tq::json::from_text<OutputFiles>(text);
  if (!files) return std::unexpected(files.error().text());
  DescribedExport out{std::move(*options), std::move(*files), {}, {}};
  if (auto loaded = load_source_files(out.files.sources, resolve, out.sources, out.rasters); !loaded) {
    return std::unexpected(loaded.error());
  }
  for (const auto& [item, path] : out.files.rasters) {
    auto raster = read_png_shared(resolve(path));
    if (!raster) return std::unexpected(raster.error());
    out.rasters[item] = *raster;
  }
  if (out.files.printerProfile) {
    auto profile = read_file(resolve(*out.files.printerProfile));
    if (!profile) return std::unexpected(profile.error());
    out.options.printerProfile = std::make_shared<const std::vector<std::uint8_t>>(std::move(*profile));
  }
  return out;
}

}  // namespace tq::tools
