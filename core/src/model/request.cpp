/*
 * Converts requests and their parts (scripts, auth, form-data parts, examples) between YAML or
 * JSON documents and `Request` values, and back through `Value` trees. Decoding walks a node tree
 * with `text::Reader`, whose `record` hands each known field to a callback by its index in a
 * `Field` table. Encoding builds a `Value` mapping, leaving out fields that hold their defaults.
 * For YAML, `QuickReader` first tries to build the request straight from the parser's events; it
 * gives up at anything unusual and leaves that file to the tree decoder, which produces the error
 * messages. The constant name tables double as enum orders: an index into one is cast straight to
 * the enum.
 */
#include "model/request.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "text/decode.hpp"
#include "text/white_space.hpp"
#include "text/yaml.hpp"

namespace korvane::model {


// A script of only white space counts as empty, so `encode_request` then writes no "script" key at
// all.
bool Script::is_empty() const {
  return text::trim_white_space(pre_request).empty() && text::trim_white_space(post_response).empty();
}

}  // namespace korvane::model

namespace korvane::model::request {

using text::Field;
using text::Node;
using text::Reader;

namespace {

// Position is the enum value: `parse_method`, `enumeration` and `method_name` all cast between
// index and `Method`, so the order here must match the enum's.
constexpr std::array<std::string_view, 7> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
// Same index-to-enum rule for `BodyMode`; index 0 ("auto") is the default that `encode_request`
// leaves out.
constexpr std::array<std::string_view, 5> kBodyModes = {"auto", "raw", "urlencoded", "formdata", "graphql"};
constexpr std::array<std::string_view, 2> kMocks = {"examples", "passthrough"};
constexpr std::array<std::string_view, 2> kKinds = {"text", "file"};
constexpr std::array<std::string_view, 2> kLocations = {"header", "query"};
constexpr std::array<std::string_view, 3> kAuthTypes = {"basic", "bearer", "apikey"};

// The second member marks a required field (name, method, url). The array position is the index
// passed to the field callbacks, and both readers' switches depend on this order.
constexpr Field kRequestFields[] = {{"name", true}, {"notes"},  {"method", true}, {"url", true}, {"headers"},
                                    {"auth"},       {"params"}, {"body"},         {"body_mode"}, {"form_data"},
                                    {"examples"},   {"capture"}, {"script"},      {"mock"}};
constexpr Field kScriptFields[] = {{"pre_request"}, {"post_response"}};
constexpr Field kPartFields[] = {{"name", true}, {"value", true}, {"kind"}, {"content_type"}};
constexpr Field kExampleFields[] = {{"name", true}, {"status", true}, {"headers"}, {"body"}, {"when"}};
constexpr Field kWhenFields[] = {{"param"}, {"header"}};

// The fields of one auth kind, in the order a sequence gives them; `count` says how many slots of
// `fields` are used.
struct AuthKind {
  std::string_view expected;  // for the sequence form's length message
  std::array<std::string_view, 3> fields;
  std::size_t count;
};
// Rows stand in `kAuthTypes` order, so the index `auth_type` returns selects a row. Empty slots
// lie beyond `count` and are never compared.
constexpr AuthKind kAuthKinds[] = {
    {"struct variant Auth::Basic", {"username", "password", ""}, 2},
    {"struct variant Auth::Bearer", {"token", "", ""}, 1},
    {"struct variant Auth::ApiKey", {"key", "value", "in"}, 3},
};

std::optional<Value> optional_value(Reader& r, const Node& n) {
  if (r.is_null(n)) return std::nullopt;
  return r.value(n);
}

std::optional<std::string> optional_text(Reader& r, const Node& n) {
  if (r.is_null(n)) return std::nullopt;
  return r.text(n);
}

// In YAML any scalar may name the type, but in JSON only a string may. The result indexes both
// `kAuthTypes` and `kAuthKinds`; an unknown name fails with the list of known ones.
std::size_t auth_type(Reader& r, const Node& n) {
  if (r.yaml() ? !n.is_scalar() : !n.is_string()) r.invalid_type(n, "variant identifier");
  for (std::size_t i = 0; i < kAuthTypes.size(); ++i) {
    if (kAuthTypes[i] == n.text) return i;
  }
  r.fail(n, "unknown variant `" + n.text + "`, expected " + Reader::expected_forms(kAuthTypes));
}

// Kind 0 is basic and 1 is bearer; any other index is an API key. The texts are moved out, so the
// array is spent afterwards.
Auth auth_of(std::size_t kind, std::array<std::string, 3>& texts, ApiKeyLocation in) {
  switch (kind) {
    case 0: return Auth{Auth::Basic{std::move(texts[0]), std::move(texts[1])}};
    case 1: return Auth{Auth::Bearer{std::move(texts[0])}};
    default: return Auth{Auth::ApiKey{std::move(texts[0]), std::move(texts[1]), in}};
  }
}

// One field of an auth kind: texts, and `in` for an API key.
void auth_field(Reader& r, std::size_t kind, std::size_t field, const Node& v, std::array<std::string, 3>& texts,
                ApiKeyLocation& in) {
  // Only the third field of an API key ("in") is an enumeration; every other field is read as
  // strict text.
  if (kind == 2 && field == 2) {
    in = static_cast<ApiKeyLocation>(r.enumeration(v, kLocations));
  } else {
    texts[field] = r.strict_text(v);
  }
}

}  // namespace

Auth decode_auth(Reader& r, const Node& n) {
  std::array<std::string, 3> texts;
  ApiKeyLocation in = ApiKeyLocation::Header;
  // Sequence form, positional: ["basic", "u", "p"] gives kind 0 and rest = 2, filling username
  // then password. If a field is missing, the length error reports f, the number of fields read so
  // far.
  if (n.kind == Node::Kind::Seq) {
    if (n.items.empty()) r.fail(n, "missing field `type`");
    r.push_index(0);
    const std::size_t kind = auth_type(r, *n.items[0]);
    r.pop();
    const AuthKind& k = kAuthKinds[kind];
    const std::size_t rest = n.items.size() - 1;
    for (std::size_t f = 0; f < k.count; ++f) {
      if (f >= rest) r.invalid_length(n, f, Reader::with_elements(k.expected, k.count));
      r.push_index(f + 1);
      auth_field(r, kind, f, *n.items[f + 1], texts, in);
      r.pop();
    }
    // Extra items are reported with their total count: ["bearer", "t", "x"] gives rest = 2 against
    // an expected count of 1.
    if (rest > k.count) {
      r.invalid_length(n, rest, std::to_string(k.count) + (k.count == 1 ? " element" : " elements") + " in sequence");
    }
    return auth_of(kind, texts, in);
  }
  if (n.kind != Node::Kind::Map) r.invalid_type(n, "internally tagged enum Auth");
  // The whole mapping is taken in before the kind is known: `type` may stand anywhere.
  std::optional<std::size_t> kind;
  // First pass: find "type" and check for a duplicate. Every key must be a scalar. In JSON a
  // non-string key that reads "type" is skipped rather than taken.
  for (const auto& [key, value] : n.entries) {
    if (!key->is_scalar()) r.invalid_type(*key, "field identifier");
    if (key->text != "type" || (!r.yaml() && !key->is_string())) continue;
    if (kind) r.fail(*key, "duplicate field `type`");
    r.push_key("type");
    kind = auth_type(r, *value);
    r.pop();
  }
  if (!kind) r.fail(n, "missing field `type`");
  const AuthKind& k = kAuthKinds[*kind];
  std::array<bool, 3> seen{};
  // Second pass: each key is matched against the kind's fields only, so "type" and unknown keys
  // are passed over; a repeated field fails.
  for (const auto& [key, value] : n.entries) {
    for (std::size_t f = 0; f < k.count; ++f) {
      if (key->text != k.fields[f]) continue;
      if (seen[f]) r.fail(*key, "duplicate field `" + key->text + "`");
      seen[f] = true;
      r.push_key(key->text);
      auth_field(r, *kind, f, *value, texts, in);
      r.pop();
    }
  }
  // A missing field is reported in field order, so for an API key with none given, "key" is named
  // first.
  for (std::size_t f = 0; f < k.count; ++f) {
    if (!seen[f]) r.fail(n, "missing field `" + std::string(k.fields[f]) + "`");
  }
  return auth_of(*kind, texts, in);
}

namespace {

Value text_map_value(const TextMap& map) {
  Value out = Value::map();
  for (const auto& [k, v] : map) out.add(k, Value::of_string(v));
  return out;
}

}  // namespace

// Trims and upper-cases ASCII before comparing: " post " becomes "POST", index 1. Empty or unknown
// text gives nothing.
std::optional<Method> parse_method(std::string_view text) {
  std::string upper(text::trim_white_space(text));
  if (upper.empty()) return std::nullopt;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::size_t i = 0; i < kMethods.size(); ++i) {
    if (kMethods[i] == upper) return static_cast<Method>(i);
  }
  return std::nullopt;
}

