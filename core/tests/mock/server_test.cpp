// The mock server over real sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

#include <nlohmann/json.hpp>

#include "mock/running.hpp"
#include "model/load.hpp"
#include "model/store.hpp"
#include "held_upstream.hpp"
#include "mock_client.hpp"
#include "support/http_server.hpp"
#include "support/temp_tree.hpp"
#include "vars/secrets.hpp"

namespace korvane::mock {
namespace {

using korvane::mock::testing::Answer;
using korvane::mock::testing::Connection;
using korvane::mock::testing::get;
using namespace std::chrono_literals;

// Resolves every name to one client made by proxy_client on a default HttpConfig, built once and
// captured by the lambda.
ClientResolver plain_resolver() {
  auto client = http::HttpConfig{}.proxy_client();
  return [client](std::string_view) -> std::expected<http::HttpClient, AppError> { return client; };
}

// A temporary collection folder: the constructor writes collection.yaml, named Demo with no mock
// settings by default, and request writes a request file at a relative path.
struct MockFolder {
  korvane::testing::TempTree tree;
  explicit MockFolder(std::string meta = "name: Demo\n") { tree.write("collection.yaml", meta); }
  void request(const std::string& path, const std::string& yaml) const { tree.write(path, yaml); }
  const std::filesystem::path& root() const { return tree.root(); }
};

// Starts a server on port 0, so the system picks a free one, with the plain resolver and no
// secrets. An unset thread count becomes 2. A start failure throws with its debug text, so no test
// runs without a handle.
std::unique_ptr<MockHandle> start(const MockFolder& folder, MockMode mode = MockMode::Mock, bool record = false,
                                  ServerOptions options = {}, std::optional<std::string> env = std::nullopt) {
  if (options.threads == 0) options.threads = 2;
  auto handle = server::mock_start_with_client(folder.root(), 0, env, record, mode, plain_resolver(), options,
                                               std::make_shared<vars::secrets::NoSecrets>());
  if (!handle) throw std::runtime_error(handle.error().debug());
  return std::move(*handle);
}

// Its example renders a header from the collection variable greeting and the id from the path
// parameter, giving a JSON body for /users/42.
const char* kUserRequest =
    "name: Get user\nmethod: GET\nurl: '{{baseUrl}}/users/{{id}}'\nexamples:\n"
    "- name: ok\n  status: 200\n  headers:\n    X-Served: '{{greeting}}'\n  body:\n    id: '{{id}}'\n    n: 1\n";

// Takes one item within wait, zero meaning it must already be there. A timeout, or a Lagged or
// Closed item, throws instead of returning a default event.
capture::MockEvent next_event(Broadcast<capture::MockEvent>::Receiver& rx, std::chrono::milliseconds wait = 0ms) {
  auto got = rx.recv_for(wait);
  if (!got) throw std::runtime_error("no event");
  if (auto* e = std::get_if<capture::MockEvent>(&*got)) return *e;
  throw std::runtime_error("not an event");
}

TEST(MockServer, ServesExamplesAndRecordsTrafficBeforeReplying) {
  MockFolder folder("name: Demo\nvariables:\n  greeting: hello\n");
  folder.request("users/get.yaml", kUserRequest);
  auto handle = start(folder);
  auto rx = handle->subscribe();

  const Answer a = get(handle->port(), "/users/42?x=1");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.body, R"({"id":"42","n":1})");
  EXPECT_EQ(a.header("content-type"), "application/json");
  EXPECT_EQ(a.header("X-Served"), "hello");
  // The event is there as soon as the reply is: it was published first.
  const auto e = next_event(rx);
  // Events carry the handle's session id, and ids count from 1 within the session.
  EXPECT_EQ(e.session_id, handle->session_id());
  EXPECT_EQ(e.id, 1u);
  // The event's path holds no query; the query is kept separately in the exchange.
  EXPECT_EQ(e.path, "/users/42");
  EXPECT_EQ(e.route, "Get user");
  EXPECT_EQ(e.request_path, "users/get.yaml");
  EXPECT_EQ(e.source, Source::Mock);

  // In Mock mode an unmatched path answers 404 no_route, and its event names no route.
  const Answer none = get(handle->port(), "/nothing");
  EXPECT_EQ(none.status, 404u);
  EXPECT_EQ(none.body, R"({"code":"no_route","message":"no route matches this request"})");
  const auto e2 = next_event(rx);
  EXPECT_EQ(e2.id, 2u);
  EXPECT_FALSE(e2.route);

  auto x = handle->exchange(1);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->query, "x=1");
  // exchange looks a record up by event id; the stored request headers are the lower-cased map.
  EXPECT_EQ(x->request.headers.front(), (HeaderPairs::value_type{"host", "localhost"}));
  EXPECT_EQ(x->response.body.text, R"({"id":"42","n":1})");
  // A mock answer has no upstream URL.
  EXPECT_FALSE(x->upstream_url);
}

TEST(MockServer, HostRule) {
  MockFolder folder;
  folder.request("a.yaml", "name: A\nmethod: POST\nurl: /a\nexamples:\n- name: ok\n  status: 200\n  body: fine\n");
  auto handle = start(folder);
  struct Case { std::optional<std::string> host; unsigned status; };
  const Case cases[] = {
      {std::nullopt, 200}, {"LOCALHOST:4010", 200}, {"api.localhost", 200}, {"[::1]:4010", 200},
      {"192.168.1.20", 200}, {"127.0.0.1:9", 200}, {"example.com", 403}, {"evil.localhost.example", 403},
  };
  // Each case makes exactly one request, so the exchange id advances by one per case.
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    Connection conn(handle->port());
    std::string raw = "POST /a HTTP/1.1\r\n";
    if (c.host) raw += "Host: " + *c.host + "\r\n";
    raw += "Content-Length: 4\r\nConnection: close\r\n\r\nbody";
    const Answer a = conn.request(raw);
    ++id;
    EXPECT_EQ(a.status, c.status) << c.host.value_or("(none)");
    auto x = handle->exchange(id);
    ASSERT_TRUE(x);
    // A refused Host gives 403 and is recorded as an Error with no route. Its body is not
    // captured, while allowed requests keep the four bytes sent.
    if (c.status == 403) {
      EXPECT_EQ(a.body, R"({"code":"host_not_allowed","message":"requests must use localhost or an IP address as host"})");
      EXPECT_EQ(x->request.body.text, "");
      EXPECT_FALSE(x->event.route);
      EXPECT_EQ(x->event.source, Source::Error);
    } else {
      EXPECT_EQ(x->request.body.text, "body");
    }
  }
}

