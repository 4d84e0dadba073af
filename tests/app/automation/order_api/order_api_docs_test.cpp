// The order-API page (resources/docs/order-api.html) against the interface it documents: every
// curl example on the page is run, as written, against the application's order API on
// 127.0.0.1 (started from "settings.json" as at a real start), and must answer with the status
// and the body the page shows, and hand the page's event to the application where it shows one.
// The page's placeholders stand for this run's values: port 8787, token s3cret, the artwork
// folder /srv/orders/ and the version 1.0.2.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/automation/app_hooks.hpp"
#include "app/shell/in_process.hpp"
#include "app/startup/setup.hpp"
#include "tests/app/state/state_fixture.hpp"
#include "tests/support/child_guard.hpp"

namespace tq::automation {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string html_text(std::string text) {
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&#39;", "'");
  replace_all(text, "&amp;", "&");
  return text;
}

/// One example of the page: the curl command, the status and answer it shows, the event it
/// shows the application receiving and the job status it has the page publish first.
struct Example {
  int status = 0;
  std::string command;
  std::string answer;
  std::optional<std::string> event;
  std::optional<std::string> published;
};

/// The text of the first <pre class="{kind}"><code>…</code></pre> in the block, if any.
std::optional<std::string> block(const std::string& html, const std::string& kind) {
  const std::regex pre("<pre class=\"" + kind + "\"><code>([\\s\\S]*?)</code></pre>");
  std::smatch m;
  if (!std::regex_search(html, m, pre)) return std::nullopt;
  return html_text(m[1].str());
}

std::vector<Example> examples_of(const std::string& page) {
  std::vector<Example> out;
  const std::regex div("<div class=\"example\" data-status=\"(\\d+)\">([\\s\\S]*?)</div>");
  for (std::sregex_iterator it(page.begin(), page.end(), div), end; it != end; ++it) {
    const std::string body = (*it)[2].str();
    Example e;
    e.status = std::stoi((*it)[1].str());
    e.command = block(body, "command").value_or("");
    e.answer = block(body, "answer").value_or("");
    e.event = block(body, "event");
    e.published = block(body, "published");
    out.push_back(std::move(e));
  }
  return out;
}

/// A shell command line as the shell splits it: blanks separate words, single quotes keep their
/// text as it is, a backslash keeps the next character and before a line break joins the lines.
std::vector<std::string> shell_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      if (line[i + 1] != '\n') {
        word += line[i + 1];
        in_word = true;
      }
      ++i;
    } else if (c == '\'') {
      const std::size_t close = line.find('\'', i + 1);
      word += line.substr(i + 1, close - i - 1);
      in_word = true;
      i = close;
    } else if (c == ' ' || c == '\n' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

/// Runs the program with the arguments (no shell) and gives its standard output; none when it
/// cannot be run or does not exit with 0.
std::optional<std::string> run(const std::vector<std::string>& args) {
  tq::testing::Child child = tq::testing::spawn_child(tq::testing::ChildCommand(args).with_output());
  std::string text;
  for (std::string part; !(part = child.line()).empty();) text += part;
  if (child.wait() != 0) return std::nullopt;
  return text;
}

std::uint16_t free_port() {
  auto l = http::Listener::bind("127.0.0.1:0");
  return l ? l->port() : 0;
}

TEST(OrderApiPage, IsOneSelfContainedFile) {
  const std::string page = read_file(fs::path(TQ_SOURCE_DIR) / "resources/docs/order-api.html");
  ASSERT_FALSE(page.empty());
  EXPECT_NE(page.find("<title>Tessaran order API</title>"), std::string::npos);
  for (const char* outside : {"<script", "<link", "<img", "<iframe", "@import", "url(", "src="}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  // Links go to the page's own headings only.
  const std::regex href("href=\"([^\"]*)\"");
  for (std::sregex_iterator it(page.begin(), page.end(), href), end; it != end; ++it) {
    const std::string target = (*it)[1].str();
    ASSERT_TRUE(target.starts_with("#")) << target;
    EXPECT_NE(page.find("id=\"" + target.substr(1) + "\""), std::string::npos) << target;
  }
}

TEST(OrderApiPage, EveryExampleAnswersAsThePageSays) {
  const std::string page = read_file(fs::path(TQ_SOURCE_DIR) / "resources/docs/order-api.html");
  const std::vector<Example> examples = examples_of(page);
  ASSERT_GE(examples.size(), 10u);

  app::testing::TempDir dir;
  const auto config = app::testing::config_in(dir.path());
  const std::uint16_t port = free_port();
  ASSERT_NE(port, 0);
  fs::create_directories(config.data_dir);
  std::ofstream(config.data_dir / "settings.json") << fmt::format(R"({{"apiPort":{},"apiToken":"s3cret"}})", port);
  const fs::path orders = dir.path() / "orders";
  fs::create_directories(orders);
  std::ofstream(orders / "logo.png") << "png";
  std::ofstream(orders / "badge.svg") << "<svg/>";
  std::ofstream(orders / "big-order.json") << std::string(1'000'001, ' ');
  auto app = app::setup_app(config);
  ASSERT_TRUE(app.has_value()) << app.error();
  app::InProcessTransport ipc(**app);
  // Only what the examples bring counts (the start-up line may arrive before or after this).
  const std::size_t start_lines = ipc.events().size();

  const auto ours = [&](std::string text) {
    replace_all(text, "127.0.0.1:8787", fmt::format("127.0.0.1:{}", port));
    replace_all(text, "/srv/orders/", orders.string() + "/");
    replace_all(text, "\"version\":\"1.0.2\"", fmt::format("\"version\":\"{}\"", (*app)->config().version));
    return text;
  };
  std::set<std::string> endpoints;
  std::size_t events_seen = start_lines;
  for (const Example& e : examples) {
    SCOPED_TRACE(e.command);
    if (e.published) {
      ASSERT_TRUE(ipc.call("publish_job_status", fmt::format(R"({{"status":{}}})", *e.published)).ok);
    }
    std::vector<std::string> args = shell_words(e.command);
    ASSERT_FALSE(args.empty());
    ASSERT_EQ(args.front(), "curl");
    for (auto& a : args) {
      a = ours(a);
      if (a.starts_with("http://")) endpoints.insert(a.substr(a.find('/', 7)));
    }
    for (const char* extra : {"--max-time", "20", "--write-out", "\n%{http_code}"}) args.emplace_back(extra);
    const auto output = run(args);
    ASSERT_TRUE(output.has_value()) << "curl failed";
    const std::size_t cut = output->rfind('\n');
    ASSERT_NE(cut, std::string::npos) << *output;
    EXPECT_EQ(output->substr(cut + 1), std::to_string(e.status));
    EXPECT_EQ(output->substr(0, cut), ours(e.answer));
    if (e.event) {
      ASSERT_TRUE(ipc.wait_for_events(events_seen + 1, std::chrono::seconds(10)));
      const auto events = ipc.events();
      ASSERT_EQ(events.size(), events_seen + 1);
      EXPECT_EQ(events.back().name, "api-order");
      EXPECT_EQ(events.back().json, ours(*e.event));
      events_seen = events.size();
    } else {
      EXPECT_EQ(ipc.events().size(), events_seen) << "nothing handed on";
    }
  }
  for (const char* endpoint : {"/order", "/status", "/job/status"}) EXPECT_TRUE(endpoints.contains(endpoint)) << endpoint;
}

}  // namespace
}  // namespace tq::automation
