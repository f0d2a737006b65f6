/*
 * Renders a collection as Markdown: the title and notes, a variables table, a list of
 * environments, then one section per folder holding each request. Secret variables show only their
 * keychain name. Each request is rendered by request_section, which uses table for name/value
 * pairs and code_block for bodies. code_block tries as_json for mappings and sequences, prints a
 * string as is, and writes anything else as YAML.
 */
#include "export/markdown.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "model/request.hpp"
#include "text/json.hpp"
#include "text/white_space.hpp"
#include "text/yaml.hpp"

namespace korvane::export_::markdown {
namespace {

using text::Value;

constexpr const char* kTick = "`";
constexpr const char* kFence = "```";

std::string code(const std::string& s) { return kTick + s + kTick; }

// The value as JSON with object members in key order, when JSON can hold every part of it. Walks
// with its own stack: bodies come from files and imports of any depth.
std::optional<nlohmann::json> as_json(const Value& root) {
  // Pairs a source node with the JSON slot it must fill.
  struct Frame {
    const Value* value;
    nlohmann::json* slot;
  };
  nlohmann::json out;
  std::vector<Frame> stack{{&root, &out}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    const Value& v = *f.value;
    switch (v.kind) {
      case Value::Kind::Null: *f.slot = nullptr; break;
      case Value::Kind::Bool: *f.slot = v.boolean; break;
      case Value::Kind::Int: *f.slot = v.int_value; break;
      case Value::Kind::UInt: *f.slot = v.uint_value; break;
      case Value::Kind::Float:
        // NaN and infinities have no JSON form, so the whole body falls back to YAML.
        if (!std::isfinite(v.float_value)) return std::nullopt;
        *f.slot = v.float_value;
        break;
      case Value::Kind::String: *f.slot = v.text; break;
      case Value::Kind::Tagged: return std::nullopt;
      case Value::Kind::Seq:
        *f.slot = nlohmann::json::array();
        // The array is filled with nulls before any slot pointer is taken. Pushing elements later
        // could reallocate the array and leave earlier pointers dangling.
        for (size_t i = 0; i < v.items.size(); ++i) f.slot->push_back(nullptr);
        // Children come off the stack last-pushed first, so the order of filling differs from the
        // order in the array. That is harmless because each frame owns its slot.
        for (size_t i = 0; i < v.items.size(); ++i) stack.push_back({&v.items[i], &(*f.slot)[i]});
        break;
      case Value::Kind::Map:
        *f.slot = nlohmann::json::object();
        for (const auto& e : v.entries) {
          // A non-string key has no JSON form, so the body falls back to YAML.
          if (e.key.kind != Value::Kind::String) return std::nullopt;
          // operator[] creates the member. Duplicate keys share one slot, and because the stack is
          // last-in first-out the first entry is written last and wins.
          stack.push_back({&e.value, &(*f.slot)[e.key.text]});
        }
        break;
    }
  }
  return out;
}

std::string auth_kind(const model::Auth& auth) {
  if (std::holds_alternative<model::Auth::Basic>(auth.kind)) return "Basic";
  if (std::holds_alternative<model::Auth::Bearer>(auth.kind)) return "Bearer token";
  // Any auth that is neither Basic nor Bearer is labelled an API key.
  return "API key";
}

// For example, "users/admin/get.yaml" gives "users/admin". A file at the root gives "", which is
// listed under "Requests".
std::string folder_of(const std::filesystem::path& relative) {
  std::string text = relative.generic_string();
  const size_t slash = text.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : text.substr(0, slash);
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  return folder;
}

void conditions(std::string& out, const char* what, const text::TextMap& entries) {
  // Each condition is its own paragraph, for example "when param `page` = `1`".
  for (const auto& [name, value] : entries) out += std::string("when ") + what + " " + code(name) + " = " + code(value) + "\n\n";
}

void request_section(std::string& out, const model::Request& r) {
  // For example "### GET List users", followed by the URL in backticks.
  out += "### " + std::string(model::request::method_name(r.method)) + " " + r.name + "\n\n" + code(r.url) + "\n\n";
  // Notes that are empty or white space only add nothing.
  if (const auto notes = text::trim_white_space(r.notes); !notes.empty()) out += std::string(notes) + "\n\n";
  table(out, "Query parameters", r.params);
  table(out, "Headers", r.headers);
  // Only the auth kind is shown; no credential is written.
  if (r.auth) out += "Auth: " + auth_kind(*r.auth) + "\n\n";
  if (r.body) {
    out += "Body:\n\n";
    code_block(out, *r.body);
  }
  if (!r.form_data.empty()) {
    out += "Form data:\n\n| Field | Type | Value |\n|---|---|---|\n";
    for (const auto& part : r.form_data) {
      out += "| " + code(part.name) + " | " + std::string(model::request::display_name(part.kind)) + " | " +
             code(part.value) + " |\n";
    }
    out += "\n";
  }
  table(out, "Capture", r.capture);
  if (!r.examples.empty()) {
    out += "Examples:\n\n";
    for (const auto& example : r.examples) {
      out += "**" + std::to_string(example.status) + " " + example.name + "**\n\n";
      if (example.when) {
        conditions(out, "param", example.when->param);
        conditions(out, "header", example.when->header);
      }
      if (example.body) code_block(out, *example.body);
    }
  }
}

}  // namespace

void table(std::string& out, const std::string& title, const text::TextMap& entries) {
  // An empty map adds neither the title nor the table header.
  if (entries.empty()) return;
  out += title + ":\n\n| Name | Value |\n|---|---|\n";
  for (const auto& [name, value] : entries) out += "| " + code(name) + " | " + code(value) + " |\n";
  out += "\n";
}

void code_block(std::string& out, const Value& body) {
  // Only mappings and sequences try JSON; a number, bool or null goes to YAML below.
  if (body.kind == Value::Kind::Seq || body.kind == Value::Kind::Map) {
    if (auto json = as_json(body)) {
      // The converted value already has its keys in order, so the ordered pretty print keeps that
      // order.
      out += std::string(kFence) + "json\n" + text::json_pretty(nlohmann::ordered_json(*json)) + "\n" + kFence + "\n\n";
      return;
    }
  }
  if (body.kind == Value::Kind::String) {
    out += std::string(kFence) + "\n" + body.text + "\n" + kFence + "\n\n";
    return;
  }
  const std::string yaml = text::write_yaml(body);
  // The YAML is trimmed of surrounding white space so the closing fence follows the content
  // directly.
  out += std::string(kFence) + "\n" + std::string(text::trim_white_space(yaml)) + "\n" + kFence + "\n\n";
}

std::string collection_markdown(const model::Collection& collection) {
  const auto& meta = collection.meta;
  std::string out = "# " + meta.name + "\n\n";
  if (const auto notes = text::trim_white_space(meta.notes); !notes.empty()) out += std::string(notes) + "\n\n";
  if (!meta.variables.empty()) {
    out += "## Variables\n\n| Name | Value |\n|---|---|\n";
    for (const auto& [name, value] : meta.variables) {
      std::string cell;
      // A secret's value is never read; only its keychain name is shown.
      if (const auto* plain = std::get_if<model::VariableValue::Plain>(&value.form)) {
        cell = code(plain->text);
      } else {
        cell = "keychain " + code(std::get<model::VariableValue::Secret>(value.form).keychain);
      }
      out += "| " + code(name) + " | " + cell + " |\n";
    }
    out += "\n";
  }
  if (!collection.environments.empty()) {
    out += "## Environments\n\n";
    for (const auto& env : collection.environments) out += "- " + env.name + "\n";
    out += "\n";
  }
  // Groups in folder order (the root's empty folder first), requests in collection order within.
  std::map<std::string, std::vector<const model::Request*>> groups;
  // std::map sorts folder names, and the empty root folder sorts first. Each vector keeps
  // collection order.
  for (const auto& entry : collection.requests) groups[folder_of(entry.path)].push_back(&entry.request);
  for (const auto& [folder, requests] : groups) {
    out += "## " + (folder.empty() ? std::string("Requests") : folder) + "\n\n";
    for (const auto* r : requests) request_section(out, *r);
  }
  return out;
}

}  // namespace korvane::export_::markdown
