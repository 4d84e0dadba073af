#pragma once
// The command table: every command the page may invoke (63), each bound once to its route and
// body. Adding a command, or building the body of a pending one, is changing its one entry in
// command_table.cpp.

#include "app/state/app.hpp"

namespace tq::app {

CommandTable command_table();

}  // namespace tq::app
