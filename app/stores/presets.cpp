/*
 * Validates, merges and stores the material presets, and supplies the built-in set. An incoming
 * preset is validated before the store is touched; the merge then runs inside change_and_copy, so
 * the edit, the file write and the returned copy share one lock. Importing a file parses it, fills
 * in fallbacks and hands the list to the batch import. When the write fails the caller gets the
 * error, but the edit stays in memory.
 */
#include "app/stores/presets.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/stores/file_text.hpp"
#include "core/job/preset_geometry.hpp"

namespace tq::stores {
namespace {

// Replaces the first preset with the same id in place, or appends.
void upsert_into(PresetList& list, job::MaterialPreset preset) {
  // Presets are matched by id alone. A match keeps its place in the list, and any later entry with
  // the same id is left as it is.
  auto same = std::ranges::find(list, preset.id, &job::MaterialPreset::id);
  if (same != list.end()) {
    *same = std::move(preset);
  } else {
    list.push_back(std::move(preset));
  }
}

}  // namespace

std::string_view preset_error_text(PresetError error) {
  switch (error) {
    case PresetError::Negative:
      return "invalid margin/gutter/bleed: must be >= 0";
    case PresetError::Size:
      return "invalid size: width/height must be > 0";
    case PresetError::Dpi:
      return "invalid export dpi";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return {};
}

std::expected<void, PresetError> validate_preset(const job::MaterialPreset& p) {
  // An absent value passes; only one that is present is tested.
  auto negative = [](const std::optional<std::int64_t>& v) { return v && *v < 0; };
  // Zero is allowed for all of these: a bleed of 0 passes, -1 is refused.
  if (p.marginUm < 0 || negative(p.marginTopUm) || negative(p.marginRightUm) || negative(p.marginBottomUm) ||
      negative(p.marginLeftUm) || p.gutterUm < 0 || negative(p.gutterYUm) || p.bleedUm < 0) {
    return std::unexpected(PresetError::Negative);
  }
  // Stricter than the test above, as zero fails too. A preset without a height passes, one with a
  // height of 0 does not.
  auto not_positive = [](const std::optional<std::int64_t>& v) { return v && *v <= 0; };
  if (p.widthUm <= 0 || not_positive(p.heightUm) || not_positive(p.maxSegmentLengthUm)) {
    return std::unexpected(PresetError::Size);
  }
  // Tested last, so a preset with both a width of 0 and a dpi of 0 is reported as a size error.
  if (p.exportDpi == 0) return std::unexpected(PresetError::Dpi);
  return {};
}

// Lengths are in micrometres: a width of 560000 is 560 mm. The result is not validated here, so
// the caller must pass a positive width and segment length and a bleed of at least 0.
job::MaterialPreset make_builtin_preset(std::string id, std::string name, job::PrintMode mode, std::int64_t widthUm,
                                        std::int64_t maxSegmentLengthUm, std::int64_t bleedUm,
                                        job::CostModel costModel) {
  job::MaterialPreset p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.printMode = mode;
  p.widthUm = widthUm;
  // No built-in has a height, the sheet formats included; their length goes into
  // maxSegmentLengthUm.
  p.heightUm = std::nullopt;
  p.maxSegmentLengthUm = maxSegmentLengthUm;
  p.autoTrimSegments = true;
  p.marginUm = 5000;
  // The four sides repeat the general margin of 5 mm, so each is present in the record and can be
  // edited by itself.
  p.marginTopUm = p.marginRightUm = p.marginBottomUm = p.marginLeftUm = 5000;
  p.gutterUm = 3000;
  p.gutterYUm = 3000;
  p.bleedUm = bleedUm;
  p.exportDpi = 300;
  p.costModel = costModel;
  // The built-ins start with a cost value of 0; only the cost model differs between them.
  p.costValue = 0;
  p.currency = "EUR";
  p.rollLengthStepUm = 10000;
  return p;
}

// The ids must stay distinct, because upsert and delete find presets by id. Inch sizes are
// converted at 25400 micrometres an inch: 24 in gives 609600, and the 22×60 in sheet gives 558800
// by 1524000. Sheet formats pass their long side as the segment length, as UV A3 does with 297000
// by 420000. Only the two sticker presets have a bleed, of 1 mm.
PresetList builtin_presets() {
  using job::CostModel;
  using job::PrintMode;
  return {
      make_builtin_preset("builtin-dtf-560", "DTF roll 560 mm", PrintMode::Dtf, 560000, 1000000, 0, CostModel::PerMeter),
      make_builtin_preset("builtin-dtf-300", "DTF roll 300 mm", PrintMode::Dtf, 300000, 1000000, 0, CostModel::PerMeter),
      make_builtin_preset("builtin-uv-a3", "UV A3", PrintMode::Uv, 297000, 420000, 0, CostModel::PerSqm),
      make_builtin_preset("builtin-sticker-a2", "Sticker A2", PrintMode::Sticker, 420000, 594000, 1000,
                          CostModel::PerSqm),
      make_builtin_preset("builtin-roll-24in", "Roll 24 in", PrintMode::Dtf, 609600, 1000000, 0, CostModel::PerMeter),
      make_builtin_preset("builtin-dtf-600", "DTF roll 600 mm", PrintMode::Dtf, 600000, 1000000, 0, CostModel::PerMeter),
      make_builtin_preset("builtin-dtf-330", "DTF roll 330 mm (A3+)", PrintMode::Dtf, 330000, 1000000, 0,
                          CostModel::PerMeter),
      make_builtin_preset("builtin-dtf-a3", "DTF A3", PrintMode::Dtf, 297000, 420000, 0, CostModel::PerSqm),
      make_builtin_preset("builtin-gang-22x60", "Gang sheet 22\u00d760 in", PrintMode::Dtf, 558800, 1524000, 0,
                          CostModel::PerSqm),
      make_builtin_preset("builtin-uvdtf-300", "UV DTF roll 300 mm", PrintMode::Uv, 300000, 1000000, 0,
                          CostModel::PerSqm),
      make_builtin_preset("builtin-sticker-a3p", "Sticker A3+ (329\u00d7483)", PrintMode::Sticker, 329000, 483000,
                          1000, CostModel::PerSqm),
  };
}

PresetList preset_list(const PresetStore& store) { return store.copy(); }

std::expected<PresetList, std::string> preset_upsert(PresetStore& store, job::MaterialPreset preset) {
  // A refused preset returns before the lock is taken, so neither the list nor the file changes.
  if (auto valid = validate_preset(preset); !valid) return std::unexpected(std::string(preset_error_text(valid.error())));
  return store.change_and_copy([&](PresetList& list) { upsert_into(list, std::move(preset)); });
}

std::expected<PresetList, std::string> preset_delete(PresetStore& store, std::string_view id) {
  // The list is written even when no preset matched, so a failing write is reported in that case
  // too.
  return store.change_and_copy([&](PresetList& list) { std::erase_if(list, [&](const auto& p) { return p.id == id; }); });
}

std::expected<PresetList, std::string> preset_import_many(PresetStore& store, PresetList presets) {
  // The whole batch is checked before any of it is merged: if the third of five presets is
  // invalid, none is imported.
  for (const auto& preset : presets) {
    if (auto valid = validate_preset(preset); !valid) {
      return std::unexpected(fmt::format("{}: {}", preset.name, preset_error_text(valid.error())));
    }
  }
  // One change for the whole batch means one lock and one write. When an id occurs twice in the
  // batch, the later preset replaces the earlier one in its place.
  return store.change_and_copy([&](PresetList& list) {
    for (auto& preset : presets) upsert_into(list, std::move(preset));
  });
}

std::expected<PresetList, std::string> presets_from_file(PresetStore& store, const std::filesystem::path& path) {
  auto text = read_file_utf8(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto presets = payloads::presets_from_json(*text);
  if (!presets) return std::unexpected(fmt::format("not a preset file: {}", presets.error().text()));
  // Must come before the import, whose validation then sees the completed presets.
  for (auto& preset : *presets) job::fill_preset_fallbacks(preset);
  return preset_import_many(store, std::move(*presets));
}

std::expected<void, std::string> presets_to_file(const PresetStore& store, const std::filesystem::path& path) {
  // Works on a copy, so the store's lock is already released while the file is written.
  return write_file_text(path, payloads::presets_to_pretty_json(preset_list(store)));
}

// This and the command bodies below only forward to the operations above, so a change of behaviour
// belongs there.
PresetList list_presets(const PresetStore& store) { return preset_list(store); }
std::expected<PresetList, std::string> upsert_preset(PresetStore& store, job::MaterialPreset preset) {
  return preset_upsert(store, std::move(preset));
}
std::expected<PresetList, std::string> delete_preset(PresetStore& store, std::string_view id) {
  return preset_delete(store, id);
}
std::expected<PresetList, std::string> import_presets(PresetStore& store, const std::filesystem::path& path) {
  return presets_from_file(store, path);
}
std::expected<void, std::string> export_presets(const PresetStore& store, const std::filesystem::path& path) {
  return presets_to_file(store, path);
}

}  // namespace tq::stores
