#pragma once
// Material presets at the edges of the application: the argument `preset` of the preset and cost
// commands, the preset list of "presets.json" and of the preset exchange file (the same indented
// form; the extension is the front end's business). The record's JSON form is the job model's
// (core/job/json_forms.hpp); nothing here adds, drops or defaults a key.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/job/json_forms.hpp"
#include "core/job/records.hpp"
#include "core/json/args.hpp"
#include "core/json/json.hpp"

namespace tq::payloads {

/// A preset from a parsed value: an object in keyed form, an array in positional form.
std::expected<job::MaterialPreset, std::string> preset_from_value(const json::Value& value);

/// The argument `key` (usually "preset") of an invocation, wrapped in the "invalid args" text.
std::expected<job::MaterialPreset, std::string> preset_arg(const json::Invocation& inv, std::string_view key);

/// A whole preset list file: one JSON array of presets, read whole or not at all.
std::expected<std::vector<job::MaterialPreset>, json::JsonReadError> presets_from_json(std::string_view bytes);

/// The preset list in the indented layout of the stored files, in the given order.
std::string presets_to_pretty_json(const std::vector<job::MaterialPreset>& presets);

}  // namespace tq::payloads
