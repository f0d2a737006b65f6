// libFuzzer target for the curl command importer (it reads pasted text). Beyond not crashing:
// a command either imports into requests named by their method and URL that survive a write and a
// read of their request files, or is refused with one of the importer's own messages.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/curl.hpp"
#include "model/request.hpp"
#include "text/utf8.hpp"

using namespace korvane;
using namespace korvane::import;

namespace {

bool known_refusal(const AppError& e) {
  if (e.code != "import_error") return false;
  const std::string& m = e.message;
  return m == "unterminated quote in curl command" || m == "curl command must start with 'curl'" ||
         m == "curl command without URL" || (m.starts_with("flag '") && m.ends_with("' requires a value")) ||
         (m.starts_with("unsupported curl flag '") && m.ends_with("'")) ||
         (m.starts_with("invalid header '") && m.ends_with("' (expected 'Name: value')")) ||
         (m.starts_with("unsupported method '") && m.ends_with("'"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto got = curl::parse(input);
  if (!got) {
    if (!known_refusal(got.error())) std::abort();
    return 0;
  }
  if (got->name != "curl-import" || got->requests.empty()) std::abort();
  for (const auto& entry : got->requests) {
    const auto& r = entry.request;
    if (r.name != std::string(model::request::method_name(r.method)) + " " + r.url) std::abort();
    if (!entry.path.ends_with(".yaml") || entry.path.find('/') != std::string::npos) std::abort();
    // Pasted text is UTF-8; the writer replaces other bytes, so only such input must read back alike.
    if (!text::is_valid_utf8(input)) continue;
    auto back = model::request::read_request_yaml(model::request::write_request_yaml(r));
    if (!back || !(*back == r)) std::abort();
  }
  return 0;
}
