#include "core/import/svg_text.hpp"

#include <libxml/entities.h>
#include <libxml/tree.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/import/svg_xml.hpp"

namespace tq::import {
namespace {

using svg_xml::attribute;
using svg_xml::is_drawn_namespace;
using svg_xml::kMaxDepth;
using svg_xml::name_of;
using svg_xml::trim;

bool is_name_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || u >= 0x80;
}

/// Whether the text holds the start tag of a `text` element under any prefix: "<text" or
/// "<prefix:text" followed by white space, "/", ">" or the end.
bool mentions_text_element(std::string_view s) {
  for (std::size_t at = s.find("text"); at != std::string_view::npos; at = s.find("text", at + 4)) {
    const std::size_t after = at + 4;
    if (after < s.size() && s[after] != ' ' && s[after] != '\t' && s[after] != '\n' && s[after] != '\r' &&
        s[after] != '/' && s[after] != '>')
      continue;
    std::size_t start = at;
    if (start > 0 && s[start - 1] == ':') {
      --start;
      while (start > 0 && is_name_byte(s[start - 1])) --start;
      if (start == at - 1) continue;  // no prefix before the colon
    }
    if (start > 0 && s[start - 1] == '<') return true;
  }
  return false;
}

/// An element's own word on a property, in lower case: its style declaration, else its attribute.
/// A style attribute this reading cannot be sure of is passed over (its text then counts).
std::optional<std::string> property(const xmlNode* n, const char* name) {
  bool ok = true;
  if (auto style = attribute(n, "style", ok)) {
    if (auto decls = svg_xml::declarations(*style)) {
      for (auto it = decls->rbegin(); it != decls->rend(); ++it) {
        if (it->first == name) return svg_xml::lower(trim(it->second));
      }
    }
  }
  if (auto v = attribute(n, name, ok)) return svg_xml::lower(trim(*v));
  return std::nullopt;
}

bool not_displayed(const xmlNode* n) { return property(n, "display") == "none"; }

/// The visibility an element has, given its parent's (inherited unless it says otherwise).
bool visible_in(const xmlNode* n, bool parent) {
  const auto v = property(n, "visibility");
  if (v == "hidden" || v == "collapse") return false;
  if (v == "visible") return true;
  return parent;
}

// The most nodes one walk visits: entity references are walked where they stand, so nested ones
// could make a small document a huge walk. Past it (or past the depth the walk takes) any text
// element counts.
constexpr std::size_t kMaxVisits = 4'000'000;

/// The walk of one document: what it found, or that it could not go on.
struct Look {
  bool found = false;
  bool unsure = false;
  std::size_t visits = 0;

  bool done() const { return found || unsure; }

  bool deeper(int depth) {
    if (depth > kMaxDepth || ++visits > kMaxVisits) unsure = true;
    return !unsure;
  }

  /// Whether the content of a text element, or of one of its spans, shows characters.
  bool shows_characters(const xmlNode* n, bool visible, int depth) {
    if (!deeper(depth)) return false;
    for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
      if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
        if (visible && c->content && !trim(reinterpret_cast<const char*>(c->content)).empty()) return true;
      } else if (c->type == XML_ENTITY_REF_NODE) {
        if (visible) return true;  // what it stands for is the text's
      } else if (is_drawn_namespace(c) && !not_displayed(c)) {
        const bool v = visible_in(c, visible);
        // a `tref` draws the characters of the element it names
        if (v && name_of(c) == "tref" && xmlHasProp(c, reinterpret_cast<const xmlChar*>("href")) != nullptr) return true;
        if (shows_characters(c, v, depth + 1)) return true;
      }
    }
    return false;
  }

  /// An element where the drawing shows it.
  void drawn(const xmlNode* n, bool visible, int depth) {
    if (done() || !deeper(depth)) return;
    if (n->type == XML_ENTITY_REF_NODE) {
      // what the renderer expands the reference to stands in its place
      const xmlEntity* e = xmlGetDocEntity(n->doc, n->name);
      if (e == nullptr) return;
      if (e->children == nullptr) {
        found = e->content != nullptr && mentions_text_element(reinterpret_cast<const char*>(e->content));
        return;
      }
      for (const xmlNode* c = e->children; c != nullptr && !done(); c = c->next) drawn(c, visible, depth + 1);
      return;
    }
    if (!is_drawn_namespace(n) || not_displayed(n)) return;
    const std::string_view name = name_of(n);
    if (svg_xml::is_resource(name)) return;
    const bool v = visible_in(n, visible);
    if (name == "text") {
      found = shows_characters(n, v, depth + 1);
      return;
    }
    for (const xmlNode* c = n->children; c != nullptr && !done(); c = c->next) drawn(c, v, depth + 1);
  }

  /// An element a reference names: drawn where it is used, its content as the drawing's.
  void used(const xmlNode* n) {
    if (done() || !is_drawn_namespace(n) || not_displayed(n)) return;
    const bool v = visible_in(n, true);
    if (name_of(n) == "text") {
      found = shows_characters(n, v, 1);
      return;
    }
    for (const xmlNode* c = n->children; c != nullptr && !done(); c = c->next) drawn(c, v, 1);
  }
};

}  // namespace

bool svg_holds_text(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!mentions_text_element(text)) return false;
  const svg_xml::Doc doc = svg_xml::read(text);
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (root == nullptr) return true;
  const svg_xml::Survey refs = svg_xml::survey(doc.get());
  if (refs.too_deep) return true;
  Look look;
  look.drawn(root, true, 0);
  for (const std::string& id : refs.referenced) {
    if (look.done()) break;
    if (const auto it = refs.ids.find(id); it != refs.ids.end()) look.used(it->second);
  }
  return look.found || look.unsure;
}

}  // namespace tq::import
