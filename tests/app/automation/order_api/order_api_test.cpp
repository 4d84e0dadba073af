// The order interface over real sockets on 127.0.0.1: every row of the answer table, the local
// checks before the token, the body limits, the "api-order" lines, start-up and its log lines,
// and the server staying available around slow, stalled and failing clients.
#include "app/automation/order_api/order_api.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/json/json.hpp"
#include "tests/app/shell/http/loopback_client.hpp"
#include "tests/support/test_folder.hpp"

namespace tq::automation {
namespace {

namespace fs = std::filesystem;
using http::testing::round_trip;
using http::testing::LoopbackSocket;
using http::testing::parse_reply;

/// What the hooks saw: the orders handed on and the log lines.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<payloads::OrderLine>> orders;
  std::vector<std::string> log;
  std::optional<json::Value> job;

  OrderApiHooks hooks() {
    return {
        [this](const std::vector<payloads::OrderLine>& lines) {
          std::lock_guard lock(mutex);
          orders.push_back(lines);
        },
        [this] {
          std::lock_guard lock(mutex);
          return job;
        },
        [this](std::string line) {
          std::lock_guard lock(mutex);
          log.push_back(std::move(line));
          changed.notify_all();
        },
    };
  }
  /// Waits (at most 10 s) for the log to hold `n` lines.
  bool wait_for_log(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return log.size() >= n; });
  }
};

class OrderApi : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.file("folder"));
    std::ofstream(dir_.file("a.png")) << "png";
    std::ofstream(dir_.file("b.png")) << "png";
  }
  void TearDown() override { server_.reset(); }
  void start(std::string token, OrderApiLimits limits = {}) {
    server_ = OrderApiServer::start("127.0.0.1:0", std::move(token), "0.1.0", seen_.hooks(), limits);
    ASSERT_NE(server_, nullptr);
    host_ = fmt::format("127.0.0.1:{}", server_->port());
  }
  std::uint16_t port() const { return server_->port(); }
  std::string path(std::string_view name) const { return dir_.file(std::string(name)).string(); }

  /// A request with the right Host, `fields` and an optional body with its length.
  std::string request(std::string_view method, std::string_view target, std::string_view fields,
                      std::optional<std::string_view> body = std::nullopt) const {
    std::string out = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n{}", method, target, host_, fields);
    if (body) out += fmt::format("Content-Length: {}\r\n", body->size());
    out += "\r\n";
    if (body) out += *body;
    return out;
  }
  std::string order(std::string_view body, std::string_view fields = "x-api-token: s3cret\r\n") const {
    return request("POST", "/order", fields, body);
  }

  tq::testing::ScratchDir dir_;
  Seen seen_;
  std::unique_ptr<OrderApiServer> server_;
  std::string host_;
};

constexpr std::string_view kToken = "x-api-token: s3cret\r\n";

