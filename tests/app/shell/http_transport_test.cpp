// The loopback HTTP transport on a free port of 127.0.0.1: the token, Host and Origin checks, the
// command route, the event stream beside running commands, commands beside many slow clients, the
// asset route's folder rule, the file shown to the operator and the page's files, the built-in ones in their stored forms.
#include "app/shell/http_transport.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/shell/csp.hpp"
#include "app/shell/embedded_frontend.hpp"
#include "app/shell/http_checks.hpp"
#include "app/state/command_binding.hpp"
#include "core/json/json.hpp"
#include "tests/app/shell/http/loopback_client.hpp"
#include "tests/app/state/state_fixture.hpp"

namespace tq::app {
namespace {
namespace fs = std::filesystem;
using testing::AppFixture;

// Thirty-two hex characters, the shape random_token() is held to at the end. Wrong tokens are cut
// from it: substr(1) has 31 characters, a trailing "0" makes 33, and substr(1) + "0" has the right
// length with other content.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// g_running counts the slow_sync bodies under way now, g_most the highest count since a test last
// set it to 0. They are globals because the command is a plain function with no state of its own,
// and atomic so that overlapping calls would be counted correctly.
std::atomic<int> g_running{0};
std::atomic<int> g_most{0};

/// A synchronous body that notes how many of its kind run at once.
int slow_sync() {
  // The count includes this call: 1 when it runs alone, 2 when another body is still inside. It is
  // also the command's reply, so a client can see an overlap in its own answer.
  const int now = ++g_running;
  int seen = g_most.load();
  // Raises g_most to `now` unless it is already as high. A failed exchange reloads `seen`: with
  // now 2 and seen 1, if another thread has just stored 3, seen becomes 3 and the loop ends
  // without lowering it.
  while (now > seen && !g_most.compare_exchange_weak(seen, now)) {
  }
  // Keeps the body open long enough for a second one to overlap it. Without the pause, calls
  // running in parallel could miss each other and the count would stay at 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  --g_running;
  return now;
}

// Adds the test's own command t_slow to the application's table. Its description is static, so it
// stays valid however long the table is used.
CommandTable extra() {
  static constexpr auto slow = payloads::command("t_slow");
  return {sync_command(slow, &slow_sync)};
}

// The application with t_slow added and a started transport in front of it. The base is built
// first, so `dir` and `app` are ready when `page` and `http` are made from them.
struct Served : AppFixture {
  // Held by pointer so that a test can end the transport early while the application lives on, as
  // the file viewer test does.
  std::unique_ptr<HttpTransport> http;
  fs::path page = dir.path() / "page";

  // By default the page comes from a folder. With with_page false and a lookup function it comes
  // from the built-in files, and with neither there is no page. The default upload limit is 1 <<
  // 30 bytes, 1 GiB.
  explicit Served(bool with_page = true, decltype(HttpOptions::embedded) embedded = {},
                  std::uint64_t upload_max = std::uint64_t{1} << 30)
      : AppFixture(extra()) {
    HttpOptions o;
    o.token = kToken;
    o.embedded = std::move(embedded);
    o.upload_max_bytes = upload_max;
    if (with_page) {
      // Makes `page` and `assets` in one call. It has to come first, as an ofstream creates no
      // folders. The temporary streams close at the end of their statements, so both files are
      // complete before the transport starts.
      fs::create_directories(page / "assets");
      std::ofstream(page / "index.html") << "<!doctype html><div id=root></div>";
      std::ofstream(page / "assets" / "app.js") << "export {};";
      o.frontend_dir = page;
    }
    http = std::make_unique<HttpTransport>(*app, o);
    auto started = http->start();
    // An ASSERT macro returns from its function with a value-less return, which a constructor does
    // not allow, so a failed start is recorded here and the test goes on.
    EXPECT_TRUE(started.has_value());
  }
  // The transport works on *app, so it has to end before the AppFixture base is taken down. The
  // reset does nothing when a test has already dropped it.
  ~Served() { http.reset(); }

