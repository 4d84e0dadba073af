// The real window under a private X server: the probe page (probe/) served through the window's
// scheme, a back end of canned replies, and the page driven and read through the web view.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "app/shell/app_context.hpp"
#include "app/shell/asset_scope.hpp"
#include "core/json/json.hpp"
#include "app/shell/web_window.hpp"
#include "app/state/app_state.hpp"
#include "app/startup/setup.hpp"
#include "tests/app/shell/virtual_display.hpp"
#include "tests/app/shell/window_app_config.hpp"

namespace tq::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The probe's files, read once and kept for the whole run.
std::optional<EmbeddedFile> probe_file(std::string_view path) {
  static const auto files = [] {
    std::map<std::string, std::string, std::less<>> out;
    const fs::path dir = fs::path(TQ_SOURCE_DIR) / "tests/app/shell/probe";
    for (const auto& e : fs::directory_iterator(dir)) {
      gchar* bytes = nullptr;
      gsize size = 0;
      if (!g_file_get_contents(e.path().c_str(), &bytes, &size, nullptr)) continue;
      out["/" + e.path().filename().string()] = std::string(bytes, size);
      g_free(bytes);
    }
    return out;
  }();
  const auto it = files.find(path == "/" ? std::string_view("/index.html") : path);
  if (it == files.end()) return std::nullopt;
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size()};
  return EmbeddedFile{mime_for_path(it->first), [bytes] { return bytes; }};
}

// The back end: canned replies, events on demand, external opens recorded.
struct FakeBackend {
  std::mutex mutex;
  std::vector<PageListener> listeners;
  std::vector<std::string> opened;
  int listening = 0;

  WindowBackend make(const fs::path& root) {
    WindowBackend b;
    b.data_dir = root / "data";
    b.cache_dir = root / "cache";
    b.invoke = [](std::string name, PagePayload payload, PageResolver resolve) {
      if (name == "get_settings") return resolve(true, R"({"language":"en","units":"SI","shopName":"Probe Print"})");
      if (name == "system_info") {
        return resolve(true, R"({"appVersion":"1.0.2","os":"linux","osVersion":"","arch":"x86_64","webview":"2.50"})");
      }
      if (name == "echo") {
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload)) {
          return resolve(true, "[" + std::to_string(bytes->size()) + "," + std::to_string(bytes->back()) + "]");
        }
        return resolve(true, std::get<std::string>(payload));
      }
      if (name == "fail") return resolve(false, R"("boom \"quoted\"")");
      if (name == "later") {
        std::thread([resolve] {
          std::this_thread::sleep_for(30ms);
          resolve(true, R"("from another thread")");
          resolve(false, R"("a second answer")");
        }).detach();
        return;
      }
      resolve(false, "\"Command " + name + " not found\"");
    };
    b.listen = [this](PageListener l) {
      std::lock_guard lock(mutex);
      listeners.push_back(std::move(l));
      ++listening;
      return [this] {
        std::lock_guard lock2(mutex);
        --listening;
      };
    };
    b.open_external = [this](const std::string& uri) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      opened.push_back(uri);
      return {};
    };
    return b;
  }
  void emit(const std::string& name, const std::string& json) {
    std::lock_guard lock(mutex);
    for (auto& l : listeners) l(name, json);
  }
};

// Every wait below returns as soon as what it waits for is there; its limit is only a safety net,
// long enough for a web process that starts slowly on a busy two-core machine.
constexpr std::chrono::milliseconds kSafetyNet = 180s;

void spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
}

// Runs `body` as an async function in the page; its result as JSON, or "error: ...".
std::string page(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    std::string text;
  };
  auto result = std::make_shared<Result>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Result>> r(static_cast<std::shared_ptr<Result>*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (v) {
          char* json = jsc_value_to_json(v, 0);
          (*r)->text = json ? json : "undefined";
          g_free(json);
          g_object_unref(v);
        } else {
          (*r)->text = std::string("error: ") + error->message;
          g_error_free(error);
        }
        (*r)->done = true;
      },
      new std::shared_ptr<Result>(result));
  spin_until([&] { return result->done; }, kSafetyNet);
  return result->done ? result->text : "error: timed out";
}

bool wait_for(WebKitWebView* view, const std::string& condition, std::chrono::milliseconds limit = kSafetyNet) {
  bool ok = false;
  spin_until([&] { return ok = page(view, "return !!(" + condition + ");") == "true"; }, limit);
  return ok;
}

// What the operator would see, once the page has painted two frames since its last change: the
// window as drawn on the display, saved beside the tests as `name`.
void save_screenshot(WebWindow& window, const std::string& name) {
  ASSERT_EQ(page(window.web_view(), "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;"), "true");
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  int w = 0, h = 0;
  gtk_window_get_size(window.gtk_window(), &w, &h);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(GTK_WIDGET(window.gtk_window())), 0, 0, w, h);
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, (std::string(TQ_BINARY_DIR) + "/" + name).c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
}

