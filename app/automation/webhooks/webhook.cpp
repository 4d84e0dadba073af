/*
 * Posts JSON payloads to a configured URL from one background thread that drives many transfers at
 * once through a libcurl multi handle. send_webhook stamps and serializes a payload and enqueue
 * puts it in a queue; run moves posts from there into Transfer objects, up to kMaxPostsInFlight,
 * advances them together and logs those that fail. The mutex guards the queue, stop_ and
 * sleeping_, while the transfers belong to the thread alone. Producers touch the multi handle only
 * to wake it. Destroying the poster abandons queued and running posts.
 */
#include "app/automation/webhooks/webhook.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <ctime>
#include <expected>
#include <memory>
#include <utility>

namespace tq::automation {
namespace {

// Limits one transfer from start to end, so an unresponsive server gives its slot back after 10
// seconds at the latest.
constexpr long kTotalTimeLimitMs = 10'000;

// Takes a decoded code point, not a byte: 0xA0 is a no-break space here, yet as a byte it may be
// part of another character. U+FFFD is not in the set, so broken bytes are never trimmed.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `s[i]` and its length; a broken sequence reads as U+FFFD of one byte.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the text counts as broken, which also keeps the loop below
  // inside the view.
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  // Keeps the payload bits of the lead byte. For C2 A0 the mask is 0x1F, leaving 2; the next byte
  // adds 0x20, giving 0xA0.
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont >> 6) != 0x2) return {0xFFFD, 1};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, n};
}

// The response is thrown away, but its full size has to be reported or libcurl ends the transfer
// with a write error.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void init_curl_once() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

/// One post with everything its client needs until it ends.
class Transfer {
 public:
  Transfer(std::string url, std::string body) : url_(std::move(url)), body_(std::move(body)) {}
  ~Transfer() {
    // The client goes first, since it still refers to the URL handle and the header list. A
    // transfer added to a multi handle must be removed from it before this runs.
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
    curl_url_cleanup(parsed_);
    curl_slist_free_all(headers_);
  }
  // The client holds pointers to this object, its body and its error buffer, so it must stay at
  // one address; run keeps it behind a unique_ptr for that reason.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  /// Builds the client. Failure: none when it cannot be built (nothing is logged), else the
  /// text of a URL that does not parse.
  std::expected<CURL*, std::optional<std::string>> prepare() {
    // Meant to be called once per object, since a second call would overwrite handles the
    // destructor has to free.
    curl_ = curl_easy_init();
    parsed_ = curl_url();
    headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
    // Tested together because the destructor releases whichever of the three were created.
    if (curl_ == nullptr || parsed_ == nullptr || headers_ == nullptr) return std::unexpected(std::nullopt);
    // The URL is parsed without guessing a scheme, so a text that is no URL fails here instead
    // of being sent somewhere.
    if (const CURLUcode rc = curl_url_set(parsed_, CURLUPART_URL, url_.c_str(), 0); rc != CURLUE_OK) {
      return std::unexpected(std::string(curl_url_strerror(rc)));
    }
    curl_easy_setopt(curl_, CURLOPT_CURLU, parsed_);
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    // Not copied by libcurl, which is why the body is a member that lives as long as the client.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, kTotalTimeLimitMs);
    // Without this libcurl may use signals for timeouts, which does not suit a program with
    // several threads.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, discard);
    // Every post has a client of its own: no connection is kept or shared.
    curl_easy_setopt(curl_, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 1L);
    // Lets run find its way from a finished client back to the Transfer that owns it.
    curl_easy_setopt(curl_, CURLOPT_PRIVATE, this);
    return curl_;
  }
  const std::string& url() const { return url_; }
  CURL* handle() const { return curl_; }
  // The buffer holds the more detailed text when libcurl wrote one; otherwise the general text for
  // the code is used.
  std::string error_text(CURLcode rc) const { return error_[0] != 0 ? error_ : curl_easy_strerror(rc); }

 private:
  std::string url_;
  std::string body_;
  CURL* curl_ = nullptr;
  CURLU* parsed_ = nullptr;
  curl_slist* headers_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
};

void log_failure(const WebhookHooks& hooks, std::string_view url, std::string_view error) {
  if (hooks.log) hooks.log(fmt::format("[webhook] {}: {}", url, error));
}

}  // namespace

std::string webhook_body(const WebhookPayload& payload) {
  return std::visit([](const auto& p) { return json::to_text(p, json::Layout::Compact, /*sorted_keys=*/true); },
                    payload);
}

std::string rfc3339_local(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Floor keeps the fraction between 0 and 999,999,999 ns for times before 1970 as well.
  const auto secs = floor<seconds>(t);
  const auto ns = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm lt{};
  localtime_r(&tt, &lt);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                                lt.tm_hour, lt.tm_min, lt.tm_sec);
  // Picks 3, 6 or 9 digits, whichever is the first to hold the value exactly: 5,000,000 ns gives
  // ".005" and 5,000 ns gives ".000005".
  if (ns % 1'000'000 == 0 && ns != 0) {
    out += fmt::format(".{:03}", ns / 1'000'000);
  } else if (ns % 1'000 == 0 && ns != 0) {
    out += fmt::format(".{:06}", ns / 1'000);
  } else if (ns != 0) {
    out += fmt::format(".{:09}", ns);
  }
  // The offset is in seconds east of UTC: 20700 becomes 345 minutes and then "+05:45". UTC itself
  // is written "+00:00", not "Z".
  const long offset_min = lt.tm_gmtoff / 60;
  const long abs_min = offset_min < 0 ? -offset_min : offset_min;
  out += fmt::format("{}{:02}:{:02}", offset_min < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const auto [c, n] = decode_at(text, 0);
    if (!is_unicode_space(c)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Step back to the start of the last code point.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) >> 6) == 0x2) --start;
    const auto [c, n] = decode_at(text, start);
    // If the decoded length does not reach the end, the tail is broken and stays, along with any
    // space before it.
    if (start + n != text.size() || !is_unicode_space(c)) break;
    text.remove_suffix(n);
  }
  return text;
}

