// A writer that reserves a name in a folder, for tests of names chosen by several processes at
// once: "name_reserver FOLDER NAME" reserves the first free of NAME, "NAME-2", ... there
// (reserve_free_name, no file counted as taken, a name whose holder is not judged yet passed
// over), prints the name it holds and waits for a line on
// its input (or its end); then it gives the name up and ends with 0. A failure: its error
// number, 1.
#include <cerrno>
#include <iostream>
#include <string>

#include "core/files/name_reservation.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  tq::files::LeaseKeeper keeper;
  tq::files::LeaseObserver observer;
  auto held = tq::files::reserve_free_name(
      argv[1], argv[2], [](std::string_view name) { return std::string(name); }, [](std::string_view) { return false; },
      keeper, observer, tq::files::UndecidedName::Skip);
  if (!held || !held->reservation.held()) {
    std::cout << "error " << (held ? 0 : held.error()) << std::endl;
    return 1;
  }
  std::cout << held->name << std::endl;
  std::string line;
  std::getline(std::cin, line);
  return 0;
}
