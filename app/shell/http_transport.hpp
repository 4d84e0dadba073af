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
//                         (a JSON text, see upload_folder.hpp); 413 + why beyond the bound of a
//                         file or of the run's total; 401.
//   GET  /, /<file>       the page's files (no token), each with the content-security policy.
//                         The built-in ones come in the stored form Accept-Encoding allows
//                         (Content-Encoding br or gzip, else as they are); hashed assets with
//                         "Cache-Control: public, max-age=31536000, immutable", the rest (and the
//                         files of a front-end folder) "no-cache".
// Every request must name this server in Host (127.0.0.1:<port> or localhost:<port>), and an
// Origin, when sent, must be that origin; else 403 (the checks of every loopback server,
// loopback_checks.hpp). Synchronous commands of all connections run one at a time on one UI
// thread of the transport.
//
// It runs on the loopback server loop (http_server.hpp): one thread reads every connection at
// once and no connection holds a thread, so clients that send slowly hold up nobody. A head must
// come within kHeadDeadline of the connection (else 408), a body within kBodyAllowance plus a
// second per kBodyBytesPerSecond of its length; a body declared longer than its route takes is
// refused (413) as soon as the head is read. At most kMaxOpenConnections are open at once; one
// past that is answered 503.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/embedded_frontend.hpp"
#include "app/shell/upload_folder.hpp"
#include "app/state/app.hpp"

namespace tq::app {

/// The most connections open at once (the page holds a few; slow clients many).
inline constexpr std::size_t kMaxOpenConnections = 512;
inline constexpr std::chrono::milliseconds kHeadDeadline{5000};
inline constexpr std::chrono::milliseconds kBodyAllowance{10000};
inline constexpr std::uint64_t kBodyBytesPerSecond = 1u << 20;
inline constexpr std::chrono::milliseconds kWriteTimeout{10000};

struct HttpOptions {
  std::uint16_t port = 0;  // 0: a free port
  std::string token;       // required on /ipc, /events, /asset and /upload
  /// The largest file /upload keeps.
  std::uint64_t upload_max_bytes = std::uint64_t{1} << 30;
  /// The most /upload keeps in all during the run.
  std::uint64_t upload_total_bytes = kUploadTotalBytes;
  /// The time a head has (tests use less).
  std::chrono::milliseconds head_deadline = kHeadDeadline;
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
  /// Ends the event streams, stops the server, waits for its threads and removes the uploads.
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  /// Removes the upload folders that gone runs left, binds 127.0.0.1 at the port and starts
  /// serving on the server's thread.
  std::expected<void, std::string> start();
  /// The bound port (after start).
  std::uint16_t port() const;
  const std::string& token() const;
  /// Stops the server (every stream ends with its connection) and runs what is still queued for
  /// the UI thread; the uploads stay until the transport goes. Later calls do nothing.
  void end_serving();
  /// The files sent over /upload: the forced end removes them too.
  std::shared_ptr<UploadFolder> uploads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq::app
