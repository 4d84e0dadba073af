/*
 * Turns a traced staircase of half-cell points into a smooth cut path. map_contour_paths runs the
 * stages in order: scale to micrometres, simplify, sharpen corners, smooth between them. The order
 * matters: sharpening compares the turns of a simplified outline, and smoothing keeps in place
 * only vertices that already turn sharply. Closed paths wrap their indices, while open runs leave
 * out their last point so that consecutive runs join without duplicates.
 */
#include "core/contour/refine.hpp"

#include <algorithm>
#include <cmath>

namespace tq::contour {
namespace {

constexpr double kDegPerRad = 57.29577951308232;

Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double norm(Point a) { return std::hypot(a.x, a.y); }

// Turn in degrees at `p` coming from `prev` and leaving towards `next`.
double turn(Point prev, Point p, Point next) {
  const Point a = sub(p, prev);
  const Point b = sub(next, p);
  // The angle is signed, from -180 to 180. As y points down, a positive turn is clockwise on
  // screen: going right and then down gives +90.
  return std::atan2(cross(a, b), dot(a, b)) * kDegPerRad;
}

double turn_at(const Path& path, std::size_t i) {
  const std::size_t n = path.size();
  // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero at i = 0.
  return turn(path[(i + n - 1) % n], path[i], path[(i + 1) % n]);
}

// Distance of q to the infinite line through a and b.
double line_distance(Point q, Point a, Point b) {
  const Point ab = sub(b, a);
  return std::abs(cross(sub(q, a), ab)) / std::max(norm(ab), 1e-12);
}

Point mix(Point a, Point b, double wa) { return {wa * a.x + (1.0 - wa) * b.x, wa * a.y + (1.0 - wa) * b.y}; }

// One pass of open corner cutting: keeps both ends, doubles the inner points.
std::vector<Point> cut_open(const std::vector<Point>& run) {
  std::vector<Point> out;
  out.reserve(run.size() * 2);
  out.push_back(run.front());
  for (std::size_t i = 0; i + 1 < run.size(); ++i) {
    out.push_back(mix(run[i], run[i + 1], 0.75));
    out.push_back(mix(run[i], run[i + 1], 0.25));
  }
  out.push_back(run.back());
  return out;
}

// Replaces each edge by its points at one and three quarters, which cuts off all vertices and
// doubles the count: an edge from x = 0 to x = 4 leaves points at 1 and 3.
Path cut_closed(const Path& path) {
  Path out;
  out.reserve(path.size() * 2);
  for (std::size_t i = 0; i < path.size(); ++i) {
    const Point a = path[i];
    const Point b = path[(i + 1) % path.size()];
    out.push_back(mix(a, b, 0.75));
    out.push_back(mix(a, b, 0.25));
  }
  return out;
}

}  // namespace

// Splits at the point farthest from the chord, recursing into the front part and looping on the
// rest. A tolerance of zero or more guarantees an inner split point, so both parts get shorter.
void simplify_open_path(std::span<const Point> path, double tol, Path& out) {
  while (true) {
    const std::size_t n = path.size();
    if (n < 3) {
      if (n == 2) out.push_back(path[0]);
      return;
    }
    const Point a = path[0];
    const Point b = path[n - 1];
    std::size_t s = 0;
    double m = 0.0;
    const double d1 = line_distance(path[1], a, b);
    if (d1 > 0.0) {
      s = 1;
      m = d1;
    }
    for (std::size_t i = 2; i + 1 < n; ++i) {
      const double d = line_distance(path[i], a, b);
      if (d > m) {
        s = i;
        m = d;
      }
    }
    if (m <= tol) {
      out.push_back(a);
      return;
    }
    // The split point ends this part, which leaves it out, and starts the next, which writes it;
    // it therefore appears once.
    simplify_open_path(path.first(s + 1), tol, out);
    path = path.subspan(s);
  }
}

Path simplify_path(const Path& path, double tol) {
  const std::size_t n = path.size();
  if (n <= 4) return path;
  std::size_t k = 1;
  double best = -1.0;
  for (std::size_t i = 1; i < n; ++i) {
    const Point d = sub(path[i], path[0]);
    const double sq = dot(d, d);
    // On equal distances the later point wins.
    if (sq >= best) {
      best = sq;
      k = i;
    }
  }
  // The second half runs from the farthest point back to the start. With 8 points and k = 4, the
  // halves are 0 to 4 and 4 to 7 plus 0.
  Path second(path.begin() + static_cast<std::ptrdiff_t>(k), path.end());
  second.push_back(path[0]);
  Path out;
  simplify_open_path(std::span<const Point>(path.data(), k + 1), tol, out);
  simplify_open_path(second, tol, out);
  // A result below three points encloses no area, so the input is kept instead.
  return out.size() >= 3 ? out : path;
}

Path sharpen_corners(const Path& path, double cellUm) {
  Path q = path;
  for (int pass = 0; pass < 3 && q.size() >= 5; ++pass) {
    const std::size_t n = q.size();
    Path next;
    next.reserve(n);
    bool changed = false;
    for (std::size_t k = 0; k < n; ++k) {
      const Point e = q[k];
      const Point f = q[(k + 1) % n];
      const Point h = q[(k + n - 1) % n];
      const Point E = q[(k + 2) % n];
      const double t = turn(h, e, f);
      const double u = turn(e, f, E);
      // A bevel is a short edge, at most 2.2 cells, between two turns in one direction of at least
      // 25 degrees each and 65 together: 45 + 45 is merged, 30 + 30 is not. The test k + 1 < n
      // keeps f from being the first vertex, which this pass has already handled.
      bool merge = norm(sub(f, e)) <= 2.2 * cellUm && ((t > 0 && u > 0) || (t < 0 && u < 0)) &&
                   std::abs(t) >= 25 && std::abs(u) >= 25 && k + 1 < n && std::abs(t) + std::abs(u) >= 65;
      Point x{};
      if (merge) {
        const double g = cross(sub(e, h), sub(f, E));
        // Near zero the neighbouring edges are parallel and have no usable meeting point.
        merge = std::abs(g) >= 1e-9;
        if (merge) {
          // s is the position of the meeting point along h to e, past e when above 1. With h
          // (0,0), e (8,0), f (10,2) and E (10,10), s = -80 / -64 = 1.25 and the corner is (10,0).
          const double s = cross(sub(E, h), sub(f, E)) / g;
          x = {h.x + (e.x - h.x) * s, h.y + (e.y - h.y) * s};
          // Nearly parallel edges meet far away; this limit stops them from growing a spike.
          merge = std::max(norm(sub(x, e)), norm(sub(x, f))) <= 4 * cellUm;
        }
      }
      if (merge) {
        next.push_back(x);
        changed = true;
        ++k;  // f is taken up by the corner
      } else {
        next.push_back(e);
      }
    }
    if (!changed) break;
    q = std::move(next);
  }
  return q;
}

std::vector<std::size_t> corner_indices(const Path& path) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (std::abs(turn_at(path, i)) >= 40) out.push_back(i);
  }
  return out;
}

