/*
 * Posts JSON payloads to a configured URL from a pool of worker threads, so the caller does not
 * wait for the network. send_webhook reads the settings, stamps the time, serializes the payload
 * and queues it; a worker takes it from the queue and sends it with a blocking libcurl call in
 * post_webhook. The mutex guards the queue, and stop_ both ends the workers' wait and aborts
 * transfers under way. Destroying the poster drops what is still queued. Failed posts are logged
 * and not repeated.
 */
#include "app/automation/webhook.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <ctime>

namespace tq::automation {
namespace {

// Covers the whole transfer, name lookup and connecting included. The type is long because
// curl_easy_setopt is variadic and reads this option as a long.
constexpr long kTotalTimeLimitMs = 10'000;

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `s[i]` and its length; a broken sequence reads as U+FFFD of one byte.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4.
  // Anything else, such as a stray continuation byte, gives 0 and is treated as broken.
  const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  // The mask strips the length bits, leaving 0x0F for three bytes. E3 80 80 starts as 3, becomes
  // 0xC0 and then 0x3000, the ideographic space.
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont >> 6) != 0x2) return {0xFFFD, 1};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, n};
}

// Claims the whole block as consumed; a smaller count would make libcurl abort the transfer.
// Without a callback the response would be written to stdout.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// A nonzero result makes libcurl abort the transfer, which is how a stop cuts a post short before
// its time limit.
int check_stop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return stop != nullptr && static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

void init_curl_once() {
  // A function-local static is initialized once even when several threads arrive together; the
  // others wait until it is done.
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

}  // namespace

std::string webhook_body(const WebhookPayload& payload) {
  return std::visit([](const auto& p) { return json::to_text(p, json::Layout::Compact, /*sorted_keys=*/true); },
                    payload);
}

std::string rfc3339_local(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the remainder from going negative: 0.25 s before the
  // epoch gives second -1 and 750,000,000 ns.
  const auto secs = floor<seconds>(t);
  const auto ns = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm lt{};
  localtime_r(&tt, &lt);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                                lt.tm_hour, lt.tm_min, lt.tm_sec);
  // Uses the shortest of three widths that loses nothing: 250,000,000 ns gives ".250", 250,500,000
  // gives ".250500", 1 gives ".000000001", and a whole second gives no fraction.
  if (ns % 1'000'000 == 0 && ns != 0) {
    out += fmt::format(".{:03}", ns / 1'000'000);
  } else if (ns % 1'000 == 0 && ns != 0) {
    out += fmt::format(".{:06}", ns / 1'000);
  } else if (ns != 0) {
    out += fmt::format(".{:09}", ns);
  }
  const long offset_min = lt.tm_gmtoff / 60;
  // The sign is split off so that it appears once: -12600 s is -210 minutes, written "-03:30".
  const long abs_min = offset_min < 0 ? -offset_min : offset_min;
  out += fmt::format("{}{:02}:{:02}", offset_min < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
  return out;
}

// The result points into the caller's text, which has to outlive it.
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
    // A broken tail ends the trimming: for a space followed by a stray 0x80, the step back lands
    // on the space, whose length 1 does not reach the end.
    if (start + n != text.size() || !is_unicode_space(c)) break;
    text.remove_suffix(n);
  }
  return text;
}

void post_webhook(const WebhookHooks& hooks, const std::string& url, const std::string& body,
                  const std::atomic<bool>* stop) {
  init_curl_once();
  const auto fail = [&](std::string_view error) {
    // Once a stop is requested, failures are kept quiet, since the abort itself would show up as
    // one.
    if (hooks.log && (stop == nullptr || !stop->load())) hooks.log(fmt::format("[webhook] {}: {}", url, error));
  };
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return;
  CURLU* parsed = curl_url();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // The URL is parsed without guessing a scheme, so a text that is no URL fails here instead of
  // being sent somewhere.
  if (const CURLUcode rc = parsed != nullptr ? curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
      rc != CURLUE_OK) {
    fail(curl_url_strerror(rc));
  } else if (headers != nullptr) {
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_CURLU, parsed);
    // Confines the transfer to these two schemes, even when the URL parses with another one.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so body must stay unchanged until the transfer
    // ends. The explicit size spares it a search for a terminating zero.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeLimitMs);
    // Keeps libcurl from using signals for timeouts, which would be unsafe with several worker
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    // Progress reporting is off by default, and check_stop would then never be called.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_stop);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
    if (const CURLcode done = curl_easy_perform(curl); done != CURLE_OK) {
      fail(error[0] != 0 ? error : curl_easy_strerror(done));
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  curl_url_cleanup(parsed);
}

WebhookPoster::WebhookPoster(WebhookHooks hooks, unsigned workers) : hooks_(std::move(hooks)) {
  init_curl_once();
  // A count of 0 still starts one worker, as the queue would otherwise never be emptied.
  for (unsigned i = 0; i < std::max(workers, 1u); ++i) threads_.emplace_back([this] { work(); });
}

WebhookPoster::~WebhookPoster() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a worker cannot test the condition, miss the change and then
    // sleep through the notification.
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  // Joined without the lock, because a waking worker has to take it again to see stop_.
  for (auto& t : threads_) t.join();
}

void WebhookPoster::enqueue(std::string url, std::string body) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    queue_.push_back({std::move(url), std::move(body)});
  }
  wake_.notify_one();
}

void WebhookPoster::work() {
  for (;;) {
    Post post;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      // Moved out so that the lock is free during the post, which may take up to 10 seconds. With
      // several workers, posts may finish in another order than they were queued.
      post = std::move(queue_.front());
      queue_.pop_front();
    }
    post_webhook(hooks_, post.url, post.body, &stop_);
  }
}

void send_webhook(WebhookPoster& poster, WebhookPayload payload) {
  const auto& hooks = poster.hooks();
  if (!hooks.settings) return;
  const auto settings = hooks.settings();
  if (!settings) return;
  const std::string_view url = trim_unicode_space(settings->webhookUrl);
  if (!url.starts_with("http")) return;
  const std::string ts = rfc3339_local(std::chrono::system_clock::now());
  // The time has to be written before webhook_body serializes the payload. Each alternative of the
  // variant carries its own ts.
  std::visit([&](auto& p) { p.ts = ts; }, payload);
  poster.enqueue(std::string(url), webhook_body(payload));
}

}  // namespace tq::automation