// Sends on the calling thread and returns when the transfer is over, without the queue. An HTTP
// status such as 500 is not logged, because libcurl counts the transfer as complete.
void post_webhook(const WebhookHooks& hooks, const std::string& url, const std::string& body) {
  init_curl_once();
  Transfer t(url, body);
  const auto curl = t.prepare();
  if (!curl) {
    if (curl.error()) log_failure(hooks, url, *curl.error());
    return;
  }
  if (const CURLcode rc = curl_easy_perform(*curl); rc != CURLE_OK) log_failure(hooks, url, t.error_text(rc));
}

WebhookPoster::WebhookPoster(WebhookHooks hooks) : hooks_(std::move(hooks)) {
  init_curl_once();
  ::tzset();  // the time-zone data is read here, not in the first producer's call
  multi_ = curl_multi_init();
  // Started last, when the handle it uses exists. Without a multi handle there is no thread, and
  // enqueue drops what it is given.
  if (multi_ != nullptr) thread_ = std::thread([this] { run(); });
}

WebhookPoster::~WebhookPoster() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  if (multi_ == nullptr) return;
  // Ends a poll in progress or, if none is running, makes the next one return at once, so the stop
  // is noticed without waiting out the timeout.
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  thread_.join();
  // Has to follow the join, as the thread uses the handle until it ends.
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void WebhookPoster::enqueue(std::string url, std::string body) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stop_ || multi_ == nullptr) return;
    queue_.push_back({std::move(url), std::move(body)});
    // Takes the sleeping mark, so a burst costs one wakeup: of five posts queued during a sleep,
    // only the first wakes the thread. A busy thread needs none, because it looks at the queue
    // again before it sleeps.
    wake = std::exchange(sleeping_, false);
  }
  if (wake) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void WebhookPoster::run() {
  auto* multi = static_cast<CURLM*>(multi_);
  std::vector<std::unique_ptr<Transfer>> active;
  std::vector<Post> taken;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
      // Cannot wrap below zero, since a pass never takes more than the room left. With 3 places
      // free and 5 posts queued, 3 are taken and 2 wait.
      const std::size_t room = kMaxPostsInFlight - active.size();
      const std::size_t n = std::min(room, queue_.size());
      taken.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.begin() + n));
      queue_.erase(queue_.begin(), queue_.begin() + n);
    }
    for (Post& p : taken) {
      auto t = std::make_unique<Transfer>(std::move(p.url), std::move(p.body));
      const auto curl = t->prepare();
      if (!curl) {
        if (curl.error()) log_failure(hooks_, t->url(), *curl.error());
        continue;
      }
      if (curl_multi_add_handle(multi, *curl) == CURLM_OK) active.push_back(std::move(t));
    }
    taken.clear();
    int running = 0;
    // Does what can be done without waiting and returns; finished transfers are then collected
    // from the message queue below.
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      // Copied now because the message is no longer valid once its client is removed from the
      // multi handle.
      const CURLcode rc = msg->data.result;
      curl_multi_remove_handle(multi, msg->easy_handle);
      // Logged before the erase below, which destroys the Transfer and its error text with it.
      if (rc != CURLE_OK) log_failure(hooks_, t->url(), t->error_text(rc));
      std::erase_if(active, [&](const auto& a) { return a.get() == t; });
    }
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty() && active.size() < kMaxPostsInFlight) continue;  // room for more at once
      // Set under the same lock as the queue check, so a post cannot slip in between unseen: it is
      // either found by the check or its producer sees the mark and wakes the thread.
      sleeping_ = true;
    }
    // Returns early on network activity, a wakeup or a timeout due inside libcurl; otherwise after
    // one second.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // Stopped: the posts in flight end here, unlogged.
  for (const auto& t : active) curl_multi_remove_handle(multi, t->handle());
}

void send_webhook(WebhookPoster& poster, WebhookPayload payload) {
  const auto& hooks = poster.hooks();
  if (!hooks.settings) return;
  const auto settings = hooks.settings();
  if (!settings) return;
  // A view into the local settings, so it is copied into a string before being queued.
  const std::string_view url = trim_unicode_space(settings->webhookUrl);
  // A quick filter that drops empty and unrelated texts without a log line; whether the rest is a
  // real URL is decided in prepare.
  if (!url.starts_with("http")) return;
  const std::string ts = rfc3339_local(std::chrono::system_clock::now());
  std::visit([&](auto& p) { p.ts = ts; }, payload);
  poster.enqueue(std::string(url), webhook_body(payload));
}

}  // namespace tq::automation