TEST(MockServer, BodyLimitAtTheBoundary) {
  MockFolder folder;
  folder.request("up.yaml", "name: Up\nmethod: POST\nurl: /up\nexamples:\n- name: ok\n  status: 201\n  body: stored\n");
  auto handle = start(folder);
  // A body of exactly kMaxRequestBody is accepted, though its captured copy is Truncated.
  const std::string limit(kMaxRequestBody, 'x');
  {
    Connection c(handle->port());
    c.send("POST /up HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(limit.size()) + "\r\n\r\n");
    c.send(limit);
    const Answer a = c.read();
    EXPECT_EQ(a.status, 201u);
    EXPECT_EQ(handle->exchange(1)->request.body.kind, capture::ExchangeBody::Kind::Truncated);
  }
  {
    Connection c(handle->port());
    // One byte over, announced by Content-Length, is answered with 413. The writer runs on its own
    // thread so the test can read the reply while the large body is still being sent.
    c.send("POST /up HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(limit.size() + 1) + "\r\n\r\n");
    // The reply comes although the body was not wanted, and the rest is taken and dropped.
    std::thread sender([&] {
      boost::system::error_code ec;
      boost::asio::write(c.socket(), boost::asio::buffer(limit + "y"), ec);
    });
    const Answer a = c.read();
    sender.join();
    EXPECT_EQ(a.status, 413u) << a.error;
    EXPECT_EQ(a.body, R"({"code":"body_too_large","message":"request body exceeds 32 MB"})");
    // The refused body is not captured.
    EXPECT_EQ(handle->exchange(2)->request.body.text, "");
  }
  {
    // A chunked body that grows past the limit.
    Connection c(handle->port());
    c.send("POST /up HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::thread sender([&] {
      boost::system::error_code ec;
      // 33 chunks of 2^20 bytes add up to more than the 32 MB the refusal names. The loop stops at
      // the first write error, as when the server closes.
      const std::string chunk(1 << 20, 'z');
      char size[32];
      // Chunk size lines are written in hexadecimal.
      std::snprintf(size, sizeof size, "%x\r\n", static_cast<unsigned>(chunk.size()));
      for (int i = 0; i < 33 && !ec; ++i) boost::asio::write(c.socket(), boost::asio::buffer(size + chunk + "\r\n"), ec);
    });
    const Answer a = c.read();
    sender.join();
    EXPECT_EQ(a.status, 413u) << a.error;
  }
  // The server still serves.
  Connection c(handle->port());
  // After three refusals a fresh connection is still served.
  EXPECT_EQ(c.request("POST /up HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n").status, 201u);
}

TEST(MockServer, ChaosAndLatency) {
  {
    // With chaos at 100 every request fails with one of 500, 502 or 503 and the chaos body. The
    // latency applies to these replies as well, so each takes at least 120 ms, the event records
    // that, and no route is named.
    MockFolder folder("name: Demo\nmock:\n  chaos: 100\n  latency_ms: 120\n");
    folder.request("a.yaml", "name: A\nmethod: GET\nurl: /a\nexamples:\n- name: ok\n  status: 200\n");
    auto handle = start(folder);
    for (int i = 0; i < 6; ++i) {
      const auto before = std::chrono::steady_clock::now();
      const Answer a = get(handle->port(), "/a");
      EXPECT_GE(std::chrono::steady_clock::now() - before, 120ms);
      EXPECT_TRUE(a.status == 500 || a.status == 502 || a.status == 503) << a.status;
      EXPECT_EQ(a.body, R"({"code":"chaos","message":"injected failure"})");
      auto x = handle->exchange(i + 1);
      EXPECT_EQ(x->event.source, Source::Chaos);
      EXPECT_GE(x->event.duration_ms, 120u);
      EXPECT_FALSE(x->event.route);
    }
  }
  {
    // Latency may also be a range; with min equal to max it is exactly 40 ms, and chaos 0 never
    // injects.
    MockFolder folder("name: Demo\nmock:\n  chaos: 0\n  latency_ms:\n    min: 40\n    max: 40\n");
    folder.request("a.yaml", "name: A\nmethod: GET\nurl: /a\nexamples:\n- name: ok\n  status: 200\n");
    auto handle = start(folder);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(get(handle->port(), "/a").status, 200u);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 40ms);
  }
}

// A test upstream. /redirect anywhere in the target gives a 302 with a cookie, /none a 204 and
// /moved a 301. Anything else gets a JSON echo of the method plus a Connection header naming
// X-Hop, so stripping on the way back can be observed.
struct Upstream {
  korvane::testing::HttpServer server{[](const korvane::testing::ReceivedRequest& r) {
    if (r.target.find("/redirect") != std::string::npos) {
      return korvane::testing::Reply{.status = 302, .headers = {{"Location", "/elsewhere"}, {"Set-Cookie", "s=1"}}};
    }
    if (r.target.starts_with("/none")) return korvane::testing::Reply{.status = 204};
    if (r.target.starts_with("/moved")) return korvane::testing::Reply{.status = 301, .headers = {{"Location", "/x"}}};
    korvane::testing::Reply reply{.status = 200, .headers = {{"Content-Type", "application/json"}, {"X-Up", "1"},
                                                             {"Connection", "X-Hop"}, {"X-Hop", "no"}},
                                  .body = R"({"method":")" + r.method + R"("})"};
    return reply;
  }};
};

