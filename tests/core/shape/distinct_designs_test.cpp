// Gangs of distinct designs, one copy each: the nester's indexed search must find exactly the first
// fit of a plain cell-by-cell scan from the top of every grid, and the search driver must keep the
// results it gives today (their hashes are pinned here).
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>

#include "core/nest/nest.hpp"
#include "core/shape/raster_nest.hpp"
#include "core/shape/shape_nest.hpp"
#include "tests/core/shape/distinct_designs.hpp"

namespace tq::shape {
namespace {

using namespace std::chrono_literals;

// The nester without any index: a byte per cell, rows allocated as they are stamped, every
// variant scanned from row 0 of every grid, every position tested cell by cell.
class PlainNester {
 public:
  PlainNester(const job::NestInput& input, const ItemMaskMap& masks, OrderKind kind, std::uint64_t seed,
              std::uint16_t step)
      : input_(input), masks_(masks), kind_(kind), seed_(seed), step_(step) {}

  job::NestResult run() {
    const nest::NestGeometry geo = nest::resolve_geometry(input_);
    cols_ = static_cast<std::uint64_t>(std::max<std::int64_t>(1, geo.usableWidth / kCell));
    rows_ = geo.roll ? kRollGridRows : static_cast<std::uint64_t>(std::max<std::int64_t>(1, geo.usableHeight / kCell));
    gx_ = static_cast<std::uint64_t>((geo.gutterX + kCell - 1) / kCell);
    gy_ = static_cast<std::uint64_t>((geo.gutterY + kCell - 1) / kCell);
    grids_.assign(1, {});
    std::vector<job::Placement> placements;
    std::vector<job::UnplacedItem> unplaced;
    for (const std::size_t idx : order()) {
      const job::Instance& in = input_.instances[idx];
      const std::vector<Variant> variants = variants_of(in);
      std::optional<Fit> fit;
      std::size_t g = 0;
      for (; g < grids_.size() && !fit; ++g) fit = first_fit(grids_[g], variants);
      if (!fit) {
        for (std::size_t v = 0; v < variants.size() && !geo.roll && !fit; ++v) {
          if (variants[v].shapeCols <= cols_ && variants[v].shapeRows <= rows_) fit = Fit{0, 0, v};
        }
        if (!fit) {
          unplaced.push_back(nest::unplaced_piece(in));
          continue;
        }
        grids_.emplace_back();
        g = grids_.size();
      }
      --g;
      const Variant& v = variants[fit->variant];
      stamp(grids_[g], v.mask, fit->col, fit->row);
      job::Placement p;
      p.id = nest::placement_id(in.itemId, in.instanceIndex);
      p.itemId = in.itemId;
      p.instanceIndex = in.instanceIndex;
      p.sheetIndex = static_cast<std::uint32_t>(g);
      p.xUm = geo.left + static_cast<std::int64_t>(fit->col) * kCell;
      p.yUm = geo.top + static_cast<std::int64_t>(fit->row) * kCell;
      p.wUm = v.boxWUm;
      p.hUm = v.boxHUm;
      p.rotationDeg = v.angleDeg;
      placements.push_back(std::move(p));
    }
    return nest::build_nest_result(input_, std::move(placements), std::move(unplaced), {});
  }

 private:
  static constexpr std::int64_t kCell = 2000;
  using Grid = std::vector<std::vector<std::uint8_t>>;  // rows, each of `cols_` cells
  struct Variant {
    ShapeMask mask;  // grown
    std::uint64_t shapeCols = 0;
    std::uint64_t shapeRows = 0;
    std::int64_t boxWUm = 0;
    std::uint16_t angleDeg = 0;
    std::int64_t boxHUm = 0;
  };
  struct Fit {
    std::uint64_t row = 0;
    std::uint64_t col = 0;
    std::size_t variant = 0;
  };

