#include "app/state/export_folders.hpp"

#include <algorithm>
#include <optional>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/files/atomic_file.hpp"
#include "core/files/user_file.hpp"
#include "core/text/utf8.hpp"

namespace tq::app {
namespace {

namespace fs = std::filesystem;

/// The list's file: one folder a line, newest first (a folder whose name holds a line break is
/// not kept).
std::vector<std::string> read_recent(const fs::path& file) {
  std::vector<std::string> out;
  const auto text = files::read_user_text(file);
  if (!text) return out;
  std::string_view rest = *text;
  // Only whole lines: a last one without its line break was cut short.
  for (std::size_t end; out.size() < ExportFolders::kRecentFolders && (end = rest.find('\n')) != std::string_view::npos;
       rest.remove_prefix(end + 1)) {
    const std::string line(rest.substr(0, end));
    if (!line.empty() && std::ranges::find(out, line) == out.end()) out.push_back(line);
  }
  return out;
}

/// A reported journal as the record keeps it: the journal's identity, then its path.
std::optional<std::string> report_key(const files::RefusedJournal& refused) {
  const std::string path = refused.journal.string();
  if (path.find('\n') != std::string::npos) return std::nullopt;
  const files::FileIdentity& id = refused.identity;
  return fmt::format("{} {} {} {} {} {}", id.device, id.inode, id.size, id.modifiedNs, id.bornNs, path);
}

/// The record's lines, oldest first (only whole lines).
std::vector<std::string> read_lines(const fs::path& file, std::size_t most) {
  std::vector<std::string> out;
  const auto text = files::read_user_text(file);
  if (!text) return out;
  std::string_view rest = *text;
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    if (end > 0) out.emplace_back(rest.substr(0, end));
  }
  if (out.size() > most) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(most));
  return out;
}

}  // namespace

void ExportFolders::configure(fs::path recentFile, std::function<std::vector<fs::path>()> watchFolders) {
  std::vector<std::string> recent = recentFile.empty() ? std::vector<std::string>{} : read_recent(recentFile);
  fs::path reportedFile = recentFile.empty() ? fs::path() : recentFile.parent_path() / kReportedJournalsFile;
  std::vector<std::string> reported = reportedFile.empty() ? std::vector<std::string>{} : read_lines(reportedFile, kReportedJournals);
  std::lock_guard guard(mutex_);
  recentFile_ = std::move(recentFile);
  recent_ = std::move(recent);
  watchFolders_ = std::move(watchFolders);
  reportedFile_ = std::move(reportedFile);
  reported_ = std::move(reported);
}

bool ExportFolders::first_report(const files::RefusedJournal& refused) {
  const auto key = report_key(refused);
  std::lock_guard guard(mutex_);
  // One that cannot be recorded is told of once a run.
  if (!key) return logged_.insert("report\n" + refused.journal.string()).second;
  if (std::ranges::find(reported_, *key) != reported_.end()) return false;
  reported_.push_back(*key);
  if (reported_.size() > kReportedJournals) reported_.erase(reported_.begin());
  if (!reportedFile_.empty()) {
    std::string text;
    for (const std::string& line : reported_) text += line + '\n';
    // Written under the lock, so the file ends as the last record; a failure only loses it.
    (void)files::write_file_atomically(reportedFile_, text);
  }
  return true;
}

std::vector<std::string> ExportFolders::recent() const {
  std::lock_guard guard(mutex_);
  return recent_;
}

files::SettleRules ExportFolders::rules() const {
  std::function<std::vector<fs::path>()> watch;
  {
    std::lock_guard guard(mutex_);
    watch = watchFolders_;
  }
  files::SettleRules rules;
  if (watch) rules.watchFolders = watch();
  rules.onRefused = [this](const files::RefusedJournal& refused) { log_refused(refused); };
  return rules;
}

void ExportFolders::log_refused(const files::RefusedJournal& refused) const {
  {
    std::lock_guard guard(mutex_);
    if (!logged_.insert(refused.journal.string()).second) return;
  }
  std::fputs(fmt::format("tessaran: the file-set journal {} is left as it is: {}\n",
                         output::utf8_replacing_invalid(refused.journal.string()),
                         output::utf8_replacing_invalid(refused.reason))
                 .c_str(),
             stderr);
}

files::FolderSettled ExportFolders::settle(const fs::path& folder) { return settle(folder, rules()); }

files::FolderSettled ExportFolders::settle(const fs::path& folder, const files::SettleRules& rules) {
  files::FolderSettled settled = files::settle_folder(folder, rules);
  for (const files::RefusedJournal& refused : settled.refused) log_refused(refused);
  return settled;
}

void ExportFolders::remember(const std::string& folder) {
  if (folder.empty() || folder.find('\n') != std::string::npos) return;
  std::lock_guard guard(mutex_);
  if (recentFile_.empty() || (!recent_.empty() && recent_.front() == folder)) return;
  std::erase(recent_, folder);
  recent_.insert(recent_.begin(), folder);
  if (recent_.size() > kRecentFolders) recent_.resize(kRecentFolders);
  std::string text;
  for (const std::string& f : recent_) text += f + '\n';
  // Written under the lock, so the file ends as the last list; a failure only loses the list.
  (void)files::write_file_atomically(recentFile_, text);
}

}  // namespace tq::app