GtkWidget* find_toplevel(GType type) {
  GtkWidget* found = nullptr;
  spin_until(
      [&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next) {
          if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, type) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            found = GTK_WIDGET(w->data);
          }
        }
        g_list_free(all);
        return found != nullptr;
      },
      kSafetyNet);
  return found;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tq-window-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "cache" / "thumbs");
    open_window();
  }
  void TearDown() override {
    window.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  void open_window() {
    window.reset();
    AppContext context = build_app_context();
    context.assets = &probe_file;
    window = std::make_unique<WebWindow>(backend.make(root), context);
    window->show();
    ASSERT_TRUE(wait_for(view(), "window.probe && window.probe.settings && window.probe.info"));
  }
  WebKitWebView* view() const { return window->web_view(); }

  fs::path root;
  FakeBackend backend;
  std::unique_ptr<WebWindow> window;
};

TEST_F(WindowTest, PageShowsTheRepliesAndTheWindowIsTheApplications) {
  EXPECT_EQ(page(view(), "return JSON.stringify(window.probe.settings);"), R"("{\"language\":\"en\",\"units\":\"SI\",\"shopName\":\"Probe Print\"}")");
  EXPECT_EQ(page(view(), "return window.probe.info.appVersion;"), "\"1.0.2\"");
  EXPECT_EQ(page(view(), "return location.href;"), "\"tessaran://app/\"");
  EXPECT_EQ(page(view(), "return window.isSecureContext;"), "true");
  EXPECT_STREQ(gtk_window_get_title(window->gtk_window()), "Tessaran");
  int w = 0, h = 0;
  gtk_window_get_size(window->gtk_window(), &w, &h);
  EXPECT_EQ(w, 1400);
  EXPECT_EQ(h, 900);

  save_screenshot(*window, "window-probe.png");
}

TEST_F(WindowTest, CommandsAnswerAndRejectOnceWithTheirText) {
  const struct {
    const char* call;
    const char* answer;
  } cases[] = {
      {"return JSON.stringify(await invoke('echo', {b: null, a: [1, 'x']}));", R"("{\"b\":null,\"a\":[1,\"x\"]}")"},
      {"return await invoke('echo');", "{}"},
      {"return await invoke('echo', new Uint8Array([1, 2, 250]));", "[3,250]"},
      {"return await invoke('echo', new Uint8Array([5, 9, 8, 7]).subarray(1));", "[3,7]"},
      {"return await invoke('echo', new Uint8Array(100000).fill(4).buffer);", "[100000,4]"},
      {"return await shell({cmd: 'echo', bytes: btoa('\\x01\\x02\\xfa')});", "[3,250]"},
      {"try { await shell({cmd: 'echo', bytes: '%%'}); } catch (e) { return String(e.message ?? e); }",
       R"("the bytes of echo are not base64")"},
      {"return await invoke('later');", R"("from another thread")"},
      {"try { await invoke('fail'); } catch (e) { return String(e.message ?? e); }", R"("boom \"quoted\"")"},
      {"try { await invoke('Optimize'); } catch (e) { return String(e.message ?? e); }", R"("Command Optimize not found")"},
      {"try { await shell('nothing'); } catch (e) { return 'refused'; }", R"("refused")"},
      {"try { await shell({dialog: 'colour'}); } catch (e) { return String(e.message ?? e); }", R"("unknown dialog: colour")"},
  };
  for (const auto& c : cases) EXPECT_EQ(page(view(), c.call), c.answer) << c.call;
}

TEST_F(WindowTest, EventsArriveInOrderWithTheirPayloadIntact) {
  const std::string tricky = R"({"line":"a \"quote\", </script> and )" "\xE2\x80\xA8" R"(","n":[1,2.5,null]})";
  std::thread([&] {
    backend.emit("hotfolder-log", R"("[hot] started")");
    backend.emit("export-progress", tricky);
  }).join();
  ASSERT_TRUE(wait_for(view(), "window.probe.events.length >= 2"));
  // Compared as the page's own JSON text: key order is part of what must arrive.
  EXPECT_EQ(page(view(), "return JSON.stringify(window.probe.events);"),
            tq::json::to_compact(R"([["hotfolder-log","[hot] started"],["export-progress",)" + tricky + "]]"));
  window.reset();
  EXPECT_EQ(backend.listening, 0);
}