TEST_F(OrderApi, AnswerTableWithAToken) {
  start("s3cret");
  const std::string good = fmt::format(R"({{"lines":[{{"path":"{}"}}]}})", path("a.png"));
  struct Row {
    std::string name;
    std::string request;
    int status;
    std::string body;
  };
  const std::string not_found = R"({"error":"not found","ok":false})";
  const std::string bad_token = R"({"error":"invalid token","ok":false})";
  const Row rows[] = {
      {"no token", request("GET", "/status", ""), 401, bad_token},
      {"wrong token", request("GET", "/status", "x-api-token: s3cre\r\n"), 401, bad_token},
      {"longer token", request("GET", "/status", "x-api-token: s3cret2\r\n"), 401, bad_token},
      {"token on other targets too", request("GET", "/nowhere", ""), 401, bad_token},
      {"right token after a wrong one", request("GET", "/status", "x-api-token: no\r\nX-API-TOKEN: s3cret\r\n"), 401,
       bad_token},
      {"name in capitals", request("GET", "/status", "X-API-TOKEN: s3cret\r\n"), 200, R"({"ok":true,"version":"0.1.0"})"},
      {"job status before any", request("GET", "/job/status", kToken), 200, R"({"job":null,"ok":true})"},
      {"order", order(good), 200, R"({"accepted":1,"ok":true})"},
      {"trailing slash", request("GET", "/status/", kToken), 404, not_found},
      {"query", request("GET", "/status?x=1", kToken), 404, not_found},
      {"order with a query", request("POST", "/order?x=1", kToken, good), 404, not_found},
      {"HEAD", request("HEAD", "/status", kToken), 404, not_found},
      {"PUT", request("PUT", "/order", kToken, good), 404, not_found},
      {"GET on /order", request("GET", "/order", kToken), 404, not_found},
      {"lower-case method", request("get", "/status", kToken), 404, not_found},
      {"root", request("GET", "/", kToken), 404, not_found},
      {"no lines", order(R"({"lines":[]})"), 400, R"({"error":"no lines","ok":false})"},
      {"no lines key", order("{}"), 400, R"({"error":"missing field `lines` at line 1 column 2","ok":false})"},
      {"not JSON", order("lines"), 400, R"({"error":"expected value at line 1 column 1","ok":false})"},
      {"no body", order(""), 400, R"({"error":"EOF while parsing a value at line 1 column 1","ok":false})"},
      {"declared too large",
       request("POST", "/order", "x-api-token: s3cret\r\nContent-Length: 1000001\r\n"), 413,
       R"({"error":"body too large","ok":false})"},
      {"declared endlessly large",
       request("POST", "/order", "x-api-token: s3cret\r\nContent-Length: 99999999999999999999999\r\n"), 413,
       R"({"error":"body too large","ok":false})"},
      {"malformed head", "GET /status HTTP/1.1\nHost: x\n\n", 400, R"({"error":"bad request","ok":false})"},
      {"conflicting framing",
       request("POST", "/order", "x-api-token: s3cret\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n"), 400,
       R"({"error":"bad request","ok":false})"},
  };
  for (const Row& row : rows) {
    const auto reply = round_trip(port(), row.request);
    EXPECT_EQ(reply.status, row.status) << row.name << "\n" << reply.raw;
    EXPECT_EQ(reply.body, row.body) << row.name;
    EXPECT_NE(reply.raw.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << row.name;
    EXPECT_NE(reply.raw.find(fmt::format("\r\nContent-Length: {}\r\n", row.body.size())), std::string::npos)
        << row.name;
  }
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.orders.size(), 1u);  // only the accepted order went on
}

TEST_F(OrderApi, ForeignHostOrAnyOriginIsForbiddenBeforeTheToken) {
  start("s3cret");
  const std::string forbidden = R"({"error":"forbidden","ok":false})";
  const std::string version = R"({"ok":true,"version":"0.1.0"})";
  const auto get = [&](std::string_view fields) {
    return round_trip(port(), fmt::format("GET /status HTTP/1.1\r\n{}x-api-token: s3cret\r\n\r\n", fields));
  };
  struct Case {
    std::string fields;
    std::string body;
  };
  const Case cases[] = {
      {fmt::format("Host: 127.0.0.1:{}\r\n", port()), version},
      {fmt::format("Host: localhost:{}\r\n", port()), version},
      {fmt::format("Host: LocalHost:{}\r\n", port()), version},
      {"", forbidden},  // no Host at all
      {"Host: 127.0.0.1\r\n", forbidden},  // the port may only be left off when it is 80
      {fmt::format("Host: evil.example:{}\r\n", port()), forbidden},
      {fmt::format("Host: 127.0.0.1:{}0\r\n", port()), forbidden},
      {fmt::format("Host: 127.0.0.2:{}\r\n", port()), forbidden},
      {fmt::format("Host: 127.0.0.1:{}\r\nOrigin: http://127.0.0.1:{}\r\n", port(), port()), forbidden},
      {fmt::format("Host: 127.0.0.1:{}\r\nOrigin: null\r\n", port()), forbidden},
      {fmt::format("Host: 127.0.0.1:{}\r\norigin: https://evil.example\r\n", port()), forbidden},
  };
  for (const Case& c : cases) {
    const auto reply = get(c.fields);
    EXPECT_EQ(reply.body, c.body) << c.fields;
    EXPECT_EQ(reply.status, c.body == forbidden ? 403 : 200) << c.fields;
  }
  // The local check comes first: no token and a foreign Host is 403, not 401.
  EXPECT_EQ(round_trip(port(), "GET /status HTTP/1.1\r\nHost: evil.example\r\n\r\n").status, 403);

  // Port 80 may be left off; the check itself is all that differs.
  http::RequestHead head;
  head.headers = {{"Host", "localhost"}};
  EXPECT_TRUE(request_is_local(head, 80));
  EXPECT_FALSE(request_is_local(head, 8080));
}

