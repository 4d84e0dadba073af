#include "core/export/sheet_writers.hpp"

#include <system_error>
#include <utility>

namespace tq::output {

SheetWriters::SheetWriters(const ExportOptions& options, const ItemRasters& rasters, const ItemSources& sources,
                           const contour::ContourMap& contours, ExportAhead& ahead, SheetSink sink,
                           std::size_t at_once, const ExportProgressSink& progress, job::Cancel cancel)
    : options_(options), rasters_(rasters), sources_(sources), contours_(contours), ahead_(ahead),
      sink_(std::move(sink)), at_once_(std::max<std::size_t>(at_once, 1)), progress_(progress), cancel_(cancel) {}

SheetWriters::~SheetWriters() {
  for (const auto& w : running_) {
    if (w->thread.joinable()) w->thread.join();
  }
}

void SheetWriters::start(std::size_t t, ExportAhead::Sheet made) {
  while (running_.size() >= at_once_) settle_first();
  // The preview is made on this thread's pool, which the writer's thread may not join in: it is
  // waited for here.
  if (options_.sheets[t].index == 0) ahead_.wait_preview();
  auto w = std::make_unique<Writer>();
  w->t = t;
  w->made = std::move(made);
  w->sink = SheetSink{sink_.folder, sink_.writer, sink_.deferCutLayer, {}, sink_.set};
  Writer* raw = w.get();
  running_.push_back(std::move(w));
  try {
    raw->thread = std::thread([this, raw] { write(*raw); });
  } catch (const std::system_error&) {
    write(*raw);  // no thread to be had: written here
  }
}

void SheetWriters::settle_ended() {
  while (!running_.empty() && running_.front()->ended.load()) settle_first();
}

std::expected<std::vector<std::string>, ExportError> SheetWriters::finish() {
  while (!running_.empty()) settle_first();
  if (thrown_) std::rethrow_exception(thrown_);
  if (failed_) return std::unexpected(std::move(*failed_));
  return std::move(written_);
}

void SheetWriters::write(Writer& w) {
  try {
    w.result = export_sheet(options_, options_.sheets[w.t], rasters_, sources_, contours_, w.sink, ahead_.parts(w.made),
                            cancel_);
  } catch (...) {
    w.thrown = std::current_exception();
  }
  w.made = ExportAhead::Sheet{};  // its images and content go as soon as the sheet is written
  w.ended.store(true);
}

void SheetWriters::settle_first() {
  std::unique_ptr<Writer> w = std::move(running_.front());
  running_.pop_front();
  if (w->thread.joinable()) w->thread.join();
  // After a failure the later sheets' files stay unpublished with the set; nothing of them is
  // taken in.
  if (failed()) return;
  if (w->thrown) {
    thrown_ = w->thrown;
    return;
  }
  if (!w->result) {
    failed_ = std::move(w->result.error());
    return;
  }
  for (std::string& path : w->sink.written) written_.push_back(std::move(path));
  if (progress_) {
    const std::uint64_t total = 3 * static_cast<std::uint64_t>(options_.sheets.size());
    progress_(3 * w->t + 2, total);
    progress_(3 * w->t + 3, total);
    if (w->t + 1 < options_.sheets.size()) progress_(3 * w->t + 4, total);
  }
}

}  // namespace tq::output
