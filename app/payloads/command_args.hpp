#pragma once
// The argument lists of the commands: for each command its argument keys, in the order in which
// they are read, with the type each is read as. One table: the dispatcher reads a command's
// arguments through it (`read_args`), and tools go through all of it by name
// (`command_args_table`). Adding a command's arguments is adding one entry here and one line in
// command_args.cpp.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/payloads/nesting_args.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/args.hpp"
#include "core/json/json.hpp"

namespace tq::payloads {

/// One argument: its key in the argument object and the type it is read as.
template <class T>
struct Arg {
  using type = T;
  std::string_view key;
};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return {key};
}

/// A command's arguments in reading order.
template <class... T>
struct CommandArgs {
  std::string_view command;
  std::tuple<Arg<T>...> args;
};

template <class... T>
constexpr CommandArgs<T...> command(std::string_view name, Arg<T>... args) {
  return {name, {args...}};
}

/// Item id -> artwork id.
using ItemArtworkMap = std::map<std::string, std::string>;

namespace commands {
// clang-format off
inline constexpr auto save_job           = command("save_job", arg<std::string>("path"), arg<job::JobManifest>("manifest"));
inline constexpr auto save_autosave      = command("save_autosave", arg<job::JobManifest>("manifest"));
inline constexpr auto archive_job        = command("archive_job", arg<job::JobManifest>("manifest"));
inline constexpr auto optimize           = command("optimize", arg<job::NestInput>("input"));
inline constexpr auto optimize_best      = command("optimize_best", arg<job::NestInput>("input"), arg<ItemArtworkMap>("itemArtwork"));
inline constexpr auto optimize_trueshape = command("optimize_trueshape", arg<job::NestInput>("input"), arg<ItemArtworkMap>("itemArtwork"));
inline constexpr auto optimize_by_group  = command("optimize_by_group", arg<job::NestInput>("input"), arg<std::vector<job::NestGroup>>("groups"));
inline constexpr auto cut_outlines       = command("cut_outlines", arg<std::vector<CutPreviewItem>>("items"), arg<bool>("holes"));
inline constexpr auto upsert_preset      = command("upsert_preset", arg<job::MaterialPreset>("preset"));
// clang-format on
}  // namespace commands

/// Reads a command's arguments one after the other in table order; the first that fails rejects
/// the invocation with its "invalid args" text and the later ones are not read.
template <class... T>
std::expected<std::tuple<T...>, std::string> read_args(const CommandArgs<T...>& cmd, const json::Invocation& inv) {
  const json::Invocation named{cmd.command, inv.payload, inv.raw_bytes};
  std::tuple<T...> out;
  std::string error;
  const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
      using V = std::tuple_element_t<N, std::tuple<T...>>;
      auto value = json::read_arg<V>(named, std::get<N>(cmd.args).key);
      if (!value) {
        error = std::move(value.error());
        return false;
      }
      std::get<N>(out) = std::move(*value);
      return true;
    };
    return (one(std::integral_constant<std::size_t, I>{}) && ...);
  }(std::index_sequence_for<T...>{});
  if (!ok) return std::unexpected(std::move(error));
  return out;
}

/// One command of the table, with its types erased.
struct CommandArgsEntry {
  std::string_view command;
  std::vector<std::string_view> keys;
  /// Reads the arguments and writes them back as one compact JSON array in reading order.
  std::expected<std::string, std::string> (*read_compact)(const json::Invocation& inv);
};

/// Every command of the table, in the order above.
std::vector<CommandArgsEntry> command_args_table();

/// The entry of `command`, or none.
std::optional<CommandArgsEntry> find_command_args(std::string_view command);

}  // namespace tq::payloads
