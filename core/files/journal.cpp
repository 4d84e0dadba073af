/*
 * Turns a set's renames and moves into a journal of NUL-ended fields, reads such a journal back,
 * and carries out its renames in a folder held open by descriptor. What read_journal_at returns is
 * checked for kind and size but not for content, which parse_journal judges as a whole: one bad
 * field rejects the journal. taken_final_name looks for conflicts without changing anything, and
 * rename_set_files meets them again at each rename, since a name can be taken in between. The
 * moves are only written and parsed here, not made. Renames cut off halfway can be run again,
 * because a temporary name that is gone counts as done.
 */
#include "core/files/journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/files/fd.hpp"
#include "core/files/file_identity.hpp"
#include "core/files/folder_entry.hpp"
#include "core/files/staged_file.hpp"

namespace tq::files {
namespace {

namespace fs = std::filesystem;

// The newline belongs to the head, so that a first line ending in "40" does not pass for form 4.
constexpr std::string_view kHead = "tessaran file set 4\n";
constexpr std::string_view kHead3 = "tessaran file set 3\n";
constexpr std::string_view kHead2 = "tessaran file set 2\n";
constexpr std::string_view kHead1 = "tessaran file set 1\n";

// A file name cannot hold a NUL byte, so names with spaces or newlines need no escaping.
void put_field(std::string& out, std::string_view field) {
  out += field;
  out += '\0';
}

// The number must fill the whole field: "12" gives 12, while "12x", "+12", an empty field and a
// value too large for the type give none. A missing field gives none too, so the caller can pass
// on what it read unchecked.
template <class Number>
std::optional<Number> decimal(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  Number value{};
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

std::string journal_text(const Journal& j) {
  std::string out(j.replaces ? kHead3 : kHead);
  for (const auto& [temp, final] : j.files) {
    put_field(out, "file");
    put_field(out, temp);
    put_field(out, final);
  }
  for (const FileMove& m : j.moves) {
    // A move without an identity throws std::bad_optional_access here, so the caller must have
    // recorded it before.
    const FileIdentity& id = m.identity.value();
    put_field(out, "move");
    put_field(out, m.from.string());
    put_field(out, m.to.string());
    put_field(out, fmt::format("{}", id.device));
    put_field(out, fmt::format("{}", id.inode));
    put_field(out, fmt::format("{}", id.size));
    put_field(out, fmt::format("{}", id.modifiedNs));
    put_field(out, fmt::format("{}", id.bornNs));
  }
  put_field(out, "end");
  return out;
}

std::optional<Journal> parse_journal(std::string_view text) {
  Journal j;
  int version = 0;
  for (const auto& [head, v] :
       {std::pair{kHead, 4}, std::pair{kHead3, 3}, std::pair{kHead2, 2}, std::pair{kHead1, 1}}) {
    if (text.starts_with(head)) {
      text.remove_prefix(head.size());
      version = v;
      break;
    }
  }
  if (version == 0) return std::nullopt;
  j.older = version == 1;
  // Forms 1 to 3 all replace; form 4 alone refuses to, which is why journal_text picks its head by
  // this flag.
  j.replaces = version <= 3;
  // Takes the next field off the front of the text. A tail without its NUL gives none, which is
  // how a journal cut off in the middle of a field is refused.
  const auto field = [&]() -> std::optional<std::string_view> {
    const std::size_t end = text.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view out = text.substr(0, end);
    text.remove_prefix(end + 1);
    return out;
  };
  for (;;) {
    const auto kind = field();
    if (!kind) return std::nullopt;
    // Tested before two more fields are read, as "end" has none. Bytes after it make the journal
    // invalid.
    if (*kind == "end") return text.empty() ? std::optional<Journal>(std::move(j)) : std::nullopt;
    const auto a = field();
    const auto b = field();
    if (!a || !b || a->empty() || b->empty()) return std::nullopt;
    if (*kind == "file") {
      // Names in the folder only.
      if (a->find('/') != std::string_view::npos || b->find('/') != std::string_view::npos) return std::nullopt;
      j.files.emplace_back(*a, *b);
    } else if (*kind == "move") {
      FileMove m{fs::path(std::string(*a)), fs::path(std::string(*b)), std::nullopt};
      if (version >= 2) {
        const auto device = decimal<std::uint64_t>(field());
        const auto inode = decimal<std::uint64_t>(field());
        const auto size = decimal<std::uint64_t>(field());
        const auto modified = decimal<std::int64_t>(field());
        // Form 2 has no such field, so none may be consumed: 0 stands for unknown, and the next
        // field read is the next entry's kind.
        const auto born = version >= 3 ? decimal<std::int64_t>(field()) : std::optional<std::int64_t>(0);
        if (!device || !inode || !size || !modified || !born) return std::nullopt;
        m.identity = FileIdentity{*device, *inode, *size, *modified, *born};
      }
      j.moves.push_back(std::move(m));
    } else {
      return std::nullopt;
    }
  }
}

// With the 12 characters of kJournalName, the second dot must be at index 13; the size test before
// it keeps that index inside the name.
bool is_file_set_journal(std::string_view name) {
  return name.size() > kJournalName.size() + 1 && name[0] == '.' && name.substr(1).starts_with(kJournalName) &&
         name[kJournalName.size() + 1] == '.' && part_file_pid(name).has_value();
}

std::variant<JournalFile, JournalUnread> read_journal_at(int folderFd, const std::string& name) {
  const Fd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  JournalUnread unread;
  if (!fd || ::fstat(fd.get(), &unread.st) != 0) {
    // Another user's journal that this user may not read is reported like one it may.
    struct stat st{};
    // errno is still that of the failed call above and must be tested first, since fstatat may
    // overwrite it.
    if (errno == EACCES && ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid != ::geteuid()) {
      return JournalUnread{true, "it is another user's file", st};
    }
    return unread;
  }
  if (!S_ISREG(unread.st.st_mode)) return unread;
  const auto size = static_cast<std::uint64_t>(unread.st.st_size);
  if (size > kJournalMaxBytes) {
    if (unread.st.st_uid != ::geteuid()) return JournalUnread{true, "it is another user's file", unread.st};
    return JournalUnread{true, fmt::format("it is larger than a journal can be ({} bytes)", size), unread.st};
  }
  // Allocated only once the size has passed the limit, so a huge file cannot claim memory here.
  JournalFile file{std::string(static_cast<std::size_t>(size), '\0'), unread.st};
  // Cut short since: still being written, or replaced.
  if (!read_all_at(fd.get(), file.text.data(), file.text.size(), 0)) return unread;
  return file;
}

}  // namespace tq::files

namespace tq::files {
namespace {

/// A test build can slow every rename of a set down ("TQ_TEST_RENAME_DELAY_MS"), to widen the
/// window in which two commits could interleave.
void before_a_set_rename() {
#if defined(TQ_FILES_TEST_HOOKS)
  if (const char* ms = std::getenv("TQ_TEST_RENAME_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(ms, nullptr, 10)));
  }
#endif
}

/// Whether the set's file `temp` is its final name's file already: a rename whose link was made
/// but whose first name was not removed yet (a rename without replacing on a file system without
/// one, cut off), also on a share that gives the link a new inode number (told there by the bytes).
bool linked_already(int folderFd, const std::string& temp, const std::string& final) {
  return two_names_of_one_file(folderFd, temp.c_str(), folderFd, final.c_str(), keeps_inode_numbers(folderFd));
}

}  // namespace

std::string taken_name_text(std::string_view name) {
  return fmt::format("\"{}\" is another file's already, which the set does not replace", name);
}

std::optional<std::string> taken_final_name(int folderFd, const Journal& journal) {
  if (journal.replaces) return std::nullopt;
  for (const auto& [temp, final] : journal.files) {
    struct stat st{};
    if (::fstatat(folderFd, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // renamed already
    if (::fstatat(folderFd, final.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Both names being one file is an unfinished rename of the set's own, not a conflict;
    // rename_set_files completes it.
    if (!linked_already(folderFd, temp, final)) return final;
  }
  return std::nullopt;
}

// An ordinary error does not stop the loop: the remaining files are still tried and the first
// error is reported at the end. Only a taken name stops the set at once.
std::expected<void, RenamesStopped> rename_set_files(int folderFd, const Journal& journal) {
  std::optional<int> failed;
  // Points into journal.files, which stays unchanged during the call.
  std::vector<const std::pair<std::string, std::string>*> renamed;
  for (const auto& entry : journal.files) {
    const auto& [temp, final] = entry;
    before_a_set_rename();
    if (journal.replaces) {
      if (::renameat(folderFd, temp.c_str(), folderFd, final.c_str()) != 0 && errno != ENOENT && !failed) failed = errno;
      continue;
    }
    // Comes before the rename, which would answer EEXIST for the set's own link and take the set
    // back for nothing.
    if (linked_already(folderFd, temp, final)) {
      ::unlinkat(folderFd, temp.c_str(), 0);
      continue;
    }
    const int error = rename_no_replace_at(folderFd, temp, folderFd, final);
    if (error == 0) {
      renamed.push_back(&entry);
    } else if (error == EEXIST) {
      // A file that took the name since the set was checked: none of the set's files shows beside
      // it. (What cannot be taken back stays, and the journal with it, for the operator.)
      RenamesStopped stopped{taken_name_text(final), final, true};
      // Latest first: with a and b renamed and c taken, b goes back, then a. The way back does not
      // replace either, so a file that has since appeared under a temporary name is kept; one
      // failure clears `undone` but the others are still tried.
      for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) {
        if (rename_no_replace_at(folderFd, (*it)->second, folderFd, (*it)->first) != 0) stopped.undone = false;
      }
      (void)sync_folder(folderFd);
      return std::unexpected(std::move(stopped));
    } else if (error != ENOENT && !failed) {
      failed = error;
    }
  }
  if (failed) return std::unexpected(RenamesStopped{error_text(*failed)});
  if (auto synced = sync_folder(folderFd); !synced) return std::unexpected(RenamesStopped{std::move(synced.error())});
  return {};
}

}  // namespace tq::files
