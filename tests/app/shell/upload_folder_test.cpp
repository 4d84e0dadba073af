// The folder of files the page sends: the names they are kept under, the private folder made on
// the first file, refused and broken bodies leaving nothing, and the folder gone with its object.
#include "app/shell/upload_folder.hpp"
#include "core/files/scratch_folder.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/app/state/state_fixture.hpp"

namespace tq::app {
namespace {
namespace fs = std::filesystem;

TEST(UploadFileName, OnlyTheLastComponentMadeSafe) {
  const std::string long_stem(300, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"logo.png", "logo.png"},
      {"../../etc/passwd", "passwd"},
      {"/abs/path/x.svg", "x.svg"},
      {"C:\\Users\\me\\My Logo.PNG", "My_Logo.PNG"},
      {"Café ☕.tif", "Café__.tif"},
      {"a\nb\x01.jpg", "a_b_.jpg"},
      {"..", "upload"},
      {".", "upload"},
      {"", "upload"},
      {"dir/", "upload"},
      {"...", "..."},
      {long_stem + ".png", std::string(196, 'a') + ".png"},
  };
  for (const auto& [sent, kept] : cases) {
    const std::string name = upload_file_name(sent);
    EXPECT_LE(name.size(), 200u) << sent;
    EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << sent;
    EXPECT_EQ(name, kept) << sent;
  }
  // a long name of two-byte characters is cut between characters, not inside one
  const std::string wide = upload_file_name(std::string(150, 'e') + [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "é";
    return s;
  }() + ".jpeg");
  EXPECT_EQ(wide.size(), 199u);
  EXPECT_TRUE(wide.ends_with("é.jpeg"));
}

/// Points the system's temporary folder at the fixture's own while a test runs.
struct InOwnTmp {
  testing::TempDir dir;
  std::string before;
  InOwnTmp() {
    if (const char* t = std::getenv("TMPDIR")) before = t;
    ::setenv("TMPDIR", dir.path().c_str(), 1);
  }
  ~InOwnTmp() {
    if (before.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", before.c_str(), 1);
  }
};

/// A body given in pieces; `complete` false stops it after them as a dropped connection does.
BodyReader pieces(std::vector<std::string> parts, bool complete = true) {
  return [parts = std::move(parts), complete](const std::function<bool(const char*, std::size_t)>& receive) {
    for (const auto& p : parts) {
      if (!receive(p.data(), p.size())) return false;
    }
    return complete;
  };
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UploadFolder, KeepsEachFileApartInAPrivateFolderAndRemovesItAtTheEnd) {
  InOwnTmp t;
  fs::path root;
  {
    UploadFolder folder(10);
    EXPECT_TRUE(folder.root().empty());
    auto a = folder.receive("../x/art.png", pieces({"PNG", "data"}));
    auto b = folder.receive("art.png", pieces({"other"}));
    ASSERT_TRUE(a && b);
    root = folder.root();
    EXPECT_EQ(root.parent_path(), t.dir.path());
    EXPECT_TRUE(root.filename().string().starts_with("tessaran-uploads-"));
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(a->filename(), "art.png");
    EXPECT_EQ(a->parent_path().parent_path(), root);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(read(*a), "PNGdata");
    EXPECT_EQ(read(*b), "other");

    // beyond the bound, or cut off: refused, and no file or sub-folder of it stays
    auto big = folder.receive("big.png", pieces({"12345", "678901"}));
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().too_large);
    auto cut = folder.receive("cut.png", pieces({"12"}, false));
    ASSERT_FALSE(cut);
    EXPECT_FALSE(cut.error().too_large);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root)) ++entries;
    EXPECT_EQ(entries, 2u);
    EXPECT_EQ(folder.receive("exact.png", pieces({"1234567890"})).value().filename(), "exact.png");
  }
  EXPECT_FALSE(fs::exists(root));
}

/// Sends `body` whole beside `kept` (a path the folder answered), as begin, write and finish.
std::expected<fs::path, UploadRefusal> send_beside(UploadFolder& folder, std::string_view name, const fs::path& kept,
                                                   std::string_view body) {
  auto upload = folder.begin(name, std::nullopt, kept.string());
  if (!upload) return std::unexpected(upload.error());
  (*upload)->write(body);
  return (*upload)->finish(true);
}

