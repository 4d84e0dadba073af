// The page's message handler "tessaran" and the events to the page.
//   {cmd, args}         -> the back end's command; the promise gets its reply or rejection
//   {cmd, argsJson}     -> the same with the arguments as JSON text (what the page side sends)
//   {cmd, bytes}        -> the same with a raw byte argument, sent as base64 text
//   {dialog, options}   -> a native dialog; the promise gets its answer
//   {open}              -> the system opener for an allowed URL or an existing path

#include <atomic>
#include <fmt/format.h>
#include <memory>

#include "app/shell/opener.hpp"
#include "app/shell/window_state.hpp"

namespace tq::app {
namespace {

// One pending answer to the page. Holds the reply object and the context its value is made in.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  /// The reply travels as its JSON text and is parsed in the page (kPageSide): a value sent as
  /// such would lose the order of its keys on the way.
  void resolve(const std::string& json) {
    JSCValue* value = jsc_value_new_string(context_, json.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }
  /// `json` is the rejection as JSON: a JSON string reaches the page as its text.
  void reject(const std::string& json) {
    auto text = tq::json::from_text<std::string>(json);
    reject_text(text ? *text : json);
  }
  void reject_text(const std::string& text) { webkit_script_message_reply_return_error_message(reply_, text.c_str()); }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// A property of an object value; null when missing or undefined.
JSCValue* property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  if (v && jsc_value_is_undefined(v)) {
    g_object_unref(v);
    return nullptr;
  }
  return v;
}

std::string string_of(JSCValue* v) {
  char* s = jsc_value_to_string(v);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// The argument of a command as JSON text; no argument is the empty object.
std::optional<PagePayload> payload_of(JSCValue* args) {
  if (!args || jsc_value_is_null(args)) return PagePayload{std::string("{}")};
  char* json = jsc_value_to_json(args, 0);
  if (!json) return std::nullopt;
  std::string text(json);
  g_free(json);
  return PagePayload{std::move(text)};
}

void run_command(WindowState& state, const std::shared_ptr<PendingReply>& reply, std::string name, JSCValue* args,
                 JSCValue* args_json, JSCValue* bytes) {
  std::optional<PagePayload> payload;
  if (args_json) {
    if (!jsc_value_is_string(args_json)) {
      reply->reject_text(fmt::format("the arguments of {} cannot be sent as JSON", name));
      return;
    }
    payload = PagePayload{string_of(args_json)};
  } else if (bytes) {
    auto decoded = jsc_value_is_string(bytes) ? decode_base64(string_of(bytes)) : std::nullopt;
    if (!decoded) {
      reply->reject_text(fmt::format("the bytes of {} are not base64", name));
      return;
    }
    payload = PagePayload{std::move(*decoded)};
  } else if (payload = payload_of(args); !payload) {
    reply->reject_text(fmt::format("the arguments of {} cannot be sent as JSON", name));
    return;
  }
  if (!state.backend.invoke) {
    reply->reject_text(fmt::format("Command {} not found", name));
    return;
  }
  // The back end may answer on any thread and must answer once; the page hears the first answer.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  state.backend.invoke(std::move(name), std::move(*payload), [reply, answered](bool ok, std::string json) {
    if (answered->exchange(true)) return;
    struct Answer {
      std::shared_ptr<PendingReply> reply;
      bool ok;
      std::string json;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* a = static_cast<Answer*>(data);
          if (a->ok) {
            a->reply->resolve(a->json);
          } else {
            a->reply->reject(a->json);
          }
          return G_SOURCE_REMOVE;
        },
        new Answer{reply, ok, std::move(json)}, [](gpointer data) { delete static_cast<Answer*>(data); });
  });
}

void run_dialog(const std::shared_ptr<WindowState>& state, const std::shared_ptr<PendingReply>& reply,
                const std::string& kind_name, JSCValue* options) {
  const auto kind = dialog_kind(kind_name);
  if (!kind) {
    reply->reject_text(fmt::format("unknown dialog: {}", kind_name));
    return;
  }
  DialogOptions parsed;
  if (options && !jsc_value_is_null(options)) {
    char* json = jsc_value_to_json(options, 0);
    auto read = tq::json::from_text<DialogOptions>(json ? json : "");
    g_free(json);
    if (!read) {
      reply->reject_text(fmt::format("invalid dialog options: {}", read.error().message));
      return;
    }
    parsed = std::move(*read);
  }
  show_dialog(state, *kind, std::move(parsed), [reply](std::string answer) { reply->resolve(answer); });
}

