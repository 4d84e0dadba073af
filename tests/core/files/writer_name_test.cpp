// The writer's field in names: what is written reads back as the same writer through every frame
// that carries it (staging files, station folders, scratch folders, leases), byte for byte as the
// names on the disk have it; hostile names read as no writer (or no host), never as another one.
#include "core/files/writer_name.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "core/files/scratch_folder.hpp"
#include "core/files/staged_file.hpp"
#include "core/files/station_lease.hpp"

namespace tq::files {
namespace {

constexpr std::uint64_t kHost = 0x0123456789abcdefull;
constexpr std::uint64_t kTag = 0x00000000000000ffull;
const std::string kHostHex = "0123456789abcdef";
const std::string kTagHex = "00000000000000ff";

TEST(WriterName, WrittenAsOnTheDisk) {
  const WriterIdentity w{kHost, 4242};
  EXPECT_EQ(writer_field(w), "4242-" + kHostHex);
  EXPECT_EQ(writer_field(w, kTag), "4242-" + kHostHex + "-" + kTagHex);
  EXPECT_EQ(writer_field(WriterIdentity{0xabc, 7}), "7-0000000000000abc");
  EXPECT_EQ(part_file_name("sheet.pdf", w, kTag), ".sheet.pdf.4242-" + kHostHex + "-" + kTagHex + ".part");
  EXPECT_EQ(scratch_name("tq-x-", w, "3-"), "tq-x-4242-" + kHostHex + "-3-");
  EXPECT_EQ(lease_text(w, kTag, 9), "4242-" + kHostHex + "-" + kTagHex + " 9\n");
}

TEST(WriterName, EveryFrameReadsBackItsWriter) {
  for (const WriterIdentity w : {WriterIdentity{0, 1}, WriterIdentity{~0ull, INT_MAX}, WriterIdentity{kHost, 4242}}) {
    SCOPED_TRACE(writer_field(w));
    // The rest is a view into the text read: the text outlives it.
    const std::string text = writer_field(w) + "-x";
    const auto field = read_writer_field(text);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->writer.pid, w.pid);
    EXPECT_EQ(field->writer.host, w.host);
    EXPECT_EQ(field->rest, "-x");
    const auto tagged = read_tagged_writer_field(writer_field(w, kTag));
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->writer.pid, w.pid);
    EXPECT_EQ(tagged->writer.host, w.host);
    EXPECT_EQ(tagged->tag, kTag);
    for (const std::string name : {"a", "a.b-c.pdf", "..", "x-1-2"}) {
      const auto part = part_file_writer(part_file_name(name, w, kTag));
      ASSERT_TRUE(part) << name;
      EXPECT_EQ(part->pid, w.pid);
      EXPECT_EQ(part->host, w.host);
      EXPECT_TRUE(is_part_file_for(part_file_name(name, w, kTag), name, w));
    }
    const auto scratch = scratch_writer(scratch_name("tq-x-", w, "3-") + "AbCdEf", "tq-x-");
    ASSERT_TRUE(scratch);
    EXPECT_EQ(scratch->pid, w.pid);
    EXPECT_EQ(scratch->host, w.host);
    const auto holder = lease_holder(lease_text(w, kTag, 12));
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->writer, w);
    EXPECT_EQ(holder->tag, kTag);
  }
}

TEST(WriterName, HostileFieldsAreNoWriter) {
  struct Case {
    std::string text;
    std::optional<pid_t> pid;  // none: no writer at all
    std::optional<std::uint64_t> host;
    std::string rest;
  } cases[] = {
      {"", std::nullopt, std::nullopt, ""},
      {"-", std::nullopt, std::nullopt, ""},
      {"abc", std::nullopt, std::nullopt, ""},
      {"12", 12, std::nullopt, ""},                                       // no dash: the older "{pid}"
      {"12-", 12, std::nullopt, "-"},
      {"0-" + kHostHex + "-x", std::nullopt, std::nullopt, ""},           // no process 0
      {"-12-" + kHostHex + "-x", std::nullopt, std::nullopt, ""},
      {"+12-" + kHostHex + "-x", std::nullopt, std::nullopt, ""},
      {"99999999999-" + kHostHex + "-x", std::nullopt, std::nullopt, ""},  // past the largest pid
      {"2147483648-" + kHostHex + "-x", std::nullopt, std::nullopt, ""},
      {"12-" + kHostHex, 12, std::nullopt, "-" + kHostHex},              // a host is followed by a field
      {"12-" + kHostHex + "-", 12, kHost, "-"},
      {"12-0123456789ABCDEF-x", 12, std::nullopt, "-0123456789ABCDEF-x"},
      {"12-0123456789abcde-x", 12, std::nullopt, "-0123456789abcde-x"},
      {"12-0123456789abcdefa-x", 12, std::nullopt, "-0123456789abcdefa-x"},
      {"1.2-" + kHostHex + "-x", 1, std::nullopt, ".2-" + kHostHex + "-x"},
      {"12/../" + kHostHex, 12, std::nullopt, "/../" + kHostHex},
  };
  for (const Case& c : cases) {
    const auto field = read_writer_field(c.text);
    ASSERT_EQ(field.has_value(), c.pid.has_value()) << c.text;
    if (!field) continue;
    EXPECT_EQ(field->writer.pid, *c.pid) << c.text;
    EXPECT_EQ(field->writer.host, c.host) << c.text;
    EXPECT_EQ(field->rest, c.rest) << c.text;
  }
  const std::string t = "-" + kTagHex;
  for (const std::string& text : {std::string(), "12" + t + "x", "12-" + kHostHex + t + t, "12-" + kHostHex + "-",
                                  "99999999999-" + kHostHex + t, "12-" + kHostHex + "-00000000000000FF"}) {
    EXPECT_FALSE(read_tagged_writer_field(text)) << text;
  }
  // Through the frames: nothing that is not a whole name of theirs tells a writer.
  for (const std::string& name : {std::string(), std::string(".part"), std::string("..part"), std::string(".x.12.part"),
                                  ".x.12-" + kHostHex + "-" + kTagHex, ".x.99999999999-" + kHostHex + t + ".part",
                                  ".x.1/2-" + kHostHex + t + ".part", ".12-" + kHostHex + t + ".part",
                                  "x.12-" + kHostHex + t + ".part"}) {
    EXPECT_FALSE(part_file_writer(name)) << name;
  }
  EXPECT_EQ(part_file_writer(".a.b.c.12-" + kHostHex + t + ".part")->host, kHost);
  EXPECT_EQ(part_file_writer(".a/b.12" + t + ".part")->host, std::nullopt);  // the older form
  for (const std::string& text : {std::string(), std::string("12-") + kHostHex, "12-" + kHostHex + t + t + " 1",
                                  "99999999999-" + kHostHex + t + " 1", "12" + t + " 1", "12-0123456789ABCDEF" + t + " 1"}) {
    EXPECT_FALSE(lease_holder(text)) << text;
  }
  for (const std::string& name : {std::string("tq-x-"), std::string("tq-x-12"), "tq-x-99999999999-" + kHostHex + "-3-"}) {
    EXPECT_EQ(scratch_writer(name, "tq-x-")->pid, 0) << name;
  }
}

}  // namespace
}  // namespace tq::files
