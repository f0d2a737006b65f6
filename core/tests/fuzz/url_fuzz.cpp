// libFuzzer target for the URL parser: whatever it accepts serialises to a text that parses back
// and serialises the same. An input with a line feed is a base (first line) and a reference
// resolved against it (the rest), as a Location header is resolved against the request URL.
// Whatever the shortcut for plain URLs reads, the whole state machine reads to the same parts.
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "http/url.hpp"

using namespace korvane;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto quick = http::url::parse_plain(input)) {
    const auto whole = http::url::parse_whole(input);
    check(whole.has_value());
    check(*whole == *quick);
  }
  std::optional<http::url::Url> base;
  if (const auto nl = input.find('\n'); nl != std::string_view::npos) {
    if (auto parsed = http::url::parse(input.substr(0, nl))) base = std::move(*parsed);
    input.remove_prefix(nl + 1);
  }
  const auto url = http::url::parse(input, base ? &*base : nullptr);
  if (!url) return 0;
  const std::string text = url->serialize();
  const auto again = http::url::parse(text);
  check(again.has_value());
  check(again->serialize() == text);
  return 0;
}