void run_open(WindowState& state, const std::shared_ptr<PendingReply>& reply, const std::string& target) {
  const auto uri = external_target(target, state.context.opener_schemes);
  if (!uri) {
    reply->reject_text(fmt::format("not allowed to open {}", target));
    return;
  }
  auto opened = open_outside(state, *uri);
  if (opened) {
    reply->resolve("null");
  } else {
    reply->reject_text(opened.error());
  }
}

// Runs in the page before its own scripts (not subject to its policy). The handler's promise
// resolves with the reply's value parsed from its JSON text; the arguments travel as their JSON
// text (the page's own key order reaches the back end) and a byte argument (ArrayBuffer or typed
// array) as base64, since messages carry no binary values.
constexpr char kPageSide[] = R"js((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessaran;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const base64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const send = (message) => {
    const args = message && message.args;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = { cmd: message.cmd, bytes: base64(bytes) };
    } else if (message && typeof message.cmd === "string" && args !== undefined) {
      message = { cmd: message.cmd, argsJson: JSON.stringify(args) };
    }
    return post(message).then((text) => {
      try {
        return JSON.parse(text);
      } catch (e) {
        throw new Error("the back end answered with text that is not JSON");
      }
    });
  };
  Object.defineProperty(handler, "postMessage", { value: send, writable: false, configurable: false });
  // Keeps this handler object (and so its postMessage) the one the page gets on every lookup.
  Object.defineProperty(window, "__tessaranHandler", { value: handler, enumerable: false });
})();)js";

struct BridgeData {
  std::weak_ptr<WindowState> state;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply,
                    gpointer data) {
  const auto state = static_cast<BridgeData*>(data)->state.lock();
  auto reply = std::make_shared<PendingReply>(raw_reply, jsc_value_get_context(message));
  if (!state || !state->view) {
    reply->reject_text("the window is closing");
    return TRUE;
  }
  if (!jsc_value_is_object(message)) {
    reply->reject_text("a message to the shell must be an object");
    return TRUE;
  }
  JSCValue* cmd = property(message, "cmd");
  JSCValue* dialog = cmd ? nullptr : property(message, "dialog");
  JSCValue* open = cmd || dialog ? nullptr : property(message, "open");
  if (cmd && jsc_value_is_string(cmd)) {
    JSCValue* args = property(message, "args");
    JSCValue* args_json = property(message, "argsJson");
    JSCValue* bytes = property(message, "bytes");
    run_command(*state, reply, string_of(cmd), args, args_json, bytes);
    for (JSCValue* v : {args, args_json, bytes}) {
      if (v) g_object_unref(v);
    }
  } else if (dialog && jsc_value_is_string(dialog)) {
    JSCValue* options = property(message, "options");
    run_dialog(state, reply, string_of(dialog), options);
    if (options) g_object_unref(options);
  } else if (open && jsc_value_is_string(open)) {
    run_open(*state, reply, string_of(open));
  } else {
    reply->reject_text("a message to the shell needs a text \"cmd\", \"dialog\" or \"open\"");
  }
  for (JSCValue* v : {cmd, dialog, open}) {
    if (v) g_object_unref(v);
  }
  return TRUE;
}

}  // namespace

void connect_bridge(const std::shared_ptr<WindowState>& state) {
  webkit_user_content_manager_register_script_message_handler_with_reply(state->content, "tessaran", nullptr);
  WebKitUserScript* script = webkit_user_script_new(kPageSide, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(state->content, script);
  webkit_user_script_unref(script);
  g_signal_connect_data(state->content, "script-message-with-reply-received::tessaran", G_CALLBACK(on_message),
                        new BridgeData{state},
                        [](gpointer data, GClosure*) { delete static_cast<BridgeData*>(data); },
                        GConnectFlags{});
}

void send_event(WindowState& state, std::string_view name, std::string_view payload_json) {
  // The name and the payload travel as arguments of the call, never inside its source text.
  static constexpr char kDeliver[] =
      "if (typeof window.__tessaranEvent === 'function') window.__tessaranEvent(name, JSON.parse(payload));";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_take_string(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()))));
  g_variant_builder_add(&args, "{sv}", "payload",
                        g_variant_new_take_string(
                            g_utf8_make_valid(payload_json.data(), static_cast<gssize>(payload_json.size()))));
  webkit_web_view_call_async_javascript_function(state.view, kDeliver, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

std::expected<void, std::string> open_outside(const WindowState& state, const std::string& uri) {
  return state.backend.open_external ? state.backend.open_external(uri) : open_uri(uri);
}

}  // namespace tq::app