  // Each call gives a client with its own connection. After 10 s without an answer the result is
  // empty, so a stuck server fails the test instead of hanging it.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", http->port());
    c.set_read_timeout(std::chrono::seconds(10));
    return c;
  }
  std::string host() const { return fmt::format("127.0.0.1:{}", http->port()); }
};

TEST(HttpTransport, CommandsNeedTheTokenAndThisServersOwnHostAndOrigin) {
  Served s;
  const std::string port = std::to_string(s.http->port());
  struct Case {
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {{{"X-Tessaran-Token", kToken}}, 200},
      {{}, 401},
      {{{"X-Tessaran-Token", kToken.substr(1)}}, 401},
      {{{"X-Tessaran-Token", kToken + "0"}}, 401},
      {{{"X-Tessaran-Token", kToken}, {"Origin", "http://127.0.0.1:" + port}}, 200},
      {{{"X-Tessaran-Token", kToken}, {"Origin", "http://localhost:" + port}}, 200},
      {{{"X-Tessaran-Token", kToken}, {"Origin", "http://evil.example"}}, 403},
      {{{"X-Tessaran-Token", kToken}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {{{"X-Tessaran-Token", kToken}, {"Origin", "null"}}, 403},
      {{{"X-Tessaran-Token", kToken}, {"Host", "localhost:" + port}}, 200},
      {{{"X-Tessaran-Token", kToken}, {"Host", "evil.example:" + port}}, 403},
      {{{"X-Tessaran-Token", kToken}, {"Host", "127.0.0.1"}}, 403},
  };
  auto c = s.client();
  for (const auto& k : cases) {
    auto r = c.Post("/ipc/system_info", k.headers, "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status) << (k.headers.empty() ? "" : k.headers.rbegin()->second);
  }
}

// What the docs say of every route: each request must name this server (Host) and come from no
// foreign page (Origin); the page's own files are public, every route of data or commands needs
// the token (a header for POST, the query for GET).
TEST(HttpTransport, ThePagesFilesArePublicAndEveryOtherRouteNeedsTheToken) {
  Served s;
  const std::string port = std::to_string(s.http->port());
  struct Route {
    bool post;
    std::string target;  // with "{token}" where a GET carries its token
    bool needs_token;
  };
  const Route routes[] = {
      {false, "/", false},
      {false, "/index.html", false},
      {false, "/assets/app.js", false},
      {true, "/ipc/system_info", true},
      {true, "/upload?name=a.png", true},
      {false, "/events?token={token}", true},
      {false, "/asset?path=%2Fx.png&token={token}", true},
      {false, "/viewed?token={token}", true},
  };
  // As long as the real token, so it can only be refused for its content, not for its length.
  const std::string wrong = kToken.substr(1) + "0";
  auto c = s.client();
  // Sends one request and puts the token where the route expects it. An empty token means no
  // header for a POST and a bare "token=" for a GET; a target without the placeholder goes out
  // unchanged.
  const auto status = [&](const Route& r, const std::string& token, const httplib::Headers& extra) {
    std::string target = r.target;
    const auto at = target.find("{token}");
    // 7 is the length of "{token}", so the braces are replaced too.
    if (at != std::string::npos) target.replace(at, 7, token);
    httplib::Headers headers = extra;
    if (r.post && !token.empty()) headers.emplace("X-Tessaran-Token", token);
    auto answer = r.post ? c.Post(target, headers, "{}", "application/json") : c.Get(target, headers);
    // -1 stands for no answer at all. It equals no HTTP status, so a lost connection fails the
    // comparison instead of dereferencing an empty result.
    return answer ? answer->status : -1;
  };
  for (const Route& r : routes) {
    SCOPED_TRACE(r.target);
    if (r.needs_token) {
      EXPECT_EQ(status(r, "", {}), 401);
      EXPECT_EQ(status(r, wrong, {}), 401);
    } else {
      EXPECT_EQ(status(r, "", {}), 200);
      // A public file does not look at the token: a wrong one in its query is ignored, not
      // refused.
      EXPECT_EQ(status({r.post, r.target + "?token=" + wrong, false}, "", {}), 200);
    }
    // The token is right here, so the 403 comes from the Host or Origin alone. Public files are
    // held to this as well.
    EXPECT_EQ(status(r, kToken, {{"Host", "evil.example:" + port}}), 403);
    EXPECT_EQ(status(r, kToken, {{"Origin", "http://evil.example"}}), 403);
  }
}

TEST(HttpTransport, RepliesAndRejections) {
  Served s;
  auto c = s.client();
  const httplib::Headers token{{"X-Tessaran-Token", kToken}};
  auto ok = c.Post("/ipc/publish_job_status", token, R"({"status":{"jobName":"a"}})", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "null");
  EXPECT_EQ(ok->get_header_value("Content-Type"), "application/json");
  // An empty body counts as a call without arguments, so the complaint is about the missing key
  // and not about bad JSON. Errors are JSON strings too, hence the quotes inside the raw literal.
  auto missing = c.Post("/ipc/open_docs", token, "", "application/json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 422);
  EXPECT_EQ(missing->body, R"("invalid args `page` for command `open_docs`: command open_docs missing required key page")");
  // The content type decides how a body is read: octet-stream is taken as raw bytes and not parsed
  // as arguments. The explicit length 2 builds the string from exactly these two bytes.
  auto bytes = c.Post("/ipc/open_docs", token, std::string("\x01\x02", 2), "application/octet-stream");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->status, 422);
  EXPECT_NE(bytes->body.find("the IPC call used a bytes payload"), std::string::npos);
  // Command names are matched with their case: open_docs exists, Open_docs does not.
  auto none = c.Post("/ipc/Open_docs", token, "{}", "application/json");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->body, R"("Command Open_docs not found")");
}

TEST(HttpTransport, SynchronousCommandsOfAllConnectionsRunOneAtATime) {
  Served s;
  // The counter is shared by the whole program, so a peak left by an earlier run must not count
  // here.
  g_most = 0;
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      auto c = s.client();
      for (int j = 0; j < 3; ++j) {
        auto r = c.Post("/ipc/t_slow", {{"X-Tessaran-Token", kToken}}, "{}", "application/json");
        // Only a reply of "1" counts, which means that body ran alone. Four clients with three
        // calls each give the 12 expected below, and g_most must agree with a peak of 1.
        if (r && r->status == 200 && r->body == "1") ++answered;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), 12);
  EXPECT_EQ(g_most.load(), 1);
}

TEST(HttpTransport, EventsStreamWhileCommandsRun) {
  Served s;
  std::mutex m;
  std::string received;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    auto c = s.client();
    // httplib calls this for each piece that arrives, and a false return ends the GET. `stop` is
    // therefore only looked at when data comes. The lock is needed because wait_for reads
    // `received` on the test's thread.
    c.Get(("/events?token=" + kToken).c_str(), [&](const char* data, std::size_t n) {
      std::lock_guard lock(m);
      received.append(data, n);
      return !stop.load();
    });
  });
  // Polls for text anywhere in what has arrived so far. The lock is let go before the sleep, or
  // the reader could not append meanwhile.
  auto wait_for = [&](const std::string& what) {
    for (int i = 0; i < 3000; ++i) {  // up to 30 s: a safety net for a loaded machine
      {
        std::lock_guard lock(m);
        if (received.find(what) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  // A line that starts with a colon is a comment in an event stream. Waiting for it makes sure the
  // stream is open before anything is emitted; an earlier event could be missed.
  ASSERT_TRUE(wait_for(": connected"));
  // A command on another connection while the stream is open, and events from other threads.
  auto c = s.client();
  auto r = c.Post("/ipc/system_info", {{"X-Tessaran-Token", kToken}}, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The join ends this emit before the next one begins, so the order of the two events in the
  // stream is fixed and can be compared as one text.
  std::thread([&] { s.app->events().emit("export-progress", R"({"done":1,"total":3})"); }).join();
  s.app->events().emit("hotfolder-log", "\"[hf] line\"");
  EXPECT_TRUE(wait_for("event: export-progress\ndata: {\"done\":1,\"total\":3}\n\nevent: hotfolder-log\ndata: \"[hf] line\"\n\n"));
  stop = true;
  s.app->events().emit("x", "null");  // lets the reader see the stop
  reader.join();
  // Without the token no stream opens.
  auto denied = s.client().Get("/events");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);
}

TEST(HttpTransport, AssetsComeOnlyFromTheThumbnailFolder) {
  Served s;
  const fs::path thumbs = s.app->thumbs_dir();
  fs::create_directories(thumbs / "deep");
  std::ofstream(thumbs / "deep" / "a.png") << "PNG";
  const fs::path secret = s.dir.path() / "secret.txt";
  std::ofstream(secret) << "secret";
  // By its name the link lies in the thumbnail folder, but its target does not. The 403 expected
  // for it shows that the resolved path is what counts.
  fs::create_symlink(secret, thumbs / "link.png");
  fs::create_directories(s.app->cache_dir() / "other");
  std::ofstream(s.app->cache_dir() / "other" / "b.png") << "B";

  struct Case {
    std::string path;
    bool with_token;
    int status;
  };
  // 403 is for a path that leads out of the folder, 404 for one that names no file in it: a
  // missing name, the folder itself or a relative path. In the third case the first ".." undoes
  // "deep" and the other two climb above the thumbnail folder.
  const Case cases[] = {
      {(thumbs / "deep" / "a.png").string(), true, 200},
      {(thumbs / "deep" / "a.png").string(), false, 401},
      {(thumbs / "deep" / ".." / ".." / ".." / "secret.txt").string(), true, 403},
      {(thumbs / "link.png").string(), true, 403},
      {(s.app->cache_dir() / "other" / "b.png").string(), true, 403},
      {(thumbs / "missing.png").string(), true, 404},
      {thumbs.string(), true, 404},
      {"deep/a.png", true, 404},
  };
  auto c = s.client();
  for (const auto& k : cases) {
    std::string target = "/asset?path=" + httplib::detail::encode_query_param(k.path);
    if (k.with_token) target += "&token=" + kToken;
    auto r = c.Get(target.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status) << k.path;
    if (k.status == 200) {
      EXPECT_EQ(r->body, "PNG");
      EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
    }
  }
}

TEST(HttpTransport, TheFileMadeForTheOperatorIsServedToThePageInsteadOfAViewer) {
  Served s;
  auto c = s.client();
  const std::string target = "/viewed?token=" + kToken;
  EXPECT_EQ(c.Get(target.c_str())->status, 404);  // nothing made yet
  // The space and the percent sign test the decoding of the URI: "a%20quote%25.pdf" must become "a
  // quote%.pdf", decoded exactly once.
  const fs::path file = s.dir.path() / "a quote%.pdf";
  std::ofstream(file) << "%PDF-1.5 quote";
  // The running transport has put its own viewer into the application. Calling it with a file URI
  // is what makes /viewed answer; a plain path is turned down below.
  ASSERT_TRUE(s.app->file_viewer());
  const std::string uri = "file://" + (s.dir.path() / "a%20quote%25.pdf").string();
  ASSERT_TRUE(s.app->file_viewer()(uri).has_value());
  auto r = c.Get(target.c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "%PDF-1.5 quote");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
  // The address is the same whichever file was shown, so a copy kept by the browser could be an
  // older one.
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(c.Get("/viewed")->status, 401);
  EXPECT_EQ(c.Get("/viewed?token=0123")->status, 401);
  EXPECT_FALSE(s.app->file_viewer()("/not/a/uri").has_value());
  // Gone with the transport: the system's viewer is back.
  s.http.reset();
  EXPECT_FALSE(s.app->file_viewer());
}

TEST(HttpTransport, UploadsNeedTheTokenAndThisServersOriginAndKeepFilesUnderSafeNamesUntilTheEnd) {
  const char* tmp_before = std::getenv("TMPDIR");
  // Copied before setenv, which may make the pointer from getenv invalid.
  const std::string kept_tmp = tmp_before ? tmp_before : "";
  testing::TempDir tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  fs::path root;
  {
    // Built after TMPDIR is set, so that its upload folder lands in `tmp`. The limit is 64 bytes,
    // and the pointer lets the test end the transport and then look at what is left on disk.
    auto s = std::make_unique<Served>(true, nullptr, 64);
    const std::string port = std::to_string(s->http->port());
    const httplib::Headers token{{"X-Tessaran-Token", kToken}};
    auto c = s->client();
    const std::string png = "\x89PNG\r\n\x1a\nbytes";

    // The name asks for a path outside the folder. Only its last part is kept, with the space
    // replaced: "../../etc/My Logo.png" becomes "My_Logo.png".
    auto ok = c.Post("/upload?name=" + httplib::detail::encode_query_param("../../etc/My Logo.png"), token, png,
                     "application/octet-stream");
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->status, 200) << ok->body;
    auto path = json::from_text<std::string>(ok->body);
    ASSERT_TRUE(path);
    const fs::path kept = *path;
    EXPECT_EQ(kept.filename(), "My_Logo.png");
    // A kept file lies at root/<its own folder>/My_Logo.png, so two steps up give the folder of
    // this run.
    root = kept.parent_path().parent_path();
    EXPECT_EQ(root.parent_path(), tmp.path());
    // Masked with all permission bits, the mode must be exactly 0700: no access for the group or
    // others.
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
    std::ifstream in(kept, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), png);

    struct Case {
      httplib::Headers headers;
      std::string body;
      int status;
    };
    // Each case spoils one thing about an upload that would otherwise pass. The last has the right
    // token but 65 bytes, one more than the limit.
    const Case refused[] = {
        {{}, png, 401},
        {{{"X-Tessaran-Token", kToken.substr(1)}}, png, 401},
        {{{"X-Tessaran-Token", kToken}, {"Origin", "http://evil.example"}}, png, 403},
        {{{"X-Tessaran-Token", kToken}, {"Host", "evil.example:" + port}}, png, 403},
        {token, std::string(65, 'x'), 413},
    };
    for (const auto& k : refused) {
      auto r = c.Post("/upload?name=x.png", k.headers, k.body, "application/octet-stream");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, k.status) << k.body.size();
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root)) ++entries;
    EXPECT_EQ(entries, 1u);  // only the accepted file's folder
    // Ending the transport removes the run's folder with the files in it, which is checked after
    // the block; the temporary folder around it stays.
    s.reset();
  }
  EXPECT_TRUE(fs::exists(tmp.path()));
  EXPECT_FALSE(fs::exists(root));
  if (kept_tmp.empty()) ::unsetenv("TMPDIR");
  else ::setenv("TMPDIR", kept_tmp.c_str(), 1);
}

