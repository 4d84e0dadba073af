#pragma once
// The failure of an export: pieces left unplaced, a write that failed (with its text) or a raster
// too large for memory; and its text as the export commands show it.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/job/records.hpp"

namespace tq::output {

struct ExportError {
  struct Unplaced {
    std::vector<job::UnplacedItem> items;
  };
  struct WriteFailed {
    std::string text;
  };
  struct OutOfMemory {};
  std::variant<Unplaced, WriteFailed, OutOfMemory> kind;

  static ExportError unplaced(std::vector<job::UnplacedItem> items) { return {Unplaced{std::move(items)}}; }
  static ExportError write_failed(std::string text) { return {WriteFailed{std::move(text)}}; }
  static ExportError out_of_memory() { return {OutOfMemory{}}; }
};

/// "{} items could not be placed", "write failed: {}" or "out of memory".
inline std::string export_error_message(const ExportError& e) {
  if (const auto* u = std::get_if<ExportError::Unplaced>(&e.kind)) {
    return fmt::format("{} items could not be placed", u->items.size());
  }
  if (const auto* w = std::get_if<ExportError::WriteFailed>(&e.kind)) return "write failed: " + w->text;
  return "out of memory";
}

}  // namespace tq::output
