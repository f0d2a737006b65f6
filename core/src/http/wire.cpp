// Turning a resolved request into what goes on the wire: URL, headers, query, auth and body.
#include "http/wire.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "http/mime.hpp"
#include "model/request.hpp"
#include "text/ascii.hpp"
#include "text/decode.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvane::http {
namespace {

using model::Value;

using text::ascii_iequals;
using text::ascii_lowercase;

// Rejects control bytes below 0x20 except horizontal tab, and DEL; bytes from 0x80 up pass. For
// example, "a\r\nb" fails at the carriage return, while "a\tb" passes.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

// Sized for padded output, four characters per started group of three bytes: 5 input bytes give 4
// * ((5 + 2) / 3) = 8 characters. The resize keeps exactly the count that EVP_EncodeBlock reports.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Follows the first item of nested Tagged values down to the value underneath. A Tagged value with
// no items is returned as it is.
const Value& untagged(const Value& v) {
  const Value* p = &v;
  while (p->kind == Value::Kind::Tagged && !p->items.empty()) p = &p->items.front();
  return *p;
}

// JSON objects need text keys; a YAML key that is a scalar is written as its text, anything else
// (null, sequence, mapping, tagged value) cannot be a JSON key.
std::expected<void, std::string> check_json_keys(const Value& v) {
  // Walks the whole tree, because a bad key may sit at any depth. Sequences and tagged values are
  // checked only through their items. Scalars hold no keys and always pass.
  switch (v.kind) {
    case Value::Kind::Seq:
    case Value::Kind::Tagged:
      for (const auto& item : v.items)
        if (auto ok = check_json_keys(item); !ok) return ok;
      return {};
    case Value::Kind::Map:
      for (const auto& entry : v.entries) {
        auto k = entry.key.kind;
        // Scalar keys (booleans, numbers, strings) pass and are written as their text. The four
        // container-like or null kinds fail the whole conversion.
        if (k == Value::Kind::Null || k == Value::Kind::Seq || k == Value::Kind::Map || k == Value::Kind::Tagged)
          return std::unexpected("key must be a string");
        if (auto ok = check_json_keys(entry.value); !ok) return ok;
      }
      return {};
    default:
      return {};
  }
}

// Checks the keys first, so text::to_json only ever sees keys it can write. The error detail is
// then "key must be a string".
std::expected<nlohmann::ordered_json, std::string> json_of(const Value& v) {
  if (auto ok = check_json_keys(v); !ok) return std::unexpected(ok.error());
  return text::to_json(v);
}

// Sorted keys at every level: nlohmann::json keeps objects in key order.
std::string compact_sorted(const nlohmann::json& j) { return text::json_compact(j); }

// Escapes only the three characters that could end the quoted parameter or split the header line.
// For example, a"b becomes a%22b; every other byte is copied unchanged.
std::string quote_form_name(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

// Gives 32 hex digits from two 64-bit draws of a per-thread generator. The generator is seeded
// once per thread from random_device. The 40-byte buffer holds the 32 digits and the terminating
// NUL.
std::string boundary() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                static_cast<unsigned long long>(rng()));
  return buf;
}

// The encoded body plus the Content-Type that the encoding implies, when the caller should add
// one.
struct Body {
  WireBody wire;
  std::optional<std::string> content_type;  // set only where the encoding adds one
};

