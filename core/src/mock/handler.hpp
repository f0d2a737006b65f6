#pragma once
// The steps of answering one request, which the listener awaits in this order: the latency,
// the decision (chaos, routing and the mode), forwarding, the traffic record and automatic
// recording.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "mock/capture.hpp"
#include "mock/config.hpp"
#include "mock/fake.hpp"
#include "mock/running.hpp"
#include "mock/serve.hpp"

namespace korvane::mock::server {

// Where forwarding goes and with what, when the decision is to forward.
struct ForwardPlan {
  std::string upstream;
  std::optional<std::string> remainder;
};

// The outcome of chaos, routing and the mode: a finished reply (labels set), and a plan when
// the request is to be forwarded (the reply then holds only the labels).
struct Decision {
  Reply reply;
  std::optional<ForwardPlan> forward;
};
Decision decide(const MockState& state, const Config& config, const RequestHead& request, fake::Random& random);

// Forwards to the upstream; blocks the calling thread. Every failure is the "upstream_error" reply.
Reply proxy_reply(const MockState& state, const ForwardPlan& plan, const RequestHead& request, std::string_view body);

// The traffic record of a finished reply; `elapsed` since the request arrived.
capture::Exchange traffic_record(const MockState& state, const RequestHead& request, std::string_view body,
                                 const Reply& reply, std::chrono::nanoseconds elapsed);

// Whether the exchange is to be recorded automatically.
bool records_automatically(const MockState& state, const capture::Exchange& exchange);
// Runs the automatic recording and notes its outcome on the event (blocks).
void record_automatically(MockState& state, capture::Exchange& exchange);

// The latency to wait before deciding.
std::chrono::milliseconds latency(const Config& config, fake::Random& random);

}  // namespace korvane::mock::server
