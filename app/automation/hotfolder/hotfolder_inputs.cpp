#include "app/automation/hotfolder/hotfolder_inputs.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "app/automation/hotfolder/hotfolder.hpp"
#include "core/files/folder_entry.hpp"

namespace tq::automation {
namespace fs = std::filesystem;

namespace {

/// A printed input that stays where it is, once a run.
void report_printed_unmoved(HotfolderServices& s, const payloads::Hotfolder& folder, const HotfolderInput& input,
                            const std::string& error) {
  if (!s.stuck.first_report(input.at)) return;
  emit_hotfolder_log(s, fmt::format("[{}] ERROR {}: cannot move the input into \"done\" ({}); it was printed, stays at "
                                    "{} and is not printed again",
                                    folder.name, display_path(input.dropped), error, display_path(input.at)));
}

}  // namespace

std::optional<FileInfo> query_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileInfo info;
  info.stamp.size = static_cast<std::uint64_t>(st.st_size);
  info.stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.regular = S_ISREG(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  return info;
}

StuckInputs::Key StuckInputs::key_of(const fs::path& path) {
  return Key{files::folder_key(path.parent_path()), path.filename().string()};
}

void StuckInputs::remember(const std::string& path, FileStamp stamp) {
  Key key = key_of(path);
  std::lock_guard lock(mutex_);
  stuck_.insert_or_assign(std::move(key), std::pair{path, stamp});
}

bool StuckInputs::holds(const std::string& path, const FileStamp& now) {
  const Key key = key_of(path);
  std::lock_guard lock(mutex_);
  const auto it = stuck_.find(key);
  if (it == stuck_.end()) return false;
  if (it->second.second == now) return true;
  stuck_.erase(it);
  return false;
}

void StuckInputs::forget_missing() {
  std::lock_guard lock(mutex_);
  std::erase_if(stuck_, [](const auto& entry) { return !query_file(entry.second.first).has_value(); });
}

bool StuckInputs::first_report(const fs::path& path) {
  const Key key = key_of(path);
  std::lock_guard lock(mutex_);
  return reported_.first(key);
}

std::size_t StuckInputs::reports() {
  std::lock_guard lock(mutex_);
  return reported_.size();
}

fs::path processed_input_path(const fs::path& watchDir, const fs::path& input, bool success) {
  return watchDir / (success ? "done" : "failed") / input.filename();
}

std::expected<void, std::string> move_processed_input(const fs::path& watchDir, const HotfolderInput& input,
                                                      bool success) {
  const std::string name = input.dropped.filename().string();
  if (name.empty()) return std::unexpected(std::string("the input has no file name"));
  // The folder's own failure is the cause to report (a read-only or full file system, or a name
  // planted there), not the rename's that follows from it.
  const auto target = watch_subfolder(watchDir, success ? "done" : "failed");
  if (!target) return std::unexpected(target.error().text);
  // From where it lies now: its station's folder, or the watch folder.
  const auto from = input.at != input.dropped ? files::open_folder(input.at.parent_path()) : open_watch_folder(watchDir);
  if (!from) return std::unexpected(from.error());
  const std::string at = input.at.filename().string();
  int error = files::rename_no_replace_at(from->get(), at, target->get(), name);
  if (error == EEXIST) {
    // An earlier input of that name is there: it gives way (its entry in that folder only).
    if (::unlinkat(target->get(), name.c_str(), 0) != 0) return std::unexpected(files::error_text(errno));
    error = files::rename_no_replace_at(from->get(), at, target->get(), name);
  }
  if (error != 0) return std::unexpected(files::error_text(error));
  return {};
}

void settle_hotfolder_input(HotfolderServices& s, const payloads::Hotfolder& folder, const HotfolderInput& input,
                            bool success, std::optional<FileStamp> taken) {
  // A job's export moves its input into "done" as it publishes the files; a file that replaced
  // the input meanwhile is not that input.
  if (success) {
    const auto now = query_file(input.at);
    if (!now) return;
    if (taken && now->stamp != *taken) {
      // Taken, it was still being written to: what it is now is a new input, for a later pass.
      if (input.at != input.dropped) (void)InputClaims::give_back(folder.watchDir, input.at);
      return;
    }
  }
  const auto moved = move_processed_input(folder.watchDir, input, success);
  if (moved) {
    // A set whose own move of the input failed keeps its journal: it has nothing left to do now.
    if (success) finish_hotfolder_output(s, folder.outDir);
    return;
  }
  if (success) {
    if (!query_file(input.at)) return;  // gone after all
    // Printed: the set's journal keeps the move for later starts, which try it again.
    report_printed_unmoved(s, folder, input, moved.error());
    return;
  }
  // Not printed: it goes back where it was dropped, where the customer sees it.
  const fs::path stays = input.at != input.dropped && InputClaims::give_back(folder.watchDir, input.at) ? input.dropped : input.at;
  const auto info = query_file(stays);
  if (!info) return;  // gone after all
  s.stuck.remember(stays.string(), info->stamp);
  emit_hotfolder_log(s, fmt::format("[{}] ERROR {}: cannot move the input into \"failed\" ({}); it stays and is not "
                                    "taken again until it changes",
                                    folder.name, display_path(input.dropped), moved.error()));
}

void log_hotfolder_failure(HotfolderServices& s, const payloads::Hotfolder& folder, const HotfolderInput& input,
                           std::string_view message) {
  emit_hotfolder_log(s, fmt::format("[{}] ERROR {}: {}", folder.name, display_path(input.dropped), message));
  settle_hotfolder_input(s, folder, input, false);
}

bool still_being_written(const HotfolderServices& s, const fs::path& at, const FileStamp& taken) {
  const auto now = query_file(at);
  if (!now) return false;
  if (now->stamp != taken) return true;
  const auto since = std::chrono::system_clock::now().time_since_epoch() - std::chrono::nanoseconds(now->stamp.modifiedNs);
  return since < s.changingGrace;
}

bool leave_for_later(const HotfolderServices& s, const payloads::Hotfolder& folder, const HotfolderInput& input,
                     const FileStamp& taken) {
  if (!still_being_written(s, input.at, taken)) return false;
  if (input.at != input.dropped) (void)InputClaims::give_back(folder.watchDir, input.at);
  return true;
}

std::vector<fs::path> settle_printed_inputs(HotfolderServices& s, const payloads::Hotfolder& folder) {
  std::vector<fs::path> waiting;
  const fs::path watch = absolute_path(folder.watchDir);
  const files::SettleRules rules = s.hotfolders ? hotfolder_settle_rules(s.hotfolders->copy()) : files::SettleRules{};
  for (const files::FileMove& m : files::pending_file_set_moves(folder.outDir, rules)) {
    // Another folder's input, unless its "done" is this watch folder's (by the folder itself: a
    // journal written through another path to it names it by that path).
    const fs::path into = m.to.parent_path();
    const bool ours = into == watch / "done" || (into.filename() == "done" && files::same_folder(into.parent_path(), watch));
    if (!ours) continue;
    // Named as the watcher lists the folder (the journal has it absolute).
    const bool inPlace = m.from.parent_path() == watch || files::same_folder(m.from.parent_path(), watch);
    const fs::path at = inPlace ? fs::path(folder.watchDir) / m.from.filename() : m.from;
    const HotfolderInput input(fs::path(folder.watchDir) / m.to.filename(), at);
    const auto moved = move_processed_input(folder.watchDir, input, true);
    if (moved) {
      finish_hotfolder_output(s, folder.outDir);  // the set has nothing left to do
      continue;
    }
    waiting.push_back(at);
    report_printed_unmoved(s, folder, input, moved.error());
  }
  return waiting;
}

}  // namespace tq::automation
