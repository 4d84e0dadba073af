#pragma once
// Artworks in AppState as the import commands leave them (the record and raster, the imported
// file in `source_paths`, an SVG's file in `vector_paths`, a PDF page's PDF beside its rendered
// raster), with the source files the tests write themselves.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/state/app_state.hpp"
#include "core/import/raster_file.hpp"
#include "core/import/rendered.hpp"
#include "core/import/svg.hpp"
#include "core/json/json.hpp"
#include "tests/app/state/state_fixture.hpp"
#include "tests/core/import/import_fixtures.hpp"

namespace tq::app::testing {

using Bytes = std::vector<std::uint8_t>;
using import::testing::png_bytes;
using import::testing::read_bytes;

/// A square SVG of `mm` millimetres with a filled circle.
inline std::string svg_text(int mm = 20) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(mm) + "mm' height='" + std::to_string(mm) +
         "mm' viewBox='0 0 10 10'><circle cx='5' cy='5' r='4' fill='#2a6'/></svg>";
}

/// A one-page PDF (the SVG converter's).
inline Bytes pdf_bytes() {
  const std::string svg = svg_text(30);
  return import::svg_to_pdf(std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size())).value();
}

/// Imports the file as import_files does and registers it: the artwork and its raster, the file
/// in `source_paths`, an SVG's also in `vector_paths`.
inline job::Artwork import_into(AppState& state, const std::filesystem::path& file) {
  auto made = import::import_artwork_file(file, 300.0);
  EXPECT_TRUE(made.has_value()) << file;
  const job::Artwork a = made->artwork;
  state.artworks.lock()->insert_or_assign(a.id, LoadedArtwork{a, made->raster});
  state.source_paths.lock()->insert_or_assign(a.id, file);
  if (a.sourceType == job::SourceType::Svg) state.vector_paths.lock()->insert_or_assign(a.id, file);
  return a;
}

/// A page of `pdf` rendered by the page (here: a raster standing in for it), as import_rendered
/// registers it: a vector "pdf" artwork, the PNG kept, the PDF file in `vector_paths`.
inline job::Artwork rendered_page_into(AppState& state, const std::filesystem::path& pdf, std::uint32_t page = 1) {
  auto raster = output::testing::solid(120, 80, 30, 90, 200, 255);
  const Bytes png = png_bytes(raster);
  auto made = import::artwork_from_rgba("page.pdf", std::move(raster), 300.0, 300.0, job::SourceType::Pdf,
                                        import::content_hash(png));
  made.artwork.isVector = true;
  made.artwork.sourcePage = page;
  state.artworks.lock()->insert_or_assign(made.artwork.id, LoadedArtwork{made.artwork, made.raster});
  state.source_bytes.lock()->insert_or_assign(made.artwork.id, std::make_shared<const Bytes>(png));
  state.vector_paths.lock()->insert_or_assign(made.artwork.id, pdf);
  return made.artwork;
}

/// An artwork that has only its raster (no file, no kept bytes), as a sample or an AI result.
inline job::Artwork raster_only_into(AppState& state, std::string hash, std::optional<double> dpi = 300.0,
                                     std::uint32_t w = 40, std::uint32_t h = 30) {
  auto made = import::artwork_from_rgba("raster.png", output::testing::gradient(w, h), dpi.value_or(300.0),
                                        dpi.value_or(300.0), job::SourceType::Png, std::move(hash));
  made.artwork.dpiX = dpi;
  state.artworks.lock()->insert_or_assign(made.artwork.id, LoadedArtwork{made.artwork, made.raster});
  return made.artwork;
}

/// A manifest of the artworks on a 600 mm preset, one item per artwork.
inline job::JobManifest manifest_of(const std::vector<job::Artwork>& artworks) {
  job::JobManifest m;
  m.jobName = "Club";
  m.preset.id = "dtf";
  m.preset.name = "DTF 60";
  m.preset.widthUm = 600000;
  m.preset.marginUm = 5000;
  m.preset.gutterUm = 3000;
  m.preset.exportDpi = 300;
  m.preset.currency = "EUR";
  for (const auto& a : artworks) {
    job::JobItem item;
    item.id = "it-" + a.id;
    item.artworkId = a.id;
    item.quantity = 1;
    m.items.push_back(item);
    m.artworks.push_back(a);
  }
  return m;
}

inline std::string args_with(const std::string& key, const std::string& json, const std::string& more = "") {
  return "{\"" + key + "\":" + json + more + "}";
}

}  // namespace tq::app::testing
