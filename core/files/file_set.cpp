#include "core/files/file_set.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/check/check.hpp"
#include "core/files/fd.hpp"
#include "core/files/folder_entry.hpp"

namespace tq::files {

namespace fs = std::filesystem;

namespace {

/// How many files of one set stay open and locked until the commit.
constexpr std::size_t kLockedFiles = 256;

bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

/// In builds with checks: the journal about to be written is the set it stands for. Each file a
/// plain name of the folder, no final name twice, no temporary name twice or also a final one,
/// and its text read back names the same renames and moves.
void check_journal_of_set(const Journal& j) {
  std::set<std::string> finals;
  std::set<std::string> temps;
  for (const auto& [temp, target] : j.files) {
    if (!plain_name(temp) || !plain_name(target)) {
      check::fail("set journal", fmt::format("\"{}\" -> \"{}\" is not a name in the folder", temp, target));
    }
    if (!finals.insert(target).second) check::fail("set journal", fmt::format("\"{}\" is named twice", target));
    if (!temps.insert(temp).second) check::fail("set journal", fmt::format("\"{}\" is staged twice", temp));
  }
  for (const auto& [temp, target] : j.files) {
    if (finals.contains(temp)) check::fail("set journal", fmt::format("\"{}\" is staged and final", temp));
  }
  const std::optional<Journal> back = parse_journal(journal_text(j));
  bool same = back && back->replaces == j.replaces && back->files == j.files && back->moves.size() == j.moves.size();
  for (std::size_t i = 0; same && i < j.moves.size(); ++i) {
    same = back->moves[i].from == j.moves[i].from && back->moves[i].to == j.moves[i].to &&
           back->moves[i].identity == j.moves[i].identity;
  }
  if (!same) check::fail("set journal", "its text does not read back as the set");
}

}  // namespace

std::expected<void, std::string> FileSet::add(StagedFile file) {
  const std::lock_guard hold(lock_);
  // Each file held locked up to a number of descriptors any process may hold; past that closed.
  if (auto sealed = file.seal(staged_.size() < kLockedFiles); !sealed) return sealed;
  staged_.push_back(std::move(file));
  return {};
}

std::expected<void, std::string> FileSet::add(const fs::path& target, std::span<const std::uint8_t> bytes) {
  auto file = StagedFile::create(target);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->write(bytes); !written) return written;
  return add(std::move(*file));
}

void FileSet::then_move(FileMove move) {
  const std::lock_guard hold(lock_);
  moves_.push_back(std::move(move));
}

std::expected<Published, std::string> FileSet::commit() {
  const std::lock_guard hold(lock_);
  if (committed_) return std::unexpected(error_text(EALREADY));
  Journal j;
  j.replaces = replacing_ == Replacing::Allowed;
  for (const StagedFile& f : staged_) {
    j.files.emplace_back(f.temp_path().filename().string(), f.target().filename().string());
  }
  // A move whose file is gone already has nothing to move.
  for (FileMove m : moves_) {
    if (!m.identity) m.identity = identity_of(m.from);
    if (m.identity) j.moves.push_back(std::move(m));
  }
  if constexpr (check::kEnabled) check_journal_of_set(j);
  // A journal on the disk is one a settling can finish: no final name is a folder or another
  // thing a file cannot be renamed over.
  for (const StagedFile& f : staged_) {
    struct stat st{};
    if (::lstat(f.target().c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      return std::unexpected(fmt::format("\"{}\" is {}", f.target().string(), S_ISDIR(st.st_mode) ? "a folder" : "not a file"));
    }
  }
  // Held from before the journal until it is removed: no other commit or roll-forward of the
  // folder runs in between, and a process that ends meanwhile waits for this commit.
  const FolderLock folderLock(folder_);
  if (folderLock.error()) return std::unexpected(*folderLock.error());
  // A fenced move's file that went (another station took it back, or it was renamed) or changed
  // stops the set here, before anything of it can be seen. Its name is opened, not only looked
  // at: a share's cache may still answer for a name renamed away on the server.
  for (const FileMove& m : moves_) {
    if (!m.fence) continue;
    const auto now = found_identity_of(m.from);
    if (!m.identity || !now || !same_file(*m.identity, *now)) return std::unexpected(std::string(kFenceLostText));
  }
  // A file that a cleanup took (a process ending) would make the set incomplete.
  for (const StagedFile& f : staged_) {
    if (!identity_of(f.temp_path())) return std::unexpected(error_text(ENOENT));
  }
  const Fd dir(::open(folder_.empty() ? "." : folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(error_text(errno));
  // A name that another file has (made by another station through its own mount, whose lock this
  // one does not see, or by hand) is never the set's.
  if (const auto taken = taken_final_name(dir.get(), j)) return std::unexpected(taken_name_text((folder_ / *taken).string()));
  auto journal = StagedFile::create(folder_ / kJournalName);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (auto written = journal->write(journal_text(j)); !written) return std::unexpected(std::move(written.error()));
  if (auto sealed = journal->seal(); !sealed) return std::unexpected(std::move(sealed.error()));
  // The journal and every file it names are on the disk before the first rename (a folder that
  // cannot be synced at all leaves that to its file system).
  if (auto synced = sync_folder(dir.get()); !synced) return std::unexpected(std::move(synced.error()));
  // From here on the set is published: a failure leaves the journal, and the next roll-forward
  // finishes what is left. (The staging files renamed are gone for their objects too.)
  committed_ = true;
  const std::string journalName = journal->temp_path().filename().string();
  journal->release();
  for (StagedFile& f : staged_) f.release();
  Published published;
  if (auto done = rename_set_files(dir.get(), j); !done) {
    if (done.error().taken && done.error().undone) {
      // A file took a final name since the look above: the set goes, unpublished, as before its
      // journal (no move was made).
      for (const auto& [temp, final] : j.files) ::unlinkat(dir.get(), temp.c_str(), 0);
      ::unlinkat(dir.get(), journalName.c_str(), 0);
      (void)sync_folder(dir.get());
      return std::unexpected(taken_name_text((folder_ / *done.error().taken).string()));
    }
    published.later = true;
    published.why = std::move(done.error().why);
    return published;
  }
  // The files are out: a move that fails now is made by a later roll-forward.
  for (const FileMove& m : j.moves) {
    if (auto made = make_move(m); !made && !published.movesPending) {
      published.movesPending = true;
      published.why = std::move(made.error());
    }
  }
  if (!published.movesPending) {
    ::unlinkat(dir.get(), journalName.c_str(), 0);
    (void)sync_folder(dir.get());
  }
  return published;
}

}  // namespace tq::files
