#pragma once
// SVG documents as our own passes read them before the renderer does (the opacity fold, the look
// for text): libxml2, the renderer's own XML reader, with no network, no external DTD or entity and
// no entity expansion (references stay references), no messages, its own size and depth limits on;
// elements and attributes as the renderer takes them; the ids of a document and the ids its
// references name. Internal to the SVG import: nothing here renders or knows the import's records.

#include <libxml/tree.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq::import::svg_xml {

// Larger documents are left to the renderer alone: a pass holds the whole tree in memory.
inline constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
// Deeper trees are not walked (the XML reader itself stops at 256 levels).
inline constexpr int kMaxDepth = 512;

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

/// The document read from `text`, or none when it is larger than `kMaxBytes` or not well-formed.
Doc read(std::string_view text);

inline std::string_view name_of(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

/// An element of the SVG namespace.
bool is_svg_element(const xmlNode* n);
/// An element the renderer draws as SVG: of the SVG namespace or of none.
bool is_drawn_namespace(const xmlNode* n);
/// Elements whose content is not drawn where it stands: drawn where a reference uses it, or never.
bool is_resource(std::string_view name);

std::string_view trim(std::string_view s);
std::string lower(std::string_view s);

/// The text of an attribute without a namespace, or nothing when absent; `ok` turns false when it
/// holds an entity reference (whose text only the renderer expands).
std::optional<std::string> attribute(const xmlNode* n, const char* name, bool& ok);

using Declarations = std::vector<std::pair<std::string, std::string>>;

/// The declarations of a style attribute (names in lower case, in order), or nothing when it holds
/// what this reading cannot be sure of (comments, escapes, quotes, priorities, blocks).
std::optional<Declarations> declarations(std::string_view style);

/// What a document says of itself beyond its elements: the ids it gives, those its references
/// name, and what makes it one the renderer may style or expand otherwise than its elements say.
struct Survey {
  std::map<std::string, const xmlNode*, std::less<>> ids;  // id → element, for ids given once
  std::set<std::string, std::less<>> duplicate_ids;
  std::set<std::string, std::less<>> referenced;  // ids named by an href or a url() anywhere
  bool style_sheets = false;       // a `style` element or an xml-stylesheet instruction
  bool external_entities = false;  // an entity declared otherwise than as internal text
  bool too_deep = false;           // nesting past `kMaxDepth`

  /// Whether an element carries an id that a reference names (or an id it cannot read).
  bool is_referenced(const xmlNode* n) const;
};

Survey survey(const xmlDoc* doc);

}  // namespace tq::import::svg_xml