TEST_F(OrderApi, WithoutATokenEveryRequestIsServed) {
  start("");
  EXPECT_EQ(round_trip(port(), request("GET", "/status", "")).status, 200);
  EXPECT_EQ(round_trip(port(), request("GET", "/status", "x-api-token: anything\r\n")).status, 200);
}

TEST_F(OrderApi, AcceptedLinesAreClampedAndHandedOn) {
  start("s3cret");
  const std::string a = path("a.png");
  const std::string b = path("b.png");
  const std::string body = fmt::format(
      R"({{"lines":[{{"path":"{0}","quantity":0}},{{"path":"{1}","quantity":1,"customer":"Ann"}},)"
      R"({{"path":"{0}","quantity":10000,"customer":null}},{{"path":"{1}","quantity":4294967295}},{{"path":"{0}"}}]}})",
      a, b);
  const auto reply = round_trip(port(), order(body));
  EXPECT_EQ(reply.body, R"({"accepted":5,"ok":true})");
  std::lock_guard lock(seen_.mutex);
  ASSERT_EQ(seen_.orders.size(), 1u);
  EXPECT_EQ(json::to_compact(seen_.orders[0]),
            fmt::format(R"([{{"path":"{0}","quantity":1,"customer":null}},{{"path":"{1}","quantity":1,"customer":"Ann"}},)"
                        R"({{"path":"{0}","quantity":10000,"customer":null}},)"
                        R"({{"path":"{1}","quantity":10000,"customer":null}},{{"path":"{0}","quantity":1,"customer":null}}])",
                        a, b));
}

TEST_F(OrderApi, MissingFilesAreListedInLineOrderAndNothingIsHandedOn) {
  start("s3cret");
  const std::string absent = path("absent.png");
  const std::string body = fmt::format(R"({{"lines":[{{"path":"{}"}},{{"path":"{}"}},{{"path":"{}"}},{{"path":"{}"}}]}})",
                                       absent, path("a.png"), path("folder"), absent);
  const auto reply = round_trip(port(), order(body));
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, fmt::format(R"({{"error":"files not found","missing":["{0}","{1}","{0}"],"ok":false}})", absent,
                                    path("folder")));
  std::lock_guard lock(seen_.mutex);
  EXPECT_TRUE(seen_.orders.empty());
}

TEST_F(OrderApi, TheJobStatusIsServedAsPublished) {
  start("");
  {
    std::lock_guard lock(seen_.mutex);
    seen_.job = json::parse(R"({"sheets":2,"name":"Job \"1\"","items":[1,{"b":null,"a":true}]})").value();
  }
  EXPECT_EQ(round_trip(port(), request("GET", "/job/status", "")).body,
            R"({"job":{"items":[1,{"a":true,"b":null}],"name":"Job \"1\"","sheets":2},"ok":true})");
}

// A body of `size` bytes that reads as an order of one line: the line, then spaces.
std::string padded_order(const std::string& file, std::size_t size) {
  std::string body = fmt::format(R"({{"lines":[{{"path":"{}"}}]}})", file);
  body.resize(size, ' ');
  return body;
}