Path smooth_between_corners(const Path& path, double tol) {
  const std::size_t n = path.size();
  if (n <= 3) return path;
  const std::vector<std::size_t> corners = corner_indices(path);
  if (corners.empty()) {
    Path p = path;
    // Each pass doubles the points, so three give eight times as many before simplification thins
    // them.
    for (int pass = 0; pass < 3; ++pass) p = cut_closed(p);
    return simplify_path(p, tol);
  }
  Path out;
  for (std::size_t ci = 0; ci < corners.size(); ++ci) {
    const std::size_t c = corners[ci];
    const std::size_t next = corners[(ci + 1) % corners.size()];
    // A run past the end of the path wraps: with n = 10 and corners 2 and 7, both runs have length
    // 5.
    const std::size_t len = next > c ? next - c : next + n - c;  // a single corner goes all round
    std::vector<Point> run;
    run.reserve(len + 1);
    for (std::size_t i = 0; i <= len; ++i) run.push_back(path[(c + i) % n]);
    // Two points form a straight edge, which has nothing to round.
    if (run.size() >= 3) {
      // Open cutting keeps both ends of the run, so the corners stay in place.
      for (int pass = 0; pass < 3; ++pass) run = cut_open(run);
    }
    simplify_open_path(run, tol, out);
  }
  return out;
}

std::optional<Path> map_contour_paths(const std::vector<EdgePoint>& raw, std::int64_t pad, double cellUm,
                                      std::int64_t detail) {
  const double p = static_cast<double>(pad);
  Path path;
  path.reserve(raw.size());
  for (const EdgePoint& e : raw) {
    // Halving gives cells, subtracting the padding removes the empty border, and the added half
    // moves the origin from the first cell's centre to its edge. With padding 1 and 100 um cells,
    // 1 maps to 0 um and 2 to 50 um.
    path.push_back({((static_cast<double>(e.x) * 0.5 - p) + 0.5) * cellUm,
                    ((static_cast<double>(e.y) * 0.5 - p) + 0.5) * cellUm});
  }
  const Path r1 = simplify_path(path, 0.9 * cellUm);
  const Path r2 = sharpen_corners(r1, cellUm);
  const double d = detail < 2 ? 1.0 : static_cast<double>(detail);
  // The floor of 8 um applies up to detail 128.
  const Path r3 = smooth_between_corners(r2, std::max(d * 0.0625, 8.0));
  if (r3.size() <= 2) return std::nullopt;
  return r3;
}

}  // namespace tq::contour
