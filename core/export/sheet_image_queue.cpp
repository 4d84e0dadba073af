#include "core/export/sheet_image_queue.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

namespace tq::output {
namespace {

/// Bytes an item's preparation holds while it runs: its decoded planes or its source bytes.
std::uint64_t working_bytes(const ArtworkSource& source) {
  if (const auto* r = std::get_if<RgbaSource>(&source)) {
    return r->raster ? std::uint64_t{r->raster->width} * r->raster->height * 4 : 0;
  }
  if (const auto* t = std::get_if<TiffSource>(&source)) return t->bytes ? t->bytes->size() * 8 : 0;
  if (const auto* j = std::get_if<JpegSource>(&source)) return j->bytes ? j->bytes->size() : 0;
  return 0;
}

/// Raster items are prepared in parallel while the working bytes in flight, and the compressed
/// images waiting for their sheet, stay within five thirds of the largest item's working
/// bytes (at least this much), so that only a few decoded planes are alive at once however many
/// items the sheets hold.
constexpr std::uint64_t kMinGroupBytes = 40ull << 20;

}  // namespace

struct SheetImageQueue::Work {
  // The state of an RGBA item made in steps.
  struct Staging {
    explicit Staging(std::unique_ptr<RgbaPreparation> s) : steps(std::move(s)) {}
    std::unique_ptr<RgbaPreparation> steps;
    std::atomic<std::size_t> left{0};      // steps of the current stage not yet done, and a guard
    std::optional<PdfSourceError> broken;  // a step failed: the remaining steps are skipped
    std::mutex lock;
  };
  struct Item {
    const std::string* id = nullptr;
    const ArtworkSource* source = nullptr;
    std::uint64_t bytes = 0;  // working bytes while it is prepared
    std::uint64_t kept = 0;   // compressed bytes it holds once made, until its last sheet is taken
    std::uint64_t freed = 0;  // working bytes given back while it was being made (under the lock)
    std::uint64_t rank = 0;      // its place in the order items start in
    bool admitted = false;       // given out to run (under the lock)
    std::size_t takers = 0;      // the sheets still to take it one by one (`take_image`)
    bool finished = false;
    std::expected<PreparedImage, PdfSourceError> made = std::unexpected(PdfSourceError::bad_pdf("not prepared"));
    // An RGBA item is made in steps, each a task of its own (none waits for another thread).
    std::unique_ptr<Staging> staging;
  };
  bool in_pieces = false;
  std::vector<Item> items;             // every distinct raster item, by the first sheet drawing it
  std::vector<std::size_t> order;      // the order they start in: sheet after sheet, largest first
  std::vector<std::size_t> sheet_of;   // the first sheet of each item
  std::vector<std::size_t> first;      // the first item of each first sheet, and the end
  std::vector<std::vector<std::size_t>> drawn;  // the items each sheet draws, made there or before
  std::vector<std::unique_ptr<tbb::task_group>> groups;  // one per sheet, for its items
  // The items of the sheet to be taken next run in the urgent arena when there is one (each sheet
  // has a group there too), so that they are not held up by those of later sheets.
  tbb::task_arena* urgent = nullptr;
  std::vector<std::unique_ptr<tbb::task_group>> urgent_groups;
  // The steps given out in each arena wait here, and each task given to a group runs the first one
  // waiting: the items that started first are finished first, whichever thread takes the task
  // (tasks alone would run the newest first on the thread that gave them out, leaving the first
  // items, and so the first sheets and the front of each file, to the end).
  struct StepQueue {
    struct Waiting {
      std::uint64_t rank;  // item's place in the starting order, then the step's number
      std::function<void()> run;
      bool operator<(const Waiting& other) const { return rank > other.rank; }  // heap's top: lowest
    };
    std::mutex lock;
    std::vector<Waiting> heap;
    void push(std::uint64_t rank, std::function<void()> run) {
      const std::lock_guard hold(lock);
      heap.push_back({rank, std::move(run)});
      std::push_heap(heap.begin(), heap.end());
    }
    // Each task runs one step, and there is one task (or one call here) per step pushed.
    void run_first() {
      std::function<void()> run;
      {
        const std::lock_guard hold(lock);
        std::pop_heap(heap.begin(), heap.end());
        run = std::move(heap.back().run);
        heap.pop_back();
      }
      run();
    }
  };
  StepQueue urgent_steps, later_steps;
  std::size_t current = 0;  // the sheet to be taken next
  std::uint64_t budget = 0;
  std::mutex lock;
  // The items of later sheets, and the steps of their images, run in an arena of their own, apart
  // from the rest of the export's work (contents, preview): the loop that waits for a sheet joins
  // in there, where every task is short.
  tbb::task_arena step_arena{tbb::task_arena::automatic, 1};
  // Each sheet's gate: a group holding one task held back until the sheet's items are all made (or
  // making them failed), so that waiting for the group joins in the arena's work until then.
  std::vector<std::unique_ptr<tbb::task_group>> gates;
  std::vector<std::optional<tbb::task_handle>> gate_tasks;  // emptied when the gate opens
  std::vector<std::vector<std::size_t>> sheets_of;  // the sheets drawing each item
  std::size_t next = 0;
  std::uint64_t running = 0;      // working bytes of the items being prepared
  std::uint64_t kept = 0;         // compressed bytes of the items made and not yet taken
  std::size_t unfinished = 0;     // items started and not yet finished (their successors started)
  bool stopping = false;          // nothing more starts
  bool failed = false;            // starting an item failed: what did not start is not made
  bool abandoned = false;         // the images are no longer waited for one by one
  // Told whenever an item is made, or what is waited for may never be (under the lock).
  std::condition_variable changed;

