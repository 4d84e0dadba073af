#pragma once
// The window's side of the page protocol that needs no GTK: the dialog options the page sends,
// the drag-and-drop event it receives, the file list of a native drag, and which addresses the
// page may navigate to or open outside. The GTK code (web_window.cpp and its neighbours) only
// moves these between the page and the desktop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace tq::app {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "csv"
};

/// The options of {dialog: "...", options: {...}}; every key may be left out.
struct DialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> message;
  std::vector<DialogFilter> filters;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> defaultPath;
};

constexpr auto json_description(tq::json::Of<DialogFilter>) {
  using namespace tq::json;
  return record<DialogFilter>("DialogFilter", defaulted("name", &DialogFilter::name),
                              defaulted("extensions", &DialogFilter::extensions));
}

constexpr auto json_description(tq::json::Of<DialogOptions>) {
  using namespace tq::json;
  using O = DialogOptions;
  return record<O>("DialogOptions", optional("title", &O::title), optional("message", &O::message),
                   defaulted("filters", &O::filters), defaulted("multiple", &O::multiple),
                   defaulted("directory", &O::directory), optional("defaultPath", &O::defaultPath));
}

enum class DialogKind { Message, Confirm, Open, Save };

/// "message", "confirm", "open" or "save".
std::optional<DialogKind> dialog_kind(std::string_view name);

struct DropPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

/// The payload of the event "drag-drop".
struct DragDropEvent {
  std::string type;  // "enter", "over", "drop", "leave"
  std::vector<std::string> paths;
  DropPosition position;
};

constexpr auto json_description(tq::json::Of<DropPosition>) {
  using namespace tq::json;
  return record<DropPosition>("DropPosition", required("x", &DropPosition::x), required("y", &DropPosition::y));
}

constexpr auto json_description(tq::json::Of<DragDropEvent>) {
  using namespace tq::json;
  using E = DragDropEvent;
  return record<E>("DragDropEvent", required("type", &E::type), required("paths", &E::paths),
                   required("position", &E::position));
}

/// The local paths of a "text/uri-list" text: one URI a line (CRLF or LF), '#' lines skipped,
/// "file:" URIs with an empty or "localhost" host percent-decoded; other URIs are not files and
/// are left out.
std::vector<std::string> paths_of_uri_list(std::string_view text);

/// What the window does with a navigation to `uri`.
enum class Navigation {
  Allow,     // the application's own origin
  External,  // handed to the system opener, the web view stays
  Refuse,
};

/// The application's origin is "tessaran://app"; `external_schemes` (lower case) go outside.
Navigation classify_navigation(std::string_view uri, const std::vector<std::string>& external_schemes);

/// The URI the system opener gets for the page's {open: target}: a URL of an allowed scheme as
/// it is, an absolute path of an existing file or folder as a "file://" URI; else nothing.
std::optional<std::string> external_target(std::string_view target,
                                           const std::vector<std::string>& external_schemes);

/// Standard base64 ('=' padding required); nothing for any other text. The page sends a raw
/// byte argument as {cmd, bytes: "<base64>"}: the web view's messages carry no binary values.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

/// The page's origin and scheme.
inline constexpr std::string_view kAppScheme = "tessaran";
inline constexpr std::string_view kAppOrigin = "tessaran://app";

}  // namespace tq::app
