#pragma once
// The hot-folder watcher: one thread that, a scan period after the end of each pass, looks into
// the watch folder of every enabled hot folder, takes a file once its size has stayed the same
// between two passes, and processes it (raster and SVG files, through the hot-folder job) or hands
// it to the page for rendering (PDF files, through "hotfolder-pdf"; offered again only after the
// re-offer time while no answer came). It writes no file of its own and keeps no log; failures
// go out as "hotfolder-log" lines.
//
// It reaches the application only through HotfolderServices (hotfolder.hpp). Beyond the plain
// road: a folder whose output folder is its watch folder is skipped (logged once per definition),
// a PDF whose answer is being processed is not offered again, and an input remembered as
// unmovable is not taken again until it changes. Each pass over a folder first tries again the
// moves into "done" that published sets still owe (and prints none of those inputs again), then
// gives back the inputs of stations that are gone (hotfolder_claim.hpp); a watch folder whose
// "processing", "done" or "failed" is not a real folder of this user (a file, a link planted
// there) is not printed from, logged once; a raster or SVG input is taken for this station before
// it is processed, and an entry with an input's name that is not a
// regular file is logged once and left alone (only its metadata is read). Destroying the watcher stops it: a pass in
// progress ends after the file it is working on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/automation/hotfolder/hotfolder.hpp"
#include "app/automation/hotfolder/report_once.hpp"

namespace tq::automation {

struct WatcherTiming {
  std::chrono::milliseconds scanPeriod{3000};
  std::chrono::milliseconds pdfReoffer{61000};
};

/// The enabled records, copied in list order.
std::vector<payloads::Hotfolder> enabled_hotfolders(const std::vector<payloads::Hotfolder>& list);

/// A directory entry that may be an input: its path, whether it is a PDF, and its metadata as
/// the check found it.
struct HotfolderCandidate {
  std::filesystem::path path;
  bool pdf = false;
  FileStamp stamp;
};
/// A regular file (links followed) whose extension is png, jpg, jpeg, tif, tiff, svg or pdf in any
/// ASCII case; none for anything else.
std::optional<HotfolderCandidate> hotfolder_candidate(const std::filesystem::path& path);

/// Why an entry with an input's name is not a file that can be printed (a folder, a named pipe, a
/// device, a link to nothing or one that loops); none for a regular file (links followed) and for
/// other names. Reads metadata only.
std::optional<std::string> not_a_file(const std::filesystem::path& path);

/// The watcher's passes with the state they keep from one to the next (the sizes last seen). One
/// thread runs it; a benchmark may run passes by hand.
class HotfolderScanner {
 public:
  HotfolderScanner(std::shared_ptr<HotfolderServices> services, std::chrono::milliseconds pdfReoffer);

  /// One pass over every enabled folder, then the retention of the sizes of files that are gone
  /// (among those this pass did not see; a file seen now and gone goes at the next pass). Stops
  /// between two files when `stop` is set.
  void pass(const std::atomic<bool>& stop);

  std::size_t sizes_kept() const { return lastSizes_.size(); }

 private:
  void scan_folder(const payloads::Hotfolder& folder, const job::MaterialPreset& preset,
                   const std::vector<std::filesystem::path>& printed, const std::atomic<bool>& stop);
  void take(const payloads::Hotfolder& folder, const job::MaterialPreset& preset, const HotfolderCandidate& c);
  void offer_pdf(const payloads::Hotfolder& folder, const std::filesystem::path& path);
  /// Logs a claimed input that is gone from the station's folder (taken by another station) or
  /// that the share no longer reaches (once per folder and cause); false when it is still there.
  bool report_lost(const payloads::Hotfolder& folder, const std::filesystem::path& dropped,
                   const std::filesystem::path& claimed);
  /// The printed inputs whose moves into "done" the folder's output sets still owe
  /// (settle_printed_inputs), looked at again only now and then.
  const std::vector<std::filesystem::path>& printed_inputs(const payloads::Hotfolder& folder);
  /// The watch folder is the output folder: logged the first time for this definition.
  bool writes_into_itself(const payloads::Hotfolder& folder);
  /// One of the watch folder's "processing", "done" and "failed" is not a real folder of this
  /// user: nothing is printed from it, and that is logged once while it stays so.
  bool planted_in(const payloads::Hotfolder& folder);
  void report_planted(const payloads::Hotfolder& folder, const std::string& what);

  std::shared_ptr<HotfolderServices> services_;
  std::chrono::milliseconds pdfReoffer_;
  struct SeenSize {
    std::uint64_t size = 0;
    std::uint64_t pass = 0;  // the pass that saw it last
  };
  std::unordered_map<std::string, SeenSize> lastSizes_;
  std::uint64_t passes_ = 0;
  // The definitions logged as writing into themselves, by id, watch and output folder.
  ReportOnce<std::tuple<std::string, std::string, std::string>> loggedSelfOutput_;
  std::set<std::string> finishedOutputs_;     // the output folders whose cut-off sets were finished
  ReportOnce<std::string> reportedNonFiles_;  // the entries logged as not being files, while they are there
  // The planted folders logged, by definition and what is planted, while they are there.
  ReportOnce<std::pair<std::string, std::string>> reportedPlanted_;
  // The watch folders that could not be claimed from (cause "") or whose share could not be
  // reached ("unreachable: {cause}"), by definition, until a claim is made there.
  ReportOnce<std::pair<std::string, std::string>> reportedUnclaimable_;
  ReportOnce<std::string> reportedWaiting_;  // the inputs logged as waiting for one of their name to go on
  struct PrintedInputs {
    std::vector<std::filesystem::path> paths;
    std::uint64_t pass = 0;      // the pass that looked
    std::size_t reports = 0;     // the unmoved inputs reported by then
  };
  std::map<std::string, PrintedInputs> printed_;  // by watch and output folder
};

/// The watcher thread; runs until destroyed.
class HotfolderWatcher {
 public:
  /// Starts the thread (the first pass comes one scan period later). std::system_error when the
  /// thread cannot be made.
  HotfolderWatcher(std::shared_ptr<HotfolderServices> services, WatcherTiming timing);
  /// Stops the thread and waits for it.
  ~HotfolderWatcher();
  HotfolderWatcher(const HotfolderWatcher&) = delete;
  HotfolderWatcher& operator=(const HotfolderWatcher&) = delete;

 private:
  void run();

  HotfolderScanner scanner_;
  std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tq::automation