  // Starts every item that now fits the window (or the next one when nothing is being prepared,
  // so the queue always moves). The item that finishes starts the next ones. An item runs in its
  // sheet's group, in the urgent arena when its sheet is the next to be taken.
  void admit() {
    std::vector<std::size_t> start;
    std::size_t now = 0;
    {
      const std::lock_guard hold(lock);
      if (stopping || failed) return;
      while (next < order.size()) {
        const std::uint64_t b = items[order[next]].bytes;
        if (running != 0 && running + kept + b > budget) break;
        running += b;
        items[order[next]].rank = next;
        items[order[next]].admitted = true;
        start.push_back(order[next++]);
      }
      unfinished += start.size();
      now = current;
    }
    std::size_t spawned = 0;
    try {
      for (const std::size_t i : start) {
        const std::size_t sheet = sheet_of[i];
        auto work = [this, i] { start_item(i); };
        if (urgent != nullptr && sheet == now) {
          urgent->execute([&] { urgent_groups[sheet]->run(work); });
        } else {
          step_arena.execute([&] { groups[sheet]->run(work); });
        }
        ++spawned;
      }
    } catch (...) {
      Gates opening;
      {
        const std::lock_guard hold(lock);
        failed = true;
        unfinished -= start.size() - spawned;
        for (std::size_t k = spawned; k < start.size(); ++k) items[start[k]].admitted = false;
        opening = all_gates();
      }
      changed.notify_all();
      open_gates(std::move(opening));
      throw;
    }
  }

  // Item i's work, from its task: an RGBA item in stages of tasks, any other made at once.
  void start_item(std::size_t i) {
    Item& item = items[i];
    if (const auto* rgba = std::get_if<RgbaSource>(item.source)) {
      try {
        item.staging = std::make_unique<Staging>(std::make_unique<RgbaPreparation>(rgba->raster, in_pieces));
      } catch (const std::bad_alloc&) {
        item_done(i, std::unexpected(PdfSourceError::bad_pdf("out of memory")));
        return;
      }
      run_stage(i, 0);
      return;
    }
    // Isolated: while this item waits for its own parallel parts, its thread takes no other item,
    // which would hold this one (and its sheet) up until that one is made too.
    item_done(i, tbb::this_task_arena::isolate([&] { return prepare_raster_image(*item.source, in_pieces); }));
  }

  // Runs `f` and records what it throws as the item's failure (the first one counts).
  template <class F>
  static void guarded(Staging& staging, F&& f) {
    {
      const std::lock_guard hold(staging.lock);
      if (staging.broken) return;
    }
    try {
      f();
    } catch (const std::bad_alloc&) {
      fail_step(staging, "out of memory");
    } catch (const std::exception& e) {
      fail_step(staging, e.what());
    }
  }
  static void fail_step(Staging& staging, const char* why) {
    const std::lock_guard hold(staging.lock);
    if (!staging.broken) staging.broken = PdfSourceError::bad_pdf(why);
  }