std::string_view method_name(Method method) { return kMethods[static_cast<std::size_t>(method)]; }

std::string_view body_mode_name(BodyMode mode) { return kBodyModes[static_cast<std::size_t>(mode)]; }

std::string_view display_name(FormDataKind kind) { return kind == FormDataKind::Text ? "Text" : "File"; }

// ---------------------------------------------------------------- decoding

Script decode_script(Reader& r, const Node& n) {
  Script out;
  // Index 0 of `kScriptFields` is pre_request; any other index is post_response.
  r.record(n, "struct Script", kScriptFields, [&](std::size_t f, const Node& v) {
    (f == 0 ? out.pre_request : out.post_response) = r.text(v);
  });
  return out;
}

std::optional<Auth> decode_optional_auth(Reader& r, const Node& n) {
  if (r.is_null(n)) return std::nullopt;
  return decode_auth(r, n);
}

When decode_when(Reader& r, const Node& n) {
  When out;
  r.record(n, "struct When", kWhenFields, [&](std::size_t f, const Node& v) {
    (f == 0 ? out.param : out.header) = r.text_map(v);
  });
  return out;
}

FormDataPart decode_form_data_part(Reader& r, const Node& n) {
  FormDataPart out;
  r.record(n, "struct FormDataPart", kPartFields, [&](std::size_t f, const Node& v) {
    switch (f) {
      case 0: out.name = r.text(v); break;
      case 1: out.value = r.text(v); break;
      case 2: out.kind = static_cast<FormDataKind>(r.enumeration(v, kKinds)); break;
      default: out.content_type = optional_text(r, v); break;
    }
  });
  return out;
}

