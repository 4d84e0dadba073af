#pragma once
// Text put together and written with nothing but calls that are safe in a signal handler: a line
// of fixed room on the stack, decimal and hexadecimal numbers appended to it without formatting
// calls, and a write that resumes after interruptions and partial writes.

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace tq::app {

/// Text appended to a buffer of fixed size; what does not fit is dropped.
struct FixedLine {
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

/// Writes the bytes, resuming after interrupted and partial writes; stops at any other failure.
inline void write_whole(int fd, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tq::app
