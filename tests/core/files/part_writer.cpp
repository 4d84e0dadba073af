// A writer of one staged file, for tests that need a second writer in a process (or PID namespace)
// of its own: "part_writer TARGET" stages TARGET, dates the staging file back by two days (so that
// only its lock keeps it from other writers' cleanups), prints its path and waits for a line on
// its input; then it commits, prints "published" and ends with 0. Any failure: its text, 1.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>

#include "core/files/staged_file.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto file = tq::files::StagedFile::create(argv[1]);
  if (!file) {
    std::cout << file.error() << std::endl;
    return 1;
  }
  if (auto written = file->write(std::string_view("second writer's sheet")); !written) {
    std::cout << written.error() << std::endl;
    return 1;
  }
  timespec times[2]{};
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 2 * 24 * 60 * 60;
  times[1] = times[0];
  if (::futimens(file->fd(), times) != 0) return 1;
  std::cout << file->temp_path().string() << std::endl;
  std::string line;
  std::getline(std::cin, line);
  if (auto committed = file->commit(); !committed) {
    std::cout << committed.error() << std::endl;
    return 1;
  }
  std::cout << "published" << std::endl;
  return 0;
}
