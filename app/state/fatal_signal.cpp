#include "app/state/fatal_signal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include "app/state/code_place.hpp"
#include "app/state/signal_safe_text.hpp"

namespace tq::app {
namespace {

constexpr std::size_t kPathRoom = 4096;

struct SignalLog {
  std::array<char, kPathRoom> folder{};  // empty: no log
  std::array<char, kPathRoom> file{};
};
SignalLog signal_log;

/// Set once the entry of the process's end is written (by the terminate handler, or by a fatal
/// signal's handler): the abort that follows, or a second thread's fault, adds none.
std::atomic<bool> end_logged{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

/// A stack for the handler, so that a fault of an overflowing stack is logged too (for the thread
/// that installs the handlers: the main one).
alignas(16) std::array<char, 64 * 1024> signal_stack;

struct FatalSignal {
  int number;
  const char* name;
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}, {SIGABRT, "SIGABRT"},
};

/// Makes the folder and every missing parent, as the entry of a panic does; failures show at the open.
void make_folders(const char* folder) {
  std::array<char, kPathRoom> path{};
  std::size_t n = 0;
  for (; folder[n] != '\0' && n + 1 < path.size(); ++n) {
    path[n] = folder[n];
    if (folder[n] == '/' && n > 0) {
      path[n] = '\0';
      (void)::mkdir(path.data(), 0777);
      path[n] = '/';
    }
  }
  path[n] = '\0';
  (void)::mkdir(path.data(), 0777);
}

/// The instruction the signal interrupted, from the handler's context; 0 where unknown.
std::uintptr_t interrupted_instruction(const void* context) {
  if (context == nullptr) return 0;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

void write_signal_entry(int number, const siginfo_t* info, const void* context) {
  const char* name = "signal";
  for (const FatalSignal& s : kFatalSignals) {
    if (s.number == number) name = s.name;
  }
  timespec now{};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  // "{seconds} panic: panicked at {place}:\n{text}\n", as every entry; the place is the
  // instruction the signal interrupted, as a file of the process and the offset in it.
  FixedLine line;
  line.add_number(now.tv_sec < 0 ? 0 : static_cast<unsigned long long>(now.tv_sec));
  line.add(" panic: panicked at ");
  add_code_place(line, interrupted_instruction(context));
  line.add(":\nfatal signal ");
  line.add(name);
  line.add(" (");
  line.add_number(static_cast<unsigned>(number));
  line.add(")");
  if ((number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE) && info != nullptr &&
      info->si_code > 0) {  // raised by the processor, not sent: the address it faulted on
    line.add(" at address 0x");
    line.add_number(reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
  }
  line.add("\n");
  if (signal_log.folder[0] != '\0') {
    make_folders(signal_log.folder.data());
    const int fd = ::open(signal_log.file.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      write_whole(fd, line.bytes.data(), line.size);
      ::close(fd);
    }
  }
  // The standard report, as after a panic: "thread " and the description.
  const char* description = std::find(line.bytes.begin(), line.bytes.begin() + line.size, ':') + 2;
  write_whole(STDERR_FILENO, "thread ", 7);
  write_whole(STDERR_FILENO, description, static_cast<std::size_t>(line.bytes.data() + line.size - description));
}

void on_fatal_signal(int number, siginfo_t* info, void* context) {
  const int saved = errno;
  if (!end_logged.exchange(true)) write_signal_entry(number, info, context);
  // Then the signal's own end (a core dump where the system makes one): the default action, for
  // the signal raised again, which comes once this handler returns.
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)::sigaction(number, &fallback, nullptr);
  (void)::raise(number);
  errno = saved;
}

}  // namespace

void end_entry_written() { end_logged.store(true); }

void install_fatal_signal_handlers(const std::filesystem::path& log_file) {
  signal_log.folder[0] = '\0';
  if (!log_file.empty()) {
    const std::string file = log_file.string();
    const std::string folder = log_file.parent_path().string();
    if (file.size() < kPathRoom) {
      std::copy(folder.begin(), folder.end(), signal_log.folder.begin());
      signal_log.folder[folder.size()] = '\0';
      std::copy(file.begin(), file.end(), signal_log.file.begin());
      signal_log.file[file.size()] = '\0';
    }
  }
  stack_t alternate{};
  alternate.ss_sp = signal_stack.data();
  alternate.ss_size = signal_stack.size();
  (void)::sigaltstack(&alternate, nullptr);
  for (const FatalSignal& s : kFatalSignals) {
    struct sigaction action{};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(s.number, &action, nullptr);
  }
}

}  // namespace tq::app
