#pragma once
// Invariant checks where results are made. Built in when the build defines TESSARAN_CHECKS (the
// CMake option of that name: the test and fuzz builds, and any Debug build); otherwise `kEnabled`
// is false and a check compiles to nothing. A check that fails is a fault of this program, not of
// its input: it names the invariant and what broke it on standard error and aborts.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tq::check {

#ifdef TESSARAN_CHECKS
inline constexpr bool kEnabled = true;
#else
inline constexpr bool kEnabled = false;
#endif

/// Writes "invariant failed: {invariant}: {detail}" to standard error and aborts.
[[noreturn]] inline void fail(std::string_view invariant, std::string_view detail) {
  std::fprintf(stderr, "invariant failed: %.*s: %.*s\n", static_cast<int>(invariant.size()), invariant.data(),
               static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tq::check
