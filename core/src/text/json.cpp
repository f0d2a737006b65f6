#include "text/json.hpp"

#include <vector>

namespace korvane::text {
namespace {

// The library's own DOM builder, with a count of open arrays and objects: reading stops at the
// first one past the limit, so a deep document never exists in memory.
class BoundedDom {
 public:
  using json = nlohmann::json;
  BoundedDom(json& root, std::size_t max_depth) : dom_(root, false), max_depth_(max_depth) {}

  std::string error;

  bool null() { return dom_.null(); }
  bool boolean(bool b) { return dom_.boolean(b); }
  bool number_integer(json::number_integer_t i) { return dom_.number_integer(i); }
  bool number_unsigned(json::number_unsigned_t u) { return dom_.number_unsigned(u); }
  bool number_float(json::number_float_t f, const json::string_t& raw) { return dom_.number_float(f, raw); }
  bool string(json::string_t& s) { return dom_.string(s); }
  bool binary(json::binary_t& b) { return dom_.binary(b); }
  bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
  bool key(json::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    // Drop the library's "[json.exception.parse_error.101] " tag: users see this text.
    std::string_view text = ex.what();
    if (text.starts_with('[')) {
      if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    error = std::string(text);
    return dom_.parse_error(position, last_token, ex);
  }

 private:
  bool open() {
    if (depth_ >= max_depth_) {
      error = std::string(kJsonTooDeep);
      return false;
    }
    ++depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
};

// The library's writer recurses once per level; this walk keeps its own stack of open arrays and
// objects and hands only scalars to the library's serializer, so the text is byte for byte the
// library's (`dump`) at any depth.
template <class J>
std::string write(const J& root, int indent) {
  std::string out;
  nlohmann::detail::serializer<J> scalars(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                          J::error_handler_t::replace);
  const bool pretty = indent >= 0;
  const auto step = static_cast<std::size_t>(pretty ? indent : 0);
  auto new_line = [&](std::size_t level) {
    if (!pretty) return;
    out += '\n';
    out.append(level * step, ' ');
  };
  // One string value reused for every key, so that writing a key allocates nothing.
  J key_text = typename J::string_t();
  auto write_key = [&](const typename J::string_t& key) {
    key_text.template get_ref<typename J::string_t&>() = key;
    scalars.dump(key_text, false, false, 0);
    out += pretty ? ": " : ":";
  };

  struct Open {
    const J* container;
    typename J::const_iterator next;
  };
  std::vector<Open> open;
  const J* value = &root;
  while (true) {
    // Write `value`: a scalar whole, a container only its opening.
    if (value->is_structured() && !value->empty()) {
      const bool object = value->is_object();
      out += object ? '{' : '[';
      open.push_back(Open{value, value->cbegin()});
      new_line(open.size());
      if (object) write_key(open.back().next.key());
      value = &*open.back().next;
      ++open.back().next;
      continue;
    }
    if (value->is_structured()) {
      out += value->is_object() ? "{}" : "[]";
    } else {
      scalars.dump(*value, pretty, false, static_cast<unsigned int>(step), 0);
    }
    // Close what is complete, then move to the next element of the innermost open container.
    while (!open.empty() && open.back().next == open.back().container->cend()) {
      const bool object = open.back().container->is_object();
      open.pop_back();
      new_line(open.size());
      out += object ? '}' : ']';
    }
    if (open.empty()) break;
    out += ',';
    new_line(open.size());
    Open& top = open.back();
    if (top.container->is_object()) write_key(top.next.key());
    value = &*top.next;
    ++top.next;
  }
  return out;
}

}  // namespace

std::expected<nlohmann::json, std::string> read_json(std::string_view text, std::size_t max_depth) {
  nlohmann::json root;
  BoundedDom dom(root, max_depth);
  if (!nlohmann::json::sax_parse(text, &dom) || root.is_discarded()) {
    return std::unexpected(dom.error.empty() ? std::string("invalid JSON") : dom.error);
  }
  return root;
}

std::string json_compact(const nlohmann::ordered_json& value) { return write(value, -1); }
template <class J>
  requires std::same_as<J, nlohmann::json>
std::string json_compact(const J& value) {
  return write(value, -1);
}
template std::string json_compact<nlohmann::json>(const nlohmann::json&);
std::string json_pretty(const nlohmann::ordered_json& value) { return write(value, 2); }

}  // namespace korvane::text
