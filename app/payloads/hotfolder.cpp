/*
 * Reads one hot-folder record from a command's arguments and converts the whole list from and to
 * JSON text, with field rules taken from the header's json_description.
 */
#include "app/payloads/hotfolder.hpp"

namespace tq::payloads {

std::expected<Hotfolder, std::string> hotfolder_arg(const json::Invocation& inv) {
  return json::read_arg<Hotfolder>(inv, "hotfolder");
}

std::expected<std::vector<Hotfolder>, json::JsonReadError> hotfolders_from_json(std::string_view bytes) {
  return json::from_text<std::vector<Hotfolder>>(bytes);
}

std::string hotfolders_to_pretty_json(const std::vector<Hotfolder>& list) { return json::to_pretty(list); }

}  // namespace tq::payloads
