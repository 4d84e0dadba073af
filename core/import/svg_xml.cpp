/*
 * Reads SVG text into a libxml2 tree and answers questions about it without rendering anything.
 * Calls start with read, whose tree the caller owns; survey then walks that tree once and gathers
 * ids, references and warning flags, while attribute and declarations read single elements on
 * demand. The survey keeps raw pointers to elements, so the tree must outlive it. Where a value
 * cannot be read with certainty, the helpers say so instead of guessing, and the caller decides
 * what that means.
 */
#include "core/import/svg_xml.hpp"

#include <libxml/entities.h>
#include <libxml/parser.h>

#include <mutex>

namespace tq::import::svg_xml {
namespace {

constexpr std::string_view kSvgNs = "http://www.w3.org/2000/svg";

struct CtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

// Siblings are handled by the loop and only children by recursion, so the call depth equals the
// nesting and a long flat document costs no stack. Once too_deep is set every level stops, which
// leaves the other fields incomplete: test it before relying on them.
void survey_nodes(Survey& s, const xmlNode* n, int depth) {
  if (depth > kMaxDepth) {
    s.too_deep = true;
    return;
  }
  for (; n != nullptr && !s.too_deep; n = n->next) {
    if (n->type == XML_PI_NODE && name_of(n) == "xml-stylesheet") s.style_sheets = true;
    if (n->type == XML_ENTITY_DECL) {
      if (reinterpret_cast<const xmlEntity*>(n)->etype != XML_INTERNAL_GENERAL_ENTITY) s.external_entities = true;
    }
    // Instructions and entity declarations are tested above this line because only elements pass
    // it; comments, text and the DTD node itself are dropped here.
    if (n->type != XML_ELEMENT_NODE) continue;
    if (name_of(n) == "style") s.style_sheets = true;
    for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
      std::string value;
      for (const xmlNode* c = a->children; c != nullptr; c = c->next) {
        if (c->type == XML_TEXT_NODE && c->content) value += reinterpret_cast<const char*>(c->content);
      }
      const std::string_view an = name_of(reinterpret_cast<const xmlNode*>(a));
      // The name is compared without its prefix, so the namespace test keeps a prefixed id out.
      // For href below there is no such test, and both href and xlink:href count.
      if (an == "id" && a->ns == nullptr) {
        const std::string id(trim(value));
        // The first element in document order keeps the id; a later one with the same id only adds
        // it to duplicate_ids.
        if (!s.ids.emplace(id, n).second) s.duplicate_ids.insert(id);
      }
      if (an == "href") {
        const std::string_view v = trim(value);
        if (v.starts_with('#')) s.referenced.emplace(trim(v.substr(1)));
      }
      // Every attribute is searched, since fill, mask, style and others can all hold url(), and
      // one value may hold several. For url('#g1') the bracket closes at 9, the five characters
      // from 4 are '#g1' with quotes, and g1 is stored. Without a closing bracket the rest of the
      // value is taken.
      for (std::size_t at = value.find("url("); at != std::string::npos; at = value.find("url(", at + 4)) {
        const std::size_t end = value.find(')', at);
        std::string_view ref = trim(std::string_view(value).substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4));
        if (!ref.empty() && (ref.front() == '"' || ref.front() == '\'')) ref = trim(ref.substr(1, ref.size() - 2));
        if (ref.starts_with('#')) s.referenced.emplace(trim(ref.substr(1)));
      }
    }
    survey_nodes(s, n->children, depth + 1);
  }
}

}  // namespace

Doc read(std::string_view text) {
  // Besides bounding memory, this limit keeps the size within int for the cast below.
  if (text.size() > kMaxBytes) return nullptr;
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  const std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) return nullptr;
  // No option asks for entity substitution, so references remain nodes of their own in the tree,
  // which attribute depends on.
  Doc doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc || !ctxt->wellFormed) return nullptr;
  return doc;
}

bool is_svg_element(const xmlNode* n) {
  return n->type == XML_ELEMENT_NODE && n->ns != nullptr && n->ns->href != nullptr &&
         reinterpret_cast<const char*>(n->ns->href) == kSvgNs;
}

bool is_drawn_namespace(const xmlNode* n) {
  return n->type == XML_ELEMENT_NODE && (n->ns == nullptr || is_svg_element(n));
}

bool is_resource(std::string_view name) {
  return name == "defs" || name == "symbol" || name == "pattern" || name == "marker" || name == "mask" ||
         name == "clipPath" || name == "linearGradient" || name == "radialGradient" || name == "filter" ||
         name == "foreignObject" || name == "style" || name == "script" || name == "title" || name == "desc" ||
         name == "metadata";
}

// Strips the four XML white space characters only. The result is a view into the argument, so it
// must not outlive that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::optional<std::string> attribute(const xmlNode* n, const char* name, bool& ok) {
  const xmlAttr* a = xmlHasNsProp(n, reinterpret_cast<const xmlChar*>(name), nullptr);
  // libxml2 can answer with a default declared in the DTD, which is a different structure behind
  // the same pointer type; the type test keeps its children from being read as an attribute's.
  if (a == nullptr || a->type != XML_ATTRIBUTE_NODE) return std::nullopt;
  std::string value;
  for (const xmlNode* c = a->children; c != nullptr; c = c->next) {
    if (c->type != XML_TEXT_NODE) {
      // `ok` is only ever set to false here, so callers start it at true and can share it across
      // several reads. An attribute present but empty gives an empty string, not nothing.
      ok = false;
      return std::nullopt;
    }
    if (c->content) value += reinterpret_cast<const char*>(c->content);
  }
  return value;
}

std::optional<Declarations> declarations(std::string_view style) {
  // Rejecting quotes, comments and escapes first is what makes the plain split at each semicolon
  // valid, as none can then be hidden inside a string.
  if (style.find_first_of("/\\\"'!{}@") != std::string_view::npos) return std::nullopt;
  Declarations out;
  while (!style.empty()) {
    const std::size_t end = style.find(';');
    const std::string_view decl = trim(style.substr(0, end));
    style = end == std::string_view::npos ? std::string_view{} : style.substr(end + 1);
    // Empty pieces are allowed, a piece without a colon voids the whole style: "Fill: Red;;" gives
    // one pair, fill and Red, with the value's case kept.
    if (decl.empty()) continue;
    const std::size_t colon = decl.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim(decl.substr(0, colon));
    if (name.empty()) return std::nullopt;
    out.emplace_back(lower(name), std::string(trim(decl.substr(colon + 1))));
  }
  return out;
}

bool Survey::is_referenced(const xmlNode* n) const {
  bool ok = true;
  if (auto id = attribute(n, "id", ok)) return referenced.contains(trim(*id));
  // No id at all gives false; an id holding an entity reference gives true, because it might be
  // one that is referenced.
  return !ok;
}

Survey survey(const xmlDoc* doc) {
  Survey s;
  // Entity declarations hang under the DTD node, which the walk of the document does not enter, so
  // the internal subset gets its own walk.
  if (doc->intSubset) survey_nodes(s, doc->intSubset->children, 0);
  survey_nodes(s, doc->children, 0);
  return s;
}

}  // namespace tq::import::svg_xml
