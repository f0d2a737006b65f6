// libFuzzer target for the cookie jar's Set-Cookie parser: whatever a server sends, the Cookie
// header the jar builds never holds CR, LF or NUL, and neither does any listed cookie. Lines of the
// input: the request URL, then Set-Cookie values; a line starting with "!" sets a cookie through
// the command instead ("!name\tvalue\tpath").
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "http/cookie_jar.hpp"

using namespace korvane;
using fuzz::check;

namespace {

bool clean(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> out;
  while (true) {
    const auto at = text.find(separator);
    out.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> lines = split(std::string_view(reinterpret_cast<const char*>(data), size), '\n');
  auto url = http::url::parse(lines[0]);
  if (!url || !url->host) url = http::url::parse("http://example.test/a/b");
  // A fixed clock: expiry depends on the input alone.
  http::CookieJar jar([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); });
  std::vector<std::string> values;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].starts_with('!')) {
      const auto fields = split(std::string_view(lines[i]).substr(1), '\t');
      (void)jar.set_cookie(*url, fields[0], fields.size() > 1 ? fields[1] : "", fields.size() > 2 ? fields[2] : "/",
                           false, false);
    } else {
      values.push_back(lines[i]);
    }
  }
  jar.set_cookies(values, *url);

  std::vector<http::url::Url> targets{*url};
  for (const char* other : {"/", "/a/b/c"}) {
    if (auto next = http::url::parse(other, &*url)) targets.push_back(std::move(*next));
  }
  for (const auto& target : targets) {
    if (const auto header = jar.cookies(target)) check(clean(*header));
    if (const auto listed = jar.cookies_for(target)) {
      for (const auto& cookie : *listed) check(clean(cookie.name) && clean(cookie.value) && clean(cookie.path));
    }
  }
  return 0;
}
