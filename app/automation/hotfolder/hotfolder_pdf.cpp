// The hot-folder store commands and the page's answer to a PDF handed over for rendering.

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <utility>

#include "app/automation/hotfolder/hotfolder.hpp"
#include "app/stores/presets.hpp"
#include "core/base64/base64.hpp"
#include "core/files/user_file.hpp"
#include "core/image/decode_limits.hpp"
#include "core/raster_formats/raster_decode.hpp"
#include "core/import/source_file.hpp"

namespace tq::automation {
namespace fs = std::filesystem;

namespace {

/// Forgets the pending entry of a path once its answer has been dealt with.
struct PendingRelease {
  std::shared_ptr<HotfolderServices> services;
  std::string path;
  PendingRelease(std::shared_ptr<HotfolderServices> s, std::string p) : services(std::move(s)), path(std::move(p)) {}
  PendingRelease(const PendingRelease&) = delete;
  PendingRelease& operator=(const PendingRelease&) = delete;
  ~PendingRelease() { now(); }
  void now() {
    if (std::exchange(done, true)) return;
    services->hotfolders->with_pending_pdfs([&](auto& pending) { pending.erase(path); });
  }
  bool done = false;
};

std::optional<payloads::Hotfolder> find_hotfolder(const stores::HotfolderStore& store, std::string_view id) {
  return store.read([&](const std::vector<payloads::Hotfolder>& list) -> std::optional<payloads::Hotfolder> {
    for (const auto& h : list) {
      if (h.id == id) return h;
    }
    return std::nullopt;
  });
}

/// The page's raster, or the decoder's text.
std::expected<image::SharedRgba, std::string> decode_page(const payloads::PdfPage& page) {
  auto bytes = base64::decode(page.pngB64);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto raster = import::decode_raster_image(*bytes, image::kMaxDecodedImageBytes / 4);
  if (!raster) return std::unexpected(raster.error().too_large ? std::string("image too large") : raster.error().text);
  return std::make_shared<const image::RgbaImage>(std::move(*raster));
}

/// Takes the answered PDF for this station before anything is done with it: none when another
/// station has it, when a folder of the watch folder is planted (the watcher says so) or when one
/// of its name waits in the station's folder (it is offered again). One deleted since it was
/// rendered is printed from its pages, where it was.
std::optional<HotfolderInput> take_answered(HotfolderServices& s, const payloads::Hotfolder& folder,
                                            const fs::path& input) {
  if (planted_watch_subfolder(folder.watchDir)) return std::nullopt;
  auto at = s.claims.claim(folder.watchDir, input);
  if (at) return HotfolderInput(input, std::move(*at));
  switch (at.error().why) {
    case ClaimRefusal::Gone:
    case ClaimRefusal::Planted:
    case ClaimRefusal::Occupied:
      return std::nullopt;
    case ClaimRefusal::NotClaimable:
      return std::nullopt;  // no claim, no print: offered again later
    case ClaimRefusal::Missing:
      break;
  }
  return HotfolderInput(input);
}

}  // namespace

std::vector<payloads::Hotfolder> hotfolder_list(const stores::HotfolderStore& store) { return store.copy(); }

std::expected<std::vector<payloads::Hotfolder>, std::string> hotfolder_upsert(stores::HotfolderStore& store,
                                                                              payloads::Hotfolder folder) {
  return store.change_and_copy([&](std::vector<payloads::Hotfolder>& list) {
    const auto it = std::ranges::find(list, folder.id, &payloads::Hotfolder::id);
    if (it != list.end()) {
      *it = std::move(folder);
    } else {
      list.push_back(std::move(folder));
    }
  });
}

void remove_hotfolder_by_id(std::vector<payloads::Hotfolder>& list, std::string_view id) {
  std::erase_if(list, [&](const payloads::Hotfolder& h) { return h.id == id; });
}

std::expected<std::vector<payloads::Hotfolder>, std::string> hotfolder_delete(stores::HotfolderStore& store,
                                                                              const std::string& id) {
  return store.change_and_copy([&](std::vector<payloads::Hotfolder>& list) { remove_hotfolder_by_id(list, id); });
}

std::optional<job::MaterialPreset> find_preset_by_id(const std::vector<job::MaterialPreset>& presets,
                                                     std::string_view id) {
  for (const auto& p : presets) {
    if (p.id == id) return p;
  }
  return std::nullopt;
}

std::string not_pending_text(std::string_view path) { return fmt::format("not a pending hot-folder PDF: {}", path); }

std::int64_t page_mm_to_um(double mm) {
  const double um = std::round(mm * 1000.0);
  if (std::isnan(um)) return 0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (um >= static_cast<double>(kMax)) return kMax;
  if (um <= static_cast<double>(kMin)) return kMin;
  return static_cast<std::int64_t>(um);
}

std::expected<std::function<void()>, std::string> claim_hotfolder_pdf(std::shared_ptr<HotfolderServices> s,
                                                                      std::string hfId, std::string path,
                                                                      std::vector<payloads::PdfPage> pages,
                                                                      std::optional<std::string> error) {
  if (!s || !s->hotfolders) return std::unexpected(std::string("hotfolder store unavailable"));
  const bool claimed = s->hotfolders->with_pending_pdfs([&](auto& pending) {
    const auto it = pending.find(path);
    if (it == pending.end() || it->second.processing || it->second.hotfolderId != hfId) return false;
    it->second.processing = true;
    return true;
  });
  if (!claimed) return std::unexpected(not_pending_text(path));
  // From here on the entry goes when this answer is done with, whatever the outcome.
  auto release = std::make_shared<PendingRelease>(s, path);

  const auto folder = find_hotfolder(*s->hotfolders, hfId);
  if (!folder) return std::unexpected(std::string("hotfolder not found"));
  const fs::path input(path);
  if (input.filename().empty() || (fs::path(folder->watchDir) / input.filename()).string() != path) {
    return std::unexpected(not_pending_text(path));
  }

  // Each body takes the input for this station first; another station's answer for it does nothing.
  const auto fail = [s, release, folder = *folder, input](std::string message) -> std::function<void()> {
    return [s, release, folder, input, message = std::move(message)] {
      // A PDF that the page could not render while it was still being written is offered again.
      if (const auto taken = take_answered(*s, folder, input)) {
        const auto now = query_file(taken->at);
        if (!now || !leave_for_later(*s, folder, *taken, now->stamp)) log_hotfolder_failure(*s, folder, *taken, message);
        s->claims.finished(taken->at);
      }
      release->now();
    };
  };
  if (error) return fail(std::move(*error));
  if (pages.empty()) return fail("PDF rendered no pages");
  if (!s->presets) return std::unexpected(std::string("preset store unavailable"));
  const auto preset = find_preset_by_id(stores::preset_list(*s->presets), folder->presetId);
  if (!preset) return fail("preset not found");
  return [s, release, folder = *folder, preset = *preset, input, pages = std::move(pages)] {
    if (const auto taken = take_answered(*s, folder, input)) {
      hotfolder_process_pdf_task(*s, folder, preset, *taken, pages);
      s->claims.finished(taken->at);
    }
    release->now();
  };
}

void hotfolder_process_pdf_task(HotfolderServices& s, const payloads::Hotfolder& folder,
                                const job::MaterialPreset& preset, const HotfolderInput& path,
                                const std::vector<payloads::PdfPage>& pages) {
  const std::uint32_t copies = parse_copies_suffix(path.dropped);
  // What the file is as it is read: only this file goes into "done" with the job's files.
  const auto identity = files::identity_of(path.at);
  const auto taken = query_file(path.at);
  image::SharedBytes pdf;
  if (auto bytes = import::read_artwork_file(path.at)) pdf = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));

  std::vector<HotfolderPiece> pieces;
  pieces.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::uint32_t n = static_cast<std::uint32_t>(i + 1);
    auto raster = decode_page(pages[i]);
    if (!raster) {
      log_hotfolder_failure(s, folder, path, fmt::format("page {}: {}", n, raster.error()));
      return;
    }
    HotfolderPiece piece;
    piece.id = fmt::format("p{}", n);
    piece.raster = std::move(*raster);
    piece.wUm = page_mm_to_um(pages[i].widthMm);
    piece.hUm = page_mm_to_um(pages[i].heightMm);
    piece.copies = copies;
    if (pdf) piece.embedSource = output::ItemSource{std::nullopt, output::PdfSource{pdf, n, path.dropped.filename().string()}};
    pieces.push_back(std::move(piece));
  }
  const auto done = run_hotfolder_job(s, folder, preset, path, pieces, identity);
  if (!done && s.cancel.requested()) {
    // The process is ending: the input waits for the next start, in the watch folder.
    if (path.at != path.dropped) (void)InputClaims::give_back(folder.watchDir, path.at);
    return;
  }
  if (!done) {
    log_hotfolder_failure(s, folder, path, done.error());
    return;
  }
  settle_hotfolder_input(s, folder, path, true, taken ? std::optional(taken->stamp) : std::nullopt);
}

}  // namespace tq::automation
