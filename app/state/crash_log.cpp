#include "app/state/crash_log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace tq::app {
namespace fs = std::filesystem;

namespace {

/// Writes the bytes, resuming after interrupted and partial writes; stops at any other failure.
void write_whole(int fd, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

PanicInfo PanicInfo::at(std::source_location where, std::optional<std::string> message) {
  return {where.file_name(), where.line(), where.column(), std::move(message)};
}

Panic::Panic(PanicInfo info) : info_(std::move(info)), text_(describe_panic(info_)) {}

std::string describe_panic(const PanicInfo& info) {
  std::string out = fmt::format("panicked at {}:{}:{}", info.file, info.line, info.column);
  if (info.message) out += ":\n" + *info.message;
  return out;
}

std::string crash_log_entry(std::int64_t unix_seconds, const PanicInfo& info) {
  return fmt::format("{} panic: {}\n", unix_seconds, describe_panic(info));
}

fs::path crash_log_path(const fs::path& home) { return home / "Library/Logs/Tessaran" / "crash.log"; }

void append_crash_log(const PanicInfo& info) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return;
  const fs::path file = crash_log_path(home);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);  // a failure shows at the open
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const std::string entry = crash_log_entry(seconds < 0 ? 0 : seconds, info);
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_whole(fd, entry.data(), entry.size());
  ::close(fd);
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

std::terminate_handler previous_terminate = nullptr;

/// Set once the entry of the process's end is written (by the terminate handler, or by a fatal
/// signal's handler): the abort that follows, or a second thread's fault, adds none.
std::atomic<bool> end_logged{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

void terminate_with_hook() {
  if (const std::exception_ptr e = std::current_exception()) {
    bool hooked = false;
    const PanicInfo info = panic_of(e, std::source_location::current(), hooked);
    if (!hooked) run_panic_hook(info);
    end_logged.store(true);
  }
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

// ---- fatal signals
// Their handler may run anywhere (inside malloc, holding any lock), so it only uses calls that are
// safe in a signal handler: the paths are made at installation, the entry is put together in a
// buffer on the stack, and mkdir, open, write and close do the rest.

constexpr std::size_t kPathRoom = 4096;

struct SignalLog {
  std::array<char, kPathRoom> folder{};  // empty: HOME was not set
  std::array<char, kPathRoom> file{};
};
SignalLog signal_log;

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

/// Text appended to a buffer of fixed size; what does not fit is dropped.
struct Line {
  std::array<char, 1024> bytes{};
  std::size_t size = 0;
  void add(const char* text) {
    while (*text != '\0' && size < bytes.size()) bytes[size++] = *text++;
  }
  void add_number(unsigned long long value, unsigned base = 10) {
    char digits[24];
    std::size_t n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0);
    while (n > 0 && size < bytes.size()) bytes[size++] = digits[--n];
  }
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

/// One line of /proc/self/maps: "start-end perms offset dev inode [path]".
struct Mapping {
  std::uintptr_t start = 0, end = 0, offset = 0;
  unsigned long long inode = 0;
  const char* path = "";  // inside the line that was parsed
};

bool parse_mapping(char* text, Mapping& m) {
  char* p = text;
  auto hex = [&p](std::uintptr_t& out) {
    const char* begin = p;
    out = 0;
    for (;; ++p) {
      const char c = *p;
      if (c >= '0' && c <= '9') out = out * 16 + static_cast<std::uintptr_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out = out * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
      else break;
    }
    return p != begin;
  };
  auto skip_field = [&p] {
    while (*p != '\0' && *p != ' ') ++p;
    while (*p == ' ') ++p;
  };
  if (!hex(m.start) || *p++ != '-' || !hex(m.end) || *p != ' ') return false;
  ++p;
  skip_field();  // perms
  if (!hex(m.offset)) return false;
  while (*p == ' ') ++p;
  skip_field();  // device
  m.inode = 0;
  while (*p >= '0' && *p <= '9') m.inode = m.inode * 10 + static_cast<unsigned>(*p++ - '0');
  while (*p == ' ') ++p;
  m.path = p;
  return true;
}

/// Adds where `address` lies: "{file}+0x{offset}" with the offset from the file's load address
/// (what addr2line takes), else "0x{address}". Reads /proc/self/maps with open and read only, so
/// it is safe in a signal handler and sees the libraries loaded at any time.
void add_place(Line& out, std::uintptr_t address) {
  const int fd = address == 0 ? -1 : ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  bool found = false;
  if (fd >= 0) {
    std::array<char, kPathRoom + 256> line{};  // longer lines are skipped
    std::size_t used = 0;
    bool overlong = false;
    std::array<char, 4096> chunk{};
    std::uintptr_t base = 0;  // start of the mapping at file offset 0 of the file seen last
    unsigned long long base_inode = 0;
    ssize_t n = 0;
    while (!found && (n = ::read(fd, chunk.data(), chunk.size())) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (ssize_t i = 0; i < n && !found; ++i) {
        const char c = chunk[static_cast<std::size_t>(i)];
        if (c != '\n') {
          if (used + 1 < line.size()) line[used++] = c;
          else overlong = true;
          continue;
        }
        line[used] = '\0';
        Mapping m;
        if (!overlong && parse_mapping(line.data(), m)) {
          if (m.offset == 0 && m.inode != 0) {
            base = m.start;
            base_inode = m.inode;
          }
          if (address >= m.start && address < m.end && m.path[0] != '\0') {
            const std::uintptr_t load = m.inode != 0 && m.inode == base_inode ? base : m.start - m.offset;
            out.add(m.path);
            out.add("+0x");
            out.add_number(address - load, 16);
            found = true;
          }
        }
        used = 0;
        overlong = false;
      }
    }
    ::close(fd);
  }
  if (!found) {
    out.add("0x");
    out.add_number(address, 16);
  }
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
  Line line;
  line.add_number(now.tv_sec < 0 ? 0 : static_cast<unsigned long long>(now.tv_sec));
  line.add(" panic: panicked at ");
  add_place(line, interrupted_instruction(context));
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

/// Builds the paths below HOME (as it is now) and installs the handler of every fatal signal.
void install_fatal_signal_handlers() {
  signal_log.folder[0] = '\0';
  if (const char* home = std::getenv("HOME")) {
    const std::string file = crash_log_path(home).string();
    const std::string folder = crash_log_path(home).parent_path().string();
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

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  auto previous = hook_slot();
  hook_slot() = hook ? std::make_shared<const PanicHook>(std::move(hook)) : nullptr;
  return previous ? *previous : PanicHook{};
}

void run_panic_hook(const PanicInfo& info) {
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

void install_crash_log_hook() {
  PanicHook previous = set_panic_hook({});
  if (!previous) previous = print_panic_report;
  set_panic_hook([previous](const PanicInfo& info) {
    append_crash_log(info);
    previous(info);
  });
  std::terminate_handler old = std::set_terminate(terminate_with_hook);
  if (old != terminate_with_hook) previous_terminate = old;
  install_fatal_signal_handlers();
}

void panic(std::string message, std::source_location where) {
  PanicInfo info = PanicInfo::at(where, std::move(message));
  run_panic_hook(info);
  throw Panic(std::move(info));
}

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
