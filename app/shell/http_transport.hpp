#pragma once
// The loopback HTTP transport: the page and test tools drive the back end over HTTP on 127.0.0.1
// only. Started only by an explicit flag of the executable.
//
//   POST /ipc/<command>   header X-Tessaran-Token; body: the argument object (application/json)
//                         or raw bytes (application/octet-stream). 200 + the reply's JSON, or
//                         422 + the rejection as a JSON string; 401 without the right token.
//   GET  /events?token=   server-sent events: "event: <name>\ndata: <json>\n\n".
//   GET  /asset?path=&token=   a file whose real path lies inside the cache's "thumbs" folder.
//   GET  /viewed?token=  the file the back end last made for the operator to see (the quote
//                         preview): over this transport it is shown by the page, in a tab of its
//                         own, instead of a viewer of the machine. 404 before the first.
//   POST /upload?name=    header X-Tessaran-Token; body: the bytes of a file the page holds (a
//                         browser's picker or drop). 200 + the path it is kept under for this run
//                         (a JSON text, see upload_folder.hpp); 413 beyond the bound; 401.
//   GET  /, /<file>       the page's files (no token), each with the content-security policy.
//                         The built-in ones come in the stored form Accept-Encoding allows
//                         (Content-Encoding br or gzip, else as they are); hashed assets with
//                         "Cache-Control: public, max-age=31536000, immutable", the rest (and the
//                         files of a front-end folder) "no-cache".
// Every request must name this server in Host (127.0.0.1:<port> or localhost:<port>), and an
// Origin, when sent, must be that origin; else 403. Synchronous commands of all connections run
// one at a time on one UI thread of the transport.
//
// Every connection is served on a thread of its own, up to kMaxConnectionThreads at once, so
// clients that send slowly (each holds its thread while its request trickles in) hold up nobody
// else until that many of them are open; past it, new connections wait for a thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/embedded_frontend.hpp"
#include "app/state/app.hpp"

namespace tq::app {

/// The most connections served at once (threads of the transport).
inline constexpr std::size_t kMaxConnectionThreads = 256;

struct HttpOptions {
  std::uint16_t port = 0;  // 0: a free port
  std::string token;       // required on /ipc, /events, /asset and /upload
  /// The largest file /upload keeps.
  std::uint64_t upload_max_bytes = std::uint64_t{1} << 30;
  /// The page's files from this folder when set ...
  std::filesystem::path frontend_dir;
  /// ... else from this lookup by request path ("/index.html"), when set: the files built into
  /// the executable, each answered in the stored form the request accepts (Brotli, gzip or as it
  /// is), hashed assets cached for good and the rest revalidated.
  std::function<std::optional<EmbeddedFile>(std::string_view path)> embedded;
};

class HttpTransport {
 public:
  HttpTransport(App& app, HttpOptions options);
  /// Ends the event streams, stops the server and waits for its threads.
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  /// Binds 127.0.0.1 at the port and starts serving on threads of its own.
  std::expected<void, std::string> start();
  /// The bound port (after start).
  std::uint16_t port() const;
  const std::string& token() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq::app
