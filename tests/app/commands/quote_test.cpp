// The quote command bodies: the export path, the private preview folder and file, the opener.
#include "app/commands/quote.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pdf_tools.hpp"

namespace tq::app {
namespace {

namespace fs = std::filesystem;
using output::testing::read_bytes;
using output::testing::ScratchDir;
using output::testing::write_bytes;

// Exercises building, exporting and previewing a quote PDF through real files in a scratch folder.
// One small request feeds the tests, its path set only for the exports, and the results are read
// back as bytes and checked at both ends. Previews get a temporary root and an opener callback, so
// the tests see the URI handed over without starting a viewer. The refusal cases plant links,
// modes or files first, then check that the opener never ran.
payloads::QuoteRequest request(std::string path = {}) {
  return {"Shop", "Job", {{"Logo", 2, 1000}}, 900, 1550, "EUR", std::move(path)};
}

// Copies by iterator range, so zero bytes inside a PDF do not cut the text short.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Spells out the per-user folder name independently of the command, so a test can plant something
// there before the first preview.
fs::path preview_dir(const ScratchDir& tmp) { return tmp.path / ("tessaran-" + std::to_string(::geteuid())); }

TEST(QuoteCommands, BuildDatesTheQuoteInUtc) {
  // 2026-03-07 23:59:59 UTC.
  const auto at = std::chrono::system_clock::time_point{std::chrono::seconds{1772927999}};
  // One second before midnight: a date taken in a zone east of UTC would already read 2026-03-08.
  auto pdf = build_quote_pdf(request(), at);
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  // The search works because the title stands in the PDF as plain, uncompressed text; the
  // parentheses are the PDF's string delimiters.
  EXPECT_NE(text_of(*pdf).find("(Quote / Preventivo - 2026-03-07)"), std::string::npos);
}

TEST(QuoteCommands, ExportWritesOrReplacesThePath) {
  ScratchDir tmp;
  const fs::path target = tmp.file("quote.pdf");
  // Longer than the PDF to come, so an overwrite without truncation would leave trailing x bytes
  // and fail the %%EOF check below.
  write_bytes(target, std::vector<std::uint8_t>(100000, 'x'));
  ASSERT_TRUE(export_quote_pdf(request(target.string())).has_value());
  const std::string written = text_of(read_bytes(target));
  EXPECT_TRUE(written.starts_with("%PDF-1.5"));
  EXPECT_TRUE(written.ends_with("%%EOF\n"));

  struct Case {
    const char* name;
    std::string path;
  };
  const Case failing[] = {{"empty path", ""}, {"a folder", tmp.path.string()}, {"missing folder", tmp.file("no/q.pdf")}};
  for (const auto& c : failing) {
    auto result = export_quote_pdf(request(c.path));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_FALSE(result.error().empty()) << c.name;
  }
}

TEST(QuoteCommands, PreviewWritesThePrivateFileAndOpensIt) {
  ScratchDir tmp;
  std::vector<std::string> opened;
  const OpenWith open = [&](const std::string& uri) -> std::expected<void, std::string> {
    opened.push_back(uri);
    return {};
  };
  ASSERT_TRUE(preview_quote_pdf(request(), tmp.path, open).has_value());
  const fs::path file = preview_dir(tmp) / "tessaran_quote_preview.pdf";
  struct stat st {};
  ASSERT_EQ(::stat(preview_dir(tmp).c_str(), &st), 0);
  // The mask drops the file type bits that stat also puts in st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Plain concatenation matches only while the scratch path has no byte that needs
  // percent-encoding.
  ASSERT_EQ(opened, (std::vector<std::string>{"file://" + file.string()}));

  // The second preview replaces the first, however long that file had grown.
  write_bytes(file, std::vector<std::uint8_t>(100000, 'x'));
  ASSERT_TRUE(preview_quote_pdf(request(), tmp.path, open).has_value());
  const std::string written = text_of(read_bytes(file));
  EXPECT_TRUE(written.starts_with("%PDF-1.5"));
  EXPECT_TRUE(written.ends_with("%%EOF\n"));
  EXPECT_EQ(opened.size(), 2u);

  // The opener's failure is the command's.
  const OpenWith broken = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected("no application for PDF files");
  };
  EXPECT_EQ(preview_quote_pdf(request(), tmp.path, broken).error(), "no application for PDF files");

