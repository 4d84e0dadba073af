// Reading a file the user names: what is not a regular file is refused at once, naming the path,
// before a byte is read; a regular file is read whole, also one whose size is not stated, within
// the caller's limit.
#include "core/files/user_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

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

}  // namespace
}  // namespace tq::files