TEST_F(WindowTest, PolicyRefusesInlineScriptsAndEvaluatedTextButKeepsInlineStylesAndWebAssembly) {
  EXPECT_EQ(page(view(), "return typeof window.inlineScriptRan;"), "\"undefined\"");
  EXPECT_EQ(page(view(), "return window.probe.evalBlocked;"), "true");
  EXPECT_EQ(page(view(), "return window.probe.functionBlocked;"), "true");
  EXPECT_EQ(page(view(), "return window.probe.wasmCompiles;"), "true");
  EXPECT_EQ(page(view(), "return getComputedStyle(document.getElementById('styled')).color;"), "\"rgb(1, 2, 3)\"");
  ASSERT_TRUE(wait_for(view(), "window.probe.workerSaid !== null"));
  EXPECT_EQ(page(view(), "return window.probe.workerSaid;"), "\"eval refused, wasm compiles\"");
}

bool write_png(const fs::path& path) {
  fs::create_directories(path.parent_path());
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 4, 4);
  gdk_pixbuf_fill(p, 0xff8800ff);
  const bool ok = gdk_pixbuf_save(p, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(p);
  return ok;
}

TEST_F(WindowTest, ThumbnailsBelowTheThumbsFolderShowAndOtherPicturesDoNot) {
  const fs::path thumbs = root / "cache" / "thumbs";
  ASSERT_TRUE(write_png(thumbs / "ab12.png"));
  ASSERT_TRUE(write_png(thumbs / "deep" / "er" / "cd34.png"));
  ASSERT_TRUE(write_png(root / "elsewhere" / "photo.png"));
  fs::create_symlink(root / "elsewhere" / "photo.png", thumbs / "link.png");
  const struct {
    fs::path path;
    const char* outcome;
  } cases[] = {
      {thumbs / "ab12.png", "loaded"},
      {thumbs / "deep" / "er" / "cd34.png", "loaded"},
      {root / "elsewhere" / "photo.png", "refused"},
      {thumbs / ".." / ".." / "elsewhere" / "photo.png", "refused"},
      {thumbs / "link.png", "refused"},
      {thumbs / "missing.png", "refused"},
  };
  for (const auto& c : cases) {
    const std::string js = "return await new Promise((done) => { const img = new Image();"
                           " img.onload = () => done('loaded'); img.onerror = () => done('refused');"
                           " img.src = 'tessaran://app/asset?path=' + encodeURIComponent(" +
                           tq::json::to_compact(c.path.string()) + "); document.body.appendChild(img); });";
    EXPECT_EQ(page(view(), js), std::string("\"") + c.outcome + "\"") << c.path;
  }
}

TEST_F(WindowTest, NavigationStaysInTheAppAndExternalLinksGoToTheOpener) {
  page(view(), "document.getElementById('external').click(); return 0;");
  page(view(), "window.open('mailto:shop@example.invalid'); return 0;");
  page(view(), "location.href = 'tessaran://elsewhere/'; return 0;");
  page(view(), "location.href = 'file:///etc/passwd'; return 0;");
  EXPECT_EQ(page(view(), "return await shell({open: 'tel:+3912345'});"), "null");
  EXPECT_EQ(page(view(), "try { await shell({open: 'ftp://example.invalid/'}); } catch (e) { return 'refused'; }"),
            "\"refused\"");
  // once the page has painted two frames since its last change
  ASSERT_EQ(page(view(), "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;"), "true");
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(page(view(), "return location.href + ' ' + !!window.probe;"), "\"tessaran://app/ true\"");
  std::lock_guard lock(backend.mutex);
  EXPECT_EQ(backend.opened, (std::vector<std::string>{"https://example.invalid/page", "mailto:shop@example.invalid",
                                                      "tel:+3912345"}));
}

