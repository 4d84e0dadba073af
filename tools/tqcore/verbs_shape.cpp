// tqcore shape-nest and trace: true-shape nesting on masks made from PNG files, and contour tracing
// of one PNG file.
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/contour/placement_contour.hpp"
#include "core/contour/trace.hpp"
#include "core/import/png_files.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "core/shape/shape_nest.hpp"
#include "verb.hpp"

namespace tq::tools {
namespace {

// Runs true-shape nesting on masks sampled from PNG files, or traces the contours of one PNG, from
// a JSON record on stdin. Both runners get their record through read_args and return 1 when it or
// an image does not read. For nesting, the item ids tie the data together: they join the instances
// to the PNG paths, and the masks made from those pairs go to the nester with the input.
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
  // The default also stands in json_description below; change the two together.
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

// Returns nullopt after printing the reader's text, so a caller has only to return 1.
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
  // try_emplace leaves an existing entry alone, which is what keeps the first copy. The map holds
  // views and pointers into args->input.instances, so that list must not change while the map is
  // in use.
  for (const job::Instance& in : args->input.instances) firstOf.try_emplace(in.itemId, &in);
  // Many items may name one file: each file is decoded once and each of its sizes sampled once.
  std::vector<std::pair<const std::string*, const job::Instance*>> items;
  std::vector<std::filesystem::path> paths;
  for (const auto& [itemId, path] : args->pngs) {
    const auto first = firstOf.find(itemId);
    // Skipped before its path is listed, so a PNG for an item without instances is not opened and
    // cannot fail the run.
    if (first == firstOf.end()) continue;
    // items and paths grow together, so index i means the same item in both and in rasters below.
    // Two items naming one file still take two entries.
    items.emplace_back(&itemId, first->second);
    paths.emplace_back(path);
  }
  const auto rasters = import::read_png_files_once(paths);
  std::vector<shape::MaskRequest> requests;
  requests.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!rasters[i]) {
      io.err << rasters[i].error() << "\n";
      return 1;
    }
    // The mask covers the piece unrotated: the instance's box turned back by its rotation.
    const image::RgbaImage& raster = **rasters[i];
    job::Placement box;
    box.wUm = items[i].second->wUm;
    box.hUm = items[i].second->hUm;
    box.rotationDeg = items[i].second->rotationDeg;
    const contour::BoxUm size = contour::unrotated_box(box, raster.width, raster.height);
    // The request keeps a bare pointer to the image, so rasters has to outlive the call to
    // make_item_masks.
    requests.push_back({*items[i].first, &raster, size.w, size.h});
  }
  // The same 2000 goes to make_item_masks and to shape_nest.
  const shape::ItemMaskMap masks = shape::make_item_masks(requests, 2000);
  // A left-out budgetMs is passed as 0 ms, so the nester cannot tell it from an explicit 0.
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
  // Paths nest three deep: a list of paths, each a list of points, each an [x, y] pair. When
  // nothing is traced the list is empty and the exit code is still 0.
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