TEST(UploadFolder, AFileSentBesideAnEarlierOneSharesItsFolderOnlyWithFilesOfThisRun) {
  InOwnTmp t;
  UploadFolder folder(10);
  auto list = folder.receive("order.csv", pieces({"a.png;2"}));
  ASSERT_TRUE(list);
  auto art = send_beside(folder, "a.png", *list, "PNG");
  ASSERT_TRUE(art) << art.error().message;
  EXPECT_EQ(art->parent_path(), list->parent_path());
  EXPECT_EQ(read(*art), "PNG");
  // beside a file sent beside: the same folder again
  auto other = send_beside(folder, "../b.png", *art, "B");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, list->parent_path() / "b.png");

  // a name already there is refused and the file there stays as it was
  auto twice = send_beside(folder, "a.png", *list, "XYZ");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "a file named a.png was already sent with order.csv");
  EXPECT_EQ(read(*art), "PNG");
  // one cut off or too large leaves the others of its folder
  auto cut = folder.begin("c.png", std::nullopt, list->string());
  ASSERT_TRUE(cut);
  (*cut)->write("12");
  ASSERT_FALSE((*cut)->finish(false));
  cut->reset();
  EXPECT_FALSE(send_beside(folder, "big.png", *list, "12345678901"));
  EXPECT_FALSE(fs::exists(list->parent_path() / "c.png"));
  EXPECT_FALSE(fs::exists(list->parent_path() / "big.png"));
  EXPECT_EQ(read(*list), "a.png;2");

  // only a file this folder answered: not another folder, a sub-folder or a name never sent
  const fs::path elsewhere = t.dir.path() / "1" / "order.csv";
  fs::create_directories(elsewhere.parent_path());
  std::ofstream(elsewhere) << "x";
  for (const fs::path& bad : {elsewhere, list->parent_path(), list->parent_path() / "gone.png",
                              folder.root() / "9" / "order.csv", list->parent_path() / ".." / "1" / "order.csv"}) {
    auto refused = send_beside(folder, "x.png", bad, "X");
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message, fmt::format("{} is no file sent in this run", bad.string()));
  }
}

TEST(UploadFolder, TheRunsTotalBoundsEveryFileKeptAndBeingWritten) {
  InOwnTmp t;
  UploadFolder folder(10, 15);
  ASSERT_TRUE(folder.receive("a.png", pieces({"12345678"})));
  // Declared past the file's bound or past what is left of the total: refused before a byte.
  for (std::uint64_t declared : {11u, 8u}) {
    auto early = folder.begin("b.png", declared);
    ASSERT_FALSE(early) << declared;
    EXPECT_TRUE(early.error().too_large);
  }
  auto past = folder.receive("b.png", pieces({"1234", "5678"}));
  ASSERT_FALSE(past);
  EXPECT_TRUE(past.error().too_large);
  EXPECT_EQ(past.error().message,
            "the files sent in this run would pass 15 bytes in all; restart Tessaran to send more");
  // A file refused or cut off gives its bytes back; one being written counts.
  ASSERT_FALSE(folder.receive("cut.png", pieces({"123"}, false)));
  auto open = folder.begin("c.png");
  ASSERT_TRUE(open);
  EXPECT_TRUE((*open)->write("1234"));
  EXPECT_FALSE(folder.receive("d.png", pieces({"1234"})));
  EXPECT_TRUE((*open)->finish(true));
  EXPECT_TRUE(folder.receive("e.png", pieces({"123"})));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder.root())) ++entries;
  EXPECT_EQ(entries, 3u);
}

TEST(UploadFolder, RemovedOnRequestAndStaleFoldersOfGoneProcessesAtTheNextStart) {
  InOwnTmp t;
  UploadFolder folder(10);
  ASSERT_TRUE(folder.receive("a.png", pieces({"1"})));
  const fs::path root = folder.root();
  EXPECT_TRUE(root.filename().string().starts_with(files::scratch_name("tessaran-uploads-", files::this_writer(), "")));
  folder.remove();  // the forced end
  EXPECT_FALSE(fs::exists(root));

  // A process that is gone: a child that has ended and been reaped.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const files::WriterIdentity me = files::this_writer();
  const fs::path stale = t.dir.path() / files::scratch_name("tessaran-uploads-", {me.host, child}, "Ab12Cd");
  const fs::path running = t.dir.path() / files::scratch_name("tessaran-uploads-", me, "Ef34Gh");
  // Of an instance in another PID namespace: its pid is nobody's here, but the folder is its own.
  const fs::path foreign = t.dir.path() / files::scratch_name("tessaran-uploads-", {me.host ^ 1, child}, "Mn78Op");
  const fs::path unknown = t.dir.path() / "tessaran-uploads-Ij56Kl";
  const fs::path other = t.dir.path() / fmt::format("other-{}-x", child);
  for (const auto& d : {stale, running, foreign, unknown, other}) {
    fs::create_directories(d / "1");
    std::ofstream(d / "1" / "f.png") << "x";
  }
  remove_stale_upload_folders();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(running / "1" / "f.png"));
  EXPECT_TRUE(fs::exists(foreign / "1" / "f.png"));
  EXPECT_TRUE(fs::exists(unknown / "1" / "f.png"));
  EXPECT_TRUE(fs::exists(other / "1" / "f.png"));
}

}  // namespace
}  // namespace tq::app