Example decode_example(Reader& r, const Node& n) {
  Example out;
  r.record(n, "struct Example", kExampleFields, [&](std::size_t f, const Node& v) {
    switch (f) {
      case 0: out.name = r.text(v); break;
      // `unsigned_int` is bounded at 65535, so the cast to 16 bits cannot wrap.
      case 1: out.status = static_cast<std::uint16_t>(r.unsigned_int(v, 65535, "u16")); break;
      case 2: out.headers = r.text_map(v); break;
      case 3: out.body = optional_value(r, v); break;
      default:
        // An explicit null clears `when`; any other value is decoded as a When record.
        if (r.is_null(v)) out.when.reset();
        else out.when = decode_when(r, v);
        break;
    }
  });
  return out;
}

namespace {

// `body`: whether the body is kept; when not, it is still checked as reading it would check it.
Request decode_request_fields(Reader& r, const Node& n, bool body) {
  Request out;
  r.record(n, "struct Request", kRequestFields, [&](std::size_t f, const Node& v) {
    switch (f) {
      case 0: out.name = r.text(v); break;
      case 1: out.notes = r.text(v); break;
      case 2: out.method = static_cast<Method>(r.enumeration(v, kMethods)); break;
      case 3: out.url = r.text(v); break;
      case 4: out.headers = r.text_map(v); break;
      case 5: out.auth = decode_optional_auth(r, v); break;
      case 6: out.params = r.text_map(v); break;
      case 7:
        // With `body` false, a non-null body is still checked by `check_value`, so a file that
        // this read accepts is also one that the full read accepts.
        if (body) out.body = optional_value(r, v);
        else if (!r.is_null(v)) r.check_value(v);
        break;
      case 8: out.body_mode = static_cast<BodyMode>(r.enumeration(v, kBodyModes)); break;
      // Each list item is decoded in turn and appended, in file order.
      case 9: r.list(v, [&](const Node& item) { out.form_data.push_back(decode_form_data_part(r, item)); }); break;
      case 10: r.list(v, [&](const Node& item) { out.examples.push_back(decode_example(r, item)); }); break;
      case 11: out.capture = r.text_map(v); break;
      case 12: out.script = decode_script(r, v); break;
      default: out.mock = static_cast<RequestMock>(r.enumeration(v, kMocks)); break;
    }
  });
  return out;
}

// Used by `read_request_yaml_without_body`.
Request decode_request_without_body(Reader& r, const Node& n) { return decode_request_fields(r, n, false); }

}  // namespace