// Gives nullopt when the request has no body to send. own_content_type is true when the request
// carries its own Content-Type; then JSON and urlencoded bodies add none. Multipart always returns
// its type, because only it knows the boundary.
std::expected<std::optional<Body>, AppError> encode_body(const model::ResolvedRequest& r, bool own_content_type) {
  using model::BodyMode;
  switch (r.body_mode) {
    case BodyMode::Auto:
    case BodyMode::Raw: {
      if (!r.body) return std::nullopt;
      // A string body goes out byte for byte and adds no type. Any other value becomes compact
      // JSON.
      if (r.body->kind == Value::Kind::String) return Body{WireBody{{r.body->text}}, std::nullopt};
      auto json = json_of(*r.body);
      if (!json)
        return std::unexpected(AppError::with_detail(
            "http_error", "cannot serialize body of '" + r.name + "' to JSON", json.error()));
      return Body{WireBody{{text::json_compact(*json)}},
                  own_content_type ? std::nullopt : std::optional<std::string>("application/json")};
    }
    case BodyMode::Urlencoded: {
      std::vector<std::pair<std::string, std::string>> pairs;
      for (const auto& part : r.form_data) pairs.emplace_back(part.name, part.value);
      // Uses the form_data parts in their order, and the request body value plays no part here.
      // For example, name "a b" with value "x&y" gives "a+b=x%26y".
      return Body{WireBody{{url::form_urlencoded(pairs)}},
                  own_content_type ? std::nullopt
                                   : std::optional<std::string>("application/x-www-form-urlencoded")};
    }
    case BodyMode::Formdata: {
      const std::string b = boundary();
      // Text parts collect in `pending`. A file part flushes `pending` as one string piece and
      // then adds a File piece, so the file's bytes are streamed from disk later rather than
      // copied in.
      WireBody wire;
      std::string pending;
      for (const auto& part : r.form_data) {
        std::string head = "--" + b + "\r\nContent-Disposition: form-data; name=\"" + quote_form_name(part.name) + "\"";
        std::optional<std::string> type;
        WireBody::File file;
        if (part.kind == model::FormDataKind::File) {
          std::filesystem::path path(part.value);
          // The file is opened here only to prove it can be read and to learn its size; it is
          // closed again and read from the path at send time. A directory may open successfully,
          // so fstat's S_ISDIR check turns that case into EISDIR.
          std::FILE* f = std::fopen(path.c_str(), "rb");
          struct stat st{};
          if (!f || ::fstat(::fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
            // errno still holds the code from whichever of fopen or fstat failed, since nothing
            // has run in between.
            int err = f ? (S_ISDIR(st.st_mode) ? EISDIR : errno) : errno;
            if (f) std::fclose(f);
            return std::unexpected(AppError::with_detail(
                "http_error", "cannot read multipart file for '" + part.name + "'", os_error_text(err)));
          }
          std::fclose(f);
          file.path = path;
          file.size = static_cast<std::uint64_t>(st.st_size);
          // The filename is the last path component, as lossy UTF-8 and escaped like the name. The
          // guessed media type is only a default.
          head += "; filename=\"" + quote_form_name(text::lossy_utf8(path.filename().string())) + "\"";
          type = mime::guess_from_path(path);
        }
        // An explicit content type is validated and then overrides the guessed one, for text parts
        // as well as files.
        if (part.content_type) {
          if (auto ok = mime::check_media_type(*part.content_type); !ok)
            return std::unexpected(AppError::with_detail(
                "http_error", "invalid multipart content type for '" + part.name + "'", ok.error()));
          type = part.content_type;
        }
        head += "\r\n";
        if (type) head += "Content-Type: " + *type + "\r\n";
        head += "\r\n";
        pending += head;
        if (part.kind == model::FormDataKind::File) {
          // std::exchange moves the collected text out and leaves `pending` empty, so the bytes
          // that follow start a new piece.
          wire.pieces.emplace_back(std::exchange(pending, {}));
          wire.pieces.emplace_back(file);
        } else {
          pending += part.value;
        }
        pending += "\r\n";
      }
      pending += "--" + b + "--\r\n";
      wire.pieces.emplace_back(std::move(pending));
      // Returned even when the request set its own Content-Type, because wire_request drops that
      // header in this mode and the boundary exists only here.
      return Body{std::move(wire), "multipart/form-data; boundary=" + b};
    }
    case BodyMode::Graphql: {
      // Only the first "query" and the first "variables" key count; later duplicates are ignored.
      // A body that is not a map finds neither key and fails with the query error.
      const auto& body = r.body ? untagged(*r.body) : Value();
      const Value* query = nullptr;
      const Value* variables = nullptr;
      if (body.kind == Value::Kind::Map)
        for (const auto& e : body.entries) {
          const auto& key = untagged(e.key);
          if (key.kind != Value::Kind::String) continue;
          if (key.text == "query" && !query) query = &untagged(e.value);
          if (key.text == "variables" && !variables) variables = &untagged(e.value);
        }
      auto blank = [](std::string_view s) { return text::trim_white_space(s).empty(); };
      if (!query || query->kind != Value::Kind::String || blank(query->text))
        return std::unexpected(AppError::new_("http_error", "GraphQL body of '" + r.name + "' needs a query"));
      nlohmann::json object = nlohmann::json::object();
      object["query"] = query->text;
      // Variables are left out when they are absent, null, or a blank string. A string is read as
      // JSON text under the depth limit, and any other value is converted from YAML.
      if (variables && !variables->is_null() &&
          !(variables->kind == Value::Kind::String && blank(variables->text))) {
        if (variables->kind == Value::Kind::String) {
          auto parsed = text::read_json(variables->text, text::kMaxJsonDepth);
          if (!parsed)
            return std::unexpected(AppError::with_detail(
                "http_error", "GraphQL variables of '" + r.name + "' are not valid JSON", parsed.error()));
          object["variables"] = std::move(*parsed);
        } else {
          auto json = json_of(*variables);
          if (!json)
            return std::unexpected(AppError::with_detail(
                "http_error", "cannot serialize GraphQL variables of '" + r.name + "'", json.error()));
          // Re-reads the compact text so the value becomes a plain nlohmann::json. That type keeps
          // its object keys sorted.
          object["variables"] = nlohmann::json::parse(text::json_compact(*json));
        }
      }
      // Keys are sorted at every level, so "query" always comes before "variables" in the output.
      return Body{WireBody{{compact_sorted(object)}},
                  own_content_type ? std::nullopt : std::optional<std::string>("application/json")};
    }
  }
  // Reached only for a body_mode outside the cases above.
  return std::nullopt;
}

}  // namespace