// Answers the next dialog box the way a user would.
void answer_message_box(gint response, std::string* text = nullptr) {
  GtkWidget* box = find_toplevel(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(box, nullptr);
  if (text) {
    gchar* t = nullptr;
    g_object_get(box, "text", &t, nullptr);
    *text = t ? t : "";
    g_free(t);
  }
  gtk_dialog_response(GTK_DIALOG(box), response);
}

// Starts a page call without waiting for it (confirm() holds the page until it is answered); its
// answer lands in window.answer.
void start(WebKitWebView* view, const std::string& expr) {
  page(view, "window.answer = undefined; return 0;");
  const std::string body = "try { window.answer = await " + expr + "; } catch (e) { window.answer = 'rejected: ' + (e.message ?? e); }";
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

TEST_F(WindowTest, DialogsAreNativeAndAnswerAsynchronously) {
  std::string text;
  start(view(), "shell({dialog: 'confirm', options: {title: 'Clear', message: 'Clear the history?'}})");
  answer_message_box(GTK_RESPONSE_OK, &text);
  EXPECT_EQ(text, "Clear the history?");
  ASSERT_TRUE(wait_for(view(), "window.answer !== undefined"));
  EXPECT_EQ(page(view(), "return window.answer;"), "true");

  start(view(), "shell({dialog: 'confirm', options: {message: 'Sure?'}})");
  answer_message_box(GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(wait_for(view(), "window.answer !== undefined"));
  EXPECT_EQ(page(view(), "return window.answer;"), "false");

  // alert returns before the box is closed.
  EXPECT_EQ(page(view(), "alert('Saved'); return 'went on';"), "\"went on\"");
  answer_message_box(GTK_RESPONSE_OK, &text);
  EXPECT_EQ(text, "Saved");

  start(view(), "Promise.resolve(confirm('Delete the preset?'))");
  answer_message_box(GTK_RESPONSE_OK, &text);
  EXPECT_EQ(text, "Delete the preset?");
  ASSERT_TRUE(wait_for(view(), "window.answer !== undefined"));
  EXPECT_EQ(page(view(), "return window.answer;"), "true");

  const fs::path target = root / "report.csv";
  start(view(), "shell({dialog: 'save', options: {title: 'Export', filters: [{name: 'CSV', extensions: ['csv']}],"
                " defaultPath: " + tq::json::to_compact((root / "history.csv").string()) + "}})");
  GtkWidget* chooser = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(chooser, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Export");
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), root.c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "report.csv");
  spin_until([] { return false; }, 200ms);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(wait_for(view(), "window.answer !== undefined"));
  EXPECT_EQ(page(view(), "return window.answer;"), tq::json::to_compact(target.string()));

  start(view(), "shell({dialog: 'open', options: {multiple: true}})");
  chooser = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(wait_for(view(), "window.answer !== undefined"));
  EXPECT_EQ(page(view(), "return window.answer;"), "null");
}

TEST_F(WindowTest, SaveDialogsAddTheirExtensionAndAskBeforeReplacingThatFile) {
  const std::string job_dialog = "shell({dialog: 'save', options: {filters: [{name: 'Gang-sheet job', extensions: "
                                 "['tssjob']}], defaultPath: 'Summer.tssjob'}})";
  // Types a name into the save dialog the page opened and chooses Save; `then` runs between the
  // two (a file made before the name is typed would be completed into the entry by GTK).
  const auto type_and_save = [&](const char* name, const std::function<void()>& then = {}) {
    start(view(), job_dialog);
    GtkWidget* chooser = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(chooser, nullptr);
    gchar* proposed = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(proposed, "Summer.tssjob");
    g_free(proposed);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), root.c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name);
    spin_until([] { return false; }, 200ms);
    if (then) then();
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  };
  const auto answer = [&] {
    EXPECT_TRUE(wait_for(view(), "window.answer !== undefined"));
    return page(view(), "return window.answer;");
  };

  type_and_save("club");
  EXPECT_EQ(answer(), tq::json::to_compact((root / "club.tssjob").string()));
  type_and_save("Club.TSSJOB");  // an extension in other letters is the extension
  EXPECT_EQ(answer(), tq::json::to_compact((root / "Club.TSSJOB").string()));

  // "old" becomes old.tssjob, which is there: the user is asked, and No keeps the file.
  type_and_save("old", [&] { std::ofstream(root / "old.tssjob") << "kept"; });
  std::string text;
  answer_message_box(GTK_RESPONSE_CANCEL, &text);
  EXPECT_EQ(text, "A file named \u201cold.tssjob\u201d already exists. Do you want to replace it?");
  EXPECT_EQ(answer(), "null");
  fs::remove(root / "old.tssjob");
  type_and_save("old", [&] { std::ofstream(root / "old.tssjob") << "kept"; });
  answer_message_box(GTK_RESPONSE_OK);
  EXPECT_EQ(answer(), tq::json::to_compact((root / "old.tssjob").string()));
}

TEST_F(WindowTest, LocalStorageOutlivesTheWindowInTheDataFolder) {
  page(view(), "localStorage.setItem('tq.lastPreset', 'dtf-58'); return 0;");
  open_window();
  EXPECT_EQ(page(view(), "return localStorage.getItem('tq.lastPreset');"), "\"dtf-58\"");
  EXPECT_TRUE(fs::is_directory(root / "data" / "webview"));
}

std::string percent_encoded(const std::string& text) {
  gchar* e = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string out(e);
  g_free(e);
  return out;
}

// An application of its own below `root`, emptied first.
AppConfig app_config(const fs::path& root) { return tq::testing::window_app_config(root); }