Request decode_request(Reader& r, const Node& n) { return decode_request_fields(r, n, true); }

// ---------------------------------------------------------------- encoding

Value encode_script(const Script& script) {
  // Empty parts are left out; decoding a missing key leaves the part empty, so the round trip
  // keeps the same script.
  Value out = Value::map();
  if (!script.pre_request.empty()) out.add("pre_request", Value::of_string(script.pre_request));
  if (!script.post_response.empty()) out.add("post_response", Value::of_string(script.post_response));
  return out;
}

// "type" is always written first. An API key's location is written through its `kLocations` index.
Value encode_auth(const Auth& auth) {
  Value out = Value::map();
  if (const auto* basic = std::get_if<Auth::Basic>(&auth.kind)) {
    out.add("type", Value::of_string("basic"));
    out.add("username", Value::of_string(basic->username));
    out.add("password", Value::of_string(basic->password));
  } else if (const auto* bearer = std::get_if<Auth::Bearer>(&auth.kind)) {
    out.add("type", Value::of_string("bearer"));
    out.add("token", Value::of_string(bearer->token));
  } else {
    const auto& key = std::get<Auth::ApiKey>(auth.kind);
    out.add("type", Value::of_string("apikey"));
    out.add("key", Value::of_string(key.key));
    out.add("value", Value::of_string(key.value));
    out.add("in", Value::of_string(std::string(kLocations[static_cast<std::size_t>(key.in)])));
  }
  return out;
}

Value encode_when(const When& when) {
  Value out = Value::map();
  out.add("param", text_map_value(when.param));
  out.add("header", text_map_value(when.header));
  return out;
}

Value encode_form_data_part(const FormDataPart& part) {
  Value out = Value::map();
  out.add("name", Value::of_string(part.name));
  out.add("value", Value::of_string(part.value));
  // Text is the default kind, so only "file" is written.
  if (part.kind == FormDataKind::File) out.add("kind", Value::of_string("file"));
  if (part.content_type) out.add("content_type", Value::of_string(*part.content_type));
  return out;
}

// All five keys are always written, with null for a body or `when` that is absent.
Value encode_example(const Example& example) {
  Value out = Value::map();
  out.add("name", Value::of_string(example.name));
  out.add("status", Value::of_int(example.status));
  out.add("headers", text_map_value(example.headers));
  out.add("body", example.body ? *example.body : Value::null());
  out.add("when", example.when ? encode_when(*example.when) : Value::null());
  return out;
}