  std::vector<std::size_t> order() const {
    const auto& inst = input_.instances;
    std::vector<std::size_t> out(inst.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    std::stable_sort(out.begin(), out.end(),
                     [&](std::size_t a, std::size_t b) { return compare_by_sort_mode(kind_, inst[a], inst[b]); });
    if (kind_ == OrderKind::AreaShuffled) nest::try_shuffle(out, seed_);
    EXPECT_NE(kind_, OrderKind::AreaByItem) << "one copy per item: interleaving is the area order";
    return out;
  }

  // The fixture's pieces stand at 0 or 90 degrees and all have masks.
  std::vector<Variant> variants_of(const job::Instance& in) const {
    const ShapeMask& base = masks_.at(in.itemId);
    const bool turned = in.rotationDeg % 180 == 90;
    const std::int64_t bw = turned ? in.hUm : in.wUm;
    const std::int64_t bh = turned ? in.wUm : in.hUm;
    std::vector<Variant> out;
    const auto add = [&](std::uint16_t a) {
      const TurnedBox box = rotated_box(bw, bh, a);
      const ShapeMask shape = placed_mask(base, kCell, bw, bh, a, box.w, box.h);
      const ShapeMask grown = grow_mask(shape, gx_, gy_);
      for (const Variant& e : out) {
        if (e.boxWUm == box.w && e.boxHUm == box.h && e.mask.cells == grown.cells) return;
      }
      out.push_back(Variant{grown, shape.cols, shape.rows, box.w, a, box.h});
    };
    const auto a0 = static_cast<std::uint16_t>(in.rotationDeg % 360);
    add(a0);
    if (!in.allowRotate) return out;
    for (std::uint16_t k : {90, 180, 270}) add(static_cast<std::uint16_t>((a0 + k) % 360));
    for (std::uint32_t o = step_; step_ >= 5 && o <= 359; o += step_) {
      if (o % 90 != 0) add(static_cast<std::uint16_t>((a0 + o) % 360));
    }
    return out;
  }

  bool occupied(const Grid& g, std::uint64_t c, std::uint64_t r) const { return r < g.size() && g[r][c] != 0; }

  bool fits(const Grid& g, const Variant& v, std::uint64_t c, std::uint64_t r) const {
    for (std::uint64_t y = 0; y < v.mask.rows && r + y < rows_; ++y) {
      for (std::uint64_t x = 0; x < v.mask.cols && c + x < cols_; ++x) {
        if (v.mask.at(x, y) && occupied(g, c + x, r + y)) return false;
      }
    }
    return true;
  }

  std::optional<Fit> first_fit(const Grid& g, const std::vector<Variant>& variants) const {
    std::optional<Fit> best;
    for (std::size_t vi = 0; vi < variants.size(); ++vi) {
      const Variant& v = variants[vi];
      if (v.shapeCols > cols_ || v.shapeRows > rows_) continue;
      for (std::uint64_t r = 0; r + v.shapeRows <= rows_ && !(best && r > best->row); ++r) {
        std::uint64_t c = 0;
        while (c + v.shapeCols <= cols_ && !fits(g, v, c, r)) ++c;
        if (c + v.shapeCols > cols_) continue;
        if (!best || r < best->row || (r == best->row && c < best->col)) best = Fit{r, c, vi};
        break;
      }
    }
    return best;
  }

  void stamp(Grid& g, const ShapeMask& m, std::uint64_t c, std::uint64_t r) const {
    for (std::uint64_t y = 0; y < m.rows && r + y < rows_; ++y) {
      if (g.size() <= r + y) g.resize(r + y + 1, std::vector<std::uint8_t>(cols_, 0));
      for (std::uint64_t x = 0; x < m.cols && c + x < cols_; ++x) {
        if (m.at(x, y)) g[r + y][c + x] = 1;
      }
    }
  }

  const job::NestInput& input_;
  const ItemMaskMap& masks_;
  OrderKind kind_;
  std::uint64_t seed_;
  std::uint16_t step_;
  std::uint64_t cols_ = 0;
  std::uint64_t rows_ = 0;
  std::uint64_t gx_ = 0;
  std::uint64_t gy_ = 0;
  std::vector<Grid> grids_;
};

// 60 designs on the roll and on sheets of 300 mm, where later pieces go back to earlier sheets;
// and 60 items showing 6 drawings, so that equal shapes come as distinct items.
std::vector<std::pair<const char*, testing::DesignJob>> fixtures() {
  std::vector<std::pair<const char*, testing::DesignJob>> out;
  out.emplace_back("roll", testing::distinct_designs(60));
  testing::DesignJob sheets = testing::distinct_designs(60, 7);
  sheets.input.sheetHeightUm = 300000;
  out.emplace_back("sheets", std::move(sheets));
  out.emplace_back("six drawings", testing::distinct_designs(60, 3, 6));
  return out;
}

TEST(DistinctDesigns, EveryOrderAndStepFindsThePlainScansFirstFit) {
  const auto jobs = fixtures();
  struct Case {
    std::size_t job;
    OrderKind kind;
    std::uint16_t step;
  };
  const Case cases[] = {
      {0, OrderKind::Area, 0},   {0, OrderKind::Height, 0},   {0, OrderKind::AreaShuffled, 0},
      {0, OrderKind::Area, 15},  {1, OrderKind::Area, 0},     {1, OrderKind::AreaShuffled, 15},
      {2, OrderKind::Area, 0},
  };
  for (const Case& c : cases) {
    const auto& [name, job] = jobs[c.job];
    SCOPED_TRACE(fmt::format("{} kind {} step {}", name, static_cast<int>(c.kind), c.step));
    const job::NestResult expected = PlainNester(job.input, job.masks, c.kind, 3, c.step).run();
    const job::NestResult got = raster_nest(job.input, job.masks, 2000, c.kind, 3, c.step);
    EXPECT_EQ(got.placements, expected.placements);
    EXPECT_EQ(got.unplacedItems, expected.unplacedItems);
    EXPECT_EQ(got.sheets, expected.sheets);
  }
}

TEST(DistinctDesigns, PreparedPiecesServeManyRunsAtOnce) {
  const testing::DesignJob job = testing::distinct_designs(60, 5);
  const auto prepared = prepare_pieces(job.input, job.masks, 2000, 15);
  const OrderKind kinds[] = {OrderKind::Area, OrderKind::LongestSide, OrderKind::AreaShuffled, OrderKind::Area};
  std::vector<job::NestResult> shared(std::size(kinds));
  tbb::parallel_for(std::size_t{0}, std::size(kinds),
                    [&](std::size_t i) { shared[i] = raster_nest(job.input, *prepared, kinds[i], i, {}); });
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    EXPECT_EQ(shared[i], raster_nest(job.input, job.masks, 2000, kinds[i], i, 15)) << i;
  }
}

// The search driver's results as they stand; a faster search must keep them byte for byte.
TEST(DistinctDesigns, SearchDriverKeepsItsResults) {
  const auto jobs = fixtures();
  struct Case {
    std::size_t job;
    bool freeAngles;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {0, false, 0xc055bceb66895447ULL},
      {0, true, 0xc055bceb66895447ULL},
      {1, false, 0x00d05c3149a79963ULL},
      {1, true, 0x00d05c3149a79963ULL},
  };
  for (const Case& c : cases) {
    for (const int threads : {1, 4}) {
      tbb::task_arena arena(threads);
      job::NestResult r;
      arena.execute([&] { r = shape_nest(jobs[c.job].second.input, jobs[c.job].second.masks, 2000, 0ms, c.freeAngles); });
      EXPECT_EQ(testing::result_hash(r), c.hash)
          << jobs[c.job].first << " free angles " << c.freeAngles << " threads " << threads << ": "
          << fmt::format("{:016x}", testing::result_hash(r));
    }
  }
}

// Gangs large enough that a piece's scan is spread over the pool, as distinct drawings and as 20
// drawings shown by many items (which then share their pieces): the same results on one thread
// and on several, and the results the search gave before either.
TEST(DistinctDesigns, LargeGangsKeepTheirResultsOnAnyPool) {
  struct Case {
    std::uint32_t drawings;
    std::uint64_t hash;
  };
  const Case cases[] = {{0, 0x282ac98ba460a800ULL}, {20, 0x1aa32d8965f686adULL}};
  for (const Case& c : cases) {
    const testing::DesignJob job = testing::distinct_designs(1000, 1, c.drawings);
    for (const int threads : {1, 8}) {
      tbb::task_arena arena(threads);
      job::NestResult r;
      arena.execute([&] { r = shape_nest(job.input, job.masks, 2000, 0ms, false); });
      EXPECT_EQ(testing::result_hash(r), c.hash)
          << "drawings " << c.drawings << " threads " << threads << ": " << fmt::format("{:016x}", testing::result_hash(r));
    }
  }
}

}  // namespace
}  // namespace tq::shape