// The whole road: the embedded front end's probe page in the window over the real application.
TEST(WindowAppTest, EmbeddedFrontEndShowsTheBackEndsRepliesEventsAndOnlyItsThumbnails) {
  const fs::path root = fs::temp_directory_path() / ("tq-window-app-" + std::to_string(getpid()));
  const AppConfig config = app_config(root);
  auto app = setup_app(config);
  ASSERT_TRUE(app.has_value()) << app.error();
  const fs::path inside = config.cache_dir / "thumbs" / "smoke.png";
  const fs::path outside = root / "elsewhere" / "photo.png";
  ASSERT_TRUE(write_png(inside));
  ASSERT_TRUE(write_png(outside));

  const AppContext context = build_app_context();
  ASSERT_TRUE(context.assets("/index.html").has_value()) << "the front end is not embedded";
  {
    WebWindow window(window_backend(**app), context);
    window.show();
    WebKitWebView* view = window.web_view();
    // A call made while the page is being replaced gets no answer: wait for each load to end.
    const auto load = [&](const std::string& path_and_query) {
      window.load(path_and_query);
      spin_until([&] { return !webkit_web_view_is_loading(view); }, kSafetyNet);
    };
    load("?probe&thumb=" + percent_encoded(inside.string()) + "&thumb=" + percent_encoded(outside.string()));
    ASSERT_TRUE(wait_for(view, "(document.getElementById('probe-system')?.textContent ?? '').includes('\"appVersion\":\"1.0.2\"')"
                               " && !['…', undefined].includes(document.getElementById('probe-settings')?.textContent)"));
    EXPECT_EQ(page(view, "return document.getElementById('probe-csp').textContent;"), "\"inline script refused\"");
    EXPECT_EQ(page(view, "return document.getElementById('probe-settings').textContent.startsWith('{\"language\":\"en\"');"),
              "true");
    EXPECT_EQ(page(view, "return document.getElementById('probe-system').textContent.includes('\"webview\":\"" +
                             webview_version() + "\"');"),
              "true");
    ASSERT_TRUE(wait_for(view, "[...document.querySelectorAll('.thumb-state')].every((e) => !e.textContent.startsWith('loading'))"));
    EXPECT_EQ(page(view, "return [...document.querySelectorAll('.thumb-state')].map((e) => e.textContent.split(' ')[0]);"),
              R"(["loaded","refused"])");
    (*app)->events().emit("hotfolder-log", R"("[smoke] started")");
    EXPECT_TRUE(wait_for(view, "document.getElementById('probe-events').textContent.includes('hotfolder-log \"[smoke] started\"')"));
    save_screenshot(window, "window-smoke.png");

    // The operator's page itself comes up in the same window: at first start, with the terms.
    load("");
    EXPECT_TRUE(wait_for(view, "document.querySelector('.eula') !== null"));
    save_screenshot(window, "window-app.png");
  }
  app->reset();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

// A stop signal while a command holds the main thread: it is heard on the window's own thread,
// which tells the command to stop; the window then closes and run_window ends. (The page's first
// command stands for a long synchronous one: it runs until told to stop.)
TEST(WindowAppTest, AStopSignalIsHeardWhileACommandHoldsTheMainThread) {
  std::atomic<bool> holding{false};
  std::atomic<bool> stopped{false};
  WindowBackend backend;
  backend.invoke = [&](std::string, PagePayload, PageResolver resolve) {
    if (!holding.exchange(true)) {
      const auto give_up = std::chrono::steady_clock::now() + kSafetyNet;
      while (!stopped.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    }
    resolve(false, "\"stopped\"");
  };
  backend.stop = [&] { stopped.store(true); };
  std::thread signaller([&] {
    const auto give_up = std::chrono::steady_clock::now() + kSafetyNet;
    while (!holding.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    ::kill(::getpid(), SIGTERM);  // caught by run_window, and heard on its own thread
  });
  EXPECT_EQ(run_window(std::move(backend), build_app_context()), 0);
  signaller.join();
  EXPECT_TRUE(holding.load()) << "the page never called a command";
  EXPECT_TRUE(stopped.load());
}

// The RGBA pixel of a PNG file at a fraction of its width and height.
std::array<int, 4> pixel_at(const fs::path& png, double fx, double fy) {
  GdkPixbuf* p = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!p) return {-1, -1, -1, -1};
  const int x = static_cast<int>(fx * gdk_pixbuf_get_width(p));
  const int y = static_cast<int>(fy * gdk_pixbuf_get_height(p));
  const int n = gdk_pixbuf_get_n_channels(p);
  const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * n;
  std::array<int, 4> out{px[0], px[1], px[2], n == 4 ? px[3] : 255};
  g_object_unref(p);
  return out;
}

// A fresh application whose operator has accepted the terms and seen the welcome.
AppConfig accepted_app_config(const fs::path& root) {
  const AppConfig config = app_config(root);
  fs::create_directories(config.data_dir);
  std::ofstream(config.data_dir / "settings.json") << R"({"eulaAccepted":true,"onboarded":true})";
  return config;
}

// Opens the operator's page in the window and drops the file on it.
void drop_on_workspace(WebWindow& window, const fs::path& file) {
  WebKitWebView* view = window.web_view();
  window.load("");
  spin_until([&] { return !webkit_web_view_is_loading(view); }, kSafetyNet);
  ASSERT_TRUE(wait_for(view, "document.querySelector('.job-workspace') !== null"));
  // The workspace listens for drops from an effect that runs after its first frame: two painted
  // frames and a task later it does (an event with no listener yet is not kept).
  ASSERT_EQ(page(view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))); return true;"), "true");
  page(view, "window.__tessaranEvent('drag-drop', {type: 'drop', paths: [" + json::to_compact(file.string()) +
                 "], position: {x: 10, y: 10}}); return true;");
}

// PDF pages are rendered by the page's PDF renderer under the window's policy: its worker starts
// from the app's origin and its JPEG 2000 and JBIG2 codecs load from the embedded codec folder.
TEST(WindowAppTest, DroppedPdfPagesWithJpeg2000AndJbig2ImagesRenderInTheWindow) {
  const fs::path root = fs::temp_directory_path() / ("tq-window-pdf-" + std::to_string(getpid()));
  const AppConfig config = accepted_app_config(root);
  const fs::path pdf = root / "in" / "codecs.pdf";
  fs::create_directories(pdf.parent_path());
  fs::copy_file(fs::path(TQ_SOURCE_DIR) / "tests/app/shell/fixtures/codecs.pdf", pdf);
  auto app = setup_app(config);
  ASSERT_TRUE(app.has_value()) << app.error();
  {
    const AppContext context = build_app_context();
    ASSERT_TRUE(context.assets("/pdfjs-codecs/openjpeg.wasm").has_value()) << "the codecs are not embedded";
    WebWindow window(window_backend(**app), context);
    window.show();
    WebKitWebView* view = window.web_view();
    ASSERT_NO_FATAL_FAILURE(drop_on_workspace(window, pdf));
    ASSERT_TRUE(wait_for(view, "document.querySelectorAll('.card-name').length === 2"));
    EXPECT_EQ(page(view, "return [...document.querySelectorAll('.card-name')].map((e) => e.textContent);"),
              R"(["codecs.pdf p1/2","codecs.pdf p2/2"])");
    // the cards' thumbnails, in card order: the blue JPEG 2000 picture, then the half-black JBIG2 one
    const std::string thumbs = page(view,
                                    "return [...document.querySelectorAll('.card-thumb')].map((i) =>"
                                    " new URL(i.src).searchParams.get('path')).join('\\n');");
    ASSERT_GE(thumbs.size(), 2u);
    const std::string list = thumbs.substr(1, thumbs.size() - 2);
    const auto cut = list.find("\\n");
    ASSERT_NE(cut, std::string::npos) << thumbs;
    const fs::path jpx = list.substr(0, cut);
    const fs::path jbig2 = list.substr(cut + 2);
    const auto blue = pixel_at(jpx, 0.5, 0.5);
    EXPECT_NEAR(blue[0], 20, 4);
    EXPECT_NEAR(blue[1], 40, 4);
    EXPECT_NEAR(blue[2], 220, 4);
    EXPECT_EQ(blue[3], 255);
    EXPECT_EQ(pixel_at(jbig2, 0.25, 0.5), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(pixel_at(jbig2, 0.75, 0.5), (std::array<int, 4>{255, 255, 255, 255}));
    save_screenshot(window, "window-pdf-import.png");
  }
  app->reset();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

// The Job tab at the window's own size with a job that fills the status bar, judged inside the
// web view by the same box checks as the browser tests (frontend/e2e/layout-check.js): nothing out
// of the window, nothing over anything else, no text cut, the sheet at least half the width.
TEST(WindowAppTest, JobTabLayoutHoldsAtTheWindowsOwnSize) {
  const fs::path root = fs::temp_directory_path() / ("tq-window-layout-" + std::to_string(getpid()));
  const AppConfig config = app_config(root);
  const fs::path rip = root / "rip";
  fs::create_directories(rip);
  fs::create_directories(config.data_dir);
  std::ofstream(config.data_dir / "settings.json")
      << R"({"eulaAccepted":true,"ripDir":)" << json::to_compact(rip.string()) << "}";
  gchar* bytes = nullptr;
  gsize size = 0;
  ASSERT_TRUE(g_file_get_contents((fs::path(TQ_SOURCE_DIR) / "frontend/e2e/layout-check.js").c_str(), &bytes, &size, nullptr));
  const std::string checks(bytes, size);
  g_free(bytes);
  auto app = setup_app(config);
  ASSERT_TRUE(app.has_value()) << app.error();
  {
    const AppContext context = build_app_context();
    WebWindow window(window_backend(**app), context);
    WebKitWebView* view = window.web_view();
    // the job store's test hook, switched on before the page's own scripts run
    WebKitUserScript* hook = webkit_user_script_new("window.__tessaranTestHooks = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), hook);
    webkit_user_script_unref(hook);
    window.show();
    window.load("");
    spin_until([&] { return !webkit_web_view_is_loading(view); }, kSafetyNet);
    EXPECT_EQ(page(view, "return [window.innerWidth, window.innerHeight];"), "[1400,900]");
    // the welcome dialog's first button loads the sample artwork; 11 copies are nested and costed
    ASSERT_TRUE(wait_for(view, "document.querySelector('.welcome-step') !== null"));
    page(view, "document.querySelector('.modal-box button').click(); return true;");
    ASSERT_TRUE(wait_for(view, "window.__tessaranJob !== undefined && window.__tessaranJob.state.items.length === 3"));
    ASSERT_EQ(page(view, checks + "\nreturn fillJob();"), "\"ok\"");
    ASSERT_TRUE(wait_for(view, "window.__tessaranJob.state.nest?.placements.length === 11 && document.querySelector('.status-cost') !== null"));
    const auto problems = [&] { return page(view, checks + "\nreturn layoutProblems().problems;"); };

    // a RIP export: its message beside the export buttons
    page(view, "[...document.querySelectorAll('.status-row button')].find((b) => b.textContent === 'RIP').click(); return true;");
    ASSERT_TRUE(wait_for(view, "document.querySelector('.toast') !== null"));
    EXPECT_EQ(problems(), "[]") << "with the export message";
    save_screenshot(window, "window-layout-toast.png");

    // three pieces over each other and two selected: the warning and the selection's buttons
    ASSERT_EQ(page(view, checks + "\nreturn overlapThreePieces();"), "\"ok\"");
    ASSERT_TRUE(wait_for(view, "Number(document.querySelector('.status-bar').getAttribute('data-flagged')) >= 2"
                               " && document.querySelector('.status-row .error-text') !== null"));
    EXPECT_EQ(problems(), "[]") << "with the status bar full";
    save_screenshot(window, "window-layout.png");

    // the team numbering dialog with its preview at the default number height
    page(view, "document.querySelector('.artworks-toolbar button[aria-label]').click(); return true;");
    ASSERT_TRUE(wait_for(view, "document.querySelector('.team-preview canvas') !== null"));
    EXPECT_EQ(problems(), "[]") << "with the team numbering dialog";
    save_screenshot(window, "window-layout-team.png");
    page(view, "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return true;");
    ASSERT_TRUE(wait_for(view, "document.querySelector('.team-preview') === null"));

    // the export dialog
    page(view, "[...document.querySelectorAll('.export-overlay button')].at(-1).click(); return true;");
    ASSERT_TRUE(wait_for(view, "document.querySelector('.modal-box') !== null"));
    EXPECT_EQ(problems(), "[]") << "with the export dialog";
    save_screenshot(window, "window-layout-export.png");
  }
  app->reset();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

// A one-page PDF of 60 × 22 mm: a line in Helvetica and one in Japanese through UniJIS-UCS2-H,
// neither font embedded (the Japanese one named after the IPA Gothic font both renderers find).
std::string fonts_pdf() {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 170 62] /Contents 4 0 R"
      " /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>",
      "",  // the content stream, below
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /IPAGothic /Encoding /UniJIS-UCS2-H /DescendantFonts [7 0 R] >>",
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /IPAGothic /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1)"
      " /Supplement 6 >> /FontDescriptor 8 0 R /DW 1000 >>",
      "<< /Type /FontDescriptor /FontName /IPAGothic /Flags 4 /FontBBox [0 -141 1000 859] /ItalicAngle 0 /Ascent 859"
      " /Descent -141 /CapHeight 700 /StemV 80 >>",
  };
  // 日本語の組版 in UTF-16BE
  const std::string content = "0 g BT /F1 13 Tf 8 38 Td (Helvetica 0123) Tj ET BT /F2 13 Tf 8 12 Td <65E5672C8A9E306E7D44723E> Tj ET";
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    const std::string body = i == 3 ? "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"
                                    : objects[i];
    out += std::to_string(i + 1) + " 0 obj\n" + body + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t o : offsets) {
    const std::string n = std::to_string(o);
    out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

// An RGB picture on white from a PNG file (its alpha composed over white).
struct OnWhite {
  int w = 0;
  int h = 0;
  std::vector<double> rgb;
};
OnWhite on_white(const fs::path& png) {
  OnWhite out;
  GdkPixbuf* p = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!p) return out;
  out.w = gdk_pixbuf_get_width(p);
  out.h = gdk_pixbuf_get_height(p);
  const int n = gdk_pixbuf_get_n_channels(p);
  out.rgb.resize(static_cast<std::size_t>(out.w) * out.h * 3);
  for (int y = 0; y < out.h; ++y) {
    const guchar* row = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p);
    for (int x = 0; x < out.w; ++x) {
      const double a = n == 4 ? row[x * n + 3] / 255.0 : 1.0;
      for (int c = 0; c < 3; ++c) out.rgb[(static_cast<std::size_t>(y) * out.w + x) * 3 + c] = row[x * n + c] * a + 255 * (1 - a);
    }
  }
  g_object_unref(p);
  return out;
}

// The browser tests' measure of two renders of one page: each smoothed with a 7 × 7 box, a pixel
// agrees when no channel differs by more than 48; the share of agreeing pixels among those that
// are ink (not white within 24) in either render.
double ink_agreement(const OnWhite& a, const OnWhite& b) {
  const int w = std::min(a.w, b.w);
  const int h = std::min(a.h, b.h);
  const auto mean = [&](const OnWhite& img, int x, int y, int c) {
    double sum = 0;
    int count = 0;
    for (int yy = std::max(0, y - 3); yy <= std::min(h - 1, y + 3); ++yy) {
      for (int xx = std::max(0, x - 3); xx <= std::min(w - 1, x + 3); ++xx, ++count) {
        sum += img.rgb[(static_cast<std::size_t>(yy) * img.w + xx) * 3 + c];
      }
    }
    return sum / count;
  };
  const auto ink = [](const OnWhite& img, int x, int y) {
    const double* px = &img.rgb[(static_cast<std::size_t>(y) * img.w + x) * 3];
    return std::min({px[0], px[1], px[2]}) < 255 - 24;
  };
  std::size_t inked = 0;
  std::size_t agreed = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!ink(a, x, y) && !ink(b, x, y)) continue;
      ++inked;
      bool same = true;
      for (int c = 0; c < 3 && same; ++c) same = std::abs(mean(a, x, y, c) - mean(b, x, y, c)) <= 48;
      agreed += same ? 1 : 0;
    }
  }
  return inked == 0 ? 0.0 : static_cast<double>(agreed) / static_cast<double>(inked);
}