// Written every time: name, method, url, headers, auth, params, body and examples. Left out when
// they hold their defaults: notes, body_mode (auto), form_data, capture, script and mock
// (examples).
Value encode_request(const Request& request) {
  Value out = Value::map();
  out.add("name", Value::of_string(request.name));
  if (!request.notes.empty()) out.add("notes", Value::of_string(request.notes));
  out.add("method", Value::of_string(std::string(method_name(request.method))));
  out.add("url", Value::of_string(request.url));
  out.add("headers", text_map_value(request.headers));
  out.add("auth", request.auth ? encode_auth(*request.auth) : Value::null());
  out.add("params", text_map_value(request.params));
  out.add("body", request.body ? *request.body : Value::null());
  if (request.body_mode != BodyMode::Auto) {
    out.add("body_mode", Value::of_string(std::string(kBodyModes[static_cast<std::size_t>(request.body_mode)])));
  }
  if (!request.form_data.empty()) {
    Value parts = Value::seq();
    for (const auto& part : request.form_data) parts.items.push_back(encode_form_data_part(part));
    out.add("form_data", std::move(parts));
  }
  Value examples = Value::seq();
  for (const auto& example : request.examples) examples.items.push_back(encode_example(example));
  out.add("examples", std::move(examples));
  if (!request.capture.empty()) out.add("capture", text_map_value(request.capture));
  if (!request.script.is_empty()) out.add("script", encode_script(request.script));
  if (request.mock == RequestMock::Passthrough) out.add("mock", Value::of_string("passthrough"));
  return out;
}

// ---------------------------------------------------------------- quick reading

namespace {

using text::YamlEvents;
using Event = YamlEvents::Type;

// Reads a request file straight from the parser's events, as decode_request reads the node tree,
// for the files that read without failing. Each step gives false where the tree reader might fail,
// or where a file holds what it leaves to that reader (aliases, tags, the sequence form of an auth);
// the whole file is then read the full way, which gives its message.
class QuickReader {
 public:
  explicit QuickReader(std::string_view yaml) : ev_(yaml) {}

  // The read counts only when the top-level value is a mapping, every field reads, and
  // `ev_.finish()` succeeds after it.
  bool request(Request& out) {
    if (ev_.next() != Event::MapStart) return false;
    const bool read = record(kRequestFields, [&](std::size_t f) {
      switch (f) {
        case 0: return text(out.name);
        case 1: return text(out.notes);
        case 2: return enumeration(kMethods, out.method);
        case 3: return text(out.url);
        case 4: return text_map(out.headers);
        case 5: return optional_auth(out.auth);
        case 6: return text_map(out.params);
        case 7: return optional_value(out.body);
        case 8: return enumeration(kBodyModes, out.body_mode);
        case 9: return gathered_list(out.form_data, [&](FormDataPart& part) { return form_data_part(part); });
        case 10: return gathered_list(out.examples, [&](Example& example_out) { return example(example_out); });
        case 11: return text_map(out.capture);
        case 12: return script(out.script);
        default: return enumeration(kMocks, out.mock);
      }
    });
    return read && ev_.finish();
  }

 private:
  bool scalar() const { return ev_.type() == Event::Scalar; }
  // A plain null, ~ or nothing at all: an optional value that is none.
  bool null() const { return scalar() && ev_.plain() && text::plain_scalar_kind(ev_.text()) == Node::Kind::Null; }

  // Any scalar's text.
  bool text(std::string& out) {
    if (!scalar()) return false;
    out.assign(ev_.text());
    return true;
  }
  // A text that is one as a value: quoted, or plain and typed as text.
  bool strict_text(std::string& out) {
    if (!scalar() || (ev_.plain() && text::plain_scalar_kind(ev_.text()) != Node::Kind::String)) return false;
    out.assign(ev_.text());
    return true;
  }

  template <class E, std::size_t N>
  bool enumeration(const std::array<std::string_view, N>& forms, E& out) {
    if (!scalar()) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (forms[i] == ev_.text()) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return false;
  }

  bool text_map(TextMap& out) {
    // A plain value with nothing in it stands for an empty map. Otherwise only scalar keys with
    // scalar values are taken, and a repeated key keeps its last value.
    if (ev_.empty_plain()) return true;
    if (ev_.type() != Event::MapStart) return false;
    while (ev_.next() != Event::End) {
      std::string key;
      if (!text(key) || ev_.next() != Event::Scalar) return false;
      out.insert_or_assign(std::move(key), std::string(ev_.text()));
    }
    return true;
  }

  // The items of a list, each read by `item` from its first event.
  template <class Item>
  bool list(const Item& item) {
    if (ev_.empty_plain()) return true;
    if (ev_.type() != Event::SeqStart) return false;
    while (ev_.next() != Event::End) {
      if (!item()) return false;
    }
    return true;
  }

