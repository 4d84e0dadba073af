#pragma once
// The journal of a set of files (file_set.hpp): what it names, its bytes, and the reading of one
// found in a folder, checked for its kind, owner and size before a byte is read.
//
// The journal is the staging file of the name "tessaran-set" (".tessaran-set.{pid}-{host}-{tag}.part",
// so the stale rule of staging files decides whose it is while it is incomplete): the line
// "tessaran file set 4" (a set whose files never replace a file of their final names) or
// "tessaran file set 3" (one whose files may replace them), then the entries, each field ended by a NUL byte: "file" {temporary name}
// {final name} (both in the folder), "move" {path} {new path} {device} {inode} {size} {modified,
// ns since 1970} {made, ns since 1970; 0 when unknown} (the numbers decimal: what the file to be
// moved was when the set was made, file_identity.hpp), and last "end". A journal without its "end"
// is one still being written, or whose writer died before the set was complete: it is not a
// publication, and goes with the writer's other temporary files. (The earlier "tessaran file set 2"
// has moves without the making, "tessaran file set 1" moves without any numbers.)
// docs/folders.md tells who may act on a journal.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/files/move_rules.hpp"

namespace tq::files {

/// The name a set's journal is the staging file of.
inline constexpr std::string_view kJournalName = "tessaran-set";
/// The largest journal read: far more than the names of any set this program writes.
inline constexpr std::uint64_t kJournalMaxBytes = std::uint64_t{16} << 20;

/// What a journal names: the renames in the folder, then the moves.
struct Journal {
  bool older = false;  // the first form, whose moves carry no identity
  /// Whether its files may replace files of their final names (a set whose writer was told it
  /// may, and every journal of the earlier forms); else a final name that another file holds
  /// stops the set before any of its files appears.
  bool replaces = false;
  std::vector<std::pair<std::string, std::string>> files;  // temporary name, final name
  std::vector<FileMove> moves;
};

/// The journal's bytes (every move carries its identity).
std::string journal_text(const Journal& journal);
/// The journal's entries; none when the text is not a complete journal.
std::optional<Journal> parse_journal(std::string_view text);

/// Whether the name is a set's journal, complete or not.
bool is_file_set_journal(std::string_view name);

/// A journal found in a folder: its bytes, with what it is on the disk.
struct JournalFile {
  std::string text;
  struct stat st{};
};
/// Why a journal found was not read: not a file (skipped as no journal), or one to report.
struct JournalUnread {
  bool report = false;  // too large, or another user's that cannot be read; else no journal at all (a link, a folder, gone)
  std::string reason;
  struct stat st{};
};

/// Reads the journal `name` of the folder held open as `folderFd`: opened without following a
/// link and without waiting on a named pipe, then checked, before a byte is read, to be a regular
/// file of at most `kJournalMaxBytes`; read at the size seen, in one piece. (Whose it is, is the
/// caller's to judge by `st`: another user's journal is never acted on, but the names it holds
/// are kept from the cleanup.)
std::variant<JournalFile, JournalUnread> read_journal_at(int folderFd, const std::string& name);

}  // namespace tq::files

namespace tq::files {

/// The first final name of a set whose files never replace (`replaces` false) that another file
/// holds while the set's own file for it is still under its temporary name, in the folder held
/// open as `folderFd`; none when every one is free (or the set may replace).
std::optional<std::string> taken_final_name(int folderFd, const Journal& journal);

/// The text that tells that a final name is another file's: "\"{name}\" is another file's
/// already, which the set does not replace".
std::string taken_name_text(std::string_view name);

/// Why the renames of a set stopped.
struct RenamesStopped {
  std::string why;  // the system's text, or `taken_name_text`
  /// A final name that another file took since the set was checked: the renames made in this call
  /// were taken back (`undone` tells whether all of them were), so that none of the set's files
  /// shows beside it.
  std::optional<std::string> taken = {};
  bool undone = false;
};

/// The renames of a journal in the folder held open as `folderFd`, each temporary file that is
/// still there to its final name (one renamed already, by this writer or another finishing the
/// same set, is done), then the folder synced. A set that may not replace renames without
/// replacing (`rename_no_replace_at`): one whose final name another file holds stops there, its
/// renames of this call taken back. Otherwise the first failure's system text.
std::expected<void, RenamesStopped> rename_set_files(int folderFd, const Journal& journal);

}  // namespace tq::files