std::string chunked(std::string_view body, std::size_t piece) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); i += piece) {
    const auto part = body.substr(i, piece);
    out += fmt::format("{:x}\r\n", part.size());
    out += part;
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST_F(OrderApi, BodyLimits) {
  start("s3cret");
  const std::string file = path("a.png");
  const std::string accepted = R"({"accepted":1,"ok":true})";
  const std::string unreadable = R"({"error":"unreadable body","ok":false})";
  const std::string chunked_head = request("POST", "/order", "x-api-token: s3cret\r\nTransfer-Encoding: chunked\r\n");
  struct Case {
    std::string name;
    std::string request;
    std::string body;
  };
  const Case cases[] = {
      {"exactly the limit", order(padded_order(file, kMaxOrderBodyBytes)), accepted},
      {"chunked at the limit", chunked_head + chunked(padded_order(file, kMaxOrderBodyBytes), 65536), accepted},
      {"chunked one byte over", chunked_head + chunked(padded_order(file, kMaxOrderBodyBytes + 1), 65536), unreadable},
      {"malformed chunks", chunked_head + "zz\r\n", unreadable},
  };
  for (const Case& c : cases) {
    const auto reply = round_trip(port(), c.request);
    EXPECT_EQ(reply.body, c.body) << c.name;
  }

  // The body ends before its declared length.
  LoopbackSocket s(port());
  s.send(request("POST", "/order", "x-api-token: s3cret\r\nContent-Length: 50\r\n") + R"({"lines":[)");
  s.finish_sending();
  EXPECT_EQ(parse_reply(s.receive()).body, unreadable);
}

TEST_F(OrderApi, ExpectContinueGetsTheInterimAnswerFirst) {
  start("s3cret");
  const std::string body = fmt::format(R"({{"lines":[{{"path":"{}"}}]}})", path("a.png"));
  LoopbackSocket s(port());
  s.send(request("POST", "/order",
                 fmt::format("x-api-token: s3cret\r\nExpect: 100-continue\r\nContent-Length: {}\r\n", body.size())));
  EXPECT_EQ(s.receive(std::chrono::seconds(5), "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  s.send(body);
  EXPECT_EQ(parse_reply(s.receive()).body, R"({"accepted":1,"ok":true})");

  // Declared too large: 413 at once, without the interim answer.
  LoopbackSocket big(port());
  big.send(request("POST", "/order", "x-api-token: s3cret\r\nExpect: 100-continue\r\nContent-Length: 2000000\r\n"));
  EXPECT_EQ(parse_reply(big.receive()).status, 413);
}

TEST_F(OrderApi, AnOversizedBodyStillGetsItsAnswer) {
  // The client sends its whole body although the answer comes before it is read: it must see the
  // 413, not a reset.
  start("s3cret");
  LoopbackSocket s(port());
  const std::string body(3'000'000, 'x');
  s.send(request("POST", "/order", kToken, body));
  EXPECT_EQ(parse_reply(s.receive()).status, 413);
}

TEST_F(OrderApi, ASlowClientIsCutOffAtTheDeadlineAndOthersAreServed) {
  start("s3cret");
  LoopbackSocket slow(port());
  slow.send("GET /sta");
  // The next client waits behind the slow one for at most the deadline.
  const auto reply = round_trip(port(), request("GET", "/status", kToken));
  EXPECT_EQ(reply.status, 200);
  const auto cut = parse_reply(slow.receive());
  EXPECT_EQ(cut.status, 408);
  EXPECT_EQ(cut.body, R"({"error":"request timeout","ok":false})");

  // A client that opens a connection and sends nothing at all.
  LoopbackSocket silent(port());
  EXPECT_EQ(round_trip(port(), request("GET", "/status", kToken)).status, 200);
}

TEST_F(OrderApi, ManySlowClientsHoldUpNobody) {
  // Each has sent part of a head and is still within its deadline; an honest request beside them
  // is answered at once (the safety net of receive() is far below 200 deadlines one after another).
  start("s3cret", {.request_deadline = std::chrono::seconds(60)});
  std::vector<std::unique_ptr<LoopbackSocket>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<LoopbackSocket>(port()));
    ASSERT_GE(slow.back()->fd(), 0);
    ASSERT_TRUE(slow.back()->send(i % 2 == 0 ? "GET /sta" : "POST /order HTTP/1.1\r\nContent-Length: 10\r\n"));
  }
  for (int round = 0; round < 3; ++round) {
    const auto reply = round_trip(port(), request("GET", "/status", kToken));
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.body, R"({"ok":true,"version":"0.1.0"})");
  }
  // A body that trickles in is read beside the others too.
  const std::string body = fmt::format(R"({{"lines":[{{"path":"{}"}}]}})", path("a.png"));
  LoopbackSocket trickle(port());
  trickle.send(order(body).substr(0, 40));
  EXPECT_EQ(round_trip(port(), order(body)).body, R"({"accepted":1,"ok":true})");
  trickle.send(order(body).substr(40));
  EXPECT_EQ(parse_reply(trickle.receive()).body, R"({"accepted":1,"ok":true})");
}

