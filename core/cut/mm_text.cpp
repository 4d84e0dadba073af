#include "core/cut/mm_text.hpp"

#include <fmt/format.h>

namespace tq::output {

namespace {

// Whole micrometres make every value exact in three decimals, so the text is formed from the
// integer parts and never from a rounded double.
std::uint64_t magnitude(std::int64_t um) {
  return um < 0 ? ~static_cast<std::uint64_t>(um) + 1 : static_cast<std::uint64_t>(um);
}

}  // namespace

std::string mm_three_decimals(std::int64_t um) {
  const std::uint64_t m = magnitude(um);
  return fmt::format("{}{}.{:03}", um < 0 ? "-" : "", m / 1000, m % 1000);
}

std::string mm_whole_or_three_decimals(std::int64_t um) {
  if (um % 1000 == 0) return fmt::format("{}", um / 1000);
  return mm_three_decimals(um);
}

}  // namespace tq::output