TEST(HttpTransport, ThePagesFilesCarryThePolicy) {
  Served s;
  auto c = s.client();
  auto index = c.Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(index->get_header_value("Content-Security-Policy"), content_security_policy());
  auto js = c.Get("/assets/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, "export {};");
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // A missing file, a folder, and two paths that climb out of the page's folder. Since `page` is
  // dir/page, both "/../secret.txt" and "/assets/../../secret.txt" would land on dir/secret.txt,
  // the file written below.
  for (const char* path : {"/missing.js", "/assets", "/../secret.txt", "/assets/../../secret.txt"}) {
    std::ofstream(s.dir.path() / "secret.txt") << "secret";
    auto r = c.Get(path);
    ASSERT_TRUE(r);
    EXPECT_NE(r->status, 200) << path;
    EXPECT_EQ(r->body.find("secret"), std::string::npos) << path;
  }
}

TEST(HttpTransport, WithoutAFolderOrBuiltInFilesNothingIsServed) {
  // Neither a folder nor a lookup function is given. The transport still starts, and "/" is simply
  // not found.
  Served s(false);
  auto r = s.client().Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST(HttpTransport, CommandsAreAnsweredBesideManySlowClients) {
  Served s;
  // Each has sent part of a head and sends nothing more; every one holds a connection open.
  std::vector<std::unique_ptr<http::testing::LoopbackSocket>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<http::testing::LoopbackSocket>(s.http->port()));
    ASSERT_GE(slow.back()->fd(), 0);
    // The text stops inside a header name, so the head stays incomplete and the server has nothing
    // to answer yet. The vector keeps the sockets open until the test ends.
    ASSERT_TRUE(slow.back()->send(fmt::format("POST /ipc/system_info HTTP/1.1\r\nHost: {}\r\nX-Tess", s.host())));
  }
  for (int i = 0; i < 3; ++i) {
    auto r = s.client().Post("/ipc/system_info", {{"X-Tessaran-Token", kToken}}, "{}", "application/json");
    ASSERT_TRUE(r) << "no answer beside the slow clients";
    EXPECT_EQ(r->status, 200);
  }
}

