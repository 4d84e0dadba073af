/*
 * Looks up one argument of a command's invocation and words the rejection when that fails. Both
 * lookups return the pointer that the payload's own find gives, so the value is not copied.
 */
#include "core/json/args.hpp"

#include <fmt/format.h>

namespace tq::json {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace {
std::string bytes_payload(const Invocation& inv, std::string_view key) {
  return invalid_args(key, inv.command,
                      fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                  inv.command, key));
}
}  // namespace

const Value* find_required_arg(const Invocation& inv, std::string_view key, std::string& error) {
  // Tested before the payload, which is not used for raw bytes.
  if (inv.raw_bytes) {
    error = bytes_payload(inv, key);
    return nullptr;
  }
  // No payload at all ends in the same missing-key error as an absent key.
  const Value* v = inv.payload != nullptr ? inv.payload->find(key) : nullptr;
  if (v == nullptr) {
    error = invalid_args(key, inv.command, fmt::format("command {} missing required key {}", inv.command, key));
  }
  return v;
}

const Value* find_optional_arg(const Invocation& inv, std::string_view key, std::string& error) {
  if (inv.raw_bytes) {
    error = bytes_payload(inv, key);
    return nullptr;
  }
  const Value* v = inv.payload != nullptr ? inv.payload->find(key) : nullptr;
  // `error` stays untouched here, which is how callers tell an absent argument from a rejected
  // one.
  if (v == nullptr || v->is_null()) return nullptr;
  return v;
}

}  // namespace tq::json
