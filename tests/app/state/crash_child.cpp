// A process that installs the crash-log hook and then crashes as its argument says: "segv",
// "bus", "ill" and "fpe" by a real fault of the processor, "abort" by std::abort(), "uncaught" by
// an exception that nobody catches. For the crash-log tests only.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/state/crash_log.hpp"

namespace {

// The faults are the point: no sanitizer is to catch them first.
__attribute__((noinline, no_sanitize("undefined", "address"))) int fault(const std::string& kind) {
  if (kind == "segv") {
    volatile std::uintptr_t address = 16;  // unknown to the compiler: a store it cannot leave out
    *reinterpret_cast<volatile int*>(address) = 1;
  } else if (kind == "bus") {
    // A page of a file mapped past the file's end.
    char name[] = "/tmp/tq-crash-bus-XXXXXX";
    const int fd = ::mkstemp(name);
    ::unlink(name);
    if (fd < 0) return 2;
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED) return 2;
    return *static_cast<volatile char*>(page);
  } else if (kind == "ill") {
    __builtin_trap();
  } else if (kind == "fpe") {
    volatile int zero = 0;
    volatile int one = 1;
    return one / zero;
  } else if (kind == "abort") {
    std::abort();
  } else if (kind == "uncaught") {
    throw std::runtime_error("nobody catches this");
  }
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  tq::app::install_crash_log_hook();
  return fault(argv[1]);
}
