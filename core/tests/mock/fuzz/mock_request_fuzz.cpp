// libFuzzer target: arbitrary bytes as a request reaching the mock server. The bytes are parsed
// as HTTP/1 the way the listener parses them; a parsed request goes through the handler's steps
// against a fixed snapshot (mode mock, so nothing leaves the process).
//
// Property: every parsed request gets exactly one traffic record whose status is the reply's;
// the response that goes on the wire has a status from 100 to 999; every error reply (and the
// fallback) is a JSON object whose first key is "code"; the record's JSON form can be written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "mock/config.hpp"
#include "mock/handler.hpp"
#include "mock/running.hpp"
#include "mock/serve.hpp"
#include "text/json.hpp"
#include "vars/secrets.hpp"

namespace {

using namespace korvane;

std::shared_ptr<mock::MockState> make_state() {
  model::Collection c;
  c.meta.name = "Fuzz";
  c.meta.variables["greeting"] = model::VariableValue::plain("hi {{not-expanded}}");
  model::Request users;
  users.name = "Users";
  users.url = "{{base}}/users/{{id}}";
  model::Example ok;
  ok.name = "ok";
  ok.status = 200;
  text::Value body = text::Value::map();
  body.add("{{id}}", text::Value::of_string("{{greeting}} {{random.int}} {{faker.email}}"));
  ok.body = body;
  model::When when;
  when.param["mode"] = "full";
  ok.when = when;
  model::Example odd;
  odd.name = "odd";
  odd.status = 42;
  odd.headers["x-{{id}}"] = "{{id}}";
  odd.body = text::Value::of_string("{{id}}");
  users.examples = {ok, odd};
  model::Request broken;
  broken.name = "Broken";
  broken.method = model::Method::POST;
  broken.url = "/broken/{{x}}";
  model::Example bad;
  bad.name = "bad";
  bad.status = 200;
  bad.body = text::Value::of_string("{{missing}}");
  broken.examples = {bad};
  c.requests.push_back({"users.yaml", users});
  c.requests.push_back({"broken.yaml", broken});

  static const vars::secrets::NoSecrets secrets;
  auto config = mock::server::collection_config(c, std::nullopt, mock::MockMode::Mock, 4010, secrets);
  if (!config) std::abort();
  auto state = std::make_shared<mock::MockState>();
  state->session_id = 1;
  state->mode = mock::MockMode::Mock;
  state->secrets = std::make_shared<vars::secrets::NoSecrets>();
  state->current_config = std::make_shared<const mock::server::Config>(std::move(*config));
  return state;
}

void check_error_body(const std::string& body) {
  auto j = nlohmann::ordered_json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.empty() || j.begin().key() != "code") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto state = make_state();
  namespace bhttp = boost::beast::http;
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(mock::kMaxRequestBody);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec && ec != bhttp::error::need_more) return 0;
  if (!parser.is_header_done()) return 0;

  const auto& message = parser.get();
  mock::server::RequestHead head;
  head.method = std::string(message.method_string());
  head.target = std::string(message.target());
  mock::HeaderPairs raw;
  for (const auto& f : message) raw.emplace_back(std::string(f.name_string()), std::string(f.value()));
  head.headers = mock::capture::header_map(raw);
  const std::string body = parser.is_done() ? message.body() : std::string();

  mock::fake::Random random(size);
  mock::server::Reply reply;
  if (!mock::server::host_allowed(head.headers)) {
    reply = mock::server::error_reply(403, "host_not_allowed", "requests must use localhost or an IP address as host",
                                      mock::Source::Error);
  } else {
    auto decision = mock::server::decide(*state, *state->config(), head, random);
    if (decision.forward) std::abort();  // mode mock never forwards
    reply = std::move(decision.reply);
  }
  if (reply.source == mock::Source::Error || reply.source == mock::Source::Chaos ||
      (reply.source == mock::Source::Mock && reply.status == 404)) {
    check_error_body(reply.body);
  }

  const std::size_t before = state->exchanges.size();
  const std::uint64_t id = state->next_exchange_id.load();
  auto exchange = mock::server::traffic_record(*state, head, body, reply, std::chrono::nanoseconds(0));
  state->publish(exchange);
  {
    std::lock_guard lock(state->exchanges_lock);
    if (state->exchanges.empty() || state->exchanges.back().event.id != id) std::abort();
    if (state->exchanges.back().event.status != reply.status) std::abort();
    if (state->exchanges.size() != std::min(before + 1, mock::kTrafficLimit)) std::abort();
  }
  (void)korvane::text::json_compact(mock::capture::to_json(exchange));

  const auto wire = mock::server::build_response(reply);
  if (wire.status < 100 || wire.status > 999) std::abort();
  if (wire.status != reply.status) check_error_body(wire.body);
  return 0;
}
