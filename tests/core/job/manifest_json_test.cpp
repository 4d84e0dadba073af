/*
 * Checks that a job manifest survives the trip between text and record in both the indented file
 * form and the compact form, and that bad texts fail with exact messages. Most tests start from
 * examples/manifest.json, which doubles as the expected output of the indented writer, so a change
 * to the writer's layout or the record's fields needs that file updated as well. The last test
 * takes the other way in, through parsed command arguments.
 */
#include "core/job/manifest_json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json/args.hpp"

namespace tq::job {
namespace {

// Binary mode keeps the bytes as they are, which the exact comparison with the written text relies
// on. A file that cannot be opened gives an empty string.
std::string example_text() {
  std::ifstream in(std::string(TQ_SOURCE_DIR) + "/examples/manifest.json", std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// Walks the text with one flag for being inside a string, where blanks belong to the data and are
// kept. Outside strings it drops just spaces and line feeds, so a tab in the layout would survive
// and fail the comparison.
std::string strip_whitespace_outside_strings(const std::string& s) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      out += c;
      // An escape takes its following character along, so the quote in \" does not end the string.
      if (c == '\\') {
        out += s[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n') {
      out += c;
    }
  }
  return out;
}

TEST(ManifestJson, PrettyReadCompactRoundTripOfAFullManifest) {
  const std::string file = example_text();
  auto manifest = read_manifest_text(file);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().text();
  ASSERT_EQ(manifest->items.size(), 2u);
  ASSERT_EQ(manifest->artworks.size(), 2u);
  ASSERT_TRUE(manifest->nest.has_value());

  // The shipped file is exactly the indented text of what it holds.
  const std::string pretty = manifest_file_text(*manifest);
  EXPECT_EQ(pretty, file);
  // The file text ends at the closing brace, without a final line feed.
  EXPECT_NE(pretty.back(), '\n');

  auto again = read_manifest_text(pretty);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *manifest);
  const auto compact = serialize_job_manifest(*again);
  ASSERT_TRUE(compact.has_value());
  EXPECT_EQ(*compact, tq::json::to_compact(*manifest));
  // The two texts differ only in blanks and line feeds.
  EXPECT_EQ(*compact, strip_whitespace_outside_strings(pretty));
  // Both forms must lead back to the same record, so the reader does not depend on layout.
  EXPECT_EQ(*read_manifest_text(*compact), *manifest);
}

TEST(ManifestJson, DefaultsAndNones) {
  // Holds just the fields a preset requires and is shared by both manifests below.
  const std::string preset =
      R"({"id":"p","name":"n","printMode":"uv","widthUm":1,"marginUm":0,"gutterUm":0,"bleedUm":0,)"
      R"("exportDpi":300,"costModel":"perMeter","costValue":0,"currency":"EUR","rollLengthStepUm":0})";
  auto m = read_manifest_text(R"({"schemaVersion":0,"preset":)" + preset + R"(,"items":[],"artworks":[]})");
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->strategy, Strategy::Fast);
  EXPECT_EQ(m->align, Align::Left);
  EXPECT_EQ(m->jobName, std::nullopt);
  EXPECT_EQ(m->nest, std::nullopt);
  const std::string compact = *serialize_job_manifest(*m);
  EXPECT_EQ(compact.substr(0, 32), R"({"schemaVersion":0,"jobName":nul)");
  // The absent nest is written as null, and the defaulted strategy and align are written out in
  // full at the end of the object.
  EXPECT_NE(compact.find(R"("items":[],"artworks":[],"nest":null,"strategy":"fast","align":"left"})"),
            std::string::npos);

  auto n = read_manifest_text(R"({"schemaVersion":2,"jobName":null,"nest":null,"preset":)" + preset +
                              R"(,"items":[],"artworks":[]})");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->schemaVersion, 2u);  // written back with the version it carries
  EXPECT_NE(serialize_job_manifest(*n)->find(R"("schemaVersion":2,)"), std::string::npos);
}

