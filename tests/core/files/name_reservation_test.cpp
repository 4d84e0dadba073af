// Names reserved in a shared folder by an exclusive create: held by one writer at a time, given up
// with the object, and taken over at once from a writer of this namespace that is gone (also one
// with this very identity that this process does not hold), from another machine's only once its
// lease stood still for the lease time; names chosen by several processes at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "core/files/name_reservation.hpp"
#include "tests/support/child_guard.hpp"
#include "tests/support/ended_process.hpp"
#include "tests/support/test_folder.hpp"

namespace tq::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rig {
  testing::ScratchDir dir;
  std::chrono::steady_clock::time_point now{};
  LeaseKeeper keeper{1h};
  LeaseObserver observer{30s, [this] { return now; }};
  std::expected<NameReservation, int> reserve() { return reserve_name(dir.path, "logo_Sheet", keeper, observer); }
  /// A reservation as another writer left it.
  void leave(const WriterIdentity& writer, std::uint64_t tag, std::uint64_t counter = 0) {
    const Fd folder(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(write_lease(folder.get(), reservation_file_name("logo_Sheet"), lease_text(writer, tag, counter)), 0);
  }
  bool reserved() const { return fs::exists(dir.file(reservation_file_name("logo_Sheet"))); }
};

TEST(NameReservation, ANameIsHeldByOneWriterAtATimeAndGivenUpWithItsObject) {
  Rig rig;
  {
    auto first = rig.reserve();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(rig.reserved());
    const auto second = rig.reserve();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), EEXIST);
  }
  EXPECT_FALSE(rig.reserved());
  EXPECT_TRUE(rig.reserve().has_value());
}

TEST(NameReservation, AReservationOfAWriterThatIsGoneIsTakenOverAtOnce) {
  const WriterIdentity self = this_writer();
  struct Case {
    const char* label;
    WriterIdentity writer;
  };
  const Case cases[] = {
      {"a writer of this namespace that has ended", {self.host, testing::ended_pid()}},
      {"this very identity with a tag this process does not hold (a container started again)", self},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    rig.leave(c.writer, 0xdead);
    EXPECT_TRUE(rig.reserve().has_value());
  }
}

TEST(NameReservation, AnotherMachinesReservationIsTakenOverOnlyOnceItsLeaseStoodStill) {
  Rig rig;
  const WriterIdentity elsewhere{host_key("another machine", "its boot", "ns"), 77};
  rig.leave(elsewhere, 0xbeef);
  EXPECT_EQ(rig.reserve().error(), EAGAIN) << "not yet known to live or be gone";
  rig.now += 20s;
  EXPECT_EQ(rig.reserve().error(), EAGAIN);
  rig.leave(elsewhere, 0xbeef, 1);  // renewed: it lives
  EXPECT_EQ(rig.reserve().error(), EEXIST);
  rig.now += 29s;
  EXPECT_EQ(rig.reserve().error(), EEXIST);
  rig.now += 1s;
  auto taken = rig.reserve();
  ASSERT_TRUE(taken.has_value());
  // Given up, it leaves a reservation made by someone else since alone.
  rig.leave(elsewhere, 0xf00d);
  taken->release();
  EXPECT_TRUE(rig.reserved());
}

TEST(NameReservation, AReservationOfAKeeperFoundGoneByItsStationFolderIsTakenOverAtOnce) {
  Rig rig;
  const WriterIdentity elsewhere{host_key("another machine", "its boot", "ns"), 77};
  rig.leave(elsewhere, 0xbeef, 5);
  rig.observer.mark_gone(lease_text(elsewhere, 0xbeef, 9));  // its station's lease, read as it was judged
  EXPECT_TRUE(rig.reserve().has_value());
}

// Processes that choose a name in one folder at the same time each get one of their own; the name
// of one that is killed is free again at once, for the next writer that asks (of this namespace,
// its pid tells); a name whose files are there is passed over.
TEST(NameReservation, ProcessesNeverShareAFreeNameAndAKilledOnesNameIsFreeAtOnce) {
  testing::ScratchDir dir;
  const auto start = [&] {
    return tq::testing::spawn_child(
        tq::testing::ChildCommand({TQ_NAME_RESERVER, dir.path.string(), "Club_DTF"}).with_input().with_output());
  };
  tq::testing::Child a = start();
  tq::testing::Child b = start();
  const std::string names[2] = {a.line(), b.line()};
  EXPECT_EQ(std::set<std::string>(std::begin(names), std::end(names)),
            (std::set<std::string>{"Club_DTF\n", "Club_DTF-2\n"}));
  LeaseKeeper keeper{1h};
  LeaseObserver observer;
  const auto choose = [&](const std::function<bool(std::string_view)>& in_use) {
    return reserve_free_name(dir.path, "Club_DTF", [](std::string_view n) { return std::string(n); }, in_use, keeper,
                             observer, UndecidedName::Wait);
  };
  const auto no_files = [](std::string_view) { return false; };
  auto third = choose(no_files);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->name, "Club_DTF-3");
  EXPECT_TRUE(third->reservation.held());

  tq::testing::Child& holder = names[0] == "Club_DTF\n" ? a : b;
  holder.signal(SIGKILL);
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  auto again = choose(no_files);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->name, "Club_DTF");
  again->reservation.release();
  // Files of the plain name there (a set published, its reservation given up): passed over.
  auto beside = choose([](std::string_view n) { return n == "Club_DTF"; });
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(beside->name, "Club_DTF-4");
  for (tq::testing::Child* c : {&a, &b}) {
    if (c != &holder) {
      EXPECT_TRUE(c->say("done\n"));
      EXPECT_EQ(c->wait(), 0);
    }
  }
}

}  // namespace
}  // namespace tq::files
