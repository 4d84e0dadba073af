/*
 * Builds the real command table and appends a test's extra commands, moved in after it.
 */
#include "tests/app/state/state_fixture.hpp"

#include "app/commands/command_table.hpp"

namespace tq::app::testing {

CommandTable AppFixture::command_table_with(CommandTable extra) {
  CommandTable table = command_table();
  for (auto& c : extra) table.push_back(std::move(c));
  return table;
}

}  // namespace tq::app::testing
