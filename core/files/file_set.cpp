#include "core/files/file_set.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/files/detail/stale_part_files.hpp"
#include "core/files/user_file.hpp"

namespace tq::files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJournalName = "tessaran-set";
constexpr std::string_view kJournalHead = "tessaran file set 2\n";
constexpr std::string_view kOlderJournalHead = "tessaran file set 1\n";
constexpr std::int64_t kOlderTemporaryAgeSeconds = 24 * 60 * 60;

/// What a journal names: the renames in the folder, then the moves.
struct Journal {
  bool older = false;  // the earlier form, whose moves carry no identity
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<FileMove> moves;
};

void put_field(std::string& out, std::string_view field) {
  out += field;
  out += '\0';
}

std::string journal_text(const Journal& j) {
  std::string out(kJournalHead);
  for (const auto& [temp, final] : j.files) {
    put_field(out, "file");
    put_field(out, temp);
    put_field(out, final);
  }
  for (const FileMove& m : j.moves) {
    const FileIdentity& id = m.identity.value();
    put_field(out, "move");
    put_field(out, m.from.string());
    put_field(out, m.to.string());
    put_field(out, fmt::format("{}", id.device));
    put_field(out, fmt::format("{}", id.inode));
    put_field(out, fmt::format("{}", id.size));
    put_field(out, fmt::format("{}", id.modifiedNs));
  }
  put_field(out, "end");
  return out;
}

template <class Number>
std::optional<Number> decimal(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  Number value{};
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

/// The journal's entries; none when it is not a complete journal.
std::optional<Journal> parse_journal(std::string_view text) {
  Journal j;
  if (text.starts_with(kJournalHead)) {
    text.remove_prefix(kJournalHead.size());
  } else if (text.starts_with(kOlderJournalHead)) {
    text.remove_prefix(kOlderJournalHead.size());
    j.older = true;
  } else {
    return std::nullopt;
  }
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
      if (!j.older) {
        const auto device = decimal<std::uint64_t>(field());
        const auto inode = decimal<std::uint64_t>(field());
        const auto size = decimal<std::uint64_t>(field());
        const auto modified = decimal<std::int64_t>(field());
        if (!device || !inode || !size || !modified) return std::nullopt;
        m.identity = FileIdentity{*device, *inode, *size, *modified};
      }
      j.moves.push_back(std::move(m));
    } else {
      return std::nullopt;
    }
  }
}

