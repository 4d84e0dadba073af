// tqcore args COMMAND: reads a command's argument object from stdin as the command would.
#include <ostream>

#include "app/payloads/command_args.hpp"
#include "core/json/json.hpp"
#include "verb.hpp"

namespace tq::tools {
namespace {

// Looks up a command's argument reader by name, feeds it the JSON object from stdin and prints the
// values it read. The JSON is parsed first, so broken text and arguments the command refuses are
// separate failures, both with exit code 1.
int run_args(VerbIo& io) {
  // A wrong argument count and an unknown command both leave entry empty, so both get the usage
  // line with the known commands.
  const auto entry = io.args.size() == 1 ? payloads::find_command_args(io.args[0]) : std::nullopt;
  if (!entry) {
    io.err << "usage: tqcore args COMMAND  (argument object on stdin); commands:";
    for (const auto& e : payloads::command_args_table()) io.err << " " << e.command;
    io.err << "\n";
    return 2;
  }
  auto payload = json::parse(read_all(io.in));
  if (!payload) {
    io.err << payload.error().text() << "\n";
    return 1;
  }
  auto values = entry->read_compact(json::Invocation{entry->command, &*payload, false});
  if (!values) {
    io.err << values.error() << "\n";
    return 1;
  }
  io.out << *values << "\n";
  return 0;
}

}  // namespace

VerbList verbs_payloads() {
  return {{"args", "COMMAND   read a command's arguments from stdin; prints them in reading order", run_args}};
}

}  // namespace tq::tools
