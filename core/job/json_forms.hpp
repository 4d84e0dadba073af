/*
 * Maps each job record and enumeration to its JSON keys and texts at compile time. Every overload
 * takes only a tag, `Of<T>`; as the record types live in tq::job, argument-dependent lookup can
 * find the overload from code in tq::json. Records refer to one another through their members, so
 * describing JobManifest draws in the preset, items, artworks and nesting result, and through them
 * the enumerations. The order of the fields is part of the format, because the array form carries
 * no keys.
 */
#pragma once
// The JSON forms of the job records and enumerations: one description each, from which the
// engine (core/json) reads the object and array forms and writes both layouts.

#include "core/job/item_size.hpp"
#include "core/job/records.hpp"
#include "core/json/json.hpp"

namespace tq::job {

constexpr auto json_description(tq::json::Of<SourceType>) {
  // The pairs tie each enumerator to its text explicitly, so an enumerator can be renamed or moved
  // in records.hpp without touching stored files. Changing a text does alter the format: job files
  // already saved carry the old one.
  return tq::json::enumeration<SourceType>({{SourceType::Png, "png"},
                                            {SourceType::Jpg, "jpg"},
                                            {SourceType::Tiff, "tiff"},
                                            {SourceType::Svg, "svg"},
                                            {SourceType::Pdf, "pdf"}});
}
constexpr auto json_description(tq::json::Of<ColorMode>) {
  return tq::json::enumeration<ColorMode>(
      {{ColorMode::Rgb, "rgb"}, {ColorMode::Gray, "gray"}, {ColorMode::Cmyk, "cmyk"}});
}
constexpr auto json_description(tq::json::Of<CostModel>) {
  return tq::json::enumeration<CostModel>({{CostModel::PerMeter, "perMeter"}, {CostModel::PerSqm, "perSqm"}});
}
constexpr auto json_description(tq::json::Of<ScaleMode>) {
  return tq::json::enumeration<ScaleMode>(
      {{ScaleMode::FitPhysical, "fitPhysical"}, {ScaleMode::Explicit, "explicit"}});
}
constexpr auto json_description(tq::json::Of<Strategy>) {
  return tq::json::enumeration<Strategy>(
      {{Strategy::Fast, "fast"}, {Strategy::Balanced, "balanced"}, {Strategy::Best30s, "best30s"}});
}
constexpr auto json_description(tq::json::Of<Align>) {
  return tq::json::enumeration<Align>({{Align::Left, "left"}, {Align::Center, "center"}, {Align::Right, "right"}});
}
constexpr auto json_description(tq::json::Of<PrintMode>) {
  return tq::json::enumeration<PrintMode>(
      {{PrintMode::Dtf, "dtf"}, {PrintMode::Dtg, "dtg"}, {PrintMode::Uv, "uv"}, {PrintMode::Sticker, "sticker"}});
}
constexpr auto json_description(tq::json::Of<NestError>) {
  // These values fill NestResult::errors. The cause kept for a single copy, UnplacedItem::reason,
  // is a free string and does not go through this table.
  return tq::json::enumeration<NestError>(
      {{NestError::PieceLargerThanSheet, "pieceLargerThanSheet"}, {NestError::InvalidMargin, "invalidMargin"}});
}

constexpr auto json_description(tq::json::Of<RectUm>) {
  using namespace tq::json;
  // As an array, [10, 20, 300, 400] is x 10, y 20, w 300, h 400. All four are of the same type, so
  // a swapped order would go unnoticed by type checks.
  return record<RectUm>("RectUm", required("x", &RectUm::x), required("y", &RectUm::y),
                        required("w", &RectUm::w), required("h", &RectUm::h));
}

constexpr auto json_description(tq::json::Of<Artwork>) {
  using namespace tq::json;
  using A = Artwork;
  // Only the presence of sourceHash is demanded here. Whether it is a plain name is decided later
  // by check_source_hashes, which the job-file reader calls before it uses the hash to pick asset
  // entries. The fallbacks for colorMode and isVector equal the member initializers in
  // records.hpp; keep the two in step, or a record made in code and one read without these keys
  // would differ.
  return record<A>("Artwork",
                   required("id", &A::id),
                   required("name", &A::name),
                   required("sourceType", &A::sourceType),
                   required("originalWPx", &A::originalWPx),
                   required("originalHPx", &A::originalHPx),
                   optional("dpiX", &A::dpiX),
                   optional("dpiY", &A::dpiY),
                   required("physicalWUm", &A::physicalWUm),
                   required("physicalHUm", &A::physicalHUm),
                   optional("transparentBoundsUm", &A::transparentBoundsUm),
                   required("hasAlpha", &A::hasAlpha),
                   optional("thumbPath", &A::thumbPath),
                   required("sourceHash", &A::sourceHash),
                   optional("embeddedAssetPath", &A::embeddedAssetPath),
                   optional_defaulted("sourcePage", &A::sourcePage),
                   defaulted("colorMode", &A::colorMode, ColorMode::Rgb),
                   defaulted("isVector", &A::isVector, false),
                   optional_defaulted("pdfBleedUm", &A::pdfBleedUm));
}

constexpr auto json_description(tq::json::Of<MaterialPreset>) {
  using namespace tq::json;
  using P = MaterialPreset;
  // An absent side margin, row gutter or segment length has a meaning of its own, so these stay
  // optional and are resolved in preset_geometry. heightUm counts only as a source for
  // maxSegmentLengthUm: until fill_preset_fallbacks has run, a preset with just heightUm is taken
  // for an open roll. The fallback true for autoTrimSegments matches the struct and is the
  // opposite of NestInput::trimSegments.
  return record<P>("MaterialPreset",
                   required("id", &P::id),
                   required("name", &P::name),
                   required("printMode", &P::printMode),
                   required("widthUm", &P::widthUm),
                   optional_defaulted("heightUm", &P::heightUm),
                   optional("maxSegmentLengthUm", &P::maxSegmentLengthUm),
                   defaulted("autoTrimSegments", &P::autoTrimSegments, true),
                   required("marginUm", &P::marginUm),
                   optional_defaulted("marginTopUm", &P::marginTopUm),
                   optional_defaulted("marginRightUm", &P::marginRightUm),
                   optional_defaulted("marginBottomUm", &P::marginBottomUm),
                   optional_defaulted("marginLeftUm", &P::marginLeftUm),
                   required("gutterUm", &P::gutterUm),
                   optional_defaulted("gutterYUm", &P::gutterYUm),
                   required("bleedUm", &P::bleedUm),
                   required("exportDpi", &P::exportDpi),
                   required("costModel", &P::costModel),
                   required("costValue", &P::costValue),
                   required("currency", &P::currency),
                   required("rollLengthStepUm", &P::rollLengthStepUm));
}

constexpr auto json_description(tq::json::Of<JobItem>) {
  using namespace tq::json;
  using I = JobItem;
  // Each field is described by itself, so nothing here ties scaleMode to targetWUm and targetHUm;
  // code using an item has to handle either target being absent. artworkId is likewise plain text,
  // not checked against the manifest's artworks.
  return record<I>("JobItem",
                   required("id", &I::id),
                   required("artworkId", &I::artworkId),
                   required("quantity", &I::quantity),
                   required("allowRotate", &I::allowRotate),
                   required("locked", &I::locked),
                   optional("label", &I::label),
                   optional("customer", &I::customer),
                   required("scaleMode", &I::scaleMode),
                   optional("targetWUm", &I::targetWUm),
                   optional("targetHUm", &I::targetHUm),
                   defaulted("bleedUm", &I::bleedUm));
}

constexpr auto json_description(tq::json::Of<Instance>) {
  using namespace tq::json;
  // rotationDeg may be left out here, unlike in Placement, where it is required. Its member starts
  // at 0 in records.hpp.
  return record<Instance>("Instance",
                          required("itemId", &Instance::itemId),
                          required("instanceIndex", &Instance::instanceIndex),
                          required("wUm", &Instance::wUm),
                          required("hUm", &Instance::hUm),
                          required("allowRotate", &Instance::allowRotate),
                          defaulted("rotationDeg", &Instance::rotationDeg));
}

constexpr auto json_description(tq::json::Of<Placement>) {
  using namespace tq::json;
  using P = Placement;
  // itemId and instanceIndex are the same pair that Instance and UnplacedItem carry, which is how
  // a placed copy is matched to its request. The array form differs from Instance's: sheetIndex,
  // xUm and yUm stand between the index and the size.
  return record<P>("Placement",
                   required("id", &P::id),
                   required("itemId", &P::itemId),
                   required("instanceIndex", &P::instanceIndex),
                   required("sheetIndex", &P::sheetIndex),
                   required("xUm", &P::xUm),
                   required("yUm", &P::yUm),
                   required("wUm", &P::wUm),
                   required("hUm", &P::hUm),
                   required("rotationDeg", &P::rotationDeg),
                   required("locked", &P::locked));
}

constexpr auto json_description(tq::json::Of<Sheet>) {
  using namespace tq::json;
  // usedAreaUm2 is in square micrometres and needs its 64 bits: a sheet of 600000 by 1000000 µm
  // already covers 600000000000, far above the 32-bit range.
  return record<Sheet>("Sheet",
                       required("index", &Sheet::index),
                       required("widthUm", &Sheet::widthUm),
                       required("heightUm", &Sheet::heightUm),
                       required("usedAreaUm2", &Sheet::usedAreaUm2));
}

constexpr auto json_description(tq::json::Of<UnplacedItem>) {
  using namespace tq::json;
  return record<UnplacedItem>("UnplacedItem",
                              required("itemId", &UnplacedItem::itemId),
                              required("instanceIndex", &UnplacedItem::instanceIndex),
                              required("reason", &UnplacedItem::reason));
}

constexpr auto json_description(tq::json::Of<NestInput>) {
  using namespace tq::json;
  using N = NestInput;
  // An absent sheetHeightUm is how an open roll arrives from nest_input_from_preset. "locked" is a
  // list of Placement records here, while in JobItem and Placement the same key is a flag.
  // trimSegments falls back to false, so a request written by hand does not trim unless it says
  // so, whereas one made from a preset takes the preset's autoTrimSegments.
  return record<N>("NestInput",
                   required("instances", &N::instances),
                   required("sheetWidthUm", &N::sheetWidthUm),
                   optional("sheetHeightUm", &N::sheetHeightUm),
                   required("marginUm", &N::marginUm),
                   optional_defaulted("marginTopUm", &N::marginTopUm),
                   optional_defaulted("marginRightUm", &N::marginRightUm),
                   optional_defaulted("marginBottomUm", &N::marginBottomUm),
                   optional_defaulted("marginLeftUm", &N::marginLeftUm),
                   required("gutterUm", &N::gutterUm),
                   optional_defaulted("gutterYUm", &N::gutterYUm),
                   defaulted("strategy", &N::strategy, Strategy::Fast),
                   optional_defaulted("timeBudgetMs", &N::timeBudgetMs),
                   defaulted("locked", &N::locked),
                   defaulted("align", &N::align, Align::Left),
                   defaulted("trimSegments", &N::trimSegments, false),
                   defaulted("freeAngleStepDeg", &N::freeAngleStepDeg));
}

constexpr auto json_description(tq::json::Of<NestGroup>) {
  using namespace tq::json;
  return record<NestGroup>("NestGroup", required("label", &NestGroup::label),
                           required("instances", &NestGroup::instances));
}

constexpr auto json_description(tq::json::Of<NestResult>) {
  using namespace tq::json;
  using R = NestResult;
  // groupBoundariesUm is the one field that may be missing; its member starts as an empty list.
  return record<R>("NestResult",
                   required("placements", &R::placements),
                   required("sheets", &R::sheets),
                   required("wastePct", &R::wastePct),
                   required("unplacedItems", &R::unplacedItems),
                   required("errors", &R::errors),
                   defaulted("groupBoundariesUm", &R::groupBoundariesUm));
}

constexpr auto json_description(tq::json::Of<JobManifest>) {
  using namespace tq::json;
  using M = JobManifest;
  // serialize_job_manifest writes these same keys in this order by hand, so a field added here has
  // to be added there too. The version is only read at this level; read_job_archive compares it
  // with kCurrentSchemaVersion afterwards.
  return record<M>("JobManifest",
                   required("schemaVersion", &M::schemaVersion),
                   optional_defaulted("jobName", &M::jobName),
                   required("preset", &M::preset),
                   required("items", &M::items),
                   required("artworks", &M::artworks),
                   optional("nest", &M::nest),
                   defaulted("strategy", &M::strategy, Strategy::Fast),
                   defaulted("align", &M::align, Align::Left));
}

/// An item's unrotated size: {"wUm": w, "hUm": h} or [w, h].
constexpr auto json_description(tq::json::Of<BoxSize>) {
  using namespace tq::json;
  // Width comes first: [50000, 30000] is 50000 wide and 30000 high.
  return record<BoxSize>("BoxSize", required("wUm", &BoxSize::wUm), required("hUm", &BoxSize::hUm));
}

}  // namespace tq::job