FileIdentity identity_from(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool is_link(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

/// A test build can slow every rename of a set down ("TQ_TEST_RENAME_DELAY_MS"), to widen the
/// window in which two commits could interleave.
void before_a_set_rename() {
#if defined(TQ_FILES_TEST_HOOKS)
  if (const char* ms = std::getenv("TQ_TEST_RENAME_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(ms, nullptr, 10)));
  }
#endif
}

/// The renames of a journal whose temporary file is there (one already renamed, by this writer or
/// another finishing the same set, is done); the first failure.
std::expected<void, std::string> rename_files(const fs::path& folder, const Journal& j) {
  std::optional<int> failed;
  for (const auto& [temp, final] : j.files) {
    before_a_set_rename();
    if (std::rename((folder / temp).c_str(), (folder / final).c_str()) != 0 && errno != ENOENT && !failed) {
      failed = errno;
    }
  }
  if (failed) return std::unexpected(error_text(*failed));
  return sync_folder(folder);
}

/// The moves of a journal whose file is there and still the one recorded, each added to `made`
/// when given; the first failure. A file that another one replaced since stays where it is.
std::expected<void, std::string> make_moves(const Journal& j, std::vector<FileMove>* made = nullptr) {
  for (const FileMove& m : j.moves) {
    const auto now = identity_of(m.from);
    if (!now || !m.identity || *now != *m.identity) continue;
    if (auto folder = create_folders(m.to.parent_path()); !folder) return folder;
    if (std::rename(m.from.c_str(), m.to.c_str()) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(error_text(errno));
    }
    if (made != nullptr) made->push_back(m);
    if (auto synced = sync_folder(m.to.parent_path()); !synced) return synced;
    if (auto synced = sync_folder(m.from.parent_path()); !synced) return synced;
  }
  return {};
}

void remove_journal(const fs::path& journal) {
  ::unlink(journal.c_str());
  (void)sync_folder(journal.parent_path());
}

std::vector<std::string> journal_names(const fs::path& folder) {
  return names_in(folder, [](std::string_view name) { return is_file_set_journal(name); });
}

std::optional<std::string> read_text(const fs::path& p) {
  auto text = read_user_text(p);
  if (!text) return std::nullopt;
  return std::move(*text);
}

/// A name a set may publish a file under: a plain name of the folder, none of the names this code
/// keeps for itself.
bool is_final_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name != kFolderLockName && !part_file_writer(name);
}

/// Whether the path is directly in the watch folder or in its "done", "failed" or "processing"
/// (each a folder, not a link).
bool in_watch_area(const fs::path& file, const fs::path& watch) {
  if (!file.is_absolute() || file != file.lexically_normal()) return false;
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  const fs::path parent = file.parent_path();
  if (parent == watch) return true;
  for (const char* sub : {"done", "failed", "processing"}) {
    if (parent == watch / sub) return !is_link(parent);
  }
  // A station's own folder in "processing" (a folder named like a temporary file, which tells
  // the station), where it keeps the inputs it has taken.
  return parent.parent_path() == watch / "processing" && part_file_writer(parent.filename().string()) &&
         !is_link(parent) && !is_link(parent.parent_path());
}

bool within_a_watch_folder(const FileMove& m, const SettleRules& rules) {
  for (const fs::path& folder : rules.watchFolders) {
    fs::path watch = folder.lexically_normal();
    if (!watch.has_filename() && watch != watch.root_path()) watch = watch.parent_path();
    if (!watch.is_absolute()) continue;
    if (in_watch_area(m.from, watch) && in_watch_area(m.to, watch)) return true;
  }
  return false;
}

/// Why the journal (of this user) may not be acted on; none when it may.
std::optional<std::string> refusal(const fs::path& folder, std::string_view name, const Journal& j,
                                   const SettleRules& rules) {
  const auto writer = part_file_writer(name);
  if (!writer || !writer->host) return std::string("its name tells no writer");
  const WriterIdentity own{*writer->host, writer->pid};
  for (const auto& [temp, final] : j.files) {
    if (!is_final_name(final)) return fmt::format("\"{}\" is not a name to publish under", final);
    if (!is_part_file_for(temp, final, own)) return fmt::format("\"{}\" is not its writer's file for \"{}\"", temp, final);
    struct stat st{};
    if (::lstat((folder / temp).c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
      return fmt::format("\"{}\" is not a file of this user", temp);
    }
  }
  if (j.older && !j.moves.empty()) return std::string("its moves carry no identity (an earlier form)");
  for (const FileMove& m : j.moves) {
    if (!within_a_watch_folder(m, rules)) {
      return fmt::format("the move of \"{}\" to \"{}\" leaves the hot folders' watch folders", m.from.string(),
                         m.to.string());
    }
  }
  return std::nullopt;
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
  for (const std::string& name : journal_names(folder)) {
    const fs::path journal = folder / name;
    struct stat before{};
    if (::lstat(journal.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) continue;
    const auto text = read_text(journal);
    if (!text) continue;
    struct stat after{};
    if (::lstat(journal.c_str(), &after) != 0 || identity_from(after) != identity_from(before)) continue;
    const auto parsed = parse_journal(*text);
    if (!parsed) continue;  // still being written, or never completed: not a publication
    // The journal and its writer's files stay until the journal goes, whatever becomes of it now
    // (also another user's: that user's own next settling finishes it).
    pass.keep.insert(name);
    if (const auto writer = part_file_writer(name); writer && writer->host) {
      for (const auto& [temp, final] : parsed->files) {
        if (is_part_file_for(temp, final, {*writer->host, writer->pid})) pass.keep.insert(temp);
      }
    }
    if (before.st_uid != ::geteuid()) {
      pass.settled.refused.push_back({journal, "it is another user's file"});
      continue;
    }
    if (auto why = refusal(folder, name, *parsed, rules)) {
      pass.settled.refused.push_back({journal, std::move(*why)});
      continue;
    }
    if (rename_files(folder, *parsed) && make_moves(*parsed, &pass.settled.moved)) remove_journal(journal);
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

std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_from(st);
}

FolderLock::FolderLock(const fs::path& folder, std::optional<std::chrono::milliseconds> patience)
    : path_((folder.empty() ? fs::path(".") : folder) / kFolderLockName) {
  const auto until = std::chrono::steady_clock::now() + patience.value_or(std::chrono::milliseconds(0));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // Whoever may write into the folder may lock it: a lock file made by another user is locked
    // through a descriptor for reading.
    Fd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd) fd.reset(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    int locked = 0;
    if (patience) {
      while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
        if (std::chrono::steady_clock::now() >= until) {
          busy_ = true;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else {
      while ((locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
      }
    }
    if (locked != 0) return;
    // The holder before removes the file as it gives the lock up: the lock is the one of the
    // file that has the name now.
    struct stat now{};
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      fd_ = std::move(fd);
      return;
    }
  }
}

FolderLock::~FolderLock() {
  if (!fd_) return;
  // Removed while still locked: a waiter that locks the removed file sees that and takes the
  // name's new file.
  ::unlink(path_.c_str());
  fd_.reset();
}

std::expected<void, std::string> FileSet::add(StagedFile file) {
  if (auto sealed = file.seal(); !sealed) return sealed;
  const std::lock_guard hold(lock_);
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

std::expected<void, std::string> FileSet::commit() {
  const std::lock_guard hold(lock_);
  if (committed_) return std::unexpected(error_text(EALREADY));
  Journal j;
  for (const StagedFile& f : staged_) {
    j.files.emplace_back(f.temp_path().filename().string(), f.target().filename().string());
  }
  // A move whose file is gone already has nothing to move.
  for (FileMove m : moves_) {
    if (!m.identity) m.identity = identity_of(m.from);
    if (m.identity) j.moves.push_back(std::move(m));
  }
  // Held from before the journal until it is removed: no other commit or roll-forward of the
  // folder runs in between, and a process that ends meanwhile waits for this commit.
  const FolderLock folderLock(folder_);
  // A file that a cleanup took (a process ending) would make the set incomplete.
  for (const StagedFile& f : staged_) {
    if (!identity_of(f.temp_path())) return std::unexpected(error_text(ENOENT));
  }
  auto journal = StagedFile::create(folder_ / kJournalName);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (auto written = journal->write(journal_text(j)); !written) return written;
  if (auto sealed = journal->seal(); !sealed) return sealed;
  // The journal and every file it names are on the disk before the first rename.
  if (auto synced = sync_folder(folder_); !synced) return synced;
  // From here on the set is published: a failure leaves the journal, and the next roll-forward
  // finishes what is left. (The staging files renamed are gone for their objects too.)
  committed_ = true;
  const fs::path journal_path = journal->temp_path();
  journal->release();
  for (StagedFile& f : staged_) f.release();
  if (auto done = rename_files(folder_, j); !done) return done;
  // The files are out: a move that fails now is made by a later roll-forward.
  if (make_moves(j)) remove_journal(journal_path);
  return {};
}

bool is_file_set_journal(std::string_view name) {
  return name.size() > kJournalName.size() + 1 && name[0] == '.' && name.substr(1).starts_with(kJournalName) &&
         name[kJournalName.size() + 1] == '.' && part_file_pid(name).has_value();
}

FolderSettled settle_folder(const fs::path& folder, const SettleRules& rules) {
  const FolderLock lock(folder);
  RollForward pass = roll_forward(folder, rules);
  detail::remove_stale_part_files(folder, pass.keep);
  remove_older_temporaries(folder);
  return std::move(pass.settled);
}

void remove_own_unpublished_files(const fs::path& folder, const SettleRules& rules, std::chrono::milliseconds patience) {
  const FolderLock lock(folder, patience);
  if (lock.busy()) return;
  const RollForward pass = roll_forward(folder, rules);
  remove_own_part_files(folder, pass.keep);
}

std::vector<FileMove> pending_file_set_moves(const fs::path& folder, const SettleRules& rules) {
  std::vector<FileMove> out;
  for (const std::string& name : journal_names(folder)) {
    const fs::path journal = folder / name;
    struct stat st{};
    if (::lstat(journal.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const auto text = read_text(journal);
    if (!text) continue;
    const auto parsed = parse_journal(*text);
    if (!parsed || refusal(folder, name, *parsed, rules)) continue;
    for (const FileMove& m : parsed->moves) {
      const auto now = identity_of(m.from);
      if (now && m.identity && *now == *m.identity) out.push_back(m);
    }
  }
  return out;
}

}  // namespace tq::files