  // Stage `stage` of an RGBA item: 0 the split bands, 1 the mask pieces, 2 the fill, 3 the colour
  // pieces, 4 the result. The last step of a stage to end starts the next stage.
  void run_stage(std::size_t i, int stage) {
    Staging& staging = *items[i].staging;
    RgbaPreparation& steps = *staging.steps;
    for (; stage < 4; ++stage) {
      std::size_t count = 0;
      guarded(staging, [&] {
        count = stage == 0 ? steps.bands() : stage == 1 ? steps.start_mask() : stage == 2 ? 1 : steps.start_colour();
      });
      if (count == 0) continue;
      if (stage == 2) {
        std::size_t freed = 0;
        guarded(staging, [&] { freed = steps.fill(); });
        give_back(i, freed);
        continue;
      }
      // One more than the steps, so that the stage cannot end before all of them are given out.
      staging.left.store(count + 1);
      std::size_t given = 0;
      try {
        spawn_steps(i, [this, i, stage](std::size_t k) {
          Staging& of = *items[i].staging;
          guarded(of, [&] {
            if (stage == 0) of.steps->split_band(k);
            else if (stage == 1) of.steps->deflate_mask_piece(k);
            else give_back(i, of.steps->deflate_colour_piece(k));
          });
          if (of.left.fetch_sub(1) == 1) run_stage(i, stage + 1);
        }, count, given);
      } catch (...) {
        fail_step(staging, "out of memory");
      }
      // The steps never given out count as done; the guard goes last.
      if (staging.left.fetch_sub(count - given + 1) == count - given + 1) continue;
      return;
    }
    std::expected<PreparedImage, PdfSourceError> made = std::unexpected(PdfSourceError::bad_pdf("not prepared"));
    guarded(staging, [&] { made = steps.finish(); });
    if (staging.broken) made = std::unexpected(std::move(*staging.broken));
    items[i].staging.reset();
    item_done(i, std::move(made));
  }

  // Working bytes item i gave back while it is being made (its alpha plane after the fill, each
  // part of its colour plane once compressed): they leave the window at once, and what now fits
  // starts, instead of waiting for the whole item.
  void give_back(std::size_t i, std::uint64_t bytes) {
    if (bytes == 0) return;
    {
      const std::lock_guard hold(lock);
      Item& item = items[i];
      bytes = std::min(bytes, item.bytes - item.freed);
      item.freed += bytes;
      running -= bytes;
    }
    admit_or_stop();
  }

  // `admit` from a task: when starting fails, nothing more starts and every waiter returns.
  void admit_or_stop() {
    try {
      admit();
    } catch (...) {
      Gates opening;
      {
        const std::lock_guard hold(lock);
        failed = true;
        opening = all_gates();
      }
      changed.notify_all();
      open_gates(std::move(opening));
    }
  }

  // Gives out the steps 0 .. count - 1 of item i as tasks of its sheet's group (in the urgent arena
  // when its sheet is the next to be taken), counting them in `given`.
  template <class Step>
  void spawn_steps(std::size_t i, const Step& step, std::size_t count, std::size_t& given) {
    const std::size_t sheet = sheet_of[i];
    bool now = false;
    {
      const std::lock_guard hold(lock);
      now = urgent != nullptr && sheet == current;
    }
    auto give = [&] {
      tbb::task_group& group = now ? *urgent_groups[sheet] : *groups[sheet];
      StepQueue& queue = now ? urgent_steps : later_steps;
      for (; given < count; ++given) {
        queue.push((items[i].rank << 32) | given, [step, k = given] { step(k); });
        try {
          group.run([&queue] { queue.run_first(); });
        } catch (...) {
          queue.run_first();  // no task to be had: a step runs here
        }
      }
    };
    if (now) urgent->execute(give);
    else step_arena.execute(give);
  }

  // The gates to open, each with its sheet: every one not yet open (after a failure), or those of
  // the sheets that item i completes. Called with the lock held.
  using Gates = std::vector<std::pair<std::size_t, tbb::task_handle>>;
  Gates take_gate(std::size_t t) {
    Gates out;
    if (gate_tasks[t]) out.emplace_back(t, std::move(*gate_tasks[t]));
    gate_tasks[t].reset();
    return out;
  }
  Gates all_gates() {
    Gates out;
    for (std::size_t t = 0; t < gate_tasks.size(); ++t) {
      for (auto& gate : take_gate(t)) out.push_back(std::move(gate));
    }
    return out;
  }
  Gates gates_completed_by(std::size_t i) {
    Gates out;
    for (const std::size_t t : sheets_of[i]) {
      if (gate_tasks[t] && all_made(t)) {
        for (auto& gate : take_gate(t)) out.push_back(std::move(gate));
      }
    }
    return out;
  }
  // Opens gates (outside the lock): their held-back tasks run, and their waiters return.
  void open_gates(Gates opening) {
    for (auto& [t, task] : opening) step_arena.execute([&] { gates[t]->run(std::move(task)); });
  }

  bool all_made(std::size_t t) const {
    bool all = true;
    for (const std::size_t i : drawn[t]) all = all && items[i].finished;
    return all;
  }

