// tqcore shape-nest and trace: true-shape nesting on masks made from PNG files, and contour tracing
// of one PNG file.
#include <chrono>
#include <cstdio>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/parallel_for.h>

#include "core/import/png_decode.hpp"
#include "core/contour/placement_contour.hpp"
#include "core/contour/trace.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "core/shape/shape_nest.hpp"
#include "verb.hpp"

namespace tq::tools {
namespace {

struct ShapeNestArgs {
  job::NestInput input;
  std::map<std::string, std::string> pngs;
  std::optional<std::uint64_t> budgetMs;
  bool freeAngles = false;
};

constexpr auto json_description(tq::json::Of<ShapeNestArgs>) {
  using namespace tq::json;
  using A = ShapeNestArgs;
  return record<A>("ShapeNestArgs", required("input", &A::input), defaulted("pngs", &A::pngs),
                   optional("budgetMs", &A::budgetMs), defaulted("freeAngles", &A::freeAngles));
}

struct TraceArgs {
  std::string png;
  std::int64_t wUm = 0;
  std::int64_t hUm = 0;
  std::int64_t offsetUm = 0;
  std::int64_t detail = 150;
  bool holes = false;
};

constexpr auto json_description(tq::json::Of<TraceArgs>) {
  using namespace tq::json;
  using A = TraceArgs;
  return record<A>("TraceArgs", required("png", &A::png), required("wUm", &A::wUm), required("hUm", &A::hUm),
                   defaulted("offsetUm", &A::offsetUm), defaulted("detail", &A::detail, std::int64_t{150}),
                   defaulted("holes", &A::holes));
}

template <class T>
std::optional<T> read_args(VerbIo& io) {
  auto args = tq::json::from_text<T>(read_all(io.in));
  if (!args) {
    io.err << args.error().text() << "\n";
    return std::nullopt;
  }
  return std::move(*args);
}

int run_shape_nest(VerbIo& io) {
  auto args = read_args<ShapeNestArgs>(io);
  if (!args) return 1;
  // The first copy of each item gives the box its mask covers; an item that is not nested needs no mask.
  std::map<std::string_view, const job::Instance*> firstOf;
  for (const job::Instance& in : args->input.instances) firstOf.try_emplace(in.itemId, &in);
  struct MaskTask {
    const std::string* itemId;
    const std::string* path;
    const job::Instance* first;
    std::expected<shape::ShapeMask, std::string> mask;
  };
  std::vector<MaskTask> tasks;
  for (const auto& [itemId, path] : args->pngs) {
    const auto first = firstOf.find(itemId);
    if (first != firstOf.end()) tasks.push_back({&itemId, &path, first->second, shape::ShapeMask{}});
  }
  // Decoding and sampling are independent per item: in parallel, then reported in item order.
  tbb::parallel_for(std::size_t{0}, tasks.size(), [&](std::size_t i) {
    MaskTask& task = tasks[i];
    auto raster = import::read_png_file(*task.path);
    if (!raster) {
      task.mask = std::unexpected(raster.error());
      return;
    }
    // The mask covers the piece unrotated: the instance's box turned back by its rotation.
    job::Placement box;
    box.wUm = task.first->wUm;
    box.hUm = task.first->hUm;
    box.rotationDeg = task.first->rotationDeg;
    const contour::BoxUm size = contour::unrotated_box(box, raster->width, raster->height);
    task.mask = shape::mask_from_rgba(*raster, size.w, size.h, 2000);
  });
  shape::ItemMaskMap masks;
  for (MaskTask& task : tasks) {
    if (!task.mask) {
      io.err << task.mask.error() << "\n";
      return 1;
    }
    masks.emplace(*task.itemId, std::move(*task.mask));
  }
  const job::NestResult result = shape::shape_nest(args->input, masks, 2000,
                                                   std::chrono::milliseconds(args->budgetMs.value_or(0)),
                                                   args->freeAngles);
  io.out << tq::json::to_compact(result) << "\n";
  return 0;
}

int run_trace(VerbIo& io) {
  auto args = read_args<TraceArgs>(io);
  if (!args) return 1;
  auto raster = import::read_png_file(args->png);
  if (!raster) {
    io.err << raster.error() << "\n";
    return 1;
  }
  const std::vector<contour::Path> paths =
      contour::trace_contour(*raster, args->wUm, args->hUm, args->offsetUm, args->detail, args->holes);
  tq::json::Writer w;
  w.begin_object();
  w.key("paths");
  w.begin_array();
  for (const contour::Path& path : paths) {
    w.begin_array();
    for (const contour::Point& p : path) {
      w.begin_array();
      w.double_value(p.x);
      w.double_value(p.y);
      w.end_array();
    }
    w.end_array();
  }
  w.end_array();
  w.end_object();
  io.out << w.take() << "\n";
  return 0;
}

}  // namespace

VerbList verbs_shape() {
  return {
      {"shape-nest", "< {input, pngs, budgetMs, freeAngles}   true-shape nesting on PNG alpha masks", run_shape_nest},
      {"trace", "< {png, wUm, hUm, offsetUm, detail, holes}   cut contours of a PNG in um", run_trace},
  };
}

}  // namespace tq::tools
