// Fetching a document (an import source, an OpenAPI file) with a short-lived client of its own.
#include "http/download.hpp"

#include <utility>

#include "http/engine.hpp"
#include "text/utf8.hpp"

namespace korvane::http {

// Each phrase is a string literal, so the returned view stays valid for the whole program and
// callers may keep it.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Codes missing from the switch fall through to here, such as 306 or 419, and so do codes
    // outside 100..599.
    default: return "<unknown status code>";
  }
}

// Parses and checks the URL, builds a fresh client, makes one GET, and turns every kind of failure
// into an AppError whose message carries the URL.
std::expected<std::string, AppError> download_text(std::string_view url_text, const protocol::CancelToken& cancel) {
  auto parsed = url::parse(url_text);
  if (!parsed) return std::unexpected(AppError::with_detail("invalid_url", "invalid URL", parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return std::unexpected(AppError::new_("invalid_url", "only http and https URLs are supported"));

  // The builder sets no jar, so the engine neither sends nor stores cookies for this fetch.
  ClientBuilder builder;  // client defaults: no cookies, no identity, no extra roots
  // The engine measures this limit once from the start of the fetch, so redirect hops share the 20
  // seconds rather than getting 20 each.
  builder.timeout = std::chrono::seconds(20);
  auto client = builder.build();
  if (!client)
    return std::unexpected(AppError::with_detail("download_failed", "cannot build HTTP client", client.error().message));

  WireRequest request;
  request.method = "GET";
  request.url = std::move(*parsed);
  auto outcome = client->fetch(std::move(request), cancel);
  // A cancelled outcome carries neither a failure nor a response, so this check must come before
  // both reads below.
  if (outcome.cancelled) return std::unexpected(protocol::cancelled_error());
  // The engine sets body_failed only once the response head has arrived. The status is then known,
  // but the body is incomplete, for example a TLS body that ended without close_notify.
  if (outcome.failure && outcome.body_failed)
    return std::unexpected(
        AppError::with_detail("download_failed", "cannot read response body", outcome.failure->message));
  // These failures happened before any head arrived, such as name resolution, connecting, TLS
  // setup or the time limit.
  if (outcome.failure)
    return std::unexpected(AppError::with_detail("download_failed", "cannot download " + std::string(url_text),
                                                 outcome.failure->message));
  // With no cancellation and no failure, the engine always fills in the response.
  const auto status = outcome.response->status;
  // Any non-2xx answer is an error, including a 3xx that was not followed. For example, a 404
  // gives "<url> answered 404 Not Found".
  if (status < 200 || status > 299)
    return std::unexpected(AppError::new_("download_failed", std::string(url_text) + " answered " +
                                                                 std::to_string(status) + " " +
                                                                 std::string(reason_phrase(status))));
  // No charset from Content-Type is consulted; the body bytes go straight to the lossy conversion.
  return text::lossy_utf8(outcome.response->body);
}

}  // namespace korvane::http