TEST(MockServer, ForwardsToTheUpstream) {
  Upstream up;
  MockFolder folder("name: Demo\nmock:\n  upstream: '" + up.server.url("/api") + "'\n");
  folder.request("users.yaml", "name: Users\nmethod: GET\nurl: /users\nexamples:\n- name: ok\n  status: 200\n  body: mocked\n");
  folder.request("pass.yaml", "name: Pass\nmethod: POST\nurl: /pass\nmock: passthrough\nexamples:\n- name: ok\n  status: 200\n");
  auto handle = start(folder, MockMode::Hybrid);
  // The upstream's path /api acts as a base path for the routes, so /api/users reaches the Users
  // example.
  EXPECT_EQ(handle->upstream(), up.server.url("/api"));

  // Examples first in hybrid mode; a passthrough request and an unmatched one go upstream.
  EXPECT_EQ(get(handle->port(), "/api/users").body, "mocked");
  Connection c(handle->port());
  // One raw request covers the forwarding rules. The query bytes pass unchanged and
  // Accept-Encoding is replaced by identity. Headers named in Connection are dropped, while
  // credentials and cookies pass and repeated headers stay repeated. Host is rewritten to the
  // upstream's address.
  const Answer a = c.request(
      "POST /api/pass?b=%20x+y&&a HTTP/1.1\r\nHost: localhost\r\nAccept-Encoding: gzip\r\nConnection: keep-alive, X-Private\r\n"
      "X-Private: secret\r\nAuthorization: Bearer t\r\nCookie: c=1\r\nAccept: a\r\nAccept: b\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.body, R"({"method":"POST"})");
  EXPECT_EQ(a.header("X-Up"), "1");
  // X-Hop, named in the upstream's Connection header, is dropped on the way back as well.
  EXPECT_FALSE(a.header("X-Hop"));
  const auto received = up.server.requests().back();
  EXPECT_EQ(received.target, "/api/pass?b=%20x+y&&a");
  EXPECT_EQ(received.body, "hello");
  EXPECT_EQ(received.header("accept-encoding"), "identity");
  EXPECT_EQ(received.count("accept-encoding"), 1u);
  EXPECT_FALSE(received.header("x-private"));
  EXPECT_EQ(received.header("authorization"), "Bearer t");
  EXPECT_EQ(received.header("cookie"), "c=1");
  EXPECT_EQ(received.count("accept"), 2u);
  EXPECT_EQ(received.header("host"), "127.0.0.1:" + std::to_string(up.server.port()));
  // The forwarded exchange is recorded as Proxy under the passthrough route's name, together with
  // the full upstream URL it went to.
  auto x = handle->exchange(2);
  EXPECT_EQ(x->event.source, Source::Proxy);
  EXPECT_EQ(x->event.route, "Pass");
  EXPECT_EQ(x->upstream_url, up.server.url("/api") + "/pass?b=%20x+y&&a");

  // A caller that sends no Accept gets none added on its way upstream.
  EXPECT_EQ(c.request("GET /api/bare HTTP/1.1\r\nHost: localhost\r\n\r\n").status, 200u);
  // No Accept header reached the upstream for that bare request.
  EXPECT_EQ(up.server.requests().back().count("accept"), 0u);

  // A redirect is handed back, not followed; Set-Cookie reaches the caller.
  const Answer r = get(handle->port(), "/redirect");
  EXPECT_EQ(r.status, 302u);
  EXPECT_EQ(r.header("location"), "/elsewhere");
  EXPECT_EQ(r.header("set-cookie"), "s=1");
  EXPECT_EQ(up.server.requests().back().target, "/api/redirect");

  // HEAD goes as HEAD.
  Connection h(handle->port());
  // No route matches /api/users2, so in Hybrid mode it is forwarded.
  EXPECT_EQ(h.request("HEAD /api/users2 HTTP/1.1\r\nHost: localhost\r\n\r\n", true).status, 200u);
  EXPECT_EQ(up.server.requests().back().method, "HEAD");
}

TEST(MockServer, PassthroughSendsEveryMethod) {
  Upstream up;
  MockFolder folder("name: Demo\nmock:\n  upstream: '" + up.server.url() + "'\n");
  folder.request("a.yaml", "name: A\nmethod: GET\nurl: /a\nexamples:\n- name: ok\n  status: 200\n  body: mocked\n");
  // In Passthrough mode even a route with an example is forwarded, and TRACE, which no route
  // declares, goes upstream unchanged.
  auto handle = start(folder, MockMode::Passthrough);
  EXPECT_EQ(get(handle->port(), "/a").body, R"({"method":"GET"})");
  Connection c(handle->port());
  EXPECT_EQ(c.request("TRACE /t HTTP/1.1\r\nHost: localhost\r\n\r\n").body, R"({"method":"TRACE"})");
  EXPECT_EQ(up.server.requests().back().method, "TRACE");
}

TEST(MockServer, UpstreamFailuresAndAmbiguity) {
  const std::uint16_t dead = korvane::testing::unused_port();
  MockFolder folder("name: Demo\n");
  folder.request("a.yaml", "name: A\nmethod: GET\nurl: http://127.0.0.1:" + std::to_string(dead) + "/a\n");
  folder.request("b.yaml", "name: B\nmethod: GET\nurl: http://127.0.0.2:" + std::to_string(dead) + "/a\n");
  folder.request("c.yaml", "name: C\nmethod: GET\nurl: http://127.0.0.1:" + std::to_string(dead) + "/c\n");
  // Without an upstream setting, Hybrid mode forwards to the host in the matching routes' own
  // URLs.
  auto handle = start(folder, MockMode::Hybrid);
  EXPECT_FALSE(handle->upstream());

  // /a matches two routes on different hosts, which gives 502 ambiguous_upstream with no route
  // recorded.
  const Answer amb = get(handle->port(), "/a");
  EXPECT_EQ(amb.status, 502u);
  EXPECT_EQ(nlohmann::json::parse(amb.body).at("code"), "ambiguous_upstream");
  EXPECT_FALSE(handle->exchange(1)->event.route);

  // /c names one host where nothing answers. This gives 502 upstream_error with code first in the
  // JSON and the connect failure in detail.
  const Answer down = get(handle->port(), "/c?q");
  EXPECT_EQ(down.status, 502u);
  const auto body = nlohmann::ordered_json::parse(down.body);
  EXPECT_EQ(body.begin().key(), "code");
  EXPECT_EQ(body.at("code"), "upstream_error");
  EXPECT_EQ(body.at("message"), "upstream request failed");
  EXPECT_TRUE(body.at("detail").get<std::string>().starts_with("connect: ")) << body.dump();
  auto x = handle->exchange(2);
  EXPECT_EQ(x->event.source, Source::Error);
  EXPECT_EQ(x->event.route, "C");
  EXPECT_EQ(x->upstream_url, "http://127.0.0.1:" + std::to_string(dead) + "/c?q");

  // A path no route matches has no host to go to and answers upstream_not_found.
  const Answer unmatched = get(handle->port(), "/zzz");
  EXPECT_EQ(nlohmann::json::parse(unmatched.body).at("code"), "upstream_not_found");
}

TEST(MockServer, TrafficListKeepsTheNewest200) {
  MockFolder folder;
  auto handle = start(folder);
  Connection c(handle->port());
  // The traffic list keeps the newest 200 exchanges: after 250, ids 1 to 50 are gone and 51 to 250
  // remain.
  for (int i = 0; i < 250; ++i) EXPECT_EQ(c.request("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n").status, 404u);
  EXPECT_FALSE(handle->exchange(1));
  EXPECT_FALSE(handle->exchange(50));
  EXPECT_TRUE(handle->exchange(51));
  EXPECT_TRUE(handle->exchange(250));
  // clear empties the list but the id counter goes on, so the next request gets 251.
  handle->clear();
  EXPECT_FALSE(handle->exchange(250));
  c.request("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_TRUE(handle->exchange(251));
}

TEST(MockServer, SlowReceiverSkipsToTheOldest) {
  MockFolder folder;
  auto handle = start(folder);
  auto rx = handle->subscribe();
  Connection c(handle->port());
  // The channel keeps the newest 256. A receiver that read none of 300 events first gets Lagged
  // with 300 - 256 = 44 skipped, then event 45.
  for (int i = 0; i < 300; ++i) c.request("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  auto first = rx.recv_for(0ms);
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<Broadcast<capture::MockEvent>::Receiver::Lagged>(*first));
  EXPECT_EQ(std::get<Broadcast<capture::MockEvent>::Receiver::Lagged>(*first).skipped, 44u);
  EXPECT_EQ(next_event(rx).id, 45u);
}

TEST(MockServer, ForwardingPassesRecordsInOrderAndSkipsWhatFellBehind) {
  // Fills a channel with ids 1..sent and closes it before forward_events runs, so the call returns
  // once the channel is drained. The batches it hands over are collected in order, none above
  // kForwardBurst.
  const auto forwarded = [](int sent) {
    Broadcast<capture::MockEvent> channel(kEventCapacity);
    auto rx = channel.subscribe();
    for (int i = 1; i <= sent; ++i) {
      capture::MockEvent e;
      e.id = static_cast<std::uint64_t>(i);
      channel.send(e);
    }
    channel.close();
    std::vector<std::uint64_t> ids;
    const std::atomic<bool> stop{false};
    forward_events(
        std::move(rx),
        [&](const std::vector<capture::MockEvent>& batch) {
          EXPECT_LE(batch.size(), kForwardBurst);
          for (const auto& e : batch) ids.push_back(e.id);
        },
        stop);
    return ids;
  };
  std::vector<std::uint64_t> ten(10);
  std::iota(ten.begin(), ten.end(), 1);
  EXPECT_EQ(forwarded(10), ten);
  // A receiver 1,000 records behind goes on with the newest 256, and ends when the channel closes.
  const auto flood = forwarded(1'000);
  ASSERT_EQ(flood.size(), kEventCapacity);
  // 1,000 - 256 + 1 = 745 is the oldest id the channel still holds.
  EXPECT_EQ(flood.front(), 745u);
  EXPECT_EQ(flood.back(), 1'000u);
}

TEST(MockServer, ForwardingWaitsForTheTakerAndThenSkipsToTheNewest) {
  Broadcast<capture::MockEvent> channel(kEventCapacity);
  const auto send = [&](std::uint64_t id) {
    capture::MockEvent e;
    e.id = id;
    channel.send(e);
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::uint64_t>> batches;
  bool release = false;
  // The receiver is subscribed before any send, so event 1 reaches it.
  std::thread forwarder([&, rx = channel.subscribe()]() mutable {
    const std::atomic<bool> stop{false};
    forward_events(
        std::move(rx),
        [&](const std::vector<capture::MockEvent>& batch) {
          std::unique_lock lock(mutex);
          auto& ids = batches.emplace_back();
          for (const auto& e : batch) ids.push_back(e.id);
          changed.notify_all();
          // The first batch is taken slowly, as by a busy page.
          changed.wait(lock, [&] { return release; });
        },
        stop);
  });
  send(1);
  {
    std::unique_lock lock(mutex);
    // Waits until the first batch is being taken, so the flood below arrives while the taker is
    // blocked.
    EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return !batches.empty(); }));
  }
  // Meanwhile a flood: the channel keeps the newest 256 and serving never waits.
  for (std::uint64_t id = 2; id <= 1'000; ++id) send(id);
  // Closing before the release lets the forwarder end after draining what is left.
  channel.close();
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  forwarder.join();
  ASSERT_GE(batches.size(), 2u);
  EXPECT_EQ(batches[0], std::vector<std::uint64_t>{1});
  std::vector<std::uint64_t> rest;
  for (std::size_t i = 1; i < batches.size(); ++i) {
    EXPECT_LE(batches[i].size(), kForwardBurst);
    rest.insert(rest.end(), batches[i].begin(), batches[i].end());
  }
  std::vector<std::uint64_t> newest(kEventCapacity);
  // After the single-event batch, the rest are exactly the newest kEventCapacity ids, 745 to 1000,
  // in order; ids 2 to 744 were overwritten.
  std::iota(newest.begin(), newest.end(), 1'000 - kEventCapacity + 1);
  EXPECT_EQ(rest, newest);
}

TEST(MockServer, StoppedServerAnswersWithoutRecords) {
  MockFolder folder;
  auto handle = start(folder);
  auto rx = handle->subscribe();
  // After finish_recordings, requests are still answered, 404 here since there are no routes, but
  // no exchange is stored and no event is published.
  EXPECT_TRUE(handle->finish_recordings().empty());
  EXPECT_EQ(get(handle->port(), "/x").status, 404u);
  EXPECT_FALSE(handle->exchange(1));
  EXPECT_FALSE(rx.recv_for(0ms));
}

TEST(MockServer, StopFreesThePortAndSessionsCount) {
  MockFolder folder;
  auto first = start(folder);
  auto second = start(folder);
  // Session ids count up across handles in the process.
  EXPECT_EQ(second->session_id(), first->session_id() + 1);
  const std::uint16_t port = first->port();
  // A connection left open does not keep the server alive.
  Connection idle(port);
  auto rx = first->subscribe();
  // Destroying the handle stops the server. Idle connections are closed, subscribers receive
  // Closed, and the port can be bound again at once.
  first.reset();
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_TRUE(std::holds_alternative<Broadcast<capture::MockEvent>::Receiver::Closed>(*rx.recv_for(1s)));
  auto again = server::mock_start_with_client(folder.root(), port, std::nullopt, false, MockMode::Mock, plain_resolver(),
                                              ServerOptions{.threads = 2}, std::make_shared<vars::secrets::NoSecrets>());
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ((*again)->port(), port);
  // Binding a port in use fails with the port in the message.
  auto clash = server::mock_start_with_client(folder.root(), port, std::nullopt, false, MockMode::Mock, plain_resolver());
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message, "cannot bind port " + std::to_string(port));
  EXPECT_TRUE(clash.error().detail);
  // A configuration failure uses no session id.
  MockFolder bad("name: Demo\nmock:\n  chaos: 150\n");
  // peek_next_session reads the next id without taking it, so an unchanged value shows the failed
  // start used none.
  const auto before = peek_next_session();
  auto failed = server::mock_start_with_client(bad.root(), 0, std::nullopt, false, MockMode::Mock, plain_resolver());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "chaos must be between 0 and 100");
  EXPECT_EQ(peek_next_session(), before);
}

TEST(MockServer, AStopAnswersTheRequestsAlreadyRead) {
  struct Case {
    const char* name;
    MockMode mode;
  };
  // For both forwarding modes, a stop during a forwarded exchange waits for the upstream's answer,
  // delivers it with Connection: close and then closes. An idle connection is closed at once.
  for (const Case& k : {Case{"passthrough", MockMode::Passthrough}, Case{"hybrid", MockMode::Hybrid}}) {
    SCOPED_TRACE(k.name);
    korvane::mock::testing::HeldUpstream up;
    MockFolder folder("name: Demo\nmock:\n  upstream: '" + up.server.url() + "'\n");
    auto handle = start(folder, k.mode);
    const std::uint16_t port = handle->port();
    Connection caller(port, 30s);
    caller.send("POST /orders HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nabcde");
    Connection idle(port, 30s);
    // The request has reached the upstream before the stop begins.
    up.wait_for_arrival();
    // The stop waits for the forwarded exchange; the upstream answers only once it is under way.
    auto stopping = std::async(std::launch::async, [&] { handle.reset(); });
    EXPECT_TRUE(idle.closed_by_server());
    // The stop stays blocked while the upstream holds its answer.
    EXPECT_EQ(stopping.wait_for(100ms), std::future_status::timeout);
    up.release();
    const Answer a = caller.read();
    EXPECT_EQ(a.status, 201u) << a.error;
    EXPECT_EQ(a.body, korvane::mock::testing::HeldUpstream::body_for("abcde"));
    EXPECT_EQ(a.header("connection"), "close");
    EXPECT_TRUE(caller.closed_by_server());
    stopping.get();
    // Exactly one request reached the upstream during the stop.
    EXPECT_EQ(up.server.requests().size(), 1u);
    // The port is free once the stop has returned.
    auto again = server::mock_start_with_client(folder.root(), port, std::nullopt, false, k.mode, plain_resolver(),
                                                ServerOptions{.threads = 2}, std::make_shared<vars::secrets::NoSecrets>());
    ASSERT_TRUE(again) << again.error().debug();
  }
}

TEST(MockServer, AStopAnswersAnExampleWhoseRequestIsBeingRead) {
  MockFolder folder("name: Demo\nmock:\n  latency_ms: 300\n");
  folder.request("up.yaml", "name: Up\nmethod: POST\nurl: /up\nexamples:\n- name: ok\n  status: 201\n  body: stored\n");
  auto handle = start(folder);
  Connection caller(handle->port(), 30s);
  // The interim answer shows that the head has been read; the body is still to come.
  caller.send("POST /up HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  const Answer interim = caller.read();
  // The 100 interim reply shows the head was read before the stop begins. The stop still waits for
  // the body, the 300 ms latency and the example reply, then closes the connection.
  ASSERT_EQ(interim.status, 100u) << interim.error;
  auto stopping = std::async(std::launch::async, [&] { handle.reset(); });
  caller.send("hello");
  const Answer a = caller.read();
  EXPECT_EQ(a.status, 201u) << a.error;
  EXPECT_EQ(a.body, "stored");
  EXPECT_TRUE(caller.closed_by_server());
  stopping.get();
}

TEST(MockServer, AStopGivesUpOnAnExchangeAfterTheGrace) {
  MockFolder folder("name: Demo\nmock:\n  latency_ms: 600000\n");
  folder.request("a.yaml", "name: A\nmethod: GET\nurl: /a\nexamples:\n- name: ok\n  status: 200\n");
  // With a latency far beyond the test, the stop waits only stop_grace, 200 ms, for the in-flight
  // exchange, then closes the connection; 20 s is a loose ceiling.
  auto handle = start(folder, MockMode::Mock, false, ServerOptions{.stop_grace = 200ms});
  Connection caller(handle->port(), 30s);
  caller.send("GET /a HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n");
  ASSERT_EQ(caller.read().status, 100u);
  caller.send("x");
  const auto before = std::chrono::steady_clock::now();
  handle.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
  EXPECT_TRUE(caller.closed_by_server());
}

TEST(MockServer, FramingThatCannotBeReadIsRefusedAndCloses) {
  MockFolder folder;
  folder.request("a.yaml", "name: A\nmethod: POST\nurl: /a\nexamples:\n- name: ok\n  status: 200\n  body: ok\n");
  auto handle = start(folder);
  // What follows each head would be a second request if the head were taken as bodiless.
  const std::string smuggled = "GET /a HTTP/1.1\r\nHost: localhost\r\n\r\n";
  struct Case {
    const char* framing;
    const char* body;
  };
  // Refused: a Transfer-Encoding whose last coding is not chunked, including chunked given before
  // another coding and an empty value. Also refused are Transfer-Encoding together with
  // Content-Length in either order, and Content-Length values that differ or carry a list, a sign
  // or a hex prefix. A space before the colon is refused too.
  const Case refused[] = {
      {"Transfer-Encoding: gzip\r\n", ""},
      {"Transfer-Encoding: identity\r\n", ""},
      {"Transfer-Encoding: chunked, gzip\r\n", ""},
      {"Transfer-Encoding: gzip, identity\r\n", ""},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", ""},
      {"Transfer-Encoding: xchunked\r\n", ""},
      {"Transfer-Encoding: chunked-false\r\n", ""},
      {"Transfer-Encoding: \r\n", ""},
      {"Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", "hello"},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "hello"},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "5\r\nhello\r\n0\r\n\r\n"},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", "hello!"},
      {"Content-Length: 5, 6\r\n", "hello!"},
      {"Content-Length: -5\r\n", ""},
      {"Content-Length: 0x5\r\n", "hello"},
      {"Content-Length: +5\r\n", "hello"},
      {"Transfer-Encoding : chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"},
  };
  for (const Case& k : refused) {
    SCOPED_TRACE(k.framing);
    Connection c(handle->port());
    // Each refusal is a 400 followed by a close, so the smuggled GET after the body is never read.
    const Answer a = c.request("POST /a HTTP/1.1\r\nHost: localhost\r\n" + std::string(k.framing) + "\r\n" + k.body + smuggled);
    EXPECT_EQ(a.status, 400u) << a.error;
    EXPECT_TRUE(c.closed_by_server());
  }
  // Framings that say where the body ends are read, and the next request is answered on its own.
  const Case accepted[] = {
      {"Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"},
      {"Transfer-Encoding: CHUNKED\r\n", "5\r\nhello\r\n0\r\n\r\n"},
      {"Transfer-Encoding: gzip, chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"},
      {"Content-Length: 5\r\n", "hello"},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", "hello"},
      {"", ""},
  };
  std::uint64_t id = 0;
  for (const Case& k : accepted) {
    SCOPED_TRACE(k.framing);
    Connection c(handle->port());
    c.send("POST /a HTTP/1.1\r\nHost: localhost\r\n" + std::string(k.framing) + "\r\n" + k.body + smuggled);
    const Answer first = c.read();
    EXPECT_EQ(first.status, 200u) << first.error;
    // Each accepted POST and the GET after it get their own exchange ids. The GET answers 404,
    // since the only route is POST.
    EXPECT_EQ(handle->exchange(++id)->request.body.text, k.body[0] ? "hello" : "");
    const Answer second = c.read();
    EXPECT_EQ(second.status, 404u) << second.error;
    EXPECT_EQ(handle->exchange(++id)->event.method, "GET");
  }
  // No case left an extra exchange behind.
  EXPECT_FALSE(handle->exchange(id + 1));
}

// Holds many idle connections from a child process, so that they use its descriptors, not ours.
class IdleCrowd {
 public:
  // The child opens count connections, reports through ready whether every one succeeded, then
  // blocks reading hold until the parent closes it. The parent waits up to 60 s for that report.
  IdleCrowd(std::uint16_t port, int count) {
    int ready[2];
    int hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // Only system calls here: the parent has threads.
      ::close(ready[0]);
      ::close(hold[1]);
      // The child raises its own soft descriptor limit to the hard limit so it can hold the whole
      // crowd; the parent's limit is untouched.
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      char opened = 'y';
      for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The sockets are never closed, so they stay open until the child exits.
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) opened = 'n';
      }
      (void)!::write(ready[1], &opened, 1);
      char c;
      (void)!::read(hold[0], &c, 1);
      // _exit skips the atexit handlers and stream flushing inherited through fork.
      _exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    pollfd p{ready[0], POLLIN, 0};
    char opened = 'n';
    // A child that never reports within 60 s leaves opened at n, so all_open is false.
    if (::poll(&p, 1, 60'000) == 1) (void)!::read(ready[0], &opened, 1);
    ::close(ready[0]);
    all_open_ = opened == 'y';
  }
  // Closing hold makes the child's read return, so it exits and waitpid reaps it.
  ~IdleCrowd() {
    ::close(hold_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool all_open() const { return all_open_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool all_open_ = false;
};

TEST(MockServer, ManyIdleConnectionsNeverStarveARequest) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The child must hold 2000 connections, so a hard limit below 2100 skips the test.
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 2'100) GTEST_SKIP() << "the hard limit on open files is low";
  // A tight soft limit, as on a desktop, and more idle connections than it allows.
  rlimit tight = saved;
  // This process, which runs the server, gets a soft limit of 256. Restore's destructor sets the
  // old limits back even when an assertion returns early.
  tight.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  MockFolder folder;
  folder.request("a.yaml", "name: A\nmethod: GET\nurl: /a\nexamples:\n- name: ok\n  status: 200\n  body: ok\n");
  // Idle connections are not dropped by a time-out while the test runs.
  auto handle = start(folder, MockMode::Mock, false, ServerOptions{.header_timeout = 600s});
  // 2000 idle connections exceed the server's descriptor limit, yet each of three new requests
  // must still be served within 20 s.
  IdleCrowd crowd(handle->port(), 2'000);
  ASSERT_TRUE(crowd.all_open());
  for (int i = 0; i < 3; ++i) {
    Connection c(handle->port(), 20s);
    const Answer a = c.request("GET /a HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(a.status, 200u) << a.error;
  }
}

TEST(MockServer, ReliabilityMalformedSlowAndMany) {
  MockFolder folder;
  folder.request("a.yaml", "name: A\nmethod: GET\nurl: /a\nexamples:\n- name: ok\n  status: 200\n  body: ok\n");
  ServerOptions options;
  options.header_timeout = 400ms;
  auto handle = start(folder, MockMode::Mock, false, options);

  // Each is refused with 400: an unknown request line, an unsupported HTTP version, a header line
  // without a colon, and control bytes.
  for (const char* junk : {"GARBAGE\r\n\r\n", "GET / HTTP/9.9\r\n\r\n", "GET /a HTTP/1.1\r\nBad Header\r\n\r\n",
                           "\x01\x02\x03\r\n\r\n"}) {
    Connection c(handle->port());
    EXPECT_EQ(c.request(junk).status, 400u) << junk;
  }

  // A client that sends its head byte by byte and then stalls is dropped; others are served meanwhile.
  Connection slow(handle->port());
  // The head stops mid-header with no blank line after it, so only header_timeout of 400 ms can
  // end it.
  const std::string head = "GET /a HTTP/1.1\r\nHost: loc";
  for (char ch : head) {
    slow.send(std::string(1, ch));
    std::this_thread::sleep_for(5ms);
  }
  // Another client is served while the slow one still holds its connection.
  EXPECT_EQ(get(handle->port(), "/a").status, 200u);
  const auto stalled_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(slow.closed_by_server());
  // The close must come within 3 s of the stall.
  EXPECT_LT(std::chrono::steady_clock::now() - stalled_at, 3s);

  // 200 connections at once, each with its request.
  std::vector<std::unique_ptr<Connection>> many;
  // All 200 connect before any of them sends, so the server holds them at once, and every one must
  // get 200.
  for (int i = 0; i < 200; ++i) many.push_back(std::make_unique<Connection>(handle->port()));
  for (auto& c : many) c->send("GET /a HTTP/1.1\r\nHost: localhost\r\n\r\n");
  int ok = 0;
  for (auto& c : many) ok += c->read().status == 200;
  EXPECT_EQ(ok, 200);
}

TEST(MockServer, RecordsForwardedExchanges) {
  Upstream up;
  MockFolder folder("name: Demo\nmock:\n  upstream: '" + up.server.url() + "'\n");
  folder.request("users.yaml", "name: Users\nmethod: GET\nurl: /users\n");
  auto handle = start(folder, MockMode::Hybrid, true);
  auto rx = handle->subscribe();

  EXPECT_EQ(get(handle->port(), "/users").status, 200u);
  const auto e = next_event(rx);
  // With record on, a forwarded 200 for a route without examples becomes a draft of that request
  // file. The draft has revision 1, an example named Recorded 200, and saved_examples present but
  // empty. The event shows it recorded with no error.
  EXPECT_TRUE(e.recorded);
  EXPECT_FALSE(e.record_error);
  auto drafts = handle->recordings();
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].path, "users.yaml");
  EXPECT_EQ(drafts[0].revision, 1u);
  ASSERT_TRUE(drafts[0].saved_examples);
  EXPECT_TRUE(drafts[0].saved_examples->empty());
  EXPECT_EQ(drafts[0].request.examples.at(0).name, "Recorded 200");
  // The recorded example is served from now on (hybrid: a route with examples answers itself).
  const Answer served = get(handle->port(), "/users");
  EXPECT_EQ(served.body, R"({"method":"GET"})");
  EXPECT_EQ(next_event(rx).source, Source::Mock);
  // Only the first request reached the upstream.
  EXPECT_EQ(up.server.requests().size(), 1u);

  // 204 is recorded, 301 is not; an unmatched path becomes a draft under recorded/.
  get(handle->port(), "/none");
  EXPECT_TRUE(next_event(rx).recorded);
  get(handle->port(), "/moved");
  EXPECT_FALSE(next_event(rx).recorded);
  drafts = handle->recordings();
  ASSERT_EQ(drafts.size(), 2u);
  // A path without a route becomes a draft under recorded/ named from method and path, with no
  // saved examples.
  EXPECT_EQ(drafts[0].path, "recorded/get-none.yaml");
  EXPECT_FALSE(drafts[0].saved_examples);

  // Manual recording appends; a mock answer cannot be recorded.
  auto manual = handle->record(1);
  ASSERT_TRUE(manual) << manual.error().debug();
  // record appends to the existing draft, adding a suffix to the repeated example name, and marks
  // the exchange recorded. Only forwarded exchanges qualify, and an id that has left the traffic
  // list is refused.
  EXPECT_EQ(handle->recordings()[1].request.examples.back().name, "Recorded 200 2");
  EXPECT_TRUE(handle->exchange(1)->event.recorded);
  auto refused = handle->record(2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "only real API responses can be recorded");
  EXPECT_EQ(handle->record(999).error().message, "this request is no longer in the traffic list");

  // Resolving: an old revision keeps the draft, the current one drops it, an unknown path is true.
  const auto users = handle->recordings()[1];
  // resolve_recording returns whether the draft is gone. A revision older than the draft's keeps
  // it and gives false, while the current one drops it. A path with no draft gives true, and
  // ./users.yaml matches users.yaml.
  EXPECT_EQ(handle->resolve_recording("users.yaml", users.revision - 1), false);
  EXPECT_EQ(handle->resolve_recording("./users.yaml", users.revision), true);
  EXPECT_EQ(handle->resolve_recording("nothing.yaml", 1), true);
  EXPECT_EQ(handle->recordings().size(), 1u);

  // Restored drafts set the revision counter above them.
  auto kept = handle->recordings();
  // restore_recordings replaces the drafts and sets the revision counter above the highest
  // restored, so the next new draft gets 8 after one at 7.
  kept[0].revision = 7;
  ASSERT_TRUE(handle->restore_recordings(kept));
  get(handle->port(), "/elsewhere-new");
  rx.recv_for(0ms);
  auto after = handle->recordings();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].path, "recorded/get-elsewhere-new.yaml");
  EXPECT_EQ(after[0].revision, 8u);
  // Once stopped, recording fails.
  handle->finish_recordings();
  // After finish_recordings, record fails with mock_stopped.
  EXPECT_EQ(handle->record(1).error().code, "mock_stopped");
}

TEST(MockServer, RecordedExamplesKeepHeaderNamesAsReceived) {
  // The upstream sends mixed-case names, one name in two spellings, an invalid UTF-8 byte and a
  // Server header.
  korvane::testing::HttpServer up([](const korvane::testing::ReceivedRequest&) {
    return korvane::testing::Reply{.status = 200,
                                   .headers = {{"X-Custom-Header", "A"},
                                               {"content-TYPE", "application/json; charset=utf-8"},
                                               {"X-Twice", "1"},
                                               {"X-Note", "caf\xC3\xA9 \xFF"},
                                               {"x-TWICE", "2"},
                                               {"Server", "up"}},
                                   .body = R"({"b":1,"a":2})"};
  });
  MockFolder folder("name: Demo\nmock:\n  upstream: '" + up.url() + "'\n");
  folder.request("live.yaml", "name: Live\nmethod: GET\nurl: /live\n");
  auto handle = start(folder, MockMode::Passthrough, true);
  auto rx = handle->subscribe();

  const Answer answer = get(handle->port(), "/live");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.header("x-custom-header"), "A");
  ASSERT_TRUE(next_event(rx).recorded);

  // The traffic record holds the header map: lower-case names, grouped, values as UTF-8 text.
  const HeaderPairs traffic = {{"x-custom-header", "A"},
                               {"content-type", "application/json; charset=utf-8"},
                               {"x-twice", "1"},
                               {"x-twice", "2"},
                               {"x-note", "caf\xC3\xA9 \xEF\xBF\xBD"},
                               {"server", "up"}};
  EXPECT_EQ(handle->exchange(1)->response.headers, traffic);
  const auto json = capture::to_json(*handle->exchange(1));
  // In JSON each header is a two-element array, in map order.
  EXPECT_EQ(json.at("response").at("headers").at(0), nlohmann::ordered_json::array({"x-custom-header", "A"}));

  // The example keeps the names as the upstream wrote them; of a name repeated in another case
  // the last line wins, spelling and all; dropped names go whatever their case.
  const auto drafts = handle->recordings();
  ASSERT_EQ(drafts.size(), 1u);
  const auto& example = drafts[0].request.examples.at(0);
  // Server is among the dropped names, and X-Note's invalid byte is replaced in the example too.
  const model::TextMap kept = {{"X-Custom-Header", "A"},
                               {"X-Note", "caf\xC3\xA9 \xEF\xBF\xBD"},
                               {"content-TYPE", "application/json; charset=utf-8"},
                               {"x-TWICE", "2"}};
  EXPECT_EQ(example.headers, kept);
  // "content-TYPE" still makes the body JSON.
  ASSERT_TRUE(example.body);
  ASSERT_EQ(example.body->kind, text::Value::Kind::Map);
  // The body is parsed into a map whose first key is a, although b came first in the upstream's
  // text.
  EXPECT_EQ(example.body->entries.at(0).key.text, "a");

  // Saved as the user interface saves a draft, the file holds the names as sent.
  ASSERT_TRUE(model::disk::save_request_checked(folder.root(), drafts[0].path, drafts[0].request,
                                                drafts[0].saved_examples));
  const auto file = model::disk::read_text(folder.root() / "live.yaml");
  ASSERT_TRUE(file);
  EXPECT_NE(file->find("X-Custom-Header: A"), std::string::npos) << *file;
  EXPECT_NE(file->find("content-TYPE:"), std::string::npos) << *file;
  // No lower-cased copy of the name is written to the file.
  EXPECT_EQ(file->find("x-custom-header"), std::string::npos) << *file;
  const auto loaded = model::disk::load_request(folder.root() / "live.yaml");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->examples.at(0).headers, kept);

  // A manual recording from the traffic list keeps them too.
  ASSERT_TRUE(handle->record(1));
  EXPECT_EQ(handle->recordings()[0].request.examples.back().headers, kept);
}