TEST(ManifestJson, ReadingFailures) {
  struct Row {
    std::string text;
    const char* message;
  };
  // Reading stops at the first problem, so most rows are far from complete manifests. For "[1]",
  // position 1 (jobName) may be absent and is passed over, which makes the reported length 2. In
  // the longer array the empty preset at position 2 fails inside its own record. A byte order mark
  // is not skipped and counts as a bad start of a value.
  const Row rows[] = {
      {R"({"schemaVersion":2,"items":[],"artworks":[]})", "missing field `preset`"},
      {R"({"schemaVersion":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schemaVersion":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"schemaVersion":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schemaVersion":1,"schemaVersion":1})", "duplicate field `schemaVersion`"},
      {R"({"preset":5})", "invalid type: integer `5`, expected struct MaterialPreset"},
      {R"({"nest":"x"})", "invalid type: string \"x\", expected struct NestResult"},
      {R"({"items":[1]})", "invalid type: integer `1`, expected struct JobItem"},
      {R"({"jobName":5})", "invalid type: integer `5`, expected a string"},
      {"[1]", "invalid length 2, expected struct JobManifest with 8 elements"},
      {R"([1,null,[],[],[]])", "invalid length 0, expected struct MaterialPreset with 20 elements"},
      {"true", "invalid type: boolean `true`, expected struct JobManifest"},
      {"\xef\xbb\xbf{}", "expected value"},
      {example_text() + "\n {}", "trailing characters"},
  };
  for (const Row& r : rows) {
    auto m = read_manifest_text(r.text);
    ASSERT_FALSE(m.has_value()) << r.text;
    EXPECT_EQ(m.error().message, r.message) << r.text;
  }
  // White space after the closing brace is allowed, unlike the second object in the last row.
  EXPECT_TRUE(read_manifest_text(example_text() + " \n\t\r\n").has_value());
}

TEST(ManifestJson, TextsAreEscapedAndReadBack) {
  auto m = *read_manifest_text(example_text());
  // Covers a quote, a backslash, a tab, a two-byte UTF-8 character and a control character that
  // has no short escape.
  m.jobName = "a \"quoted\" \\ job\twith \xc3\xa9 and \x1f";
  m.nest->unplacedItems.push_back(UnplacedItem{"item-logo", 2, "line\nbreak"});
  const std::string compact = *serialize_job_manifest(m);
  EXPECT_NE(compact.find(R"("jobName":"a \"quoted\" \\ job\twith )"
                         "\xc3\xa9"
                         R"( and \u001f")"),
            std::string::npos);
  EXPECT_EQ(*read_manifest_text(compact), m);
  EXPECT_EQ(*read_manifest_text(manifest_file_text(m)), m);
}

TEST(ManifestJson, CommandArgumentRoad) {
  auto manifest = *read_manifest_text(example_text());
  // The manifest sits beside another argument, and read_arg picks it out by its key.
  auto args = tq::json::parse(R"({"path":"/tmp/x.tssjob","manifest":)" + tq::json::to_compact(manifest) + "}");
  ASSERT_TRUE(args.has_value());
  const tq::json::Invocation inv{"save_job", &*args};
  EXPECT_EQ(tq::json::read_arg<JobManifest>(inv, "manifest").value(), manifest);

  // The required preset is missing too, but the unknown strategy is met first, while the values
  // are being read.
  auto bad = tq::json::parse(R"({"manifest":{"schemaVersion":1,"strategy":"trueshape"}})");
  EXPECT_EQ(tq::json::read_arg<JobManifest>(tq::json::Invocation{"save_job", &*bad}, "manifest").error(),
            "invalid args `manifest` for command `save_job`: unknown variant `trueshape`, expected one of `fast`, "
            "`balanced`, `best30s`");
  // Here artworks is missing, yet the empty preset array is reported, since missing fields are
  // checked after the values present.
  auto missing = tq::json::parse(R"({"manifest":{"schemaVersion":1,"preset":[],"items":[]}})");
  EXPECT_EQ(tq::json::read_arg<JobManifest>(tq::json::Invocation{"save_job", &*missing}, "manifest").error(),
            "invalid args `manifest` for command `save_job`: invalid length 0, expected struct MaterialPreset "
            "with 20 elements");
}

}  // namespace
}  // namespace tq::job
