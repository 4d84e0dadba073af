/*
 * Turns a code address into text that names the mapped file and an offset, or gives the bare
 * address. Chunks of /proc/self/maps are cut into lines in a fixed stack buffer, and each line is
 * parsed in place. The first named mapping that holds the address ends the scan.
 */
#include "app/state/code_place.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tq::app {

bool parse_maps_line(char* text, MapsLine& m) {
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
  // Points into the caller's buffer, so it holds only until that buffer is reused.
  m.path = p;
  return true;
}

void add_code_place(FixedLine& out, std::uintptr_t address) {
  // Room for the longest path the crash log's own paths allow, and the fields before it; longer
  // lines are skipped.
  constexpr std::size_t kLineRoom = 4096 + 256;
  const int fd = address == 0 ? -1 : ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  bool found = false;
  if (fd >= 0) {
    std::array<char, kLineRoom> line{};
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
          // One byte stays free for the terminator written at the line break.
          if (used + 1 < line.size()) line[used++] = c;
          else overlong = true;
          continue;
        }
        line[used] = '\0';
        MapsLine m;
        if (!overlong && parse_maps_line(line.data(), m)) {
          // Anonymous mappings have inode 0 and must not replace the base.
          if (m.offset == 0 && m.inode != 0) {
            base = m.start;
            base_inode = m.inode;
          }
          if (address >= m.start && address < m.end && m.path[0] != '\0') {
            // Segments of one file may lie further apart in memory than in the file. With offset 0
            // mapped at 0x1000 and offset 0x3000 at 0x5000, address 0x5010 gives 0x4010 from the
            // base, where m.start - m.offset would give 0x3010.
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

}  // namespace tq::app
