// The steps of answering one request: the decision, forwarding, the traffic record, automatic
// recording and the latency.
#include "mock/handler.hpp"

#include <algorithm>

#include "mock/proxy.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"

namespace korvane::mock::server {

// Chaos is tried first, before any route is looked at, then the upstream check, then the mode. The
// returned reply is final unless forward is set; in that case it carries only the route and file
// labels of the first match.
Decision decide(const MockState& state, const Config& config, const RequestHead& request, fake::Random& random) {
  Decision out;
  // A chaos value of 30 fails a request when the draw in [0, 100) is below 30, about 30 in 100. A
  // zero or absent value makes no draw, so the random source is not advanced.
  if (config.rules.chaos && *config.rules.chaos != 0 && random.below(100) < *config.rules.chaos) {
    static constexpr std::uint16_t kStatuses[] = {500, 502, 503};
    out.reply = error_reply(kStatuses[random.below(3)], "chaos", "injected failure", Source::Chaos);
    return out;
  }
  const auto matches = route::match_routes(config.routes, request.method, request.path());
  // Only modes that may forward check that all matching request files agree on one upstream; files
  // with no upstream are skipped. Two files matching GET /users with different upstreams give 502
  // even in Hybrid mode, where the first match may have examples.
  if (state.mode != MockMode::Mock && !matches.empty()) {
    std::vector<std::string> distinct;
    for (const auto& m : matches) {
      auto upstream = config.upstream_for(m.file);
      if (upstream && std::find(distinct.begin(), distinct.end(), *upstream) == distinct.end()) {
        distinct.push_back(std::move(*upstream));
      }
    }
    if (distinct.size() > 1) {
      out.reply = error_reply(502, "ambiguous_upstream",
                              "This method and path match requests for different APIs. Use distinct route paths or set "
                              "an explicit Upstream in Collection settings.",
                              Source::Error);
      return out;
    }
  }
  const route::Match* chosen = matches.empty() ? nullptr : &matches.front();
  // With no match the reply keeps its empty labels.
  const auto label = [&](Reply reply) {
    if (chosen) {
      reply.route = chosen->route->name;
      reply.request_path = file_string(*chosen->file);
    }
    return reply;
  };
  bool forward = false;
  switch (state.mode) {
    case MockMode::Mock:
      if (!chosen) {
        out.reply = error_reply(404, "no_route", "no route matches this request", Source::Mock);
        return out;
      }
      break;
    // Hybrid forwards when nothing matches, when the matched route has no examples, or when it is
    // marked passthrough.
    case MockMode::Hybrid: forward = !chosen || chosen->route->examples.empty() || chosen->route->passthrough; break;
    case MockMode::Passthrough: forward = true; break;
  }
  if (!forward) {
    // chosen is set here: Mock without a match has already returned, and the other modes forward
    // when nothing matches.
    out.reply = label(serve_example(config, request, *chosen->route, chosen->params, *state.secrets, random));
    return out;
  }
  // A matched file uses its own upstream, else the default; an unmatched request uses only the
  // default.
  auto upstream = chosen ? config.upstream_for(chosen->file) : config.default_upstream;
  if (!upstream) {
    out.reply = label(error_reply(502, "upstream_not_found",
                                  "No unambiguous API destination for this route. Add its request with a real API URL, "
                                  "or set an explicit Upstream in Collection settings.",
                                  Source::Error));
    return out;
  }
  // The listener copies these labels onto the reply that proxy_reply returns.
  out.reply = label(Reply{});
  out.forward = ForwardPlan{std::move(*upstream), chosen ? chosen->remainder : std::nullopt};
  return out;
}

// Every failure, including a missing client resolver, gives a 502 JSON body of code, detail and
// message that still names the target URL.
Reply proxy_reply(const MockState& state, const ForwardPlan& plan, const RequestHead& request, std::string_view body) {
  const std::string target = proxy::target(plan.upstream, request.target, plan.remainder);
  const auto failure = [&](const std::string& detail) {
    Reply reply;
    reply.status = 502;
    reply.source = Source::Error;
    reply.upstream_url = target;
    reply.headers.emplace_back("content-type", "application/json");
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["code"] = "upstream_error";
    j["detail"] = detail;
    j["message"] = "upstream request failed";
    reply.body = text::json_compact(j);
    return reply;
  };
  auto client = state.client_resolver ? state.client_resolver(target)
                                      : std::expected<http::HttpClient, AppError>(
                                            std::unexpected(AppError::new_("internal_error", "no client")));
  if (!client) {
    return failure(
        "Could not load the HTTP/TLS configuration for this API. Check its certificate, private key and trusted CA in "
        "Settings \u2192 Certificates.");
  }
  auto forwarded = proxy::forward(*client, target, request.method, request.headers, body);
  if (!forwarded) return failure(http::classify_network_error(std::move(forwarded.error())));
  Reply reply;
  // The upstream's status passes through as is, so a forwarded 404 stays 404 and is not recorded
  // automatically.
  reply.status = forwarded->status;
  reply.headers = std::move(forwarded->headers);
  reply.received_names = std::move(forwarded->received_names);
  reply.body = std::move(forwarded->body);
  reply.source = Source::Proxy;
  reply.upstream_url = target;
  return reply;
}

capture::Exchange traffic_record(const MockState& state, const RequestHead& request, std::string_view body,
                                 const Reply& reply, std::chrono::nanoseconds elapsed) {
  capture::Exchange x;
  auto& e = x.event;
  e.session_id = state.session_id;
  // fetch_add gives each record of the state its own id, also across serving threads.
  e.id = state.next_exchange_id.fetch_add(1);
  e.method = text::lossy_utf8(request.method);
  e.path = text::lossy_utf8(request.path());
  e.route = reply.route;
  e.request_path = reply.request_path;
  e.status = reply.status;
  e.source = reply.source;
  // Truncates to whole milliseconds: 1,999,999 ns becomes 1, and a negative elapsed time becomes
  // 0.
  e.duration_ms = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count() / 1'000'000);
  e.at_unix_ms = now_unix_ms();
  if (auto q = request.query()) x.query = text::lossy_utf8(*q);
  x.request.headers = capture::header_pairs(request.headers);
  x.request.body = capture::capture_body(body);
  x.response.headers = reply.headers;
  x.response.received_names = reply.received_names;
  x.response.body = capture::capture_body(reply.body);
  x.upstream_url = reply.upstream_url;
  return x;
}

