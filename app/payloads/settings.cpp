/*
 * Ties the settings record to the JSON layer: reading, argument lookup and both text forms work
 * from the one description in the header, so a key added there reaches them without a change here.
 */
#include "app/payloads/settings.hpp"

namespace tq::payloads {

AppSettings default_settings() { return AppSettings{}; }

std::expected<AppSettings, json::JsonReadError> settings_from_json(std::string_view bytes) {
  return json::from_text<AppSettings>(bytes);
}

std::expected<AppSettings, std::string> settings_arg(const json::Invocation& inv) {
  return json::read_arg<AppSettings>(inv, "settings");
}

std::string settings_to_pretty_json(const AppSettings& settings) { return json::to_pretty(settings); }

std::string settings_to_json(const AppSettings& settings) { return json::to_compact(settings); }

}  // namespace tq::payloads
