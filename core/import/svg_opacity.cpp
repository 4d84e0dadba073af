#include "core/import/svg_opacity.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <libxml/tree.h>

#include "core/import/svg_xml.hpp"

namespace tq::import {
namespace {

using svg_xml::attribute;
using svg_xml::declarations;
using svg_xml::Declarations;
using svg_xml::is_resource;
using svg_xml::is_svg_element;
using svg_xml::kMaxDepth;
using svg_xml::lower;
using svg_xml::name_of;
using svg_xml::trim;

bool is_shape(std::string_view name) {
  return name == "rect" || name == "circle" || name == "ellipse" || name == "line" || name == "polyline" ||
         name == "polygon" || name == "path";
}

/// A plain number, limited to 0–1 as the renderer limits opacities; nothing for any other form.
std::optional<double> unit_number(std::string_view s) {
  s = trim(s);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return std::clamp(v, 0.0, 1.0);
}

enum class Paint { None, Colour, Gradient, Unknown };

/// What an element says about the properties the rewrite looks at: style declarations win over
/// presentation attributes.
struct Properties {
  const xmlNode* node = nullptr;
  std::optional<Declarations> style;
  bool ok = true;  // false: an entity reference or a style attribute that cannot be read

  explicit Properties(const xmlNode* n) : node(n) {
    if (auto s = attribute(n, "style", ok)) {
      style = declarations(*s);
      if (!style) ok = false;
    }
  }

  std::optional<std::string> get(const char* name) {
    if (style) {
      for (auto it = style->rbegin(); it != style->rend(); ++it) {
        if (it->first == name) return it->second;
      }
    }
    return attribute(node, name, ok);
  }
};

/// The inherited values that decide whether an element's opacity can go into its paint.
struct Inherited {
  Paint fill = Paint::Colour;  // initial: black
  Paint stroke = Paint::None;
  std::string fill_value = "black", stroke_value;  // as written, for a colour
  std::optional<double> fill_opacity = 1.0;
  std::optional<double> stroke_opacity = 1.0;
  bool markers = false;
};

struct Document {
  svg_xml::Survey refs;
  bool readable = true;
  bool changed = false;
};

Paint paint_of(const Document& d, std::string_view v) {
  v = trim(v);
  if (lower(v) == "none") return Paint::None;
  if (v.starts_with("context-")) return Paint::Unknown;
  if (v.starts_with("url(")) {
    // A gradient named alone, without a fallback colour.
    if (!v.starts_with("url(#") || !v.ends_with(")")) return Paint::Unknown;
    const std::string_view id = trim(v.substr(5, v.size() - 6));
    if (d.refs.duplicate_ids.contains(id)) return Paint::Unknown;
    const auto it = d.refs.ids.find(id);
    if (it == d.refs.ids.end() || !is_svg_element(it->second)) return Paint::Unknown;
    const std::string_view kind = name_of(it->second);
    return kind == "linearGradient" || kind == "radialGradient" ? Paint::Gradient : Paint::Unknown;
  }
  return Paint::Colour;  // a colour (one the renderer refuses is at worst taken for drawn paint)
}

/// The element's inherited values from its parent's.
Inherited inherit(const Document& d, Properties& p, Inherited s) {
  auto paint = [&](const char* name, Paint& slot, std::string& value) {
    if (auto v = p.get(name); v && trim(*v) != "inherit") {
      slot = paint_of(d, *v);
      value = trim(*v);
    }
  };
  auto number = [&](const char* name, std::optional<double>& slot) {
    if (auto v = p.get(name); v && trim(*v) != "inherit") slot = unit_number(*v);
  };
  paint("fill", s.fill, s.fill_value);
  paint("stroke", s.stroke, s.stroke_value);
  number("fill-opacity", s.fill_opacity);
  number("stroke-opacity", s.stroke_opacity);
  for (const char* m : {"marker-start", "marker-mid", "marker-end", "marker"}) {
    if (auto v = p.get(m); v && trim(*v) != "inherit") s.markers = lower(trim(*v)) != "none";
  }
  return s;
}

/// The element's own group opacity (1 when not given), or nothing when it has an effect that
/// opacity cannot be moved past (filter, mask, clip path, blend mode) or a value not understood.
std::optional<double> own_opacity(Properties& p) {
  for (const char* name : {"filter", "mask", "clip-path"}) {
    if (auto v = p.get(name); v && lower(trim(*v)) != "none") return std::nullopt;
  }
  if (auto v = p.get("mix-blend-mode"); v && lower(trim(*v)) != "normal") return std::nullopt;
  auto v = p.get("opacity");
  if (!v) return p.ok ? std::optional<double>(1.0) : std::nullopt;
  if (trim(*v) == "inherit") return std::nullopt;
  auto o = unit_number(*v);
  if (!p.ok) return std::nullopt;
  return o;
}

/// The only child element of a group, when its other children are white space and comments.
const xmlNode* sole_element(const xmlNode* g) {
  const xmlNode* only = nullptr;
  for (const xmlNode* c = g->children; c != nullptr; c = c->next) {
    if (c->type == XML_COMMENT_NODE) continue;
    if (c->type == XML_TEXT_NODE) {
      if (c->content && !trim(reinterpret_cast<const char*>(c->content)).empty()) return nullptr;
      continue;
    }
    if (c->type != XML_ELEMENT_NODE || only != nullptr) return nullptr;
    only = c;
  }
  return only;
}

bool has_no_children(const xmlNode* shape) {
  for (const xmlNode* c = shape->children; c != nullptr; c = c->next) {
    if (c->type == XML_COMMENT_NODE) continue;
    if (c->type == XML_TEXT_NODE && (c->content == nullptr || trim(reinterpret_cast<const char*>(c->content)).empty()))
      continue;
    return false;
  }
  return true;
}

void set_attribute(xmlNode* n, const char* name, const std::string& value) {
  xmlSetProp(n, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(value.c_str()));
}

/// Takes the named properties out of the element (attributes and style declarations).
void remove_properties(xmlNode* n, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    const std::string z(name);
    if (xmlAttr* a = xmlHasNsProp(n, reinterpret_cast<const xmlChar*>(z.c_str()), nullptr)) xmlRemoveProp(a);
  }
  bool ok = true;
  auto style = attribute(n, "style", ok);
  if (!style) return;
  auto decls = declarations(*style);  // read before, so it reads now
  std::string kept;
  for (const auto& [k, v] : *decls) {
    if (std::find(names.begin(), names.end(), k) != names.end()) continue;
    if (!kept.empty()) kept += ';';
    kept += k + ':' + v;
  }
  if (kept.empty()) {
    xmlUnsetProp(n, reinterpret_cast<const xmlChar*>("style"));
  } else {
    set_attribute(n, "style", kept);
  }
}

/// A colour written as #rgb, #rrggbb, black or white, as its three 8-bit channels.
std::optional<std::array<int, 3>> hex_colour(std::string_view v) {
  const std::string l = lower(trim(v));
  if (l == "black") return std::array<int, 3>{0, 0, 0};
  if (l == "white") return std::array<int, 3>{255, 255, 255};
  if (l.size() != 4 && l.size() != 7) return std::nullopt;
  if (l[0] != '#') return std::nullopt;
  std::array<int, 3> out{};
  const bool shorthand = l.size() == 4;
  for (int c = 0; c < 3; ++c) {
    const std::string_view digits = shorthand ? std::string_view(&l[1 + c], 1) : std::string_view(&l[1 + 2 * c], 2);
    int x = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), x, 16);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    out[c] = shorthand ? x * 17 : x;
  }
  return out;
}