// Only forwarded 2xx replies qualify. Examples, chaos and error replies, the 502 upstream failures
// among them, are never recorded.
bool records_automatically(const MockState& state, const capture::Exchange& exchange) {
  return state.record && exchange.event.source == Source::Proxy && exchange.event.status >= 200 &&
         exchange.event.status <= 299;
}

// Nothing escapes: success sets recorded, while a returned error or any exception sets
// record_error instead.
void record_automatically(MockState& state, capture::Exchange& exchange) {
  try {
    auto outcome = state.record_exchange(exchange, true);
    if (outcome) {
      exchange.event.recorded = true;
    } else {
      exchange.event.record_error = outcome.error().message;
    }
  } catch (const std::exception& e) {
    exchange.event.record_error = std::string("recording task failed: ") + e.what();
  } catch (...) {
    exchange.event.record_error = "recording task failed: unknown error";
  }
}

std::chrono::milliseconds latency(const Config& config, fake::Random& random) {
  if (!config.rules.latency_ms) return std::chrono::milliseconds(0);
  // Far beyond any useful wait, and within what the timer can hold.
  constexpr std::uint64_t kLongest = std::uint64_t{1} << 40;
  std::uint64_t ms = 0;
  if (const auto* fixed = std::get_if<model::Latency::Fixed>(&config.rules.latency_ms->form)) {
    ms = fixed->ms;
  } else {
    const auto& range = std::get<model::Latency::Range>(config.rules.latency_ms->form);
    // Both ends are included: min 100 and max 300 give 100 plus below(201), so 100 to 300 ms.
    ms = random.between(range.min, range.max);
  }
  // The cap keeps the cast to a signed 64-bit count from overflowing for any configured value.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kLongest)));
}

}  // namespace korvane::mock::server