  // A list read into room kept per thread, then made once at its final size.
  template <class T, class Read>
  bool gathered_list(std::vector<T>& out, const Read& read) {
    // A buffer that lives with the thread. Items are built in it and moved into `out` only when
    // the whole list reads, so `out` gets its exact size once and is left untouched on failure.
    thread_local std::vector<T> gathered;
    gathered.clear();
    const bool ok = list([&] { return read(gathered.emplace_back()); });
    if (ok) out.assign(std::make_move_iterator(gathered.begin()), std::make_move_iterator(gathered.end()));
    gathered.clear();
    // What a long list needed is given back.
    if (gathered.capacity() > 64) std::vector<T>().swap(gathered);
    return ok;
  }

  // A record's mapping, `field` reading the value of each field key met; unknown keys are passed
  // over. An empty value is a mapping without keys, as in the tree reader.
  template <std::size_t N, class OnField>
  bool record(const Field (&fields)[N], const OnField& field) {
    // Mirrors `Reader::record`. A field seen twice gives false, the value of an unknown key is
    // skipped, and required fields are checked once the mapping ends.
    std::array<bool, N> seen{};
    if (!ev_.empty_plain()) {
      if (ev_.type() != Event::MapStart) return false;
      while (ev_.next() != Event::End) {
        if (!scalar()) return false;
        std::size_t index = N;
        for (std::size_t i = 0; i < N; ++i) {
          if (fields[i].key == ev_.text()) {
            index = i;
            break;
          }
        }
        if (index < N && seen[index]) return false;
        // Moves to the value's first event before it is read by `field` or passed over by `skip`.
        ev_.next();
        if (index == N) {
          if (!ev_.skip()) return false;
          continue;
        }
        seen[index] = true;
        if (!field(index)) return false;
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !seen[i]) return false;
    }
    return true;
  }

  bool optional_value(std::optional<Value>& out) {
    if (null()) {
      out.reset();
      return true;
    }
    // Anything else is built by `ev_.value` into a fresh Value; its result decides the step.
    return ev_.value(out.emplace());
  }

  bool script(Script& out) {
    return record(kScriptFields, [&](std::size_t f) { return text(f == 0 ? out.pre_request : out.post_response); });
  }

  bool when(When& out) {
    return record(kWhenFields, [&](std::size_t f) { return text_map(f == 0 ? out.param : out.header); });
  }

  bool form_data_part(FormDataPart& out) {
    return record(kPartFields, [&](std::size_t f) {
      switch (f) {
        case 0: return text(out.name);
        case 1: return text(out.value);
        case 2: return enumeration(kKinds, out.kind);
        default:
          if (null()) {
            out.content_type.reset();
            return true;
          }
          return text(out.content_type.emplace());
      }
    });
  }

  bool example(Example& out) {
    return record(kExampleFields, [&](std::size_t f) {
      switch (f) {
        case 0: return text(out.name);
        case 1: return status(out.status);
        case 2: return text_map(out.headers);
        case 3: return optional_value(out.body);
        default:
          if (null()) {
            out.when.reset();
            return true;
          }
          return when(out.when.emplace());
      }
    });
  }

  // A whole number from 0 to 65535, written plain.
  bool status(std::uint16_t& out) {
    // Only a plain whole number from 0 to 65535 passes. A quoted "200", 70000 or -1 gives false,
    // and the tree reader decides.
    if (!scalar() || !ev_.plain()) return false;
    const Value number = text::plain_scalar_value(ev_.text());
    if (number.kind != Value::Kind::Int || number.int_value < 0 || number.int_value > 65535) return false;
    out = static_cast<std::uint16_t>(number.int_value);
    return true;
  }

