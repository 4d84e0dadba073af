// tqcore commands: the command table as one JSON object, for the page's command client
// (frontend/scripts/command-client.mjs): each command's name, route, arguments (key, whether it
// may be left out, shape) and reply shape, in table order, and the shapes of the records and
// variants they name (core/json/shape.hpp), by name.
#include <ostream>

#include "app/commands/command_table.hpp"
#include "core/json/json.hpp"
#include "core/json/shape.hpp"
#include "verb.hpp"

namespace tq::tools {
namespace {

int run_commands(VerbIo& io) {
  if (!io.args.empty()) {
    io.err << "usage: tqcore commands\n";
    return 2;
  }
  json::ShapeTable table;
  json::Writer w(json::Layout::Compact);
  w.begin_object();
  w.key("commands");
  w.begin_array();
  for (const app::CommandEntry& entry : app::command_table()) {
    if (!entry.shape) {
      io.err << "command `" << entry.name << "` has no shape\n";
      return 1;
    }
    w.begin_object();
    w.key("name");
    w.string_value(entry.name);
    w.key("route");
    w.string_value(entry.route == app::Route::Sync ? "sync" : "async");
    entry.shape(w, table);
    w.end_object();
  }
  w.end_array();
  w.key("types");
  table.write(w);
  w.end_object();
  if (!table.conflicts.empty()) {
    for (const auto& name : table.conflicts) io.err << "two types are described as `" << name << "`\n";
    return 1;
  }
  io.out << w.take() << "\n";
  return 0;
}

}  // namespace

VerbList verbs_commands() {
  return {{"commands", "          the command table with the shapes of every command's arguments and reply", run_commands}};
}

}  // namespace tq::tools
