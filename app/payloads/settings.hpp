#pragma once
// The settings record (`AppSettings`): the text of "settings.json", the argument "settings" of
// save_settings and the reply of get_settings. Every field has a default and none may be null.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/biz/consumable_rates.hpp"
#include "core/json/args.hpp"
#include "core/json/json.hpp"

namespace tq::payloads {

struct AppSettings {
  std::string language = "en";
  std::string units = "SI";
  bool eulaAccepted = false;
  bool telemetryEnabled = false;
  std::int64_t markupBp = 3000;
  std::int64_t setupFeeMinor = 0;
  std::string shopName;
  std::string ripDir;
  bool onboarded = false;
  std::string iccPath;
  biz::ConsumableRates rates;  // the consumables' prices and rates the cost model takes
  std::uint16_t apiPort = 0;  // 0: the order interface is off
  std::string apiToken;
  std::string webhookUrl;
  std::string exportNamePattern;
  bool operator==(const AppSettings&) const = default;
};

constexpr auto json_description(tq::json::Of<AppSettings>) {
  using namespace tq::json;
  using S = AppSettings;
  return record<S>("AppSettings",
                   defaulted("language", &S::language, "en"),
                   defaulted("units", &S::units, "SI"),
                   defaulted("eulaAccepted", &S::eulaAccepted),
                   defaulted("telemetryEnabled", &S::telemetryEnabled),
                   defaulted("markupBp", &S::markupBp, std::int64_t{3000}),
                   defaulted("setupFeeMinor", &S::setupFeeMinor),
                   defaulted("shopName", &S::shopName),
                   defaulted("ripDir", &S::ripDir),
                   defaulted("onboarded", &S::onboarded),
                   defaulted("iccPath", &S::iccPath),
                   embedded(&S::rates),
                   defaulted("apiPort", &S::apiPort),
                   defaulted("apiToken", &S::apiToken),
                   defaulted("webhookUrl", &S::webhookUrl),
                   defaulted("exportNamePattern", &S::exportNamePattern));
}

/// Language "en", units "SI", markup 3000 bp, every other number 0, text empty, flag false.
AppSettings default_settings();

/// The text of "settings.json": one object or array, whitespace around it and nothing else.
std::expected<AppSettings, json::JsonReadError> settings_from_json(std::string_view bytes);
/// The argument "settings" of save_settings.
std::expected<AppSettings, std::string> settings_arg(const json::Invocation& inv);
/// The file text: indented, the 24 keys in declaration order, no line feed at the end.
std::string settings_to_pretty_json(const AppSettings& settings);
/// The reply of get_settings: compact.
std::string settings_to_json(const AppSettings& settings);

}  // namespace tq::payloads
