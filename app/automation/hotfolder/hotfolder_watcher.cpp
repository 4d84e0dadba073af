#include "app/automation/hotfolder/hotfolder_watcher.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/stores/presets.hpp"
#include "core/files/fd.hpp"
#include "core/files/user_file.hpp"
#include "core/text/utf8.hpp"

namespace tq::automation {
namespace fs = std::filesystem;

namespace {

bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

/// Whether the error is a share's that cannot be reached (its server gone, the mount stale or cut
/// off), not one of the file read.
bool share_unreachable(int error) {
  switch (error) {
    case ENOTCONN:
    case ESTALE:
    case EIO:
    case ENODEV:
    case ENXIO:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNRESET:
    case ECONNABORTED:
    case ETIMEDOUT:
    case ESHUTDOWN:
      return true;
    default:
      return false;
  }
}

/// What became of a claimed input that a station could not go on with: ENOENT when it is gone
/// from where the claim put it, the share's error when the share cannot be reached, else 0. A
/// regular file is opened afresh, past what the mount may have cached of it.
int lost_input(const fs::path& claimed) {
  struct stat st{};
  if (::lstat(claimed.c_str(), &st) != 0) return errno == ENOENT || share_unreachable(errno) ? errno : 0;
  if (!S_ISREG(st.st_mode)) return 0;
  const files::Fd fd(::open(claimed.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (fd) return 0;
  return errno == ENOENT || share_unreachable(errno) ? errno : 0;
}

}  // namespace

std::vector<payloads::Hotfolder> enabled_hotfolders(const std::vector<payloads::Hotfolder>& list) {
  std::vector<payloads::Hotfolder> out;
  std::ranges::copy_if(list, std::back_inserter(out), &payloads::Hotfolder::enabled);
  return out;
}

namespace {

/// Whether the name has an input's extension; whether it is a PDF's.
std::optional<bool> input_kind(const fs::path& path) {
  const auto ext = input_extension(path);
  if (!ext || output::utf8_replacing_invalid(*ext) != *ext) return std::nullopt;
  const std::string lower = ascii_lower(*ext);
  const bool pdf = lower == "pdf";
  if (!pdf && lower != "png" && lower != "jpg" && lower != "jpeg" && lower != "tif" && lower != "tiff" &&
      lower != "svg") {
    return std::nullopt;
  }
  return pdf;
}

}  // namespace

std::optional<HotfolderCandidate> hotfolder_candidate(const fs::path& path) {
  const auto pdf = input_kind(path);
  if (!pdf) return std::nullopt;
  const auto info = query_file(path);
  if (!info || !info->regular) return std::nullopt;
  return HotfolderCandidate{path, *pdf, info->stamp};
}

std::optional<std::string> not_a_file(const fs::path& path) {
  if (!input_kind(path)) return std::nullopt;
  // Only metadata is read: a FIFO or a device is never opened.
  struct stat own{};
  if (::lstat(path.c_str(), &own) != 0) return std::nullopt;  // gone
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (!S_ISLNK(own.st_mode)) return std::nullopt;
    return errno == ELOOP ? std::string("a link that loops") : std::string("a link to nothing");
  }
  if (S_ISREG(st.st_mode)) return std::nullopt;
  return std::string(files::kind_of(st.st_mode));
}

HotfolderScanner::HotfolderScanner(std::shared_ptr<HotfolderServices> services, std::chrono::milliseconds pdfReoffer)
    : services_(std::move(services)), pdfReoffer_(pdfReoffer) {}

void HotfolderScanner::pass(const std::atomic<bool>& stop) {
  if (!services_ || !services_->hotfolders) return;
  ++passes_;
  const auto folders = enabled_hotfolders(services_->hotfolders->copy());
  for (const payloads::Hotfolder& folder : folders) {
    if (stop.load()) return;
    const auto dir = query_file(folder.watchDir);
    if (!dir || !dir->directory) continue;
    if (blank(folder.outDir)) continue;
    if (!services_->presets) continue;
    const auto preset = find_preset_by_id(stores::preset_list(*services_->presets), folder.presetId);
    if (!preset) continue;
    if (writes_into_itself(folder)) continue;
    if (planted_in(folder)) continue;
    // At the first pass over an output folder, the sets a crash cut off are finished before any
    // input of the folder is looked at; then every few passes, the moves that published sets have
    // still to make (a printed input whose "done" could not be written while the share was
    // read-only) are made as soon as they can be, while the station lives.
    constexpr std::uint64_t kSettlePasses = 5;
    if (finishedOutputs_.insert(canonical_folder(folder.outDir)).second || passes_ % kSettlePasses == 0) {
      finish_hotfolder_output(*services_, folder.outDir);
    }
    // Then the printed inputs whose move is still to be made, and the inputs of stations that are
    // gone: handed back only after the output folders are settled in the same step, never one
    // that a set still moves.
    const std::vector<fs::path>& printed = printed_inputs(folder);
    services_->claims.release_abandoned(folder.watchDir, [&] { return settle_outputs_of_watch_folder(*services_, folder); });
    scan_folder(folder, *preset, printed, stop);
  }
  std::erase_if(lastSizes_, [this](const auto& entry) {
    return entry.second.pass != passes_ && !query_file(entry.first).has_value();
  });
  for (auto* reported : {&reportedNonFiles_, &reportedWaiting_}) {
    reported->forget_if([](const std::string& path) {
      struct stat st{};
      return ::lstat(path.c_str(), &st) != 0;
    });
  }
  services_->stuck.forget_missing();
}

void HotfolderScanner::scan_folder(const payloads::Hotfolder& folder, const job::MaterialPreset& preset,
                                   const std::vector<fs::path>& printed, const std::atomic<bool>& stop) {
  std::vector<HotfolderCandidate> candidates;
  std::error_code ec;
  for (fs::directory_iterator it(folder.watchDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto c = hotfolder_candidate(it->path())) {
      // Printed already, its move into "done" still to come: not printed again.
      if (std::ranges::find(printed, c->path) == printed.end()) candidates.push_back(std::move(*c));
    } else if (const auto why = not_a_file(it->path())) {
      if (reportedNonFiles_.first(it->path().string())) {
        emit_hotfolder_log(*services_, fmt::format("[{}] ERROR {}: not a file that can be printed ({}); it is left "
                                                   "where it is",
                                                   folder.name, display_path(it->path()), *why));
      }
    }
  }
  for (const HotfolderCandidate& c : candidates) {
    if (stop.load()) return;
    // The candidate check has just read the file's metadata; its size is the one compared.
    const std::uint64_t size = c.stamp.size;
    const auto [it, fresh] = lastSizes_.try_emplace(c.path.string(), SeenSize{size, passes_});
    if (fresh || it->second.size != size) {
      it->second = SeenSize{size, passes_};
      continue;
    }
    // Looked at again right before it is taken: an earlier file's job may have taken a while.
    const auto now = query_file(c.path);
    if (!now) {
      lastSizes_.erase(it);
      continue;
    }
    if (now->stamp.size != size) {
      it->second = SeenSize{now->stamp.size, passes_};
      continue;
    }
    lastSizes_.erase(it);
    take(folder, preset, HotfolderCandidate{c.path, c.pdf, now->stamp});
  }
}

void HotfolderScanner::take(const payloads::Hotfolder& folder, const job::MaterialPreset& preset,
                            const HotfolderCandidate& c) {
  if (services_->stuck.holds(c.path.string(), c.stamp)) return;
  if (c.pdf) {
    offer_pdf(folder, c.path);
    return;
  }
  // Taken by this station before anything is printed: of stations sharing the folder, one wins.
  HotfolderInput input(c.path);
  const bool claimed = [&] {
    auto at = services_->claims.claim(folder.watchDir, c.path);
    for (const std::string& notice : services_->claims.take_notices()) {
      emit_hotfolder_log(*services_, fmt::format("[{}] ERROR {}: {}", folder.name, display_path(folder.watchDir), notice));
    }
    if (at) {
      input.at = std::move(*at);
      // As the claim's own move cannot change it (a share's link-and-unlink stand-in for the
      // rename changes the status time, and may answer the old one from a cache for a while).
      input.claimed = files::moved_identity_of(input.at);
      reportedUnclaimable_.forget_if([&](const auto& key) { return key.first == folder.id; });
      reportedWaiting_.forget(c.path.string());
      return true;
    }
    switch (at.error().why) {
      case ClaimRefusal::NotClaimable:
        // No claim, no print: another station may see the input too. Told once per folder while
        // no claim can be made there (a share may give another cause at each try, as a full one
        // over sshfs does); tried again at later passes.
        if (reportedUnclaimable_.first({folder.id, ""})) {
          emit_hotfolder_log(*services_, fmt::format("[{}] ERROR {}: cannot claim inputs in this watch folder ({}); "
                                                     "nothing is printed from it until a claim can be made",
                                                     folder.name, display_path(folder.watchDir), at.error().text));
        }
        return false;
      case ClaimRefusal::Planted:
        report_planted(folder, at.error().text);
        return false;
      case ClaimRefusal::Occupied:
        if (reportedWaiting_.first(c.path.string())) {
          emit_hotfolder_log(*services_, fmt::format("[{}] ERROR {}: {}", folder.name, display_path(c.path), at.error().text));
        }
        return false;
      case ClaimRefusal::Gone:
      case ClaimRefusal::Missing:
        return false;  // another station's, or gone since it was looked at
    }
    return false;
  }();
  if (!claimed) return;
  const bool taken = input.at != input.dropped;
  // However the job ends, this station works on the input no more: what is left of it in the
  // station's folder goes back at a later pass.
  struct Finished {
    InputClaims& claims;
    const HotfolderInput& input;
    ~Finished() { claims.finished(input.at); }
  } finished{services_->claims, input};
  // Still a regular file where it now lies: an entry swapped for something else between the look
  // and the rename goes back, to be logged as what it is.
  if (const auto now = query_file(input.at); !now || !now->regular) {
    if (taken && !report_lost(folder, c.path, input.at)) (void)InputClaims::give_back(folder.watchDir, input.at);
    return;
  }
  std::expected<std::size_t, std::string> done;
  try {
    done = process_hotfolder_file(*services_, folder, preset, input);
  } catch (const std::exception& e) {  // one broken input must not end the watcher
    done = std::unexpected(std::string(e.what()));
  }
  // A job stopped because the process is ending gives its input back, for the next start; so does
  // one whose input is still being written, for a later pass.
  if (!done && services_->cancel.requested()) {
    if (taken) (void)InputClaims::give_back(folder.watchDir, input.at);
    return;
  }
  // A name not to be had yet: back to the watch folder, for a later pass.
  if (!done && done.error() == kNameUndecidedText) {
    if (taken) (void)InputClaims::give_back(folder.watchDir, input.at);
    return;
  }
  // Not ours any more: another station took it back while this one was slow (its lease lapsed),
  // or the share cannot be reached, or it was rewritten or replaced since the claim. Nothing of it
  // was published.
  if (!done && taken && report_lost(folder, c.path, input.at)) return;
  if (!done && taken && input.claimed) {
    switch (InputClaims::still_held(input.at, *input.claimed)) {
      case InputClaims::Hold::Ours:
        break;
      case InputClaims::Hold::Taken:
        emit_hotfolder_log(*services_, fmt::format("[{}] {}: taken by another station while this one was on it; "
                                                   "what this one made of it is discarded unpublished",
                                                   folder.name, display_path(c.path)));
        return;
      case InputClaims::Hold::Renamed:
        // Given back under its new name at a later pass, once this job is over.
        emit_hotfolder_log(*services_, fmt::format("[{}] {}: renamed while it was claimed; not printed from that "
                                                   "read, it goes back under its new name",
                                                   folder.name, display_path(c.path)));
        return;
      case InputClaims::Hold::Unreachable:
        emit_hotfolder_log(*services_, fmt::format("[{}] ERROR {}: the share became unreachable while this station was "
                                                   "on it; what this one made of it is discarded unpublished",
                                                   folder.name, display_path(c.path)));
        return;
      case InputClaims::Hold::Changed:
        (void)InputClaims::give_back(folder.watchDir, input.at);
        emit_hotfolder_log(*services_, fmt::format("[{}] {}: changed while it was claimed; not printed from that "
                                                   "read, it goes back to be printed once it is stable",
                                                   folder.name, display_path(c.path)));
        return;
    }
  }
  if (!done && leave_for_later(*services_, folder, input, c.stamp)) return;
  if (!done) emit_hotfolder_log(*services_, fmt::format("[{}] ERROR {}: {}", folder.name, display_path(c.path), done.error()));
  settle_hotfolder_input(*services_, folder, input, done.has_value(), c.stamp);
}

bool HotfolderScanner::report_lost(const payloads::Hotfolder& folder, const fs::path& dropped, const fs::path& claimed) {
  const int lost = lost_input(claimed);
  if (lost == 0) return false;
  if (lost == ENOENT) {
    emit_hotfolder_log(*services_, fmt::format("[{}] {}: taken by another station while this one was on it; "
                                               "what this one made of it is discarded unpublished",
                                               folder.name, display_path(dropped)));
    return true;
  }
  // Left in the station's folder: handed back at a later pass once the share answers again, or
  // taken by another station once this one's lease lapses. Told once per folder and cause.
  const std::string cause = files::error_text(lost);
  if (reportedUnclaimable_.first({folder.id, "unreachable: " + cause})) {
    emit_hotfolder_log(*services_, fmt::format("[{}] ERROR {}: the share cannot be reached ({}); not printed now, "
                                               "it is tried again once the share answers",
                                               folder.name, display_path(dropped), cause));
  }
  return true;
}

void HotfolderScanner::offer_pdf(const payloads::Hotfolder& folder, const fs::path& path) {
  if (!services_->hotfolders) return;
  const auto now = std::chrono::steady_clock::now();
  services_->hotfolders->with_pending_pdfs([&](std::map<std::string, stores::PendingPdf>& pending) {
    const auto it = pending.find(path.string());
    if (it != pending.end() && (it->second.processing || now - it->second.handedOverAt < pdfReoffer_)) return;
    pending.insert_or_assign(path.string(), stores::PendingPdf{folder.id, now, false});
    if (services_->emit) services_->emit("hotfolder-pdf", json::to_compact(HotfolderPdfEvent{folder.id, display_path(path)}));
  });
}

const std::vector<fs::path>& HotfolderScanner::printed_inputs(const payloads::Hotfolder& folder) {
  // Looked at when the folder is first served, after a job of this station left a printed input
  // unmoved, and now and then (a move that can be made again, another station's set); not at
  // every pass, which would list the output folder every few seconds.
  constexpr std::uint64_t kRecheckPasses = 20;
  const std::string key = folder.watchDir + '\0' + folder.outDir;
  const std::size_t reports = services_->stuck.reports();
  auto [it, fresh] = printed_.try_emplace(key);
  if (fresh || it->second.reports != reports || passes_ - it->second.pass >= kRecheckPasses) {
    it->second = PrintedInputs{settle_printed_inputs(*services_, folder), passes_, services_->stuck.reports()};
  }
  return it->second.paths;
}

bool HotfolderScanner::planted_in(const payloads::Hotfolder& folder) {
  const auto planted = planted_watch_subfolder(folder.watchDir);
  if (!planted) {
    reportedPlanted_.forget_if([&](const auto& key) { return key.first == folder.id; });
    return false;
  }
  report_planted(folder, *planted);
  return true;
}

void HotfolderScanner::report_planted(const payloads::Hotfolder& folder, const std::string& what) {
  if (!reportedPlanted_.first({folder.id, what})) return;
  emit_hotfolder_log(*services_, fmt::format("[{}] ERROR {}: {}; nothing is printed from this watch folder until that "
                                             "is mended",
                                             folder.name, display_path(folder.watchDir), what));
}

bool HotfolderScanner::writes_into_itself(const payloads::Hotfolder& folder) {
  if (canonical_folder(folder.watchDir) != canonical_folder(folder.outDir)) return false;
  if (loggedSelfOutput_.first({folder.id, folder.watchDir, folder.outDir})) {
    emit_hotfolder_log(*services_, fmt::format("[{}] ERROR {}: the output folder is the watch folder; the hot folder is "
                                               "skipped until one of them is changed",
                                               folder.name, display_path(folder.watchDir)));
  }
  return true;
}

HotfolderWatcher::HotfolderWatcher(std::shared_ptr<HotfolderServices> services, WatcherTiming timing)
    : scanner_(std::move(services), timing.pdfReoffer), period_(timing.scanPeriod), thread_([this] { run(); }) {}

HotfolderWatcher::~HotfolderWatcher() {
  {
    std::lock_guard lock(mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HotfolderWatcher::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, period_, [this] { return stop_.load(); })) return;
    }
    scanner_.pass(stop_);
  }
}

}  // namespace tq::automation