// The window's web view renders a page in a standard font and one in Japanese through a packed
// CMap as poppler does (the renderer's fonts and CMaps come from the embedded front end).
TEST(WindowAppTest, ADroppedPdfPageInStandardAndJapaneseFontsRendersAsPopplerDoes) {
  const fs::path root = fs::temp_directory_path() / ("tq-window-fonts-" + std::to_string(getpid()));
  const AppConfig config = accepted_app_config(root);
  const fs::path pdf = root / "in" / "fonts.pdf";
  fs::create_directories(pdf.parent_path());
  std::ofstream(pdf, std::ios::binary) << fonts_pdf();
  const fs::path poppler = root / "poppler";
  ASSERT_EQ(std::system(("pdftoppm -r 300 -png -singlefile '" + pdf.string() + "' '" + poppler.string() + "'").c_str()), 0);
  auto app = setup_app(config);
  ASSERT_TRUE(app.has_value()) << app.error();
  {
    const AppContext context = build_app_context();
    ASSERT_TRUE(context.assets("/pdfjs-cmaps/UniJIS-UCS2-H.bcmap").has_value()) << "the CMaps are not embedded";
    WebWindow window(window_backend(**app), context);
    window.show();
    WebKitWebView* view = window.web_view();
    ASSERT_NO_FATAL_FAILURE(drop_on_workspace(window, pdf));
    ASSERT_TRUE(wait_for(view, "document.querySelectorAll('.card-name').length === 1"));
    // the page as the web view rendered it, before any cropping: the PNG it handed over
    auto& state = *(*app)->state<AppState>();
    image::SharedBytes png;
    {
      auto kept = state.source_bytes.lock();
      if (kept->size() == 1) png = kept->begin()->second;
    }
    ASSERT_TRUE(png);
    const fs::path mine = root / "mine.png";
    std::ofstream(mine, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    const OnWhite a = on_white(mine);
    const OnWhite b = on_white(poppler.string() + ".png");
    ASSERT_GT(a.w, 0);
    EXPECT_NEAR(a.w, b.w, 1);
    EXPECT_NEAR(a.h, b.h, 1);
    EXPECT_GE(ink_agreement(a, b), 0.95);
    save_screenshot(window, "window-pdf-fonts.png");
  }
  app->reset();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace tq::app

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const auto home = std::filesystem::temp_directory_path() / ("tq-window-home-" + std::to_string(getpid()));
  tq::testing::VirtualDisplay display;
  if (!tq::testing::start_gtk_for_webkit(display, home)) return 1;
  const int rc = RUN_ALL_TESTS();
  std::error_code ignored;  // the web view's helpers may still be writing there
  std::filesystem::remove_all(home, ignored);
  return rc;
}
