// tqcore VERB [ARGS...]: runs one entry point of the core; `tqcore help` lists the verbs.
#include <algorithm>
#include <iostream>
#include <iterator>
#include <sstream>

#include "verb.hpp"

namespace tq::tools {
// Picks the verb named by the first argument and hands it the remaining arguments and the standard
// streams. The verb's result becomes the exit code; 2 marks wrong usage and 3 an exception that
// escaped the verb.
std::string read_all(std::istream& in) {
  std::ostringstream buf;
  buf << in.rdbuf();
  return std::move(buf).str();
}
}  // namespace tq::tools

int main(int argc, char** argv) {
  using namespace tq::tools;
  std::ios::sync_with_stdio(false);
  const VerbList verbs = all_verbs();
  const std::string verb = argc > 1 ? argv[1] : "help";
  if (verb == "help" || verb == "--help" || verb == "-h") {
    std::cout << "usage: tqcore VERB [ARGS...]   (JSON in on stdin, JSON out on stdout)\n";
    for (const auto& v : verbs) std::cout << "  " << v.name << " " << v.usage << "\n";
    // Asking for help succeeds, while a call without a verb prints the same text but counts as
    // wrong usage.
    return argc > 1 ? 0 : 2;
  }
  auto it = std::find_if(verbs.begin(), verbs.end(), [&](const Verb& v) { return v.name == verb; });
  if (it == verbs.end()) {
    std::cerr << "unknown verb `" << verb << "` (try `tqcore help`)\n";
    return 2;
  }
  // argv + 2 is in range because a call without a verb has already returned above.
  std::vector<std::string> args(argv + 2, argv + argc);
  VerbIo io{args, std::cin, std::cout, std::cerr};
  try {
    return it->run(io);
  } catch (const std::exception& e) {
    std::cerr << "internal error: " << e.what() << "\n";
    return 3;
  }
}
