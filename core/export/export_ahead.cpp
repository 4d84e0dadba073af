#include "core/export/export_ahead.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "core/cut/cut_paths.hpp"

namespace tq::output {
namespace {

// What placements_of gives for each sheet, in one pass over the placements (a job of many sheets
// would otherwise read every placement once a sheet).
std::vector<std::vector<const job::Placement*>> placements_by_sheet(const ExportOptions& options) {
  std::vector<std::vector<const job::Placement*>> out(options.sheets.size());
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> slots;
  for (std::size_t t = 0; t < options.sheets.size(); ++t) slots[options.sheets[t].index].push_back(t);
  for (const job::Placement& p : options.placements) {
    const auto it = slots.find(p.sheetIndex);
    if (it == slots.end()) continue;
    for (const std::size_t t : it->second) out[t].push_back(&p);
  }
  return out;
}

}  // namespace

struct ExportAhead::Work {
  Work(const ExportOptions& o, const ItemSources& s) : options(o), sources(s) {}
  const ExportOptions& options;
  const ItemSources& sources;
  std::vector<std::vector<const job::Placement*>> placements;  // of each sheet
  // Each sheet's cut paths and content, made in a group of its own in the urgent arena.
  std::vector<std::unique_ptr<tbb::task_group>> content_groups;
  std::vector<Sheet> made;
  // The contours, the sheets' contents and the images of the sheet to be written next run before
  // everything else that is made ahead.
  tbb::task_arena urgent{tbb::task_arena::automatic, 1, tbb::task_arena::priority::high};
  std::unique_ptr<SheetImageQueue> queue;
  tbb::task_group side;
  std::optional<PreviewPng> preview;
  bool preview_taken = false;

  // Sheet t's cut paths and content, from a task in the urgent arena. The sheets' contents are made
  // side by side: each is one long serial piece of work (the cut layer's operations and their
  // compression), and made one after another they kept the last sheet waiting long after its
  // images were done.
  void start_content(std::size_t t, const contour::ContourMap& contours, bool defer_cut_layer) {
    content_groups[t]->run([this, &contours, defer_cut_layer, t] {
      const job::Sheet& sheet = options.sheets[t];
      Sheet& sheet_made = made[t];
      sheet_made.cutPaths = options.cutSpot ? sheet_cut_paths(options, sheet, contours) : std::vector<CutPath>();
      // The cut file texts beside the content, in the same group.
      content_groups[t]->run([this, t] {
        Sheet& of = made[t];
        of.cutFiles = make_cut_file_texts(options, options.sheets[t], *of.cutPaths);
      });
      const SheetPdfInput input =
          sheet_pdf_input(options, sheet, placements[t], sources, *sheet_made.cutPaths, defer_cut_layer);
      // A content that cannot be made ahead is made with the document.
      if (auto content = prepare_sheet_content(input)) sheet_made.content = std::move(*content);
    });
  }

  // Waits for sheet t's content group, joining in the urgent arena's work meanwhile (so that the
  // wait ends even when there is no worker thread).
  void wait_content(std::size_t t) {
    urgent.execute([&] { content_groups[t]->wait(); });
  }
};

ExportAhead::ExportAhead(const ExportOptions& options, const ItemSources& sources, const ItemRasters* rasters)
    : work_(new Work(options, sources)) {
  auto sheets = placements_by_sheet(options);
  work_->placements = sheets;
  work_->made.resize(sheets.size());
  for (std::size_t t = 0; t < sheets.size(); ++t) work_->content_groups.push_back(std::make_unique<tbb::task_group>());
  // The preview of sheet 0 is composed beside the images, from the rasters alone.
  if (rasters != nullptr && options.preview && !options.sheets.empty() && options.sheets.front().index == 0) {
    work_->side.run([this, &options, rasters, first = sheets.front()] {
      work_->preview = encode_sheet_preview(options, options.sheets.front(), first, *rasters);
    });
  }
  work_->queue = std::make_unique<SheetImageQueue>(std::move(sheets), &sources, true, &work_->urgent);
}

ExportAhead::~ExportAhead() {
  try {
    work_->side.wait();
    for (std::size_t t = 0; t < work_->content_groups.size(); ++t) work_->wait_content(t);
  } catch (...) {  // the export ends with its own result
  }
  work_->queue.reset();
}

void ExportAhead::start_contents(const contour::ContourMap& contours, bool defer_cut_layer) {
  Work& w = *work_;
  w.urgent.execute([&] {
    for (std::size_t t = 0; t < w.made.size(); ++t) w.start_content(t, contours, defer_cut_layer);
  });
}

ExportAhead::Sheet ExportAhead::take(std::size_t t) {
  Work& w = *work_;
  PreparedImages images = w.queue->take(t);
  if (t >= w.made.size()) return Sheet{std::move(images), std::nullopt, std::nullopt, std::nullopt, nullptr, std::nullopt};
  w.wait_content(t);
  Sheet out = std::move(w.made[t]);
  out.images = std::move(images);
  out.placements = &w.placements[t];
  return out;
}

ExportAhead::Sheet ExportAhead::take_streamed(std::size_t t) {
  Work& w = *work_;
  if (t >= w.made.size()) return Sheet{};
  w.wait_content(t);
  Sheet out = std::move(w.made[t]);
  out.placements = &w.placements[t];
  out.streamed = t;
  return out;
}

void ExportAhead::wait_images(std::size_t t) { work_->queue->wait_made(t); }

void ExportAhead::abandon_images() { work_->queue->abandon(); }

SheetMadeAhead ExportAhead::parts(Sheet& sheet) {
  SheetMadeAhead out{&sheet.images, {}, sheet.content ? &*sheet.content : nullptr, [this] { return preview(); },
                     sheet.cutPaths ? &*sheet.cutPaths : nullptr, sheet.cutFiles ? &*sheet.cutFiles : nullptr,
                     sheet.placements};
  if (sheet.streamed) {
    out.images = nullptr;
    out.awaitImage = [queue = work_->queue.get(), t = *sheet.streamed](const std::string& id) {
      return queue->take_image(t, id);
    };
  }
  return out;
}

tbb::task_arena& ExportAhead::urgent() { return work_->urgent; }

void ExportAhead::wait_preview() { work_->side.wait(); }

PreviewPng* ExportAhead::preview() {
  work_->side.wait();
  if (!work_->preview || work_->preview_taken) return nullptr;
  work_->preview_taken = true;
  return &*work_->preview;
}

}  // namespace tq::output
