#include "core/files/file_set.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

namespace tq::files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJournalName = "tessaran-set";
constexpr std::string_view kJournalHead = "tessaran file set 1\n";

/// What a journal names: the renames in the folder, then the moves.
struct Journal {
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
    put_field(out, "move");
    put_field(out, m.from.string());
    put_field(out, m.to.string());
  }
  put_field(out, "end");
  return out;
}

/// The journal's entries; none when it is not a complete journal.
std::optional<Journal> parse_journal(std::string_view text) {
  if (!text.starts_with(kJournalHead)) return std::nullopt;
  text.remove_prefix(kJournalHead.size());
  const auto field = [&]() -> std::optional<std::string_view> {
    const std::size_t end = text.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view out = text.substr(0, end);
    text.remove_prefix(end + 1);
    return out;
  };
  Journal j;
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
      j.moves.push_back({fs::path(std::string(*a)), fs::path(std::string(*b))});
    } else {
      return std::nullopt;
    }
  }
}

bool something_at(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

/// The renames of a journal whose temporary file is there (one already renamed, by this writer or
/// another finishing the same set, is done); the first failure.
std::expected<void, std::string> rename_files(const fs::path& folder, const Journal& j) {
  std::optional<int> failed;
  for (const auto& [temp, final] : j.files) {
    if (std::rename((folder / temp).c_str(), (folder / final).c_str()) != 0 && errno != ENOENT && !failed) {
      failed = errno;
    }
  }
  if (failed) return std::unexpected(error_text(*failed));
  return sync_folder(folder);
}

/// The moves of a journal whose source is there, each added to `made` when given; the first failure.
std::expected<void, std::string> make_moves(const Journal& j, std::vector<FileMove>* made = nullptr) {
  for (const FileMove& m : j.moves) {
    if (!something_at(m.from)) continue;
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
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_file_set_journal(entry->d_name)) out.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return out;
}

std::optional<std::string> read_text(const fs::path& p) {
  const Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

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
  j.moves = moves_;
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

std::vector<FileMove> roll_forward_file_sets(const fs::path& folder) {
  std::vector<FileMove> made;
  for (const std::string& name : journal_names(folder)) {
    const fs::path journal = folder / name;
    const auto text = read_text(journal);
    if (!text) continue;
    const auto parsed = parse_journal(*text);
    if (!parsed) continue;  // still being written, or never completed: not a publication
    if (rename_files(folder, *parsed) && make_moves(*parsed, &made)) remove_journal(journal);
  }
  return made;
}

namespace {

/// The entries of a complete journal; none for any other file.
std::optional<Journal> complete_journal(const fs::path& journal) {
  const auto text = read_text(journal);
  if (!text) return std::nullopt;
  return parse_journal(*text);
}

bool is_complete_journal_in(const fs::path& folder, std::string_view name) {
  return is_file_set_journal(name) && complete_journal(folder / name).has_value();
}

}  // namespace

std::vector<FileMove> pending_file_set_moves(const fs::path& folder) {
  std::vector<FileMove> out;
  for (const std::string& name : journal_names(folder)) {
    const auto parsed = complete_journal(folder / name);
    if (!parsed) continue;
    for (const FileMove& m : parsed->moves) {
      if (something_at(m.from)) out.push_back(m);
    }
  }
  return out;
}

void remove_stale_unpublished_files(const fs::path& folder) {
  remove_stale_part_files(folder, [&](std::string_view name) { return is_complete_journal_in(folder, name); });
}

void remove_own_unpublished_files(const fs::path& folder) {
  (void)roll_forward_file_sets(folder);
  remove_own_part_files(folder, [&](std::string_view name) { return is_complete_journal_in(folder, name); });
}

}  // namespace tq::files