namespace tq::shape {
namespace {

// Designs whose sides are whole mask cells, at quarter turns: their masks and so their nests are
// the ones the nester has always given, byte for byte, on sheets and on the roll, for every order
// kind and for the search driver.
TEST(DistinctDesigns, WholeCellDesignsAtQuarterTurnsKeepTheirResults) {
  testing::DesignJob roll = testing::distinct_designs(60, 1, 0, true);
  testing::DesignJob sheets = testing::distinct_designs(60, 7, 0, true);
  sheets.input.sheetHeightUm = 300000;
  sheets.input.gutterUm = 1000;
  const testing::DesignJob gang = testing::distinct_designs(1000, 1, 20, true);
  struct Case {
    const testing::DesignJob* job;
    std::optional<OrderKind> kind;  // nothing: the search driver
    std::uint64_t hash;
  };
  const Case cases[] = {
      {&roll, OrderKind::Area, 0x91f4cbf0f7602addULL},   {&roll, OrderKind::Height, 0x2b62be27c10ef572ULL},
      {&roll, OrderKind::AreaShuffled, 0xf3ff99da3cd029a7ULL}, {&roll, std::nullopt, 0x91f4cbf0f7602addULL},
      {&sheets, OrderKind::Area, 0x9f56ac44e0e41c63ULL}, {&sheets, OrderKind::Width, 0x5bdc7ffb368726e9ULL},
      {&sheets, std::nullopt, 0x9f56ac44e0e41c63ULL},    {&gang, std::nullopt, 0xbe6e7446c4ec3788ULL},
  };
  for (const Case& c : cases) {
    const job::NestResult r = c.kind ? raster_nest(c.job->input, c.job->masks, 2000, *c.kind, 3, 0)
                                     : shape_nest(c.job->input, c.job->masks, 2000, 0ms, false);
    EXPECT_EQ(testing::result_hash(r), c.hash) << fmt::format("{:016x}", testing::result_hash(r));
  }
}

}  // namespace
}  // namespace tq::shape
