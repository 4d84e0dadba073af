#include "app/state/export_folders.hpp"

#include <algorithm>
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

}  // namespace

void ExportFolders::configure(fs::path recentFile, std::function<std::vector<fs::path>()> watchFolders) {
  std::vector<std::string> recent = recentFile.empty() ? std::vector<std::string>{} : read_recent(recentFile);
  std::lock_guard guard(mutex_);
  recentFile_ = std::move(recentFile);
  recent_ = std::move(recent);
  watchFolders_ = std::move(watchFolders);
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
  return files::SettleRules{watch ? watch() : std::vector<fs::path>{}};
}

files::FolderSettled ExportFolders::settle(const fs::path& folder) { return settle(folder, rules()); }

files::FolderSettled ExportFolders::settle(const fs::path& folder, const files::SettleRules& rules) {
  files::FolderSettled settled = files::settle_folder(folder, rules);
  for (const files::RefusedJournal& refused : settled.refused) {
    {
      std::lock_guard guard(mutex_);
      if (!logged_.insert(refused.journal.string()).second) continue;
    }
    std::fputs(fmt::format("tessaran: the file-set journal {} is left as it is: {}\n",
                           output::utf8_replacing_invalid(refused.journal.string()),
                           output::utf8_replacing_invalid(refused.reason))
                   .c_str(),
               stderr);
  }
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
