// Answering from examples, the Host rule, error replies and the response as sent.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "mock/serve.hpp"
#include "mock/template.hpp"
#include "text/ascii.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"

namespace korvane::mock::server {
namespace {

using J = nlohmann::ordered_json;

// True when every byte is a tab or printable ASCII (0x20 to 0x7E); an empty value passes.
bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7E);
  });
}

// Copies the text because inet_pton needs a NUL-terminated string. The 16-byte buffer fits an IPv6
// address, the larger of the two forms.
bool is_ip(std::string_view text) {
  const std::string s(text);
  std::array<unsigned char, 16> buffer{};
  return inet_pton(AF_INET, s.c_str(), buffer.data()) == 1 || inet_pton(AF_INET6, s.c_str(), buffer.data()) == 1;
}

// Letters, digits and the punctuation allowed in userinfo, host or port. Any other character, such
// as a space, "/", "?" or "#", rejects the whole authority.
bool authority_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@[]%").find(c) != std::string_view::npos;
}

// The host part of a URI authority ([userinfo@]host[:port]); none when it does not parse.
std::optional<std::string_view> authority_host(std::string_view authority) {
  // Every character is checked before any splitting, so "a b" or "host/x" fails at once.
  if (authority.empty() || !std::all_of(authority.begin(), authority.end(), authority_char)) return std::nullopt;
  // Splits at the last "@", so "u@v@host" leaves "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // A bracketed literal keeps its brackets, and only ":" may follow the "]". "[::1]:8080" gives
  // host "[::1]" and port "8080"; "[::1]x" fails.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    // Without brackets the last colon splits the text: "example:80" gives host "example" and port
    // "80".
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // An input such as ":80" leaves no host and fails.
  if (host.empty()) return std::nullopt;
  // Brackets may only wrap the whole host, so "a]b" fails.
  if (!host.starts_with('[') && host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  // An empty port, as in "localhost:", counts as no port.
  if (!port.empty()) {
    // At most five digits keeps stoul in range. The value must also be at most 65535, so "65536"
    // fails and "08080" passes.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    if (std::stoul(std::string(port)) > 65535) return std::nullopt;
  }
  return host;
}

// "+" becomes a space, and "%" followed by two hex digits becomes that byte. A malformed escape
// such as "%zz", or a cut-off one such as a trailing "%4", stays literal. The decoded bytes then
// pass through text::lossy_utf8.
std::string form_decode(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < piece.size() && text::ascii_hex_value(piece[i + 1]) >= 0 && text::ascii_hex_value(piece[i + 2]) >= 0) {
      out.push_back(static_cast<char>(text::ascii_hex_value(piece[i + 1]) * 16 + text::ascii_hex_value(piece[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return text::lossy_utf8(out);
}

// The JSON form of a rendered example body; fails on a mapping key JSON cannot hold.
std::expected<J, std::string> body_json(const text::Value& value) {
  using Kind = text::Value::Kind;
  // Kinds map to their JSON counterparts recursively; a NaN or infinite float becomes null,
  // because JSON has no form for it.
  switch (value.kind) {
    case Kind::Null: return J(nullptr);
    case Kind::Bool: return J(value.boolean);
    case Kind::Int: return J(value.int_value);
    case Kind::UInt: return J(value.uint_value);
    case Kind::Float: return std::isfinite(value.float_value) ? J(value.float_value) : J(nullptr);
    case Kind::String: return J(value.text);
    case Kind::Seq: {
      J out = J::array();
      for (const auto& item : value.items) {
        auto inner = body_json(item);
        // The first failure in a nested item is returned at once, so one bad key anywhere fails
        // the whole body.
        if (!inner) return inner;
        out.push_back(std::move(*inner));
      }
      return out;
    }
    case Kind::Map: {
      J out = J::object();
      for (const auto& entry : value.entries) {
        std::string key;
        // Keys become text. Booleans become "true" or "false", integers become decimal text, and a
        // float becomes its JSON dump (1.5 gives "1.5"). A null, sequence, mapping or tagged key
        // fails.
        switch (entry.key.kind) {
          case Kind::String: key = entry.key.text; break;
          case Kind::Bool: key = entry.key.boolean ? "true" : "false"; break;
          case Kind::Int: key = std::to_string(entry.key.int_value); break;
          case Kind::UInt: key = std::to_string(entry.key.uint_value); break;
          case Kind::Float: key = J(entry.key.float_value).dump(); break;
          default: return std::unexpected(std::string("key must be a string"));
        }
        auto inner = body_json(entry.value);
        if (!inner) return inner;
        // Two keys with the same text, such as the string "1" and the integer 1, leave one entry.
        // It keeps the first one's position and holds the later value.
        out[key] = std::move(*inner);
      }
      return out;
    }
    case Kind::Tagged: {
      // A tagged value keeps its tag as the one key of an object, as the bridge writes it.
      J out = J::object();
      // A tag with no item becomes {tag: null}; otherwise only the first item is used.
      if (value.items.empty()) {
        out[value.text] = nullptr;
      } else {
        auto inner = body_json(value.items[0]);
        if (!inner) return inner;
        out[value.text] = std::move(*inner);
      }
      return out;
    }
  }
  return J(nullptr);
}

// Accepts only the HTTP token characters; an empty name fails.
bool header_name_valid(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// Allows tab and every byte from 0x20 up except DEL, so bytes of 0x80 and above pass. CR, LF and
// other control bytes fail.
bool header_value_valid(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
  });
}

// A template or serialization failure in serve_example becomes a 500 carrying the error's code and
// message, with source Error.
Reply render_error(const AppError& error) { return error_reply(500, error.code, error.message, Source::Error); }

}  // namespace

// "/a?b" gives "/a", and "?x" gives "/".
std::string_view RequestHead::path() const {
  std::string_view p = target;
  if (const auto q = p.find('?'); q != std::string_view::npos) p = p.substr(0, q);
  if (p.empty()) return "/";
  return p;
}

// Only the first "?" splits: "/a?b?c" gives "b?c", and "/a?" gives a present but empty query.
std::optional<std::string_view> RequestHead::query() const {
  const auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  return std::string_view(target).substr(q + 1);
}

Reply error_reply(std::uint16_t status, std::string_view code, std::string_view message, Source source) {
  Reply reply;
  reply.status = status;
  reply.source = source;
  reply.headers.emplace_back("content-type", "application/json");
  // Because the object is ordered, "code" is written before "message".
  J body = J::object();
  body["code"] = code;
  body["message"] = message;
  reply.body = text::json_compact(body);
  return reply;
}

bool host_allowed(const HeaderPairs& headers) {
  // The first header named "host", in any letter case, decides; a request with no Host header is
  // allowed.
  const auto host = std::find_if(headers.begin(), headers.end(),
                                 [](const auto& h) { return text::ascii_iequals(h.first, "host"); });
  if (host == headers.end()) return true;
  const std::string_view value = host->second;
  if (!visible_ascii(value)) return false;
  const auto part = authority_host(value);
  if (!part) return false;
  // Lower-casing makes the name check case-insensitive, so "LocalHost:8080" and "api.LOCALHOST"
  // pass.
  const std::string lower = text::ascii_lowercase(*part);
  if (lower == "localhost") return true;
  if (lower.size() >= 10 && lower.ends_with(".localhost")) return true;
  // Brackets are stripped before parsing, so "[::1]:3000" passes. "example.com" reaches the last
  // check, is not an IP, and fails.
  if (part->size() >= 2 && part->front() == '[' && part->back() == ']') return is_ip(part->substr(1, part->size() - 2));
  return is_ip(*part);
}

std::map<std::string, std::string> decode_query(std::string_view query) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  // Splits on "&" before decoding, so an escaped "%26" stays inside its value. "a=1&a=2&b&" gives
  // a = "2" and b = ""; empty pieces from "&&" or a trailing "&" are skipped.
  while (pos <= query.size()) {
    const auto amp = query.find('&', pos);
    const auto piece = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      const auto name = piece.substr(0, eq);
      const auto value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      out[form_decode(name)] = form_decode(value);
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return out;
}

Reply serve_example(const Config& config, const RequestHead& request, const route::Route& route,
                    const route::PathParams& params, const vars::secrets::SecretStore& secrets,
                    fake::Random& random) {
  // A route with no examples answers 404.
  if (route.examples.empty()) return error_reply(404, "no_examples", "route has no examples", Source::Mock);

  const model::Example* chosen = nullptr;
  bool any_conditions = false;
  // The query and headers are only decoded when at least one example has a condition.
  for (const auto& example : route.examples) {
    if (example.when) any_conditions = true;
  }
  if (any_conditions) {
    const auto query = request.query();
    const auto params_in = query ? decode_query(*query) : std::map<std::string, std::string>{};
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : request.headers) {
      // Names are lower-cased, so a later header with the same name overwrites an earlier one. A
      // value with a byte outside visible ASCII is compared as an empty string.
      headers[text::ascii_lowercase(name)] = visible_ascii(value) ? value : std::string();
    }
    // The first example, in declared order, whose every param and header condition matches exactly
    // is chosen. Examples without `when` are skipped here.
    for (const auto& example : route.examples) {
      if (!example.when) continue;
      const bool params_ok = std::all_of(example.when->param.begin(), example.when->param.end(), [&](const auto& p) {
        const auto found = params_in.find(p.first);
        return found != params_in.end() && found->second == p.second;
      });
      const bool headers_ok = std::all_of(example.when->header.begin(), example.when->header.end(), [&](const auto& h) {
        const auto found = headers.find(text::ascii_lowercase(h.first));
        return found != headers.end() && found->second == h.second;
      });
      if (params_ok && headers_ok) {
        chosen = &example;
        break;
      }
    }
  }
  // With no match, or no conditions at all, the first example is used, even when it has an unmet
  // condition.
  if (chosen == nullptr) chosen = &route.examples.front();

  // Scopes are built once, so all headers and the body render against the same variables.
  const auto scopes = config.scopes();
  Reply reply;
  reply.status = chosen->status;
  reply.source = Source::Mock;
  bool has_content_type = false;
  // Header values are templates, but names are not. Rendering follows declared order, so random
  // draws happen header by header before the body.
  for (const auto& [name, value] : chosen->headers) {
    auto rendered = templates::render_template(value, params, scopes, secrets, random);
    if (!rendered) return render_error(rendered.error());
    if (text::ascii_iequals(name, "content-type")) has_content_type = true;
    reply.headers.emplace_back(name, std::move(*rendered));
  }
  // A missing or null body leaves the body empty and adds no default content-type.
  if (chosen->body && !chosen->body->is_null()) {
    // A string body is rendered as text, defaulting to text/plain. Any other kind has its strings
    // rendered and is then sent as compact JSON, defaulting to application/json. An example's own
    // content-type always wins.
    if (chosen->body->kind == text::Value::Kind::String) {
      if (!has_content_type) reply.headers.emplace_back("content-type", "text/plain");
      auto rendered = templates::render_template(chosen->body->text, params, scopes, secrets, random);
      if (!rendered) return render_error(rendered.error());
      reply.body = std::move(*rendered);
    } else {
      if (!has_content_type) reply.headers.emplace_back("content-type", "application/json");
      auto rendered = templates::render_value(*chosen->body, params, scopes, secrets, random);
      if (!rendered) return render_error(rendered.error());
      auto json = body_json(*rendered);
      if (!json) {
        return render_error(AppError::with_detail("mock_error", "cannot serialize example body to JSON", json.error()));
      }
      reply.body = text::json_compact(*json);
    }
  }
  // Sorting by name in byte order, so "Content-Type" comes before "accept", makes the order
  // repeatable. Being stable, it keeps repeated names in their declared order.
  std::stable_sort(reply.headers.begin(), reply.headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return reply;
}

WireResponse build_response(const Reply& reply) {
  // The check stops at the first invalid header. On failure every header of the reply is dropped
  // and a fixed body is sent.
  bool valid = reply.status >= 100 && reply.status <= 999;
  for (const auto& [name, value] : reply.headers) {
    if (!valid) break;
    valid = header_name_valid(name) && header_value_valid(value);
  }
  if (!valid) return WireResponse{500, {}, R"({"code":"mock_error","message":"cannot build response"})"};
  return WireResponse{reply.status, reply.headers, reply.body};
}

std::uint64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch gives 0 instead of wrapping in the unsigned cast.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace korvane::mock::server
