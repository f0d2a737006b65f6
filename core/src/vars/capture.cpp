/*
 * Evaluates capture expressions against a response. capture_values parses the body as JSON once,
 * with a depth limit, and passes each trimmed expression to capture_one. capture_one either scans
 * the headers for a "header:" name or walks the parsed document with json_pick. json_pick follows
 * ".member" and "[index]" steps from the root and yields a string's own text, or any other value
 * as compact JSON. An unknown form, a missing member, an out-of-range index or an absent document
 * gives no value rather than an error, and to_json then writes that as null.
 */
#include "vars/capture.hpp"

#include <charconv>

#include "text/json.hpp"
#include "text/white_space.hpp"

namespace korvane::vars::capture {
namespace {

// Folds only the letters A to Z, so every other byte, including non-ASCII ones, must match
// exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Accepts digits with surrounding white space and at most one leading '+'. A '-' sign, empty text,
// trailing characters or a value beyond uint64 fails. For example " +3 " gives 3, while "1e2"
// fails because from_chars stops at 'e'.
std::optional<std::uint64_t> parse_index(std::string_view text) {
  text = text::trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t index = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return index;
}

// Starts with i at 1, so the caller must already have checked the leading '$', and "$" alone
// returns the whole document. For example, "$.items[1].id" on {"items":[{},{"id":7}]} steps to
// items, then to element 1, then to id, and returns "7". A member name runs up to the next '.' or
// '['. Any other character at a step position fails, such as a second '$' or text right after ']'.
std::optional<std::string> json_pick(std::string_view expression, const nlohmann::json& document) {
  const nlohmann::json* current = &document;
  std::size_t i = 1;  // past "$"
  while (i < expression.size()) {
    if (expression[i] == '.') {
      const std::size_t start = i + 1;
      std::size_t end = expression.find_first_of(".[", start);
      if (end == std::string_view::npos) end = expression.size();
      const std::string_view member = expression.substr(start, end - start);
      if (member.empty() || !current->is_object()) return std::nullopt;
      auto it = current->find(std::string(member));
      if (it == current->end()) return std::nullopt;
      current = &*it;
      i = end;
    } else if (expression[i] == '[') {
      const std::size_t close = expression.find(']', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      auto index = parse_index(expression.substr(i + 1, close - i - 1));
      if (!index || !current->is_array() || *index >= current->size()) return std::nullopt;
      current = &(*current)[static_cast<std::size_t>(*index)];
      i = close + 1;
    } else {
      return std::nullopt;
    }
  }
  // A string gives its raw text without quotes, while numbers, booleans, null, arrays and objects
  // give their compact JSON text.
  if (current->is_string()) return current->get<std::string>();
  // Objects of nlohmann::json keep their members ordered by name, as the rendering wants.
  return text::json_compact(*current);
}

}  // namespace

std::optional<std::string> capture_one(std::string_view expression, const Headers& headers,
                                       const nlohmann::json* body) {
  constexpr std::string_view kHeader = "header:";
  // When a name appears in several headers, the first match in the vector wins.
  if (expression.starts_with(kHeader)) {
    const std::string_view wanted = text::trim_white_space(expression.substr(kHeader.size()));
    for (const auto& [name, value] : headers) {
      if (ascii_iequal(name, wanted)) return value;
    }
    return std::nullopt;
  }
  // Without a parsed body, every "$" expression yields no value, as does any expression in neither
  // form.
  if (body && expression.starts_with('$')) return json_pick(expression, *body);
  return std::nullopt;
}

std::vector<Captured> capture_values(const text::TextMap& captures, const Headers& headers, std::string_view body) {
  std::vector<Captured> out;
  // An empty map returns before the body is ever parsed.
  if (captures.empty()) return out;
  // Not JSON (HTML, plain text, empty), or nested deeper than any body is read: "$" captures
  // find nothing; headers still work.
  std::optional<nlohmann::json> document;
  if (auto parsed = text::read_json(body, text::kMaxBodyJsonDepth)) document = std::move(*parsed);
  out.reserve(captures.size());
  for (const auto& [name, source] : captures) {
    // Only the evaluated expression is trimmed; the result keeps the source exactly as stored.
    const std::string_view expression = text::trim_white_space(source);
    out.push_back(Captured{name, source, capture_one(expression, headers, document ? &*document : nullptr)});
  }
  return out;
}

nlohmann::ordered_json to_json(const Captured& captured) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = captured.name;
  out["source"] = captured.source;
  // A missing value becomes JSON null, so every record has a "value" key.
  out["value"] = captured.value ? nlohmann::ordered_json(*captured.value) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace korvane::vars::capture