// How the renderer's 8-bit pipeline (cairo over pixman) rounds: a colour or alpha given in [0, 1]
// becomes a 16-bit value rounded to nearest and is then cut to its high byte; blending multiplies
// two bytes with rounding.
int to_byte(double unit) { return static_cast<int>(static_cast<std::uint16_t>(unit * 65535.0 + 0.5) >> 8); }
int multiply(int a, int b) {
  const unsigned t = static_cast<unsigned>(a * b) + 0x80;
  return static_cast<int>(((t >> 8) + t) >> 8);
}

/// A shape of solid colour `colour` drawn into layers blended at `opacities` (innermost first)
/// gives inside the shape the colour channel multiply(...multiply(c, o1)..., on); drawn directly
/// at alpha a with channel k it gives to_byte(k/255 × a/255). The colour and alpha bytes that give
/// the layers' pixel inside the shape exactly, or nothing when there are none.
std::optional<std::pair<std::array<int, 3>, int>> direct_paint(const std::array<int, 3>& colour,
                                                                const std::vector<double>& opacities) {
  int alpha = 255;
  std::array<int, 3> want = colour;
  for (const double o : opacities) {
    const int o8 = to_byte(o);
    alpha = multiply(alpha, o8);
    for (int& c : want) c = multiply(c, o8);
  }
  if (alpha >= 255 || to_byte(alpha / 255.0) != alpha) return std::nullopt;
  std::array<int, 3> out{};
  for (int c = 0; c < 3; ++c) {
    int best = -1;
    for (int k = 0; k < 256; ++k) {
      if (to_byte(k / 255.0 * (alpha / 255.0)) == want[c] && (best < 0 || std::abs(k - colour[c]) < std::abs(best - colour[c])))
        best = k;
    }
    if (best < 0) return std::nullopt;
    out[c] = best;
  }
  return std::pair{out, alpha};
}

