#pragma once
// The folders that exports are writing into right now, each as often as exports use it: what a
// process that ends before its exports do has to clear of their temporary files. Shared by the
// application with the hot folders and with whatever outlives the application at its end.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tq::app {

class ExportFolders {
 public:
  /// One export's use of a folder, for as long as it lives.
  class Use {
   public:
    Use(std::shared_ptr<ExportFolders> folders, std::string folder)
        : folders_(std::move(folders)), folder_(std::move(folder)) {
      if (!folders_) return;
      std::lock_guard guard(folders_->mutex_);
      folders_->folders_.insert(folder_);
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

 private:
  mutable std::mutex mutex_;
  std::multiset<std::string> folders_;
};

}  // namespace tq::app
