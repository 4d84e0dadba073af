#include "app/payloads/command_args.hpp"

#include <algorithm>

namespace tq::payloads {
namespace {

template <const auto& Cmd>
std::expected<std::string, std::string> read_compact(const json::Invocation& inv) {
  auto values = read_args(Cmd, inv);
  if (!values) return std::unexpected(std::move(values.error()));
  json::Writer w(json::Layout::Compact);
  w.begin_array();
  std::apply([&](const auto&... v) { (json::write(w, v), ...); }, *values);
  w.end_array();
  return w.take();
}

template <const auto& Cmd>
CommandArgsEntry entry() {
  std::vector<std::string_view> keys;
  std::apply([&](const auto&... a) { (keys.push_back(a.key), ...); }, Cmd.args);
  return {Cmd.command, std::move(keys), &read_compact<Cmd>};
}

}  // namespace

std::vector<CommandArgsEntry> command_args_table() {
  using namespace commands;
  return {entry<save_job>(),          entry<save_autosave>(),     entry<archive_job>(),
          entry<optimize>(),          entry<optimize_best>(),     entry<optimize_trueshape>(),
          entry<optimize_by_group>(), entry<cut_outlines>(),      entry<upsert_preset>()};
}

std::optional<CommandArgsEntry> find_command_args(std::string_view command) {
  auto table = command_args_table();
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandArgsEntry& e) { return e.command == command; });
  if (it == table.end()) return std::nullopt;
  return *it;
}

}  // namespace tq::payloads
