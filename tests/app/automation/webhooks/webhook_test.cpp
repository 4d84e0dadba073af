// Webhooks against a peer on 127.0.0.1: the three payloads with their keys in byte order and a
// local time stamp, which URLs are posted to, and the one log line of a failed post.
#include "app/automation/webhooks/webhook.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "tests/app/automation/webhooks/webhook_peer.hpp"

namespace tq::automation {
namespace {

using testing::WebhookPeer;

/// The settings and the log lines the poster sees.
struct Fixture : ::testing::Test {
  void SetUp() override {
    // Posts go straight to the peer on 127.0.0.1, never through a proxy.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(v);
    }
  }
  // Both callbacks hold a pointer to the fixture and take its mutex, so a poster must not outlive
  // the fixture and a test must not hold the mutex while it calls something that runs them.
  WebhookHooks hooks() {
    return {[this]() -> std::optional<payloads::AppSettings> {
              std::lock_guard lock(mutex);
              if (!store) return std::nullopt;
              payloads::AppSettings s;
              s.webhookUrl = url;
              return s;
            },
            [this](std::string line) {
              std::lock_guard lock(mutex);
              log.push_back(std::move(line));
              changed.notify_all();
            }};
  }
  std::vector<std::string> wait_for_log(std::size_t n) {
    std::unique_lock lock(mutex);
    // After 15 seconds the lines so far are returned anyway, so callers check the count
    // themselves.
    changed.wait_for(lock, std::chrono::seconds(15), [&] { return log.size() >= n; });
    return log;
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool store = true;
  std::string url;
  std::vector<std::string> log;
};

using Webhook = Fixture;

// The body with its time stamp cut out, and the stamp.
std::pair<std::string, std::string> split_ts(const std::string& body) {
  // The group captures the text between the quotes; `{"sheets":2,"ts":"X"}` gives the body
  // `{"sheets":2,"ts":""}` and the stamp `X`. A body without a stamp comes back whole with an
  // empty stamp, which then fails the format check in the test.
  static const std::regex ts(R"re("ts":"([^"]*)")re");
  std::smatch m;
  if (!std::regex_search(body, m, ts)) return {body, ""};
  return {m.prefix().str() + "\"ts\":\"\"" + m.suffix().str(), m[1].str()};
}

TEST_F(Webhook, ThePeerReceivesEachPayloadWithSortedKeysAndALocalTimeStamp) {
  WebhookPeer peer;
  url = " \t\u00a0" + peer.url() + "\u3000\n";  // the URL is trimmed of Unicode white space
  {
    WebhookPoster poster(hooks());
    ExportCompletedPayload exported;
    // The quotes in the second name must arrive escaped as `\"` in the JSON.
    exported.files = {"/out/a.pdf", "/out/a \"b\".svg"};
    exported.jobName = "Job";
    exported.presetName = "A3";
    exported.sheets = 2;
    send_webhook(poster, exported);
    HotfolderCompletedPayload hotfolder;
    hotfolder.files = {"/out/h.pdf"};
    hotfolder.hotfolder = "Inbox";
    hotfolder.jobName = "shirt_2026";
    hotfolder.presetName = "Roll";
    hotfolder.sheets = 1;
    send_webhook(poster, hotfolder);
    BatchCompletedPayload batch;  // every job failed
    batch.failed = 3;
    batch.jobs = 3;
    batch.outDir = "/out";
    send_webhook(poster, batch);
    const auto got = peer.wait_for(3);
    ASSERT_EQ(got.size(), 3u);
    std::vector<std::string> bodies;
    for (const auto& r : got) {
      EXPECT_EQ(r.target, "/hook");
      EXPECT_EQ(r.content_type, "application/json");
      const auto [body, ts] = split_ts(r.body);
      bodies.push_back(body);
      // The fraction is absent or has exactly 3, 6 or 9 digits, and the offset is numeric, so a
      // stamp ending in `Z` fails too.
      EXPECT_TRUE(std::regex_match(ts, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
          << ts;
    }
    // Sorting frees the comparison from the order of arrival. The batch body comes first, and the
    // two export bodies, equal up to their first file, are ordered by `/out/a` before `/out/h`.
    std::sort(bodies.begin(), bodies.end());
    const std::vector<std::string> expected = {
        R"({"event":"batch.completed","failed":3,"files":0,"jobs":3,"outDir":"/out","ts":""})",
        R"({"event":"export.completed","files":["/out/a.pdf","/out/a \"b\".svg"],"jobName":"Job","presetName":"A3","sheets":2,"ts":""})",
        R"({"event":"export.completed","files":["/out/h.pdf"],"hotfolder":"Inbox","jobName":"shirt_2026","presetName":"Roll","sheets":1,"source":"hotfolder","ts":""})",
    };
    EXPECT_EQ(bodies, expected);
  }
  EXPECT_TRUE(log.empty());
}

TEST_F(Webhook, OnlyTrimmedUrlsBeginningWithHttpArePosted) {
  WebhookPeer peer;
  {
    WebhookPoster poster(hooks());
    // In order: empty, only white space, the scheme in capitals (`substr(4)` drops the `http`),
    // another scheme, and `http` not at the start. The third and fifth carry the live peer's
    // address, and the fifth would contain a postable URL if the prefix were searched for
    // anywhere.
    const std::string skipped[] = {"", " \t\u2003 ", "HTTP" + peer.url().substr(4), "ftp://127.0.0.1/x",
                                   "x" + peer.url()};
    for (const auto& u : skipped) {
      url = u;
      send_webhook(poster, BatchCompletedPayload{});
    }
    store = false;  // no settings store: nothing either
    url = peer.url();
    send_webhook(poster, BatchCompletedPayload{});
    store = true;
    url = peer.url("/last");
    send_webhook(poster, BatchCompletedPayload{});
    ASSERT_EQ(peer.wait_for(1).size(), 1u);
    // Anything handed over before the last post would have started before it.
    const auto got = peer.wait_for(2, std::chrono::milliseconds(300));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].target, "/last");
  }
  EXPECT_TRUE(log.empty());
}

TEST_F(Webhook, AFailedPostLogsOneLineAndAnErrorStatusNone) {
  {
    // A reply of 500 still counts as delivered: the peer has the post and the log stays empty.
    // Only a post that gets no reply is expected to be logged.
    WebhookPeer failing(500);
    post_webhook(hooks(), failing.url(), "{}");  // on this thread, to its end
    EXPECT_EQ(failing.wait_for(1).size(), 1u);
    EXPECT_TRUE(log.empty());
  }
  // `logged_url` is the trimmed form of `url`, which is what the log line must show. Both cases
  // begin with `http` after trimming, so they pass the prefix rule and fail only when the post is
  // tried.
  struct Case {
    std::string url;
    std::string logged_url;
  };
  // Port 1 on the loopback address refuses; "httpfoo" is no URL and must not be sent anywhere.
  const Case cases[] = {{"  http://127.0.0.1:1/hook ", "http://127.0.0.1:1/hook"}, {"httpfoo", "httpfoo"}};
  WebhookPoster poster(hooks());
  for (const Case& c : cases) {
    const auto before = log.size();
    url = c.url;
    send_webhook(poster, ExportCompletedPayload{});
    const auto lines = wait_for_log(before + 1);
    ASSERT_EQ(lines.size(), before + 1) << c.url;
    const std::string prefix = "[webhook] " + c.logged_url + ": ";
    // The size check demands some reason after the prefix without fixing its wording, which may
    // differ between systems.
    EXPECT_TRUE(lines.back().starts_with(prefix) && lines.back().size() > prefix.size()) << lines.back();
  }
}

TEST(WebhookParts, LocalTimeStamps) {
  using namespace std::chrono;
  const auto at = [](std::int64_t seconds, std::int64_t ns) {
    // The cast truncates to the clock's own tick, so the 1 ns and 999'999'999 ns cases need a
    // system clock that counts nanoseconds.
    return system_clock::time_point(duration_cast<system_clock::duration>(std::chrono::seconds(seconds) + nanoseconds(ns)));
  };
  const std::int64_t t = 1709296496;  // 2024-03-01 12:34:56 UTC
  // POSIX `TZ` offsets are what is added to local time to reach UTC, so their sign is reversed:
  // `<+01>-1` is one hour east, and `<-0330>3:30` turns 12:34:56 into 09:04:56. The fraction takes
  // the fewest of 0, 3, 6 or 9 digits that lose nothing, so 120'000'000 ns prints `.120` and
  // 120'500'000 ns prints `.120500`.
  struct Case {
    const char* tz;
    std::int64_t ns;
    const char* text;
  };
  const Case cases[] = {
      {"UTC0", 0, "2024-03-01T12:34:56+00:00"},
      {"<+01>-1", 0, "2024-03-01T13:34:56+01:00"},
      {"<+01>-1", 120'000'000, "2024-03-01T13:34:56.120+01:00"},
      {"<+01>-1", 120'500'000, "2024-03-01T13:34:56.120500+01:00"},
      {"<+01>-1", 1, "2024-03-01T13:34:56.000000001+01:00"},
      {"<-0330>3:30", 999'999'999, "2024-03-01T09:04:56.999999999-03:30"},
      {"<+0545>-5:45", 0, "2024-03-01T18:19:56+05:45"},
  };
  const char* old = std::getenv("TZ");
  // Copied because `setenv` may invalidate the pointer from `getenv`; afterwards `old` is only
  // compared with null.
  const std::string saved = old != nullptr ? old : "";
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    // An EXPECT lets the loop go on after a mismatch, so the time zone is still restored below for
    // later tests.
    EXPECT_EQ(rfc3339_local(at(t, c.ns)), c.text) << c.tz;
  }
  // An unset `TZ` and an empty one mean different things, so a variable that was not there is
  // removed again.
  if (old != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(WebhookParts, UnicodeWhiteSpaceTrim) {
  // Trimming works on whole UTF-8 sequences at both ends and leaves inner white space alone.
  // U+0085 is encoded as C2 85, so 85 by itself stays, and E3 80 is U+3000 without its last byte,
  // so it stays as well.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  http://a  ", "http://a"},
      {"\u00a0\u2028http://a\u205f\u3000", "http://a"},
      {"\x85http://a", "\x85http://a"},  // a lone continuation byte is no white space
      {"http://\u00a0a", "http://\u00a0a"},
      {"\u3000", ""},
      {"", ""},
      {"http://\xe3\x80", "http://\xe3\x80"},  // cut sequence at the end
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_space(in), out) << in;
}

}  // namespace
}  // namespace tq::automation
