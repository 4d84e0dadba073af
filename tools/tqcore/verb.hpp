#pragma once
// One tqcore verb: a core entry point driven from the command line, JSON in on stdin and JSON out
// on stdout. A verb returns the process exit code; an entry point's error text goes to stderr with 1.

#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tq::tools {

struct VerbIo {
  std::span<const std::string> args;  // the words after the verb
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

struct Verb {
  std::string name;
  std::string usage;  // one line: arguments and what the verb does
  std::function<int(VerbIo&)> run;
};

using VerbList = std::vector<Verb>;

VerbList all_verbs();

/// Reads all of a stream into a string.
std::string read_all(std::istream& in);

}  // namespace tq::tools
