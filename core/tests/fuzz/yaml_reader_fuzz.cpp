// libFuzzer target for the YAML reader: any input ends in a document or an error, never a
// crash, and whatever is read survives a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/utf8.hpp"
#include "text/yaml.hpp"

using namespace korvane::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const YamlRead read = read_yaml(input);
  if (read.error || !read.root) return 0;
  Value value;
  if (node_to_value(*read.root, value) != nullptr) return 0;
  // Texts from the file are UTF-8 (the loaders refuse other bytes); the writer replaces the rest.
  if (!is_valid_utf8(input)) return 0;
  const std::string written = write_yaml(value);
  const YamlRead again = read_yaml(written);
  if (again.error || !again.root) std::abort();
  Value back;
  if (node_to_value(*again.root, back) != nullptr) std::abort();
  if (!(back == value)) std::abort();
  return 0;
}