  // The mapping form of an auth whose keys and values are all scalars; `type` may stand anywhere.
  bool optional_auth(std::optional<Auth>& out) {
    if (null()) {
      out.reset();
      return true;
    }
    if (ev_.type() != Event::MapStart) return false;
    struct Entry {
      std::string key;
      std::string value;
      bool plain;
    };
    std::vector<Entry> entries;
    while (ev_.next() != Event::End) {
      Entry& e = entries.emplace_back();
      if (!text(e.key) || ev_.next() != Event::Scalar) return false;
      e.value.assign(ev_.text());
      e.plain = ev_.plain();
    }
    std::optional<std::size_t> kind;
    for (const Entry& e : entries) {
      if (e.key != "type") continue;
      if (kind) return false;
      const auto found = std::find(kAuthTypes.begin(), kAuthTypes.end(), e.value);
      if (found == kAuthTypes.end()) return false;
      kind = static_cast<std::size_t>(found - kAuthTypes.begin());
    }
    if (!kind) return false;
    const AuthKind& k = kAuthKinds[*kind];
    std::array<std::string, 3> texts;
    std::array<bool, 3> seen{};
    ApiKeyLocation in = ApiKeyLocation::Header;
    for (Entry& e : entries) {
      for (std::size_t f = 0; f < k.count; ++f) {
        if (e.key != k.fields[f]) continue;
        if (seen[f]) return false;
        seen[f] = true;
        // An API key's "in" must be exactly "header" or "query".
        if (*kind == 2 && f == 2) {
          const auto found = std::find(kLocations.begin(), kLocations.end(), e.value);
          if (found == kLocations.end()) return false;
          in = static_cast<ApiKeyLocation>(found - kLocations.begin());
        } else {
          // A plain value that types as other than text (a number, a bool, null) gives false,
          // matching `strict_text` in the tree reader.
          if (e.plain && text::plain_scalar_kind(e.value) != Node::Kind::String) return false;
          texts[f] = std::move(e.value);
        }
      }
    }
    for (std::size_t f = 0; f < k.count; ++f) {
      if (!seen[f]) return false;
    }
    out = auth_of(*kind, texts, in);
    return true;
  }

  YamlEvents ev_;
};

}  // namespace

// Nothing as soon as any step declines; `out` is dropped then, even when partly filled.
std::optional<Request> read_request_yaml_quick(std::string_view yaml) {
  Request out;
  QuickReader reader(yaml);
  if (!reader.request(out)) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------- text forms

std::expected<Request, std::string> read_request_yaml(std::string_view yaml) {
  // The quick read is tried first. Its failure says nothing about the file, so the tree read runs
  // again from the text and gives either the request or its message.
  if (auto quick = read_request_yaml_quick(yaml)) return std::move(*quick);
  return read_request_yaml_reference(yaml);
}

// The tree decoder alone, without the quick path.
std::expected<Request, std::string> read_request_yaml_reference(std::string_view yaml) {
  return text::decode_yaml<Request>(yaml, decode_request);
}

std::expected<Request, std::string> read_request_yaml_without_body(std::string_view yaml) {
  return text::decode_yaml<Request>(yaml, decode_request_without_body);
}

std::string write_request_yaml(const Request& request) { return text::write_yaml(encode_request(request)); }

// Each JSON overload, unordered and ordered, goes through the same node-tree decoder.
std::expected<Request, std::string> read_request_json(const nlohmann::json& json) {
  return text::decode_json<Request>(json, decode_request);
}

std::expected<Request, std::string> read_request_json(const nlohmann::ordered_json& json) {
  return text::decode_json<Request>(json, decode_request);
}

nlohmann::ordered_json request_to_json(const Request& request) { return text::to_json(encode_request(request)); }

std::expected<Script, std::string> read_script_json(const nlohmann::json& json) {
  return text::decode_json<Script>(json, decode_script);
}

nlohmann::ordered_json script_to_json(const Script& script) { return text::to_json(encode_script(script)); }

std::expected<Auth, std::string> read_auth_json(const nlohmann::json& json) {
  return text::decode_json<Auth>(json, decode_auth);
}

nlohmann::ordered_json auth_to_json(const Auth& auth) { return text::to_json(encode_auth(auth)); }

std::expected<Example, std::string> read_example_json(const nlohmann::json& json) {
  return text::decode_json<Example>(json, decode_example);
}

nlohmann::ordered_json example_to_json(const Example& example) { return text::to_json(encode_example(example)); }

}  // namespace korvane::model::request
