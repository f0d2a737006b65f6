/*
 * Turns a form body into key and value pairs, splitting a text body itself and rendering the
 * entries of a mapping as text.
 */
#include "model/form_pairs.hpp"

#include "text/white_space.hpp"
#include "text/yaml.hpp"

namespace korvane::model::request {
namespace {

void text_pairs(std::string_view body, std::vector<FormPair>& out) {
  size_t start = 0;
  // The test is <= so the piece after the last separator is handled too: "a=1&b" gives ("a","1")
  // and then ("b","").
  while (start <= body.size()) {
    size_t end = body.size();
    for (size_t i = start; i < body.size(); ++i) {
      if (body[i] == '\n' || body[i] == '&') {
        end = i;
        break;
      }
    }
    // A carriage return before a line feed is white space and goes with the trim.
    const std::string_view piece = text::trim_white_space(body.substr(start, end - start));
    if (!piece.empty()) {
      const size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(std::string(piece), std::string());
      } else {
        // Only the first '=' splits, so "k=a=b" gives ("k","a=b").
        out.emplace_back(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
}

std::string as_text(const Value& v) {
  if (v.kind == Value::Kind::Null) return {};
  if (v.kind == Value::Kind::String) return v.text;
  // Numbers, booleans and nested values take their YAML text, trimmed of trailing white space.
  return std::string(text::trim_end_white_space(text::write_yaml(v)));
}

}  // namespace

std::vector<FormPair> urlencoded_pairs(const std::optional<Value>& body) {
  std::vector<FormPair> out;
  if (!body) return out;
  if (body->kind == Value::Kind::String) {
    text_pairs(body->text, out);
  } else if (body->kind == Value::Kind::Map) {
    out.reserve(body->entries.size());
    for (const auto& entry : body->entries) out.emplace_back(as_text(entry.key), as_text(entry.value));
  }
  return out;
}

}  // namespace korvane::model::request
