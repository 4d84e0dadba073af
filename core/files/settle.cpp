#include "core/files/settle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <set>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/files/detail/stale_part_files.hpp"
#include "core/files/fd.hpp"
#include "core/files/folder_entry.hpp"
#include "core/files/folder_lock.hpp"
#include "core/files/journal.hpp"
#include "core/files/staged_file.hpp"
#include "core/files/writer_identity.hpp"

namespace tq::files {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kOlderTemporaryAgeSeconds = 24 * 60 * 60;

FileIdentity identity_from(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, 0};
}

/// The folder as the user named it, also through a link.
Fd open_named_folder(const fs::path& folder) {
  return Fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

/// A name a set may publish a file under: a plain name of the folder, none of the names this code
/// keeps for itself.
bool is_final_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name != kFolderLockName && !part_file_writer(name);
}

/// Why the journal (of this user) may not be acted on; none when it may.
std::optional<std::string> refusal(int dir, std::string_view name, const Journal& j, const WatchAreas& areas) {
  const auto writer = part_file_writer(name);
  if (!writer || !writer->host) return std::string("its name tells no writer");
  const WriterIdentity own{*writer->host, writer->pid};
  for (const auto& [temp, final] : j.files) {
    if (!is_final_name(final)) return fmt::format("\"{}\" is not a name to publish under", final);
    if (!is_part_file_for(temp, final, own)) return fmt::format("\"{}\" is not its writer's file for \"{}\"", temp, final);
    struct stat st{};
    if (::fstatat(dir, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
      return fmt::format("\"{}\" is not a file of this user", temp);
    }
  }
  if (j.older && !j.moves.empty()) return std::string("its moves carry no identity (an earlier form)");
  for (const FileMove& m : j.moves) {
    if (!areas.allows(m)) {
      return fmt::format("the move of \"{}\" to \"{}\" leaves the hot folders' watch folders", m.from.string(),
                         m.to.string());
    }
  }
  return std::nullopt;
}

/// The temporary file of a journal that its writer still holds locked: a set still being written,
/// which no roll-forward publishes half-written.
std::optional<std::string> held_file(int dir, const Journal& j) {
  for (const auto& [temp, final] : j.files) {
    const Fd fd(::openat(dir, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd && probe_lock(fd.get()) == LockState::Held) return temp;
  }
  return std::nullopt;
}

/// A complete journal of the folder that may be acted on, or why not.
struct FoundJournal {
  std::string name;
  std::optional<Journal> journal;         // none: incomplete, or not one at all
  std::optional<RefusedJournal> refused;  // a journal left alone, and why
};

std::vector<FoundJournal> find_journals(const fs::path& folder, int dir, const WatchAreas& areas) {
  std::vector<FoundJournal> out;
  for (std::string& name : names_in(folder, is_file_set_journal)) {
    FoundJournal found{std::move(name), std::nullopt, std::nullopt};
    const fs::path path = folder / found.name;
    auto read = read_journal_at(dir, found.name);
    if (auto* unread = std::get_if<JournalUnread>(&read)) {
      if (unread->report) found.refused = RefusedJournal{path, std::move(unread->reason), identity_from(unread->st)};
      out.push_back(std::move(found));
      continue;
    }
    auto& file = std::get<JournalFile>(read);
    found.journal = parse_journal(file.text);
    if (found.journal && file.st.st_uid != ::geteuid()) {
      found.refused = RefusedJournal{path, "it is another user's file", identity_from(file.st)};
    } else if (found.journal) {
      if (auto why = refusal(dir, found.name, *found.journal, areas)) {
        // Another station's (of another PID namespace or machine) whose moves go where this one's
        // rules do not reach (its mount of the share): its own writer finishes it.
        const auto writer = part_file_writer(found.name);
        const bool foreign = writer && writer->host && *writer->host != this_writer().host;
        found.refused = RefusedJournal{path, std::move(*why), identity_from(file.st), foreign};
      } else if (auto held = held_file(dir, *found.journal)) {
        found.refused = RefusedJournal{path, fmt::format("\"{}\" is still held by its writer", *held), identity_from(file.st),
                                       true};
      } else if (auto taken = taken_final_name(dir, *found.journal)) {
        // Another file has a name of the set (made since the set was checked, by another station
        // or by hand): the set is published neither over it nor beside it, and the operator
        // hears of it; once that file has gone, a later settling finishes the set.
        found.refused = RefusedJournal{path, taken_name_text(*taken), identity_from(file.st)};
      }
    }
    out.push_back(std::move(found));
  }
  return out;
}

/// What a pass over the folder's journals did, and the names the cleanup after it must keep: the
/// journals left and the files they name.
struct RollForward {
  FolderSettled settled;
  std::set<std::string> keep;
};

/// Finishes every set of the folder whose journal is complete and may be acted on. Called with
/// the folder's lock held.
RollForward roll_forward(const fs::path& folder, const SettleRules& rules) {
  RollForward pass;
  const Fd dir = open_named_folder(folder);
  if (!dir) return pass;
  const WatchAreas areas(rules.watchFolders);
  for (FoundJournal& found : find_journals(folder, dir.get(), areas)) {
    if (!found.journal && !found.refused) continue;  // still being written, or never completed: not a publication
    // The journal and its writer's files stay until the journal goes, whatever becomes of it now
    // (also another user's: that user's own next settling finishes it).
    pass.keep.insert(found.name);
    if (found.journal) {
      if (const auto writer = part_file_writer(found.name); writer && writer->host) {
        for (const auto& [temp, final] : found.journal->files) {
          if (is_part_file_for(temp, final, {*writer->host, writer->pid})) pass.keep.insert(temp);
        }
      }
    }
    if (found.refused) {
      if (rules.onRefused) rules.onRefused(*found.refused);
      pass.settled.refused.push_back(std::move(*found.refused));
      continue;
    }
    if (!rename_set_files(dir.get(), *found.journal)) continue;
    bool movesMade = true;
    for (const FileMove& m : found.journal->moves) {
      const auto made = make_move(m, &areas);
      if (!made) {
        movesMade = false;
      } else if (*made == MoveMade::Moved) {
        pass.settled.moved.push_back(m);
      }
    }
    if (movesMade) {
      ::unlinkat(dir.get(), found.name.c_str(), 0);
      (void)sync_folder(dir.get());
      pass.keep.erase(found.name);
    }
  }
  return pass;
}

bool is_older_temporary(std::string_view name) {
  if (!name.ends_with(".tmp")) return false;
  if (name.size() > 9 && name.ends_with(".json.tmp")) return true;
  const std::size_t job = name.find(".tssjob.");
  return job != std::string_view::npos && job > 0 && job + 8 < name.size() - 4;
}

/// Removes the temporary files that earlier versions of this program left ("settings.json.tmp",
/// "job.tssjob.{hex}.tmp"): files of this user unchanged for a day.
void remove_older_temporaries(const fs::path& folder) {
  const std::vector<std::string> names = names_in(folder, is_older_temporary);
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (const std::string& name : names) {
    const fs::path file = folder / name;
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (now - static_cast<std::int64_t>(st.st_mtim.tv_sec) > kOlderTemporaryAgeSeconds) ::unlink(file.c_str());
  }
}

}  // namespace

FolderSettled settle_folder(const fs::path& folder, const SettleRules& rules) {
  const FolderLock lock(folder);
  if (lock.error()) {
    FolderSettled settled;
    settled.lockError = *lock.error();
    return settled;
  }
  RollForward pass = roll_forward(folder, rules);
  detail::remove_stale_part_files(folder, pass.keep);
  remove_older_temporaries(folder);
  return std::move(pass.settled);
}

void remove_own_unpublished_files(const fs::path& folder, const SettleRules& rules, std::chrono::milliseconds patience) {
  const FolderLock lock(folder, patience);
  if (lock.busy() || lock.error()) return;
  const RollForward pass = roll_forward(folder, rules);
  remove_own_part_files(folder, pass.keep);
}

void remove_own_unpublished_files(const std::vector<fs::path>& folders, const SettleRules& rules,
                                  std::chrono::milliseconds patience) {
  std::vector<std::jthread> ends;
  ends.reserve(folders.size());
  for (const fs::path& folder : folders) {
    ends.emplace_back([&folder, &rules, patience] { remove_own_unpublished_files(folder, rules, patience); });
  }
}

std::vector<FileMove> pending_file_set_moves(const fs::path& folder, const SettleRules& rules) {
  std::vector<FileMove> out;
  const Fd dir = open_named_folder(folder);
  if (!dir) return out;
  const WatchAreas areas(rules.watchFolders);
  for (const FoundJournal& found : find_journals(folder, dir.get(), areas)) {
    if (!found.journal || found.refused) continue;
    for (const FileMove& m : found.journal->moves) {
      // Judged as the move judges it (make_move).
      const auto now = moved_identity_of(m.from);
      const bool inodesKept = keeps_inode_numbers(m.from.parent_path());
      if (now && m.identity && same_file_at_path(*m.identity, *now, inodesKept)) out.push_back(m);
    }
  }
  return out;
}

}  // namespace tq::files
