// libFuzzer target for the .bru reader and the Bruno request conversion (they read files users
// download). Beyond not crashing: carriage-return line ends read exactly like line feeds, and every
// request converted from a text is written as a request file that reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/bruno.hpp"
#include "model/request.hpp"
#include "text/utf8.hpp"

using namespace korvane;
using namespace korvane::import;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bruno::Bru bru = bruno::Bru::parse(input);

  if (input.find('\r') == std::string_view::npos) {
    std::string crlf;
    crlf.reserve(input.size() * 2);
    for (const char c : input) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    if (!(bruno::Bru::parse(crlf).blocks == bru.blocks)) std::abort();
  }

  // Files are read as UTF-8 (read_bru refuses other bytes).
  if (!text::is_valid_utf8(input)) return 0;
  model::Variables variables;
  auto request = bruno::request_from(bru, "fuzz", bruno::Inherited{}, variables);
  if (!request) {
    if (request.error().code != "import_error") std::abort();
    return 0;
  }
  const std::string yaml = model::request::write_request_yaml(*request);
  auto back = model::request::read_request_yaml(yaml);
  if (!back || !(*back == *request)) std::abort();
  return 0;
}