/// Tries to fold the opacity of `top` (a group chain ending in a shape, or a shape) into the
/// shape's paint; `parent` is what `top` inherits.
void fold_chain(Document& d, xmlNode* top, const Inherited& parent) {
  std::vector<xmlNode*> chain;
  std::vector<double> opacities;  // of the layers the renderer would make, outermost first
  Inherited s = parent;
  for (xmlNode* n = top;;) {
    if (!is_svg_element(n) || d.refs.is_referenced(n)) return;
    Properties p(n);
    const auto o = own_opacity(p);
    s = inherit(d, p, s);
    if (!o || !p.ok) return;
    if (*o < 1.0) opacities.push_back(*o);
    chain.push_back(n);
    const std::string_view name = name_of(n);
    if (name == "g") {
      n = const_cast<xmlNode*>(sole_element(n));
      if (n == nullptr) return;
      continue;
    }
    if (!is_shape(name) || !has_no_children(n)) return;
    break;
  }
  if (opacities.empty() || s.markers) return;
  std::reverse(opacities.begin(), opacities.end());
  // A solid colour at full paint opacity. Inside the shape the colour and alpha are chosen to give
  // the layers' pixels exactly; on its edges each road rounds the coverage once more in its own
  // order, within 1. A paint opacity below 1 or a gradient would round once more on one road.
  const char* paint = nullptr;
  const char* slot = nullptr;
  std::string_view value;
  if (s.fill == Paint::Colour && s.stroke == Paint::None && s.fill_opacity == 1.0) {
    paint = "fill";
    slot = "fill-opacity";
    value = s.fill_value;
  } else if (s.stroke == Paint::Colour && s.fill == Paint::None && s.stroke_opacity == 1.0) {
    paint = "stroke";
    slot = "stroke-opacity";
    value = s.stroke_value;
  } else {
    return;
  }
  const auto colour = hex_colour(value);
  if (!colour) return;
  const auto direct = direct_paint(*colour, opacities);
  if (!direct) return;
  const auto& [rgb, alpha] = *direct;
  for (xmlNode* n : chain) remove_properties(n, {"opacity"});
  xmlNode* shape = chain.back();
  remove_properties(shape, {paint, slot});
  set_attribute(shape, paint, fmt::format("#{:02x}{:02x}{:02x}", rgb[0], rgb[1], rgb[2]));
  set_attribute(shape, slot, fmt::format("{:.9f}", alpha / 255.0));
  d.changed = true;
}

void walk(Document& d, xmlNode* n, const Inherited& parent, int depth) {
  if (depth > kMaxDepth) {
    d.readable = false;
    return;
  }
  if (!is_svg_element(n)) return;  // foreign content is not drawn
  const std::string_view name = name_of(n);
  if (is_resource(name) || name == "use" || d.refs.is_referenced(n)) return;
  Properties p(n);
  const auto o = own_opacity(p);
  if (o && *o < 1.0 && p.ok && (name == "g" || is_shape(name))) {
    fold_chain(d, n, parent);
  }
  Properties after(n);  // the fold may have rewritten this element
  const Inherited s = inherit(d, after, parent);
  if (!after.ok) return;  // what the children inherit is not known
  for (xmlNode* c = n->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) walk(d, c, s, depth + 1);
  }
}

struct XmlFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};

}  // namespace

std::optional<std::string> fold_svg_opacity(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.find("opacity") == std::string_view::npos) return std::nullopt;
  const svg_xml::Doc doc = svg_xml::read(text);
  if (!doc) return std::nullopt;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr || !is_svg_element(root) || name_of(root) != "svg") return std::nullopt;
  Document d;
  d.refs = svg_xml::survey(doc.get());
  if (d.refs.style_sheets || d.refs.external_entities || d.refs.too_deep) return std::nullopt;
  walk(d, root, Inherited{}, 0);
  if (!d.readable || !d.changed) return std::nullopt;
  xmlChar* out = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.get(), &out, &size, "UTF-8");
  const std::unique_ptr<xmlChar, XmlFree> owned(out);
  if (out == nullptr || size <= 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
}

}  // namespace tq::import
