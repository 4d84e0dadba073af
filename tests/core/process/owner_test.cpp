// Whether the maker of a scratch path has ended, from its pid and its record: a process that runs
// keeps its paths (also before its record is whole), one that ended or another process under a
// reused pid does not.
#include "core/process/owner.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tq::process {
namespace {

/// The pid of a process that has ended and been reaped.
pid_t ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(Owner, GoneOrStillThere) {
  const Owner me = current_owner();
  ASSERT_EQ(me.pid, ::getpid());
  ASSERT_FALSE(me.boot.empty());
  ASSERT_GT(me.start, 0u);
  Owner other_boot = me;
  other_boot.boot = "00000000-0000-0000-0000-000000000000";
  Owner other_start = me;
  other_start.start = me.start + 1;
  const pid_t dead = ended_pid();
  struct Case {
    pid_t pid;
    std::string record;
    bool gone;
  } cases[] = {
      {me.pid, owner_record(me), false},
      {me.pid, "", false},                                // not written yet
      {me.pid, owner_record(me).substr(0, 10), false},    // being written
      {me.pid, owner_record(other_boot), true},           // a path of an earlier boot
      {me.pid, owner_record(other_start), true},          // the pid was reused
      {me.pid, "1 " + me.boot + " 5\n", true},            // a record of another pid
      {dead, owner_record(me), true},
      {dead, "", true},
      {0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(owner_gone(c.pid, c.record), c.gone) << c.pid;
  }
}

TEST(Owner, PidAfterAPrefix) {
  EXPECT_EQ(pid_after("tq-gs-123-0-AbCdEf", "tq-gs-"), 123);
  EXPECT_EQ(pid_after("ai-run-77", "ai-run-"), 77);
  for (const char* name : {"tq-gs-", "tq-gs-x1", "tq-gs-12x", "tq-gs--1", "tq-gs-0-1", "xtq-gs-1"}) {
    EXPECT_FALSE(pid_after(name, "tq-gs-").has_value()) << name;
  }
}

}  // namespace
}  // namespace tq::process
