#pragma once
// The records of a job: material preset, artworks, job items, the nesting request and its result,
// and the job manifest that wraps them. Plain values that own all their data; their JSON forms
// are described in json_forms.hpp. This module knows nothing of files, the shell or the state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq::job {

enum class SourceType { Png, Jpg, Tiff, Svg, Pdf };
enum class ColorMode { Rgb, Gray, Cmyk };
enum class CostModel { PerMeter, PerSqm };
enum class ScaleMode { FitPhysical, Explicit };
enum class Strategy { Fast, Balanced, Best30s };
enum class Align { Left, Center, Right };
enum class PrintMode { Dtf, Dtg, Uv, Sticker };
enum class NestError { PieceLargerThanSheet, InvalidMargin };

/// A rectangle in micrometres; x grows to the right, y downwards.
struct RectUm {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t w = 0;
  std::int64_t h = 0;
  bool operator==(const RectUm&) const = default;
};

/// One imported source picture: a raster file, an SVG file or a page of a PDF file.
struct Artwork {
  std::string id;
  std::string name;
  SourceType sourceType = SourceType::Png;
  std::uint32_t originalWPx = 0;
  std::uint32_t originalHPx = 0;
  std::optional<double> dpiX;
  std::optional<double> dpiY;
  std::int64_t physicalWUm = 0;
  std::int64_t physicalHUm = 0;
  std::optional<RectUm> transparentBoundsUm;
  bool hasAlpha = false;
  std::optional<std::string> thumbPath;
  std::string sourceHash;
  std::optional<std::string> embeddedAssetPath;
  std::optional<std::uint32_t> sourcePage;
  ColorMode colorMode = ColorMode::Rgb;
  bool isVector = false;
  std::optional<std::int64_t> pdfBleedUm;
  bool operator==(const Artwork&) const = default;
};

/// A print material: sheet or roll width, segment length, margins, gutters, bleed, price.
struct MaterialPreset {
  std::string id;
  std::string name;
  PrintMode printMode = PrintMode::Dtf;
  std::int64_t widthUm = 0;
  std::optional<std::int64_t> heightUm;
  std::optional<std::int64_t> maxSegmentLengthUm;
  bool autoTrimSegments = true;
  std::int64_t marginUm = 0;
  std::optional<std::int64_t> marginTopUm;
  std::optional<std::int64_t> marginRightUm;
  std::optional<std::int64_t> marginBottomUm;
  std::optional<std::int64_t> marginLeftUm;
  std::int64_t gutterUm = 0;
  std::optional<std::int64_t> gutterYUm;
  std::int64_t bleedUm = 0;
  std::uint32_t exportDpi = 0;
  CostModel costModel = CostModel::PerMeter;
  std::int64_t costValue = 0;
  std::string currency;
  std::int64_t rollLengthStepUm = 0;
  bool operator==(const MaterialPreset&) const = default;
};

/// One line of a job: an artwork ordered in a quantity with its size rule.
struct JobItem {
  std::string id;
  std::string artworkId;
  std::uint32_t quantity = 0;
  bool allowRotate = false;
  bool locked = false;
  std::optional<std::string> label;
  std::optional<std::string> customer;
  ScaleMode scaleMode = ScaleMode::FitPhysical;
  std::optional<std::int64_t> targetWUm;
  std::optional<std::int64_t> targetHUm;
  std::int64_t bleedUm = 0;
  bool operator==(const JobItem&) const = default;
};

/// One copy of a job item to be placed.
struct Instance {
  std::string itemId;
  std::uint32_t instanceIndex = 0;
  std::int64_t wUm = 0;
  std::int64_t hUm = 0;
  bool allowRotate = false;
  std::uint16_t rotationDeg = 0;
  bool operator==(const Instance&) const = default;
};

/// One copy placed on a sheet.
struct Placement {
  std::string id;
  std::string itemId;
  std::uint32_t instanceIndex = 0;
  std::uint32_t sheetIndex = 0;
  std::int64_t xUm = 0;
  std::int64_t yUm = 0;
  std::int64_t wUm = 0;
  std::int64_t hUm = 0;
  std::uint16_t rotationDeg = 0;
  bool locked = false;
  bool operator==(const Placement&) const = default;
};

/// One sheet or roll segment of a result.
struct Sheet {
  std::uint32_t index = 0;
  std::int64_t widthUm = 0;
  std::int64_t heightUm = 0;
  std::int64_t usedAreaUm2 = 0;
  bool operator==(const Sheet&) const = default;
};

/// A copy that was not placed, with the cause as free text.
struct UnplacedItem {
  std::string itemId;
  std::uint32_t instanceIndex = 0;
  std::string reason;
  bool operator==(const UnplacedItem&) const = default;
};

/// One nesting request.
struct NestInput {
  std::vector<Instance> instances;
  std::int64_t sheetWidthUm = 0;
  std::optional<std::int64_t> sheetHeightUm;
  std::int64_t marginUm = 0;
  std::optional<std::int64_t> marginTopUm;
  std::optional<std::int64_t> marginRightUm;
  std::optional<std::int64_t> marginBottomUm;
  std::optional<std::int64_t> marginLeftUm;
  std::int64_t gutterUm = 0;
  std::optional<std::int64_t> gutterYUm;
  Strategy strategy = Strategy::Fast;
  std::optional<std::uint64_t> timeBudgetMs;
  std::vector<Placement> locked;
  Align align = Align::Left;
  bool trimSegments = false;
  std::uint16_t freeAngleStepDeg = 0;
  bool operator==(const NestInput&) const = default;
};

/// A labelled set of instances for grouped nesting.
struct NestGroup {
  std::string label;
  std::vector<Instance> instances;
  bool operator==(const NestGroup&) const = default;
};

/// The outcome of one nesting run.
struct NestResult {
  std::vector<Placement> placements;
  std::vector<Sheet> sheets;
  double wastePct = 0.0;
  std::vector<UnplacedItem> unplacedItems;
  std::vector<NestError> errors;
  std::vector<std::int64_t> groupBoundariesUm;
  bool operator==(const NestResult&) const = default;
};

/// The whole job as saved, archived and loaded again.
struct JobManifest {
  std::uint32_t schemaVersion = 1;
  std::optional<std::string> jobName;
  MaterialPreset preset;
  std::vector<JobItem> items;
  std::vector<Artwork> artworks;
  std::optional<NestResult> nest;
  Strategy strategy = Strategy::Fast;
  Align align = Align::Left;
  bool operator==(const JobManifest&) const = default;
};

/// The schema version manifests are made with, and the highest one the job-file reader accepts.
inline constexpr std::uint32_t kCurrentSchemaVersion = 1;

}  // namespace tq::job
