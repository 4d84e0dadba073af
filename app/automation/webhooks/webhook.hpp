#pragma once
// Webhooks: after a finished export the system posts one JSON object to the URL of the setting
// `webhookUrl`. Sending is fire-and-forget: send_webhook only queues the post and returns at
// once; the posting thread of the WebhookPoster performs the posts (several at a time, each with
// a new client and a 10-second total time limit); a failed post shows only as one
// "hotfolder-log" line; nothing is retried or stored. The application keeps one poster for its
// whole life and hands every finished export to send_webhook.
//
// It reaches the application only through WebhookHooks (the settings snapshot and the log); it
// knows nothing of AppState, the stores or the producers. The payloads are records written with
// their keys in byte order.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "app/payloads/settings.hpp"
#include "core/json/json.hpp"

namespace tq::automation {

/// "export.completed" after an export of the job open in the editor.
struct ExportCompletedPayload {
  std::string event = "export.completed";
  std::vector<std::string> files;  // the written files, in the order the export answered them
  std::string jobName;
  std::string presetName;
  std::uint64_t sheets = 0;
  std::string ts;  // set by send_webhook
};

/// "export.completed" after a hot-folder job.
struct HotfolderCompletedPayload {
  std::string event = "export.completed";
  std::vector<std::string> files;
  std::string hotfolder;   // the folder's name
  std::string jobName;     // the export name of the job
  std::string presetName;  // the folder's preset
  std::uint64_t sheets = 0;
  std::string source = "hotfolder";
  std::string ts;
};

/// "batch.completed" after every batch export.
struct BatchCompletedPayload {
  std::string event = "batch.completed";
  std::uint64_t failed = 0;  // jobs whose result is not ok
  std::uint64_t files = 0;   // written files of all jobs
  std::uint64_t jobs = 0;
  std::string outDir;
  std::string ts;
};

using WebhookPayload = std::variant<ExportCompletedPayload, HotfolderCompletedPayload, BatchCompletedPayload>;

constexpr auto json_description(json::Of<ExportCompletedPayload>) {
  using namespace tq::json;
  using P = ExportCompletedPayload;
  return record<P>("ExportCompletedPayload", required("event", &P::event), required("files", &P::files),
                   required("jobName", &P::jobName), required("presetName", &P::presetName),
                   required("sheets", &P::sheets), required("ts", &P::ts));
}
constexpr auto json_description(json::Of<HotfolderCompletedPayload>) {
  using namespace tq::json;
  using P = HotfolderCompletedPayload;
  return record<P>("HotfolderCompletedPayload", required("event", &P::event), required("files", &P::files),
                   required("hotfolder", &P::hotfolder), required("jobName", &P::jobName),
                   required("presetName", &P::presetName), required("sheets", &P::sheets),
                   required("source", &P::source), required("ts", &P::ts));
}
constexpr auto json_description(json::Of<BatchCompletedPayload>) {
  using namespace tq::json;
  using P = BatchCompletedPayload;
  return record<P>("BatchCompletedPayload", required("event", &P::event), required("failed", &P::failed),
                   required("files", &P::files), required("jobs", &P::jobs), required("outDir", &P::outDir),
                   required("ts", &P::ts));
}

/// The compact body of a post, keys in byte order.
std::string webhook_body(const WebhookPayload& payload);

/// RFC 3339 local time with the machine's offset at that moment: seconds, a fraction of 3, 6 or 9
/// digits only when not zero, and "+hh:mm"/"-hh:mm" (never "Z").
std::string rfc3339_local(std::chrono::system_clock::time_point t);

/// `text` without Unicode white space at either end (UTF-8).
std::string_view trim_unicode_space(std::string_view text);

struct WebhookHooks {
  /// A copy of the settings; none when no settings store is registered.
  std::function<std::optional<payloads::AppSettings>()> settings;
  /// One "hotfolder-log" line.
  std::function<void(std::string)> log;
};

/// Performs one post now on the calling thread: a new client with a 10-second total time limit,
/// POST with Content-Type "application/json"; the answer, whatever its status, is dropped. A
/// failure to send logs "[webhook] {url}: {error}".
void post_webhook(const WebhookHooks& hooks, const std::string& url, const std::string& body);

/// The posts in flight: a queue and one thread that runs up to kMaxPostsInFlight posts at once,
/// each on a connection of its own. Destroying it drops the posts still queued and aborts those
/// in flight without logging them.
class WebhookPoster {
 public:
  static constexpr std::size_t kMaxPostsInFlight = 16;

  explicit WebhookPoster(WebhookHooks hooks);
  ~WebhookPoster();
  WebhookPoster(const WebhookPoster&) = delete;
  WebhookPoster& operator=(const WebhookPoster&) = delete;

  const WebhookHooks& hooks() const { return hooks_; }
  /// Queues one post; never waits for it (at most it wakes the posting thread).
  void enqueue(std::string url, std::string body);

 private:
  struct Post {
    std::string url;
    std::string body;
  };
  void run();

  WebhookHooks hooks_;
  void* multi_ = nullptr;  // the transfer set of the posting thread (CURLM)
  std::mutex mutex_;
  std::deque<Post> queue_;
  bool sleeping_ = false;  // the posting thread waits and must be woken for new posts
  bool stop_ = false;
  std::thread thread_;
};

/// The one hand-off of the producers (the export of the open job, each hot-folder job, each batch
/// export): stamps `ts`, reads `webhookUrl` from a fresh settings snapshot, and queues the post
/// when the trimmed URL begins with "http". Returns at once; reports nothing.
void send_webhook(WebhookPoster& poster, WebhookPayload payload);

}  // namespace tq::automation