TEST_F(OrderApi, TheDeadlineCoversTheWholeRequestEvenWhenBytesKeepComing) {
  start("s3cret", {.request_deadline = std::chrono::milliseconds(300)});
  LoopbackSocket slow(port());
  const std::string head = request("GET", "/status", kToken);
  std::string got;
  // A byte every 20 ms would take far longer than the deadline to finish the head.
  for (std::size_t i = 0; i + 1 < head.size() && got.empty(); ++i) {
    if (!slow.send(head.substr(i, 1))) break;
    got = slow.receive(std::chrono::milliseconds(20));
  }
  got += slow.receive();
  const auto cut = parse_reply(got);
  EXPECT_EQ(cut.status, 408) << got;
  EXPECT_EQ(cut.body, R"({"error":"request timeout","ok":false})");
  EXPECT_EQ(slow.receive(std::chrono::seconds(5)), "");  // and the connection is closed
}

TEST_F(OrderApi, ConnectionsPastTheBoundAreAnsweredBusy) {
  start("s3cret", {.request_deadline = std::chrono::seconds(60), .max_open_connections = 8});
  std::vector<std::unique_ptr<LoopbackSocket>> held;
  for (int i = 0; i < 8; ++i) held.push_back(std::make_unique<LoopbackSocket>(port()));
  const auto busy = round_trip(port(), request("GET", "/status", kToken));
  EXPECT_EQ(busy.status, 503) << busy.raw;
  EXPECT_EQ(busy.body, R"({"error":"too many connections","ok":false})");
  EXPECT_NE(busy.raw.find("\r\nConnection: close\r\n"), std::string::npos);
  // One held connection goes: a place is free again once the server has seen it go.
  held.pop_back();
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (status != 200 && std::chrono::steady_clock::now() < give_up) {
    status = round_trip(port(), request("GET", "/status", kToken)).status;
  }
  EXPECT_EQ(status, 200);
}

TEST_F(OrderApi, ClientsThatReconnectForEveryRequestJustUnderTheBoundAreNeverRefused) {
  // One connection per request, as browsers and scripts often do: a client closes its connection
  // and at once opens the next. With one client fewer than the bound, every request is answered;
  // a connection the client has closed holds no slot, whether or not the server has looked at it
  // since.
  constexpr std::size_t kBound = 16;
  start("s3cret", {.max_open_connections = kBound});
  const std::string status = request("GET", "/status", kToken);
  std::atomic<int> answered{0};
  std::mutex mutex;
  std::map<int, int> others;  // status → count, of the answers that were not 200
  std::vector<std::thread> clients;
  for (std::size_t c = 0; c + 1 < kBound; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 150; ++i) {
        const int got = round_trip(port(), status).status;
        if (got == 200) {
          ++answered;
        } else {
          std::lock_guard lock(mutex);
          ++others[got];
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), static_cast<int>((kBound - 1) * 150));
  for (const auto& [code, count] : others) ADD_FAILURE() << count << " answers with status " << code;
}

