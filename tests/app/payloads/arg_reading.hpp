#pragma once
// Runs an argument reader of the payloads on an argument object given as JSON text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/args.hpp"
#include "core/json/json.hpp"

namespace tq::payloads::testing {

/// "(read)" when the reader accepts the arguments (the value then goes to `out`), else its text.
template <class Reader, class T = void>
std::string read_args_text(Reader reader, std::string_view command, std::string_view args, T* out = nullptr) {
  auto payload = json::parse(args);
  EXPECT_TRUE(payload.has_value()) << args;
  if (!payload) return "(bad JSON)";
  const json::Invocation inv{command, &*payload, false};
  auto r = reader(inv);
  if (!r) return r.error();
  if constexpr (!std::is_void_v<T>) {
    if (out != nullptr) *out = std::move(*r);
  }
  return "(read)";
}

/// The prefix of every rejection of argument `key` of `command`.
inline std::string rejected(std::string_view key, std::string_view command, std::string_view reason) {
  return json::invalid_args(key, command, reason);
}

}  // namespace tq::payloads::testing
