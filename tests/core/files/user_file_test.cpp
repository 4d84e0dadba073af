// Reading a file the user names: what is not a regular file is refused at once, naming the path,
// before a byte is read; a regular file is read whole, also one whose size is not stated, within
// the caller's limit, once, to the size it had when opened.
#include "core/files/user_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes_read.hpp"
#include "tests/support/non_files.hpp"
#include "tests/support/test_folder.hpp"

namespace tq::files {
namespace {

using testing::answered;
using testing::bytes_read;
using testing::refusal_of;

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(UserFile, WhatIsNotAFileIsRefusedAtOnceNamingThePath) {
  testing::ScratchDir dir;
  for (const auto& n : testing::make_non_files(dir.path, ".png")) {
    SCOPED_TRACE(n.what);
    const long peak = peak_kib();
    const std::uint64_t read_before = bytes_read();
    EXPECT_EQ(answered(n.what, [&] { return read_user_file(n.path); }).error(), refusal_of(n));
    EXPECT_EQ(answered(n.what, [&] { return read_user_text(n.path, {10, "too large"}); }).error(), refusal_of(n));
    EXPECT_EQ(answered(n.what, [&] { return open_user_file(n.path); }).error(), refusal_of(n));
    EXPECT_EQ(naming_path(n.path, refusal_of(n)), refusal_of(n));  // the path named once
    // Nothing was read: the link to /dev/zero grew nothing.
    EXPECT_LT(bytes_read() - read_before, 4096u);
    EXPECT_LT(peak_kib() - peak, 100 * 1024);
  }
}

TEST(UserFile, APipeWithAWriterIsRefusedBeforeAByteIsTaken) {
  testing::ScratchDir dir;
  const auto fifo = dir.file("order.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));  // so that the writer can open
  const Fd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  ASSERT_TRUE(reader && writer);
  ASSERT_EQ(::write(writer.get(), "a.png,1\n", 8), 8);
  EXPECT_EQ(answered("pipe", [&] { return read_user_file(fifo); }).error(), fifo.string() + ": not a regular file (a named pipe)");
  char back[16];
  EXPECT_EQ(::read(reader.get(), back, sizeof back), 8);  // still all there
}

TEST(UserFile, RegularFilesReadWholeWithinTheLimit) {
  testing::ScratchDir dir;
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.file(name), std::ios::binary) << text;
    return dir.file(name);
  };
  const std::string text(100000, 'x');
  EXPECT_EQ(read_user_text(write("a.txt", text)).value(), text);
  EXPECT_EQ(read_user_file(write("empty", "")).value(), std::vector<std::uint8_t>{});
  EXPECT_EQ(read_user_text(dir.file("a.txt"), {100000, "too large"}).value(), text);
  EXPECT_EQ(read_user_text(dir.file("a.txt"), {99999, "too large"}).error(), "too large");
  EXPECT_EQ(read_user_file(dir.file("gone")).error(), "No such file or directory");
  EXPECT_EQ(naming_path(dir.file("gone"), "No such file or directory"), dir.file("gone").string() + ": No such file or directory");
  // A file that states no size (as those of /proc) is read to its end, and past a limit is refused.
  const auto status = read_user_text("/proc/self/status");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_NE(status->find("VmRSS"), std::string::npos);
  EXPECT_EQ(read_user_text("/proc/self/status", {16, "too large"}).error(), "too large");
  // The descriptor handed out reads blocking, from the start.
  auto open = open_user_file(dir.file("a.txt"));
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->size, text.size());
  EXPECT_EQ(::fcntl(open->fd.get(), F_GETFL) & O_NONBLOCK, 0);
}

// A file is read once, to the size it had when opened, into one buffer of that size: larger than
// the limit it is refused before a byte is read; grown while read it is refused, never followed.
TEST(UserFile, ReadOnceToTheSizeSeenAtTheOpening) {
  testing::ScratchDir dir;
  const std::string limit_refusal = "over the limit";
  struct Case {
    std::string what;
    std::uint64_t size;
    std::uint64_t limit;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"one byte", 1, 1, false},
      {"exactly the limit", 300000, 300000, false},
      {"one byte over the limit", 300001, 300000, true},
      {"a sparse gigabyte over the limit", std::uint64_t{1} << 30, std::uint64_t{768} << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.file("art.bin");
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      if (c.size > 1 << 20) {
        out.seekp(static_cast<std::streamoff>(c.size - 1));
        out.put('z');  // the rest a hole: nothing on the disk
      } else {
        out << std::string(c.size, 'z');
      }
    }
    const std::uint64_t read_before = bytes_read();
    const long peak = peak_kib();
    auto bytes = read_user_file(path, {c.limit, limit_refusal});
    if (c.refused) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error(), limit_refusal);
      EXPECT_LT(bytes_read() - read_before, 4096u);
      EXPECT_LT(peak_kib() - peak, 100 * 1024);
    } else {
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(bytes->size(), c.size);
      EXPECT_EQ(bytes->capacity(), c.size);  // one buffer of the stated size, never grown
      EXPECT_EQ(std::count(bytes->begin(), bytes->end(), 'z'), static_cast<std::ptrdiff_t>(c.size));
    }
  }
}

TEST(UserFile, AFileThatGrowsWhileReadIsRefusedNeverFollowed) {
  testing::ScratchDir dir;
  const auto path = dir.file("growing.png");
  std::ofstream(path, std::ios::binary) << std::string(1 << 20, 'g');
  // Another writer appends all the while (cutting the file back now and then); each read holds
  // no more than the file had at its opening, in one buffer, or is refused as grown.
  constexpr off_t kMost = 8 << 20;
  std::atomic<bool> stop{false};
  std::thread appender([&] {
    const Fd out(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    const std::string chunk(4096, 'g');
    while (!stop && ::write(out.get(), chunk.data(), chunk.size()) > 0) {
      if (::lseek(out.get(), 0, SEEK_END) > kMost) (void)::ftruncate(out.get(), 1 << 20);
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a safety net
  std::optional<std::string> refusal;
  while (!refusal && std::chrono::steady_clock::now() < deadline) {
    auto bytes = read_user_file(path);
    if (!bytes) {
      refusal = bytes.error();
      break;
    }
    EXPECT_LE(bytes->size(), static_cast<std::size_t>(kMost + 4096));
    EXPECT_EQ(std::count(bytes->begin(), bytes->end(), 'g'), static_cast<std::ptrdiff_t>(bytes->size()));
  }
  stop = true;
  appender.join();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(*refusal, path.string() + ": the file grew while it was read");
}

}  // namespace
}  // namespace tq::files