/// A GET of `path` with this Accept-Encoding (none when empty), its body as sent.
httplib::Result get_raw(const Served& s, const std::string& path, const std::string& accept) {
  auto c = s.client();
  // httplib would otherwise unpack the body, and the stored compressed bytes could not be
  // compared.
  c.set_decompress(false);
  httplib::Headers h;
  if (!accept.empty()) h.emplace("Accept-Encoding", accept);
  return c.Get(path.c_str(), h);
}

TEST(HttpTransport, TheBuiltInPageComesInTheStoredFormTheClientAccepts) {
  Served s(false, &find_embedded_file);
  const auto paths = embedded_file_paths();
  ASSERT_FALSE(paths.empty()) << "the front end is not embedded";
  std::size_t compressed = 0;
  for (std::string_view path : paths) {
    const auto file = find_embedded_file(path);
    ASSERT_TRUE(file.has_value());
    const std::string plain(file->bytes().begin(), file->bytes().end());
    // A file without a brotli form is expected to come plain whatever the client accepts, so the
    // cases below fall back to no encoding and the plain bytes.
    const bool stored = !file->brotli.empty();
    compressed += stored ? 1 : 0;
    struct Case {
      std::string accept;
      std::string encoding;  // answered with, when the file is stored compressed
      std::span<const std::uint8_t> sent;
    };
    // Brotli wins over gzip even when it is listed later, and "q=0" rules a form out. Codings that
    // are not stored, such as deflate and zstd, lead to the plain bytes.
    const Case cases[] = {
        {"gzip, deflate, br, zstd", "br", file->brotli},
        {"br;q=0, gzip", "gzip", file->gzip},
        {"gzip", "gzip", file->gzip},
        {"", "", file->bytes()},
        {"identity", "", file->bytes()},
        {"deflate, zstd", "", file->bytes()},
    };
    for (const Case& k : cases) {
      auto r = get_raw(s, std::string(path), k.accept);
      ASSERT_TRUE(r) << path;
      ASSERT_EQ(r->status, 200) << path;
      const std::string encoding = stored ? k.encoding : "";
      EXPECT_EQ(r->get_header_value("Content-Encoding"), encoding) << path << " " << k.accept;
      // The stored bytes themselves, not compressed again on the way.
      const auto sent = stored ? k.sent : file->bytes();
      // The cast matters where char is signed: byte 0x8b would be -117 there and would not equal
      // the stored 139.
      EXPECT_TRUE(std::ranges::equal(r->body, sent, [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
          << path << " " << k.accept;
      EXPECT_EQ(r->get_header_value("Content-Type"), file->mime) << path;
      EXPECT_EQ(r->get_header_value("Content-Security-Policy"), content_security_policy()) << path;
      // Tells caches that the answer depends on Accept-Encoding, so a brotli copy is not handed to
      // a client that cannot read it. A file with one form needs no such header.
      EXPECT_EQ(r->get_header_value("Vary"), stored ? "Accept-Encoding" : "") << path;
    }
    // Each form decodes to the same bytes.
    for (const char* accept : {"br", "gzip", ""}) {
      // This client keeps httplib's own decoding, unlike get_raw, so the body can be compared with
      // the plain bytes.
      auto c = s.client();
      httplib::Headers h;
      if (*accept != '\0') h.emplace("Accept-Encoding", accept);
      auto r = c.Get(std::string(path).c_str(), h);
      ASSERT_TRUE(r) << path;
      EXPECT_TRUE(r->body == plain) << path << " " << accept;
    }
  }
  EXPECT_GT(compressed, paths.size() / 2);  // the scripts, styles, codecs and texts at least
}

TEST(HttpTransport, HashedAssetsAreCachedForGoodAndThePageRevalidated) {
  Served s(false, &find_embedded_file);
  std::size_t hashed = 0;
  for (std::string_view path : embedded_file_paths()) {
    // The rule is a path below /assets/ with a hyphen in it: "/assets/app-1a2b.js" may be kept for
    // a year (31536000 s is 365 days), while "/index.html" must be checked again at each use.
    const bool for_good = path.starts_with("/assets/") && path.find('-') != std::string_view::npos;
    hashed += for_good ? 1 : 0;
    auto r = get_raw(s, std::string(path), "br");
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->get_header_value("Cache-Control"), for_good ? "public, max-age=31536000, immutable" : "no-cache")
        << path;
  }
  EXPECT_GE(hashed, 3u);  // the application script, the library and the style sheet at least
  for (const char* page : {"/", "/index.html"}) {
    auto r = get_raw(s, page, "br");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-cache") << page;
  }
}

TEST(HttpChecks, AcceptEncodingPicksAStoredForm) {
  struct Case {
    const char* accept;
    ContentCoding chosen;
  };
  // A named coding goes before "*": in "gzip, *;q=0" gzip stays allowed and brotli falls under the
  // star. Any weight above zero is enough, even 0.001. Names are compared whole and without case,
  // so "GZIP" matches and "gzipped" does not.
  const Case cases[] = {
      {"", ContentCoding::Identity},
      {"br", ContentCoding::Brotli},
      {"gzip, deflate, br", ContentCoding::Brotli},
      {"GZIP", ContentCoding::Gzip},
      {"x-gzip", ContentCoding::Gzip},
      {"br;q=0, gzip;q=0.5", ContentCoding::Gzip},
      {"br; q=0.0, gzip; q=0", ContentCoding::Identity},
      {"br;q=0.001", ContentCoding::Brotli},
      {"*", ContentCoding::Brotli},
      {"*;q=0", ContentCoding::Identity},
      {"gzip, *;q=0", ContentCoding::Gzip},
      {"identity", ContentCoding::Identity},
      {"deflate, zstd", ContentCoding::Identity},
      {"brotli, gzipped", ContentCoding::Identity},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_coding(c.accept, true), c.chosen) << c.accept;
    // With false as the second argument there is no compressed form to choose, so the header makes
    // no difference.
    EXPECT_EQ(choose_coding(c.accept, false), ContentCoding::Identity) << c.accept;
  }
}

TEST(HttpChecks, LoopbackAddressesOnly) {
  // Port 0 is a valid result and differs from an empty optional; binding to it asks the system for
  // a free port.
  EXPECT_EQ(loopback_port("127.0.0.1:0"), std::uint16_t{0});
  EXPECT_EQ(loopback_port("127.0.0.1:8787"), std::uint16_t{8787});
  for (const char* bad : {"0.0.0.0:80", "localhost:80", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536",
                          "127.0.0.1:-1", "127.0.0.1:80x", "127.0.0.10:80", "[::1]:80"}) {
    EXPECT_FALSE(loopback_port(bad).has_value()) << bad;
  }
  EXPECT_TRUE(token_matches(kToken, kToken));
  EXPECT_FALSE(token_matches("", ""));
  const std::string t = random_token();
  EXPECT_EQ(t.size(), 32u);
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two tokens of 32 hex digits carry up to 128 random bits each, so an equal pair means the
  // generator repeats itself.
  EXPECT_NE(t, random_token());
}

}  // namespace
}  // namespace tq::app
