#pragma once
// The output folders that hot-folder jobs print into: one job at a time per folder (one lock per
// folder, by what the folder is on the disk), the door into a folder that finishes the sets a crash
// cut off before anything else is written there (core/files/settle.hpp, with the hot folders'
// watch folders as the moves its journals may make, and each journal left alone told of once), and
// the settling of every output folder that inputs of one watch folder are printed into, before a
// station hands anything back. Writing a job's set is the job's (hotfolder.hpp).

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/payloads/hotfolder.hpp"
#include "core/files/file_identity.hpp"
#include "core/files/settle.hpp"

namespace tq::automation {

struct HotfolderServices;

/// One lock per output folder: the jobs that write into one folder run one after another, through
/// whichever path each names it (a link, a bind mount). A folder not made yet is known by its
/// canonical path, whose lock it keeps once it is made.
class OutputFolderLocks {
 public:
  std::shared_ptr<std::mutex> lock_for(const std::string& outDir);

 private:
  std::mutex mutex_;
  std::map<files::FolderKey, std::shared_ptr<std::mutex>> byFolder_;
  std::map<std::string, std::shared_ptr<std::mutex>> byText_;  // by canonical_folder
};

/// What the hot folders allow a journal of an output folder: moves within their watch folders.
files::SettleRules hotfolder_settle_rules(const std::vector<payloads::Hotfolder>& folders);

/// The rules of the door into an output folder: `hotfolder_settle_rules` of the services' hot
/// folders, each journal left alone told of on the hot-folder log once (across starts when the
/// application keeps the record), under the name of a hot folder that prints into that folder.
files::SettleRules hotfolder_output_rules(HotfolderServices& s, const std::string& outDir);

/// Enters the door into the output folder, now, with those rules (through the application's
/// record of export folders when there is one). The caller holds the folder's lock.
files::FolderSettled settle_hotfolder_output(HotfolderServices& s, const std::string& outDir);

/// Finishes the sets of files whose publication in the output folder a crash cut off (and with
/// them the moves of their inputs into "done"), one job at a time with the folder's jobs.
void finish_hotfolder_output(HotfolderServices& s, const std::string& outDir);

/// Settles, now, the output folders of the enabled hot folders that watch the folder's watch folder
/// (itself among them; one job at a time with each folder's jobs), and answers the moves that their
/// journals still have to make: what a station must not hand back (hotfolder_claim.hpp).
std::vector<files::FileMove> settle_outputs_of_watch_folder(HotfolderServices& s, const payloads::Hotfolder& folder);

}  // namespace tq::automation