  // The item is made (or failed): it leaves the running bytes, and what fits the window starts.
  void item_done(std::size_t i, std::expected<PreparedImage, PdfSourceError> made) {
    Item& item = items[i];
    item.made = std::move(made);
    std::uint64_t size = 0;
    if (item.made) {
      size = item.made->image.stored_size();
      if (item.made->mask) size += item.made->mask->stored_size();
    }
    Gates opening;
    {
      const std::lock_guard hold(lock);
      item.kept = size;
      item.finished = true;
      kept += size;
      running -= item.bytes - item.freed;
      opening = gates_completed_by(i);
    }
    changed.notify_all();
    open_gates(std::move(opening));
    admit_or_stop();
    const std::lock_guard hold(lock);
    --unfinished;
  }

  // Waits for every task of the sheet's groups, in both arenas.
  void wait_groups(std::size_t t) {
    if (urgent != nullptr) urgent->execute([&] { urgent_groups[t]->wait(); });
    step_arena.execute([&] { groups[t]->wait(); });
  }

  // Waits until every item of sheet t is made, running the sheet's work itself meanwhile: with an
  // urgent arena, the sheet's groups in both arenas in turn; without one, the steps arena's work
  // until the sheet's gate opens (every task there is short, so it is back soon after). After a
  // failure to start, waits for everything started instead.
  void wait(std::size_t t) {
    {
      const std::lock_guard hold(lock);
      if (all_made(t)) return;
    }
    if (urgent != nullptr) {
      // No thread may be free to run the urgent arena's work while this one is in the other (one
      // thread in all, or every thread waiting like this one, as when a batch runs an export on
      // each): both arenas are waited on in turn, so that this thread runs what it waits for.
      for (;;) {
        wait_groups(t);
        {
          const std::lock_guard hold(lock);
          if (all_made(t)) return;
          if (failed) break;
        }
        std::this_thread::yield();
      }
      wait_all();
      return;
    }
    step_arena.execute([&] { gates[t]->wait(); });
    {
      const std::lock_guard hold(lock);
      if (all_made(t)) return;
    }
    wait_all();
  }