TEST_F(OrderApi, RequestsAreHandledInTheOrderTheyCameInWhole) {
  // Three connections opened in the order a, b, c complete their orders in the order c, a, b; the
  // orders reach the application in that order, each answered on its own connection.
  start("s3cret", {.request_deadline = std::chrono::seconds(60)});
  const auto body_for = [&](std::string_view file, int quantity) {
    return fmt::format(R"({{"lines":[{{"path":"{}","quantity":{}}}]}})", path(file), quantity);
  };
  const std::string requests[] = {order(body_for("a.png", 1)), order(body_for("b.png", 2)), order(body_for("a.png", 3))};
  std::vector<std::unique_ptr<LoopbackSocket>> sockets;
  for (const auto& r : requests) {
    sockets.push_back(std::make_unique<LoopbackSocket>(port()));
    sockets.back()->send(r.substr(0, r.size() - 5));
  }
  for (std::size_t i : {2u, 0u, 1u}) {
    sockets[i]->send(requests[i].substr(requests[i].size() - 5));
    EXPECT_EQ(parse_reply(sockets[i]->receive()).body, R"({"accepted":1,"ok":true})");
  }
  std::lock_guard lock(seen_.mutex);
  ASSERT_EQ(seen_.orders.size(), 3u);
  EXPECT_EQ(seen_.orders[0][0].quantity, 3u);
  EXPECT_EQ(seen_.orders[1][0].quantity, 1u);
  EXPECT_EQ(seen_.orders[2][0].quantity, 2u);
}

TEST_F(OrderApi, TransientAcceptFailuresAreLoggedOnceAndServingGoesOn) {
  start("");
  ASSERT_TRUE(seen_.wait_for_log(1));  // "listening"
  LoopbackSocket client(port(), 0, /*connect_now=*/false);
  ASSERT_GE(client.fd(), 0);
  const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(base, 0);
  // No descriptor is left for accept(): lower the limit and fill every free slot below it.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0)) >= 0;) filler.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  ASSERT_TRUE(client.connect());
  client.send(request("GET", "/status", ""));
  const bool logged = seen_.wait_for_log(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few more failed rounds
  for (int fd : filler) ::close(fd);
  ::close(base);
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(logged);
  EXPECT_EQ(parse_reply(client.receive()).status, 200);
  EXPECT_EQ(round_trip(port(), request("GET", "/status", "")).status, 200);
  std::lock_guard lock(seen_.mutex);
  ASSERT_EQ(seen_.log.size(), 2u);  // once for the whole run of failures
  EXPECT_EQ(seen_.log[1], "[api] accept failed: Too many open files; retrying");
}

TEST(OrderApiStart, PortZeroIsOffAndStartUpIsLogged) {
  Seen seen;
  EXPECT_EQ(start_order_api({0, "t", "0.1.0"}, seen.hooks()), nullptr);
  EXPECT_TRUE(seen.log.empty());

  auto server = OrderApiServer::start("127.0.0.1:0", "", "0.1.0", seen.hooks());
  ASSERT_NE(server, nullptr);
  const auto port = server->port();
  // The port is taken: a second server on it fails with one line and goes on without the API.
  EXPECT_EQ(start_order_api({port, "", "0.1.0"}, seen.hooks()), nullptr);
  ASSERT_EQ(seen.log.size(), 2u);
  EXPECT_EQ(seen.log[0], "[api] listening on http://127.0.0.1:0");
  EXPECT_EQ(seen.log[1], fmt::format("[api] failed to bind 127.0.0.1:{}: Address already in use", port));
  server.reset();

  auto again = start_order_api({port, "", "0.1.0"}, seen.hooks());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(seen.log.back(), fmt::format("[api] listening on http://127.0.0.1:{}", port));
  const auto reply = round_trip(port, fmt::format("GET /status HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", port));
  EXPECT_EQ(reply.body, R"({"ok":true,"version":"0.1.0"})");
}

TEST(OrderApiParts, TokenComparison) {
  struct Case {
    std::string_view given, token;
    bool match;
  };
  const Case cases[] = {{"s3cret", "s3cret", true}, {"s3cre", "s3cret", false},  {"s3cret ", "s3cret", false},
                        {"S3cret", "s3cret", false}, {"", "s3cret", false},       {"s3crets3cret", "s3cret", false},
                        {"", "", true},              {"x", "", false}};
  for (const Case& c : cases) EXPECT_EQ(token_matches(c.given, c.token), c.match) << c.given << " / " << c.token;
}

}  // namespace
}  // namespace tq::automation
