#pragma once
// The public irregular strip-packing instances (one JSON file each: the strip's fixed side, the
// items with their demand, allowed orientations and outline) as true-shape nesting jobs on a
// 560 mm roll: each outline scaled so the strip is the roll's width and drawn filled into an RGBA
// raster fine against the mask cells.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/job/records.hpp"
#include "core/json/json.hpp"
#include "core/shape/shape_mask.hpp"

namespace tq::bench {

struct StripJob {
  job::NestInput input;
  shape::ItemMaskMap masks;
  double pieceAreaUm2 = 0;  // the outlines' area over all copies
};

namespace esicup_detail {

struct Point {
  double x = 0;
  double y = 0;
};

// The area of a closed outline (shoelace; the closing point may repeat the first).
inline double outline_area(const std::vector<Point>& p) {
  double twice = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::abs(twice) / 2;
}

// The outline filled (even-odd, sampled at pixel centres) into a `w` × `h` raster of `pxPerUnit`
// pixels per instance unit, the outline's box at the raster's corner.
inline image::RgbaImage fill_outline(const std::vector<Point>& p, double minX, double minY, double pxPerUnit,
                                     std::uint32_t w, std::uint32_t h) {
  image::RgbaImage img(w, h);
  std::vector<double> xs;
  for (std::uint32_t row = 0; row < h; ++row) {
    const double y = minY + (row + 0.5) / pxPerUnit;
    xs.clear();
    for (std::size_t i = 0; i < p.size(); ++i) {
      const Point& a = p[i];
      const Point& b = p[(i + 1) % p.size()];
      if ((a.y <= y) != (b.y <= y)) xs.push_back(a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x));
    }
    std::sort(xs.begin(), xs.end());
    for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
      const double from = (xs[k] - minX) * pxPerUnit - 0.5;
      const double to = (xs[k + 1] - minX) * pxPerUnit - 0.5;
      const auto c0 = static_cast<std::int64_t>(std::ceil(std::max(0.0, from)));
      const auto c1 = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(to)), std::int64_t{w} - 1);
      for (std::int64_t c = c0; c <= c1; ++c) img.at(static_cast<std::uint32_t>(c), row)[3] = 255;
    }
  }
  return img;
}

inline const json::Value* member(const json::Value& v, std::string_view key) { return v.find(key); }

inline std::expected<double, std::string> number(const json::Value* v, std::string_view what) {
  if (!v || !v->as_number()) return std::unexpected(std::string(what) + " is not a number");
  return v->as_number()->as_double();
}

}  // namespace esicup_detail

/// The job of one instance file: pieces turn by quarter turns when the instance allows all four,
/// else they keep their own orientation (the nester has no half turn alone).
inline std::expected<StripJob, std::string> load_strip_job(const std::string& path, std::int64_t rollWidthUm,
                                                           std::int64_t cellUm, double pxPerMm) {
  using namespace esicup_detail;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected("cannot read " + path);
  std::stringstream text;
  text << file.rdbuf();
  const auto doc = json::parse(text.str());
  if (!doc) return std::unexpected(path + ": not JSON");
  const auto strip = number(member(*doc, "strip_height"), "strip_height");
  if (!strip || *strip <= 0) return std::unexpected(path + ": no strip_height");
  const json::Value* itemsValue = member(*doc, "items");
  const json::Array* items = itemsValue ? itemsValue->as_array() : nullptr;
  if (items == nullptr) return std::unexpected(path + ": no items");

  const double umPerUnit = static_cast<double>(rollWidthUm) / *strip;
  const double pxPerUnit = umPerUnit / 1000 * pxPerMm;
  StripJob out;
  out.input.sheetWidthUm = rollWidthUm;
  for (const json::Value& item : *items) {
    const json::Value* id = member(item, "id");
    const auto demand = number(member(item, "demand"), "demand");
    const json::Value* shape = member(item, "shape");
    const json::Value* dataValue = shape ? member(*shape, "data") : nullptr;
    const json::Array* data = dataValue ? dataValue->as_array() : nullptr;
    const json::Value* turnsValue = member(item, "allowed_orientations");
    const json::Array* turns = turnsValue ? turnsValue->as_array() : nullptr;
    if (id == nullptr || !demand || data == nullptr || turns == nullptr) {
      return std::unexpected(path + ": an item lacks id, demand, allowed_orientations or shape.data");
    }
    std::vector<Point> outline;
    for (const json::Value& pt : *data) {
      const json::Array* xy = pt.as_array();
      const json::Number* x = xy && xy->size() == 2 ? xy->front().as_number() : nullptr;
      const json::Number* y = xy && xy->size() == 2 ? xy->back().as_number() : nullptr;
      if (x == nullptr || y == nullptr) return std::unexpected(path + ": a point is not [x, y]");
      outline.push_back(Point{x->as_double(), y->as_double()});
    }
    if (outline.size() < 3) return std::unexpected(path + ": an outline has fewer than 3 points");
    double minX = outline[0].x, maxX = minX, minY = outline[0].y, maxY = minY;
    for (const Point& p : outline) {
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
    const auto wUm = static_cast<std::int64_t>(std::ceil((maxX - minX) * umPerUnit));
    const auto hUm = static_cast<std::int64_t>(std::ceil((maxY - minY) * umPerUnit));
    const auto wPx = static_cast<std::uint32_t>(std::max(1.0, std::ceil((maxX - minX) * pxPerUnit)));
    const auto hPx = static_cast<std::uint32_t>(std::max(1.0, std::ceil((maxY - minY) * pxPerUnit)));
    const json::Number* idNumber = id->as_number();
    const std::string itemId = "item" + (idNumber ? json::format_double(idNumber->as_double()) : id->describe());
    out.masks.emplace(itemId, shape::mask_from_rgba(fill_outline(outline, minX, minY, pxPerUnit, wPx, hPx), wUm,
                                                    hUm, cellUm));
    const bool quarterTurns = turns->size() == 4;
    const auto copies = static_cast<std::uint32_t>(*demand);
    out.pieceAreaUm2 += outline_area(outline) * umPerUnit * umPerUnit * copies;
    for (std::uint32_t c = 0; c < copies; ++c) {
      out.input.instances.push_back(job::Instance{itemId, c, wUm, hUm, quarterTurns, 0});
    }
  }
  return out;
}

}  // namespace tq::bench