TEST(MockServer, ARecordingInProgressNeverHoldsUpOtherTraffic) {
  Upstream up;
  MockFolder folder("name: Demo\nmock:\n  upstream: '" + up.server.url() + "'\n");
  folder.request("a.yaml", "name: A\nmethod: GET\nurl: /a\nexamples:\n- name: ok\n  status: 200\n  body: local\n");
  auto handle = start(folder, MockMode::Hybrid, true);
  auto rx = handle->subscribe();
  // A save of a request file in progress holds the write lock, so the recording waits for it.
  std::unique_lock saving(model::disk::REQUEST_WRITE_LOCK);
  // A recording waits for REQUEST_WRITE_LOCK, so holding it here stalls the forwarded exchange at
  // its record step.
  auto recorded = std::async(std::launch::async, [&] { return get(handle->port(), "/forwarded"); });
  // Only once the upstream has it is the forwarded exchange on its way to the record step.
  for (int i = 0; i < 1000 && up.server.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  // The loop polls for up to about 10 s until the upstream has the request.
  ASSERT_EQ(up.server.requests().size(), 1u);
  // The caller's reply is held, since recording happens before the reply is sent.
  EXPECT_EQ(recorded.wait_for(100ms), std::future_status::timeout);
  // Meanwhile other requests are answered and their records published.
  EXPECT_EQ(get(handle->port(), "/a").body, "local");
  const auto local = next_event(rx);
  EXPECT_EQ(local.path, "/a");
  EXPECT_EQ(handle->exchange(local.id)->event.source, Source::Mock);
  // Releasing the lock lets the record step finish and the held reply go out.
  saving.unlock();
  EXPECT_EQ(recorded.get().status, 200u);
  const auto forwarded = next_event(rx, 2s);
  EXPECT_EQ(forwarded.path, "/forwarded");
  EXPECT_TRUE(forwarded.recorded);
  // Each exchange keeps its own record (which reached the record step first depends on the
  // machine's speed, so the order of their ids is not checked).
  EXPECT_NE(forwarded.id, local.id);
  EXPECT_EQ(handle->exchange(forwarded.id)->event.source, Source::Proxy);
}

TEST(MockServer, DraftsAcrossReloadsDeletionsAndRestores) {
  Upstream up;
  MockFolder folder("name: Demo\nmock:\n  upstream: '" + up.server.url() + "'\n");
  folder.request("users.yaml", "name: Users\nmethod: GET\nurl: /users\n");
  auto handle = start(folder, MockMode::Hybrid, true);
  auto rx = handle->subscribe();
  // Sends a GET and returns the event it produced, waiting up to 2 s.
  const auto served_by = [&](const std::string& path) {
    get(handle->port(), path);
    return next_event(rx, 2s);
  };
  ASSERT_TRUE(served_by("/users").recorded);

  // An unsaved recording survives a reload, merged into the request as it now reads on disk.
  folder.request("users.yaml", "name: Users renamed\nmethod: GET\nurl: /users\n");
  ASSERT_TRUE(handle->reload());
  auto e = served_by("/users");
  EXPECT_EQ(e.source, Source::Mock);
  // The route name comes from the reloaded file, while the answer comes from the unsaved
  // recording.
  EXPECT_EQ(e.route, "Users renamed");

  // A reload waits for a recording in progress and then includes its draft.
  std::unique_lock saving(model::disk::REQUEST_WRITE_LOCK);
  auto recorded = std::async(std::launch::async, [&] { return get(handle->port(), "/other"); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Spins until the record step holds recording_lock and is blocked on the write lock. A
  // successful try_lock means it has not started, so the lock is released at once.
  while (handle->state()->recording_lock.try_lock()) {
    handle->state()->recording_lock.unlock();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the recording never started";
    std::this_thread::sleep_for(2ms);
  }
  auto reloaded = std::async(std::launch::async, [&] { return handle->reload(); });
  // The reload is still blocked while the write lock is held.
  EXPECT_EQ(reloaded.wait_for(50ms), std::future_status::timeout);
  saving.unlock();
  EXPECT_EQ(recorded.get().status, 200u);
  ASSERT_TRUE(reloaded.get());
  EXPECT_TRUE(next_event(rx, 2s).recorded);
  // The draft made during the reload is served after it.
  EXPECT_EQ(served_by("/other").source, Source::Mock);

  // A draft whose file was deleted is no longer served but is still handed back.
  std::filesystem::remove(folder.root() / "users.yaml");
  ASSERT_TRUE(handle->reload());
  const auto& routes = handle->state()->config()->routes;
  // The deleted file's route is gone from the new config.
  EXPECT_TRUE(std::none_of(routes.begin(), routes.end(), [](const auto& r) { return r.first == "users.yaml"; }));
  std::vector<std::string> paths;
  for (const auto& d : handle->recordings()) paths.push_back(d.path.generic_string());
  EXPECT_EQ(paths, (std::vector<std::string>{"recorded/get-other.yaml", "users.yaml"}));

  // Restoring no drafts starts the revisions at 1 again.
  ASSERT_TRUE(handle->restore_recordings({}));
  EXPECT_TRUE(handle->recordings().empty());
  ASSERT_TRUE(served_by("/third").recorded);
  ASSERT_EQ(handle->recordings().size(), 1u);
  // With no drafts restored, the revision counter starts over at 1.
  EXPECT_EQ(handle->recordings()[0].revision, 1u);
}

TEST(MockServer, ReloadPicksUpChangesAndKeepsTheOldSnapshotOnError) {
  MockFolder folder;
  folder.request("a.yaml", "name: A\nmethod: GET\nurl: /a\nexamples:\n- name: ok\n  status: 200\n  body: one\n");
  auto handle = start(folder);
  EXPECT_EQ(get(handle->port(), "/a").body, "one");
  folder.request("a.yaml", "name: A\nmethod: GET\nurl: /a\nexamples:\n- name: ok\n  status: 200\n  body: two\n");
  folder.request("b.yaml", "name: B\nmethod: GET\nurl: /b\nexamples:\n- name: ok\n  status: 200\n  body: bee\n");
  // A reload builds a new snapshot and swaps it in only on success.
  ASSERT_TRUE(handle->reload());
  EXPECT_EQ(get(handle->port(), "/a").body, "two");
  EXPECT_EQ(get(handle->port(), "/b").body, "bee");
  folder.request("b.yaml", "name: [broken\n");
  auto failed = handle->reload();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "yaml_invalid");
  // The YAML error left the previous snapshot in place, so /b still answers bee.
  EXPECT_EQ(get(handle->port(), "/b").body, "bee");
}

}  // namespace
}  // namespace korvane::mock
