/*
 * Quotes one CSV field, copying it unchanged when no character needs quoting.
 */
#include "core/biz/csv.hpp"

namespace tq::biz {

std::string csv_escape(std::string_view text) {
  if (text.find_first_of(",\"\n") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    // Doubles an inner quote: 5" becomes "5""".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace tq::biz
