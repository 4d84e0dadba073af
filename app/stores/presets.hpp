#pragma once
// The material presets: the built-in set of a new installation, the validation with its texts,
// and the operations behind list_presets, upsert_preset, delete_preset, import_presets and
// export_presets. The completion of older records is fill_preset_fallbacks (core/job).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/stores/stores.hpp"

namespace tq::stores {

using PresetList = std::vector<job::MaterialPreset>;

/// Why a preset is refused; checked in this order.
enum class PresetError { Negative, Size, Dpi };

/// "invalid margin/gutter/bleed: must be >= 0", "invalid size: width/height must be > 0",
/// "invalid export dpi".
std::string_view preset_error_text(PresetError error);

/// The first rule the preset breaks, if any.
std::expected<void, PresetError> validate_preset(const job::MaterialPreset& preset);

/// A built-in roll preset: the given values, the rest common to all built-ins.
job::MaterialPreset make_builtin_preset(std::string id, std::string name, job::PrintMode mode, std::int64_t widthUm,
                                        std::int64_t maxSegmentLengthUm, std::int64_t bleedUm,
                                        job::CostModel costModel);
/// The eleven built-in presets, in order.
PresetList builtin_presets();

/// A copy of the list in stored order (list_presets).
PresetList preset_list(const PresetStore& store);
/// Validates, then replaces the first preset with the same id or appends; writes; the whole list.
std::expected<PresetList, std::string> preset_upsert(PresetStore& store, job::MaterialPreset preset);
/// Removes every preset with the id; writes (also when nothing matched); the whole list.
std::expected<PresetList, std::string> preset_delete(PresetStore& store, std::string_view id);
/// Validates all first ("{name}: {text}" on the first failure, nothing changed), then upserts each
/// in order and writes once; the whole list.
std::expected<PresetList, std::string> preset_import_many(PresetStore& store, PresetList presets);
/// Reads a preset exchange file (a JSON array of presets, "not a preset file: {}" when it does not
/// read), completes each preset and imports them.
std::expected<PresetList, std::string> presets_from_file(PresetStore& store, const std::filesystem::path& path);
/// Writes the whole list as a preset exchange file, directly to the path.
std::expected<void, std::string> presets_to_file(const PresetStore& store, const std::filesystem::path& path);

// Command bodies.
PresetList list_presets(const PresetStore& store);
std::expected<PresetList, std::string> upsert_preset(PresetStore& store, job::MaterialPreset preset);
std::expected<PresetList, std::string> delete_preset(PresetStore& store, std::string_view id);
std::expected<PresetList, std::string> import_presets(PresetStore& store, const std::filesystem::path& path);
std::expected<void, std::string> export_presets(const PresetStore& store, const std::filesystem::path& path);

}  // namespace tq::stores
