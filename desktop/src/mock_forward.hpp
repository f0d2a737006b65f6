#pragma once
// The running mock server's traffic on its way to the page: the forwarding thread of each
// application state, started with the server and ended when the server is dropped.
#include "app_fwd.hpp"
#include "mock/broadcast.hpp"
#include "mock/capture.hpp"

namespace korvane::desktop::commands {

// Starts passing the traffic of `rx` to the page as "mock:event", replacing no other forwarder;
// the caller holds the mock slot.
void start_forwarder(const AppState& state, AppHandle& app, mock::Broadcast<mock::capture::MockEvent>::Receiver rx);

// Drops the running server (if any) and ends its event forwarding; the caller holds the slot.
void drop_running_mock(AppState& state);

}  // namespace korvane::desktop::commands
