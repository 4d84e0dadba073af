/*
 * Reports a panic through one replaceable hook and then throws it. panic() runs the hook before
 * the throw, and panic_of, on the catching side, sets `hooked` so that a caller can avoid
 * reporting the same fault twice. The hook slot is shared by all threads and guarded by
 * hook_mutex.
 */
#include "app/state/panic.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace tq::app {

PanicInfo PanicInfo::at(std::source_location where, std::optional<std::string> message) {
  return {where.file_name(), where.line(), where.column(), std::move(message)};
}

// text_ is built from info_, not from the moved-from parameter; this relies on info_ being
// declared first in the class.
Panic::Panic(PanicInfo info) : info_(std::move(info)), text_(describe_panic(info_)) {}

std::string describe_panic(const PanicInfo& info) {
  std::string out = fmt::format("panicked at {}:{}:{}", info.file, info.line, info.column);
  if (info.message) out += ":\n" + *info.message;
  return out;
}

void print_panic_report(const PanicInfo& info) {
  const std::string text = "thread " + describe_panic(info) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const PanicHook>& hook_slot() {
  static std::shared_ptr<const PanicHook> hook;
  return hook;
}

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  auto previous = hook_slot();
  // An empty function is stored as null, which makes run_panic_hook use the standard report.
  hook_slot() = hook ? std::make_shared<const PanicHook>(std::move(hook)) : nullptr;
  return previous ? *previous : PanicHook{};
}

void run_panic_hook(const PanicInfo& info) {
  // The hook runs outside the lock, so it may call set_panic_hook itself; this copy keeps it alive
  // if it is replaced meanwhile.
  std::shared_ptr<const PanicHook> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) {
    (*hook)(info);
  } else {
    print_panic_report(info);
  }
}

void panic(std::string message, std::source_location where) {
  PanicInfo info = PanicInfo::at(where, std::move(message));
  run_panic_hook(info);
  throw Panic(std::move(info));
}

// `e` must hold an exception, as rethrow_exception requires. Panic is caught before its base
// std::exception, or its own place would be lost.
PanicInfo panic_of(const std::exception_ptr& e, std::source_location where, bool& hooked) {
  hooked = false;
  try {
    std::rethrow_exception(e);
  } catch (const Panic& p) {
    hooked = true;
    return p.info();
  } catch (const std::exception& x) {
    return PanicInfo::at(where, std::string(x.what()));
  } catch (...) {
    return PanicInfo::at(where, std::nullopt);
  }
}

}  // namespace tq::app