  // Stops starting items and waits for those started.
  void wait_all() {
    {
      const std::lock_guard hold(lock);
      stopping = true;
    }
    changed.notify_all();
    for (;;) {
      for (std::size_t t = 0; t < groups.size(); ++t) wait_groups(t);
      {
        const std::lock_guard hold(lock);
        if (unfinished == 0) break;
      }
      std::this_thread::yield();
    }
    // Nothing runs any more: the gates never opened are dropped, and those opened are waited for.
    Gates closed;
    {
      const std::lock_guard hold(lock);
      closed = all_gates();
    }
    closed.clear();
    for (const auto& gate : gates) step_arena.execute([&] { gate->wait(); });
  }
};

SheetImageQueue::SheetImageQueue(std::vector<std::vector<const job::Placement*>> sheets, const ItemSources* sources,
                                 bool in_pieces, tbb::task_arena* urgent, std::uint64_t window_bytes)
    : work_(new Work) {
  Work& w = *work_;
  w.in_pieces = in_pieces;
  w.urgent = urgent;
  std::uint64_t largest = 0;
  // An item drawn on several sheets is made once, with the first of them, and serves each (its
  // compressed pieces are shared, not copied): the bytes are those of its source either way.
  std::unordered_map<std::string_view, std::size_t> made_as;
  w.drawn.resize(sheets.size());
  for (std::size_t t = 0; t < sheets.size(); ++t) {
    w.gates.push_back(std::make_unique<tbb::task_group>());
    w.gate_tasks.emplace_back(w.gates.back()->defer([] {}));
  }
  for (std::size_t t = 0; t < sheets.size(); ++t) {
    w.first.push_back(w.items.size());
    w.groups.push_back(std::make_unique<tbb::task_group>());
    w.urgent_groups.push_back(std::make_unique<tbb::task_group>());
    for (const PendingItem& p : pending_items(sheets[t], sources)) {
      if (!is_raster(p)) continue;
      const auto [at, fresh] = made_as.try_emplace(*p.id, w.items.size());
      w.drawn[t].push_back(at->second);
      if (!fresh) {
        w.sheets_of[at->second].push_back(t);
        continue;
      }
      Work::Item item;
      item.id = p.id;
      item.source = &p.source->source;
      item.bytes = working_bytes(*item.source);
      largest = std::max(largest, item.bytes);
      w.items.push_back(std::move(item));
      w.sheet_of.push_back(t);
      w.sheets_of.push_back({t});
    }
  }
  w.first.push_back(w.items.size());
  for (std::size_t i = 0; i < w.items.size(); ++i) w.items[i].takers = w.sheets_of[i].size();
  // Within a sheet the largest items start first, so that the sheet does not wait on a large one
  // started last.
  for (std::size_t t = 0; t + 1 < w.first.size(); ++t) {
    const std::size_t begin = w.order.size();
    for (std::size_t i = w.first[t]; i < w.first[t + 1]; ++i) w.order.push_back(i);
    std::sort(w.order.begin() + static_cast<std::ptrdiff_t>(begin), w.order.end(), [&](std::size_t a, std::size_t b) {
      return w.items[a].bytes != w.items[b].bytes ? w.items[a].bytes > w.items[b].bytes : a < b;
    });
  }
  w.budget = window_bytes != 0 ? window_bytes : std::max(largest * 5 / 3, kMinGroupBytes);
  w.admit();
}

SheetImageQueue::~SheetImageQueue() {
  for (;;) {
    try {
      work_->wait_all();
      return;
    } catch (...) {  // the images are dropped with the queue
    }
  }
}

PreparedImages SheetImageQueue::take(std::size_t t) {
  Work& w = *work_;
  PreparedImages out;
  if (t >= w.groups.size()) return out;
  w.wait(t);
  std::uint64_t released = 0;
  for (const std::size_t i : w.drawn[t]) {
    Work::Item& item = w.items[i];
    // An item that could not be started (the memory ran out) fails its sheet.
    if (!item.finished) item.made = std::unexpected(PdfSourceError::bad_pdf("out of memory"));
    if (w.sheets_of[i].back() > t) {  // a later sheet draws it too
      out.insert_or_assign(*item.id, item.made);
      continue;
    }
    released += item.kept;
    out.insert_or_assign(*item.id, std::move(item.made));
    item.made = std::unexpected(PdfSourceError::bad_pdf("not prepared"));
  }
  // The compressed images whose last sheet this is leave the window with it.
  {
    const std::lock_guard hold(w.lock);
    w.kept -= released;
    w.current = t + 1;
  }
  w.admit();
  return out;
}

void SheetImageQueue::wait_made(std::size_t t) {
  Work& w = *work_;
  if (t >= w.groups.size()) return;
  w.wait(t);
  {
    const std::lock_guard hold(w.lock);
    w.current = t + 1;
  }
  w.admit();
}

std::expected<PreparedImage, PdfSourceError> SheetImageQueue::take_image(std::size_t t, const std::string& id) {
  Work& w = *work_;
  if (t >= w.drawn.size()) return std::unexpected(PdfSourceError::bad_pdf("not prepared"));
  const auto at = std::find_if(w.drawn[t].begin(), w.drawn[t].end(), [&](std::size_t i) { return *w.items[i].id == id; });
  if (at == w.drawn[t].end()) return std::unexpected(PdfSourceError::bad_pdf("not prepared"));
  Work::Item& item = w.items[*at];
  std::expected<PreparedImage, PdfSourceError> out = std::unexpected(PdfSourceError::bad_pdf("not prepared"));
  std::uint64_t released = 0;
  {
    std::unique_lock hold(w.lock);
    // An item not given out by the time nothing more starts never will be: it fails its sheet, as
    // does one still being made when its images are no longer waited for.
    w.changed.wait(hold, [&] { return item.finished || w.abandoned || (!item.admitted && (w.failed || w.stopping)); });
    if (!item.finished && !item.admitted) return std::unexpected(PdfSourceError::bad_pdf("out of memory"));
    if (!item.finished) return out;  // abandoned
    if (item.takers == 0) return out;
    if (--item.takers > 0) return item.made;  // a later taker needs it too: its pieces are shared
    // The last sheet drawing it takes it: its compressed bytes leave the window.
    out = std::move(item.made);
    item.made = std::unexpected(PdfSourceError::bad_pdf("not prepared"));
    released = item.kept;
    w.kept -= released;
  }
  if (released != 0) w.admit_or_stop();
  return out;
}

void SheetImageQueue::abandon() {
  Work& w = *work_;
  {
    const std::lock_guard hold(w.lock);
    w.abandoned = true;
  }
  w.changed.notify_all();
}

PreparedImages prepare_sheet_images(std::span<const job::Placement* const> placements, const ItemSources* sources) {
  SheetImageQueue queue({std::vector<const job::Placement*>(placements.begin(), placements.end())}, sources, false, nullptr);
  return queue.take(0);
}

}  // namespace tq::output