// Adds the string sizes and the known file sizes. One file of unknown size makes the whole length
// unknown. For example, "ab" followed by a 10-byte file gives 12.
std::optional<std::uint64_t> WireBody::length() const {
  std::uint64_t total = 0;
  for (const auto& piece : pieces) {
    if (auto* bytes = std::get_if<std::string>(&piece)) total += bytes->size();
    else if (auto size = std::get<File>(piece).size) total += *size;
    else return std::nullopt;
  }
  return total;
}

bool has_content_type(const model::ResolvedRequest& request) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [](const auto& h) { return ascii_iequals(h.first, "content-type"); });
}

std::expected<WireRequest, AppError> wire_request(const model::ResolvedRequest& r) {
  // Parses r.url without a base, then builds through the overload below.
  return wire_request(r, url::parse(r.url));
}

// A bad URL, header or token does not fail the build. `mark` keeps only the first reason in
// `unbuildable`, and building goes on. Only body encoding errors return an AppError.
std::expected<WireRequest, AppError> wire_request(const model::ResolvedRequest& r, url::Parsed parsed) {
  WireRequest wire;
  wire.method = std::string(model::request::method_name(r.method));
  auto mark = [&](std::string why) {
    if (!wire.unbuildable) wire.unbuildable = std::move(why);
  };

  // The URL is checked in this order, and wire.url stays default-constructed when any check fails.
  if (!parsed) {
    mark("invalid URL: " + parsed.error());
  } else if (parsed->scheme != "http" && parsed->scheme != "https") {
    mark("URL scheme is not http or https");
  } else if (!parsed->host || parsed->host->empty()) {
    mark("URL has no host");
  } else {
    wire.url = std::move(*parsed);
  }

  const bool formdata = r.body_mode == model::BodyMode::Formdata;
  for (const auto& [name, value] : r.headers) {
    // In form-data mode the request's own Content-Type is dropped, since the multipart type with
    // its generated boundary replaces it. A header that fails a check is still added after it is
    // marked.
    if (formdata && ascii_iequals(name, "content-type")) continue;
    if (!text::ascii_is_token(name)) mark("invalid header name: " + name);
    else if (!valid_header_value(value)) mark("invalid header value for " + name);
    wire.headers.emplace_back(ascii_lowercase(name), value);
  }

  // Starts from the request's params; an API key placed in the query is appended after them.
  std::vector<std::pair<std::string, std::string>> query(r.params.begin(), r.params.end());
  if (r.auth) {
    std::visit(
        [&](const auto& a) {
          using T = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<T, model::Auth::Basic>) {
            // Base64 output holds only printable ASCII, so this value needs no header-value check.
            wire.headers.emplace_back("authorization", "Basic " + base64(a.username + ":" + a.password));
          } else if constexpr (std::is_same_v<T, model::Auth::Bearer>) {
            if (!valid_header_value(a.token)) mark("invalid bearer token");
            wire.headers.emplace_back("authorization", "Bearer " + a.token);
          } else {
            if (a.in == model::ApiKeyLocation::Query) {
              query.emplace_back(a.key, a.value);
            } else {
              if (!text::ascii_is_token(a.key)) mark("invalid header name: " + a.key);
              else if (!valid_header_value(a.value)) mark("invalid header value for " + a.key);
              wire.headers.emplace_back(ascii_lowercase(a.key), a.value);
              // Recorded so that a redirect to another origin can drop this header along with the
              // other credential headers.
              wire.credential_headers.push_back(ascii_lowercase(a.key));
            }
          }
        },
        r.auth->kind);
  }
  // The query is appended only when the URL was accepted; otherwise wire.url is still empty.
  if (!wire.unbuildable) url::append_query_pairs(wire.url, query);

  // has_content_type tells encode_body whether to add a Content-Type of its own.
  auto body = encode_body(r, has_content_type(r));
  if (!body) return std::unexpected(body.error());
  if (*body) {
    // Added after all request headers, so the encoding's type is the last header.
    if ((*body)->content_type) wire.headers.emplace_back("content-type", *(*body)->content_type);
    wire.body = std::move((*body)->wire);
  }
  return wire;
}



std::expected<url::Url, AppError> cookie_url(std::string_view text) {
  // Parsed without a base, so relative text fails here with the parser's error as detail.
  auto parsed = url::parse(text);
  if (!parsed)
    return std::unexpected(AppError::with_detail(
        "invalid_url", "enter an absolute HTTP or HTTPS URL to manage cookies", parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return std::unexpected(AppError::new_("invalid_url", "cookies require an HTTP or HTTPS URL"));
  return *parsed;
}

}  // namespace korvane::http
