#pragma once
// Where an instruction lies in the process: the file it was loaded from and its offset from that
// file's load address ("{file}+0x{offset}", what addr2line takes), read from /proc/self/maps with
// open and read only, so that a signal handler may ask and libraries loaded at any time are seen.

#include <cstdint>

#include "app/state/signal_safe_text.hpp"

namespace tq::app {

/// One line of /proc/self/maps: "start-end perms offset dev inode [path]".
struct MapsLine {
  std::uintptr_t start = 0, end = 0, offset = 0;
  unsigned long long inode = 0;
  const char* path = "";  // inside the text that was parsed; empty for an anonymous mapping
};

/// Reads one line (without its line break); false when it does not have that form.
bool parse_maps_line(char* text, MapsLine& out);

/// Adds where `address` lies: "{file}+0x{offset}", else (no file maps it, or /proc is not there)
/// "0x{address}".
void add_code_place(FixedLine& out, std::uintptr_t address);

}  // namespace tq::app
