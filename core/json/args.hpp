#pragma once
// Reading one argument of a command from its invocation: the argument lookup and the rejection
// text "invalid args `{key}` for command `{command}`: {reason}".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace tq::json {

/// What a command was invoked with: its name and its payload, a JSON value or raw bytes.
struct Invocation {
  std::string_view command;
  const Value* payload = nullptr;  // the argument object (or any value); unused for raw bytes
  bool raw_bytes = false;
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

/// The argument's value for a required argument (nullptr with `error` set when it fails).
const Value* find_required_arg(const Invocation& inv, std::string_view key, std::string& error);
/// The argument's value for an optional argument: nullptr when absent or null (error empty).
const Value* find_optional_arg(const Invocation& inv, std::string_view key, std::string& error);

/// A required argument: absent (or a payload that is no object) fails with the missing-key text.
template <class T>
std::expected<T, std::string> read_arg(const Invocation& inv, std::string_view key) {
  std::string error;
  const Value* v = find_required_arg(inv, key, error);
  if (v == nullptr) return std::unexpected(std::move(error));
  auto out = from_value<T>(*v);
  if (!out) return std::unexpected(invalid_args(key, inv.command, out.error()));
  return out;
}

/// An optional argument: absent, null, or a payload that is no object give none.
template <class T>
std::expected<std::optional<T>, std::string> read_optional_arg(const Invocation& inv, std::string_view key) {
  std::string error;
  const Value* v = find_optional_arg(inv, key, error);
  if (!error.empty()) return std::unexpected(std::move(error));
  if (v == nullptr) return std::optional<T>{};
  auto out = from_value<T>(*v);
  if (!out) return std::unexpected(invalid_args(key, inv.command, out.error()));
  return std::optional<T>(std::move(*out));
}

}  // namespace tq::json
