#pragma once
// The hot-folder record (`Hotfolder`): the argument "hotfolder" of upsert_hotfolder, the reply
// (the whole list) of list_hotfolders, upsert_hotfolder and delete_hotfolder, and the list of
// "hotfolders.json". Every key is required; texts are taken as they are.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/args.hpp"
#include "core/json/json.hpp"

namespace tq::payloads {

struct Hotfolder {
  std::string id;
  std::string name;
  std::string watchDir;
  std::string outDir;
  std::string presetId;
  bool enabled = false;
  bool operator==(const Hotfolder&) const = default;
};

constexpr auto json_description(tq::json::Of<Hotfolder>) {
  using namespace tq::json;
  using H = Hotfolder;
  return record<H>("Hotfolder",
                   required("id", &H::id),
                   required("name", &H::name),
                   required("watchDir", &H::watchDir),
                   required("outDir", &H::outDir),
                   required("presetId", &H::presetId),
                   required("enabled", &H::enabled));
}

/// The argument "hotfolder" of upsert_hotfolder.
std::expected<Hotfolder, std::string> hotfolder_arg(const json::Invocation& inv);
/// The whole of "hotfolders.json": one array of records.
std::expected<std::vector<Hotfolder>, json::JsonReadError> hotfolders_from_json(std::string_view bytes);
/// The list in the indented layout of the stored files.
std::string hotfolders_to_pretty_json(const std::vector<Hotfolder>& list);

}  // namespace tq::payloads