  // On a first start the application's temporary folder is not there yet.
  const fs::path fresh = tmp.path / "tessaran";
  // Two levels are missing here: the root passed in and the per-user folder inside it.
  ASSERT_TRUE(preview_quote_pdf(request(), fresh, open).has_value());
  EXPECT_TRUE(fs::exists(fresh / fmt::format("tessaran-{}", ::geteuid()) / "tessaran_quote_preview.pdf"));
}

TEST(QuoteCommands, PreviewRefusesPlantedLinksAndSharedFolders) {
  // Shared by all the blocks below, so the final zero covers each refused preview.
  int opens = 0;
  const OpenWith open = [&](const std::string&) -> std::expected<void, std::string> {
    ++opens;
    return {};
  };
  const std::string not_private = "is not private to this user";
  {
    // A link in place of the preview file is not followed: the file it names stays as it was.
    ScratchDir tmp;
    // Creates the private folder first, since the link needs a parent and must be the only thing
    // wrong.
    ASSERT_TRUE(quote_preview_folder(tmp.path).has_value());
    write_bytes(tmp.file("victim"), {'k', 'e', 'e', 'p'});
    fs::create_symlink(tmp.file("victim"), preview_dir(tmp) / "tessaran_quote_preview.pdf");
    auto result = preview_quote_pdf(request(), tmp.path, open);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(text_of(read_bytes(tmp.file("victim"))), "keep");
  }
  {
    // The folder itself a link to another folder.
    ScratchDir tmp;
    // Mode 0700 makes the target itself acceptable, leaving the link as the sole reason to refuse.
    fs::create_directory(tmp.file("elsewhere"));
    ::chmod(tmp.file("elsewhere").c_str(), 0700);
    fs::create_directory_symlink(tmp.file("elsewhere"), preview_dir(tmp));
    auto result = preview_quote_pdf(request(), tmp.path, open);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(not_private), std::string::npos) << result.error();
    // An empty target shows that nothing was written through the link before the refusal.
    EXPECT_TRUE(fs::is_empty(tmp.file("elsewhere")));
  }
  {
    // A folder of that name that others may enter, or a plain file there.
    ScratchDir tmp;
    // The mode is set separately because the umask would otherwise affect it.
    fs::create_directory(preview_dir(tmp));
    ::chmod(preview_dir(tmp).c_str(), 0755);
    auto result = preview_quote_pdf(request(), tmp.path, open);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(not_private), std::string::npos) << result.error();
    // Removes only an empty directory, so this also relies on the refused preview having left
    // nothing inside.
    fs::remove(preview_dir(tmp));
    write_bytes(preview_dir(tmp), {'x'});
    result = preview_quote_pdf(request(), tmp.path, open);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(not_private), std::string::npos) << result.error();
  }
  EXPECT_EQ(opens, 0);
}

TEST(QuoteCommands, PreviewUriEncodesBytesOutsideThePlainSet) {
  ScratchDir tmp;
  // The last two bytes are one UTF-8 character, encoded byte by byte as %C3%BC; the percent sign
  // itself becomes %25, while ~ and the path's slashes stay.
  const fs::path odd = tmp.file("a b%#?~\xC3\xBC");
  fs::create_directory(odd);
  std::string uri;
  const OpenWith open = [&](const std::string& u) -> std::expected<void, std::string> {
    uri = u;
    return {};
  };
  ASSERT_TRUE(preview_quote_pdf(request(), odd, open).has_value());
  EXPECT_EQ(uri, "file://" + tmp.path.string() + "/a%20b%25%23%3F~%C3%BC/tessaran-" + std::to_string(::geteuid()) +
                     "/tessaran_quote_preview.pdf");
}

}  // namespace
}  // namespace tq::app
