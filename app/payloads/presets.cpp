/*
 * Reads material presets from a parsed value, a command argument or a file's bytes, and writes a
 * list back as indented text. The first two report failure as a string, the file reader as a
 * JsonReadError.
 */
#include "app/payloads/presets.hpp"

namespace tq::payloads {

std::expected<job::MaterialPreset, std::string> preset_from_value(const json::Value& value) {
  return json::from_value<job::MaterialPreset>(value);
}

std::expected<job::MaterialPreset, std::string> preset_arg(const json::Invocation& inv, std::string_view key) {
  return json::read_arg<job::MaterialPreset>(inv, key);
}

std::expected<std::vector<job::MaterialPreset>, json::JsonReadError> presets_from_json(std::string_view bytes) {
  return json::from_text<std::vector<job::MaterialPreset>>(bytes);
}

std::string presets_to_pretty_json(const std::vector<job::MaterialPreset>& presets) {
  return json::to_pretty(presets);
}

}  // namespace tq::payloads
