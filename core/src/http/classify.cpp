/*
 * Turns a failed libcurl transfer into a NetworkFailure, and that into one line for the user.
 * failure_from_curl collects curl's texts as causes and maps the curl code to the timeout,
 * connect, category or io_kind fields. It falls back on the OS errno for the I/O kind.
 * classify_network_error then lowercases the causes and picks the first sentence whose test
 * matches, in a fixed order of priority.
 */
#include "http/classify.hpp"

#include <cerrno>

#include <curl/curl.h>

#include "text/ascii.hpp"

namespace korvane::http {
namespace {

using text::ascii_lowercase;

bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string classify_network_error(NetworkFailure f) {
  // Timeout takes precedence over connect, so a connect that timed out reads "timeout: ...".
  const char* kind = f.timeout ? "timeout" : f.connect ? "connect" : "request";
  std::string search;
  // Causes are joined with no separator into one lowercase text, so a single substring search
  // covers all of them.
  for (const auto& cause : f.causes) search += ascii_lowercase(cause);
  using Io = NetworkFailure::IoKind;
  using Cat = NetworkFailure::Category;
  const char* sentence;
  // The order of these tests is the priority. A connect failure whose causes mention "certificate"
  // gets the certificate sentence, not the generic connect one. The client-certificate words are
  // tested before the broader "certificate".
  if (f.timeout) {
    sentence = "The server did not respond in time. Check its availability and your network.";
  } else if (contains_any(search, {"certificaterequired", "certificate required", "badcertificate"})) {
    sentence = "The server requires or rejected a client certificate. Check the mTLS profile for this API domain.";
  } else if (contains_any(search, {"certificate", "unknownissuer"})) {
    sentence = "The TLS certificate could not be verified. Check the server certificate, trusted CA and mTLS profile.";
  } else if (f.io_kind == Io::UnexpectedEof ||
             contains_any(search, {"close_notify", "unexpected eof", "connection closed before"})) {
    // An unexpected EOF is recognised either from io_kind or from words in the causes.
    sentence = "The server closed the connection before the response was complete. Check the server, network and TLS/mTLS settings.";
  } else if (f.io_kind == Io::ConnectionRefused) {
    sentence = "The connection was refused. Check the API address, port and whether the server is running.";
  } else if (f.connect) {
    sentence = "Could not connect to the server. Check the API address, network, proxy and TLS/mTLS settings.";
  } else if (f.category == Cat::Builder) {
    sentence = "The request URL or headers are invalid. Check the request configuration.";
  } else if (f.category == Cat::Body || f.category == Cat::Decode) {
    sentence = "The response was interrupted or could not be read. No complete response was received.";
  } else {
    sentence = "The request could not be completed. Check the server, network and TLS/mTLS settings.";
  }
  return std::string(kind) + ": " + sentence;
}

NetworkFailure failure_from_curl(int curl_code, std::string_view error_buffer, long os_errno,
                                 bool head_received) {
  using Io = NetworkFailure::IoKind;
  using Cat = NetworkFailure::Category;
  const auto code = static_cast<CURLcode>(curl_code);
  NetworkFailure f;
  // When the error buffer has text, it becomes the message in place of curl's generic text for the
  // code. Both texts go into causes either way.
  f.message = error_buffer.empty() ? std::string(curl_easy_strerror(code)) : std::string(error_buffer);
  f.causes.emplace_back(curl_easy_strerror(code));
  if (!error_buffer.empty()) f.causes.emplace_back(error_buffer);
  // OpenSSL prints a received alert as "sslv3 alert bad certificate"; any alert about a
  // certificate comes from a server refusing ours, so it is named the way rule words expect.
  const std::string lowered = ascii_lowercase(error_buffer);
  if (lowered.find("alert") != std::string::npos &&
      contains_any(lowered, {"bad certificate", "certificate unknown", "unknown ca",
                             "unsupported certificate", "certificate expired", "certificate revoked",
                             "access denied"}))
    f.causes.emplace_back("badcertificate");

  // Defaults to Body once a response head has arrived, since the failure then came while reading
  // the rest. The code cases below may override it.
  f.category = head_received ? Cat::Body : Cat::Request;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      f.timeout = true;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_PROXY:
      f.connect = true;
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      f.category = Cat::Builder;
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      f.io_kind = Io::UnexpectedEof;
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      f.category = Cat::Decode;
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      f.category = Cat::Redirect;
      break;
    default:
      break;
  }
  // The OS errno fills io_kind only when the curl code did not set it. GOT_NOTHING with ECONNRESET
  // therefore stays UnexpectedEof.
  if (!f.io_kind && os_errno != 0) {
    switch (os_errno) {
      case ECONNREFUSED: f.io_kind = Io::ConnectionRefused; break;
      case ECONNRESET: case EPIPE: f.io_kind = Io::ConnectionReset; break;
      default: f.io_kind = Io::Other; break;
    }
  }
  return f;
}

}  // namespace korvane::http
