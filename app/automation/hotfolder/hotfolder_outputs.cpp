#include "app/automation/hotfolder/hotfolder_outputs.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/automation/hotfolder/hotfolder.hpp"
#include "core/export/output_file.hpp"

namespace tq::automation {

namespace {

/// A journal of an output folder left as it is, on the hot-folder log under the name of a hot
/// folder that prints into that folder: once, also across starts when the application keeps the
/// record.
void report_refused(HotfolderServices& s, const std::string& outDir, const files::RefusedJournal& refused) {
  // A set that another station (or job) is still publishing is waited for quietly.
  if (refused.waiting) return;
  const bool first = s.exportFolders ? s.exportFolders->first_report(refused)
                                     : s.stuck.first_report(refused.journal);
  if (!first) return;
  std::string name;
  if (s.hotfolders) {
    for (const payloads::Hotfolder& f : s.hotfolders->copy()) {
      if (f.outDir == outDir || files::same_folder(f.outDir, outDir)) {
        name = f.name;
        break;
      }
    }
  }
  emit_hotfolder_log(s, fmt::format("[{}] ERROR {}: the file-set journal is left as it is ({}); its files are not "
                                    "published and its moves not made",
                                    name, display_path(refused.journal), refused.reason));
}

}  // namespace

files::SettleRules hotfolder_settle_rules(const std::vector<payloads::Hotfolder>& folders) {
  files::SettleRules rules;
  for (const payloads::Hotfolder& f : folders) {
    if (!f.watchDir.empty()) rules.watchFolders.push_back(absolute_path(f.watchDir));
  }
  return rules;
}

files::SettleRules hotfolder_output_rules(HotfolderServices& s, const std::string& outDir) {
  files::SettleRules rules = s.hotfolders ? hotfolder_settle_rules(s.hotfolders->copy()) : files::SettleRules{};
  rules.onRefused = [&s, outDir](const files::RefusedJournal& refused) { report_refused(s, outDir, refused); };
  return rules;
}

files::FolderSettled settle_hotfolder_output(HotfolderServices& s, const std::string& outDir) {
  const files::SettleRules rules = hotfolder_output_rules(s, outDir);
  return s.exportFolders ? s.exportFolders->settle(outDir, rules) : output::clean_output_folder(outDir, rules);
}

std::shared_ptr<std::mutex> OutputFolderLocks::lock_for(const std::string& outDir) {
  // By the folder itself; by its canonical text while it is not there, and that text keeps the
  // lock of the folder it reached last, so that a folder made (or made again) meanwhile has the
  // lock that its jobs hold already.
  const files::FolderKey key = files::folder_key(outDir);
  const std::string text = canonical_folder(outDir);
  std::lock_guard lock(mutex_);
  auto& byText = byText_[text];
  if (!key.reached) {
    if (!byText) byText = std::make_shared<std::mutex>();
    return byText;
  }
  auto& slot = byFolder_[key];
  if (!slot) slot = byText ? byText : std::make_shared<std::mutex>();
  byText = slot;
  return slot;
}

void finish_hotfolder_output(HotfolderServices& s, const std::string& outDir) {
  const auto folderLock = s.outputs.lock_for(outDir);
  std::lock_guard lock(*folderLock);
  (void)settle_hotfolder_output(s, outDir);
}

std::vector<files::FileMove> settle_outputs_of_watch_folder(HotfolderServices& s, const payloads::Hotfolder& folder) {
  std::vector<std::string> outputs{folder.outDir};
  if (s.hotfolders) {
    for (const payloads::Hotfolder& f : s.hotfolders->copy()) {
      if (!f.enabled || f.outDir.empty() || !files::same_folder(f.watchDir, folder.watchDir)) continue;
      if (std::ranges::none_of(outputs, [&](const std::string& o) { return o == f.outDir || files::same_folder(o, f.outDir); })) {
        outputs.push_back(f.outDir);
      }
    }
  }
  const files::SettleRules rules = s.hotfolders ? hotfolder_settle_rules(s.hotfolders->copy()) : files::SettleRules{};
  std::vector<files::FileMove> moving;
  for (const std::string& outDir : outputs) {
    const auto folderLock = s.outputs.lock_for(outDir);
    std::lock_guard lock(*folderLock);
    (void)settle_hotfolder_output(s, outDir);
    std::ranges::move(files::pending_file_set_moves(outDir, rules), std::back_inserter(moving));
  }
  return moving;
}

}  // namespace tq::automation
