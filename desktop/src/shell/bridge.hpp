#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch.hpp"

namespace korvane::desktop::shell {

// The script-message channel the page posts `{cmd, args}` to.
inline constexpr std::string_view kChannel = "korvane";

// Whether `uri` belongs to the app's own origin (korvane://app, any path). Everything else —
// another scheme or host, a port, user info — is foreign.
bool is_app_uri(std::string_view uri);

// The script world that alone holds the message channel; page scripts and frames never run in it.
inline constexpr std::string_view kBridgeWorld = "korvane-bridge";

// Injected into the app's top document at document start, in the page's world: defines
// `window.__KORVANE__` with `invoke(cmd, args)` (a promise of the result, rejected with exactly
// the failure value) and `listen(event, handler)` (returns the function that ends the subscription).
std::string_view page_script();

// Injected beside it in the bridge's world: carries the page's invocations to the channel and the
// replies back.
std::string_view channel_script();

// What the page's `invoke` receives: {"ok":true,"value":…} or {"ok":false,"error":…}. A reply
// with a carried text adds "carried", the value's key that the text fills; the text itself goes
// beside the envelope, not in it, as the list of its `utf8_pieces`.
std::string reply_envelope(const Reply& reply);
// The same, taking a written reply's text over instead of copying it.
std::string reply_envelope(Reply&& reply);

// A carried text crosses to the page as strings of at most this many bytes, which the page's bridge
// joins. The web view makes and copies a string of hundreds of megabytes in fresh memory several
// times over on its way (seconds for 50 MB), but carries many small ones across at a fraction of that.
inline constexpr std::size_t kCarriedPiece = 256 * 1024;

// `text` (UTF-8) cut into consecutive pieces of at most `most` bytes (at least 4), each ending
// between two characters, so that every piece is well-formed on its own.
std::vector<std::string_view> utf8_pieces(std::string_view text, std::size_t most = kCarriedPiece);

// The script that hands `payload` to the page's listeners of `event`.
std::string event_script(std::string_view event, const nlohmann::ordered_json& payload);
// The same for each of `payloads`, in order, in one script.
std::string events_script(std::string_view event, const std::vector<nlohmann::ordered_json>& payloads);

}  // namespace korvane::desktop::shell
