#pragma once
// The folders that exports write into: those in use right now, each as often as exports use it
// (what a process that ends before its exports do has to clear of their temporary files), and the
// few exported into lately, kept in a file of the application-data folder so that the next start
// settles them. The application's door into a folder (`settle`): core/files' settling with the
// hot folders' watch folders as the moves a journal may make, each journal left alone logged once
// (standard error, once a run), and the record of which of them the operator has been told of
// (once, also across starts: the same journal is not reported again at the next start).
// Shared by the application with the hot folders and with whatever outlives the application at
// its end.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files/file_set.hpp"
#include "core/files/station_lease.hpp"

namespace tq::app {

/// The list of folders exported into lately, in the application-data folder.
inline constexpr std::string_view kRecentExportFoldersFile = "recent-export-folders.txt";
/// The journals left alone that the operator has been told of, beside it.
inline constexpr std::string_view kReportedJournalsFile = "reported-journals.txt";

class ExportFolders {
 public:
  /// How many folders the list of folders exported into lately keeps.
  static constexpr std::size_t kRecentFolders = 16;
  /// How many reported journals the record keeps (the latest).
  static constexpr std::size_t kReportedJournals = 64;

  /// One export's use of a folder, for as long as it lives; the folder goes to the front of the
  /// folders exported into lately.
  class Use {
   public:
    Use(std::shared_ptr<ExportFolders> folders, std::string folder)
        : folders_(std::move(folders)), folder_(std::move(folder)) {
      if (!folders_) return;
      {
        std::lock_guard guard(folders_->mutex_);
        folders_->folders_.insert(folder_);
      }
      folders_->remember(folder_);
    }
    ~Use() {
      if (!folders_) return;
      std::lock_guard guard(folders_->mutex_);
      if (auto it = folders_->folders_.find(folder_); it != folders_->folders_.end()) folders_->folders_.erase(it);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    std::shared_ptr<ExportFolders> folders_;
    std::string folder_;
  };

  /// The folders in use now, each once.
  std::vector<std::string> list() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    for (auto it = folders_.begin(); it != folders_.end(); it = folders_.upper_bound(*it)) out.push_back(*it);
    return out;
  }

  /// The file of the folders exported into lately (read now, with the record of reported journals
  /// beside it) and the watch folders of the hot folders as they are at each settling; set once at
  /// start, before any export.
  void configure(std::filesystem::path recentFile, std::function<std::vector<std::filesystem::path>()> watchFolders);
  /// Whether the journal left alone is one the operator has not been told of yet (in this run or
  /// an earlier one: the same file at the same path); from now on it has been.
  bool first_report(const files::RefusedJournal& refused);
  /// The folders exported into lately, newest first.
  std::vector<std::string> recent() const;
  /// What a journal may do beyond its own files: move within the hot folders' watch folders; each
  /// journal left alone is logged once (standard error). For a door entered now (the rules log
  /// through this object, which must outlive them).
  files::SettleRules rules() const;
  /// Settles the folder (files::settle_folder) with `rules()`, or with the rules given; each
  /// journal left alone is logged once (standard error).
  files::FolderSettled settle(const std::filesystem::path& folder);
  files::FolderSettled settle(const std::filesystem::path& folder, const files::SettleRules& rules);

  /// What keeps the names that batch exports reserve in their folders renewed while they are held,
  /// and judges the reservations of other writers found there (core/files/name_reservation.hpp).
  /// One for the process, so that another machine's reservation seen standing still by one batch
  /// counts as gone for the next.
  files::LeaseKeeper& name_keeper() { return nameKeeper_; }
  files::LeaseObserver& name_observer() { return nameObserver_; }

 private:
  void remember(const std::string& folder);
  void log_refused(const files::RefusedJournal& refused) const;

  mutable std::mutex mutex_;
  std::multiset<std::string> folders_;
  std::filesystem::path recentFile_;
  std::vector<std::string> recent_;
  std::function<std::vector<std::filesystem::path>()> watchFolders_;
  mutable std::set<std::string> logged_;  // the journals left alone that were logged
  std::filesystem::path reportedFile_;
  std::vector<std::string> reported_;  // the journals reported to the operator, oldest first
  files::LeaseKeeper nameKeeper_;
  files::LeaseObserver nameObserver_;
};

}  // namespace tq::app
