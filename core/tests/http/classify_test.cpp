/*
 * Tests how transport failures become the one-line messages shown to the user.
 * classify_network_error turns a NetworkFailure into "kind: sentence". failure_from_curl builds
 * that NetworkFailure from a curl result code, its error buffer, the OS errno and whether the
 * response head had arrived. The first table checks which rule wins when several match, the second
 * runs real curl failures through both functions, and the last test checks lossy UTF-8 decoding of
 * a response body.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <curl/curl.h>

#include "http/classify.hpp"
#include "protocol.hpp"

namespace korvane::http {
namespace {

// Several rules share one sentence, so the tables check which sentence a case maps to, not which
// rule matched.
constexpr const char* kTimeout = "The server did not respond in time. Check its availability and your network.";
constexpr const char* kClientCert = "The server requires or rejected a client certificate. Check the mTLS profile for this API domain.";
constexpr const char* kServerCert = "The TLS certificate could not be verified. Check the server certificate, trusted CA and mTLS profile.";
constexpr const char* kClosed = "The server closed the connection before the response was complete. Check the server, network and TLS/mTLS settings.";
constexpr const char* kRefused = "The connection was refused. Check the API address, port and whether the server is running.";
constexpr const char* kConnect = "Could not connect to the server. Check the API address, network, proxy and TLS/mTLS settings.";
constexpr const char* kInvalid = "The request URL or headers are invalid. Check the request configuration.";
constexpr const char* kBody = "The response was interrupted or could not be read. No complete response was received.";
constexpr const char* kOther = "The request could not be completed. Check the server, network and TLS/mTLS settings.";

// In the expected texts the kind is "timeout", "connect" or "request".
std::string join(const char* kind, const char* sentence) { return std::string(kind) + ": " + sentence; }

// From the cases, the order is: time-out; client-certificate words; other certificate words, which
// beat an early end of file; closed-connection signs, which beat the Body category; refused; other
// connect failures; Builder; Body and Decode; everything else. The kind is "timeout" for a
// time-out; otherwise it is "connect" when the connect flag is set and "request" when it is not,
// whatever sentence is chosen.
TEST(ClassifyNetworkError, AppliesTheRulesInOrder) {
  using Cat = NetworkFailure::Category;
  using Io = NetworkFailure::IoKind;
  struct Case {
    const char* name;
    NetworkFailure failure;
    std::string want;
  };
  const Case cases[] = {
      {"time-out wins over connect and certificate words",
       {.timeout = true, .connect = true, .causes = {"certificate required"}}, join("timeout", kTimeout)},
      {"certificate required alert", {.connect = true, .causes = {"received fatal alert: CertificateRequired"}},
       join("connect", kClientCert)},
      {"bad certificate alert", {.causes = {"x", "BadCertificate"}}, join("request", kClientCert)},
      {"unknown issuer in mixed case", {.connect = true, .causes = {"invalid peer certificate: UnknownIssuer"}},
       join("connect", kServerCert)},
      {"certificate word beats eof", {.causes = {"certificate"}, .io_kind = Io::UnexpectedEof}, join("request", kServerCert)},
      {"unexpected end of file", {.io_kind = Io::UnexpectedEof}, join("request", kClosed)},
      {"close_notify text", {.causes = {"peer closed connection without sending TLS close_notify"}}, join("request", kClosed)},
      {"closed before message completed", {.category = Cat::Body, .causes = {"Connection closed before message completed"}},
       join("request", kClosed)},
      {"refused", {.connect = true, .io_kind = Io::ConnectionRefused}, join("connect", kRefused)},
      {"refused without connect flag", {.io_kind = Io::ConnectionRefused}, join("request", kRefused)},
      {"other connect failure", {.connect = true, .io_kind = Io::Other}, join("connect", kConnect)},
      {"builder", {.category = Cat::Builder}, join("request", kInvalid)},
      {"body", {.category = Cat::Body, .io_kind = Io::ConnectionReset}, join("request", kBody)},
      {"decode", {.category = Cat::Decode}, join("request", kBody)},
      {"redirect", {.category = Cat::Redirect}, join("request", kOther)},
      {"status", {.category = Cat::Status}, join("request", kOther)},
      {"upgrade", {.category = Cat::Upgrade}, join("request", kOther)},
      {"no causes", {}, join("request", kOther)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_network_error(c.failure), c.want);
  }
}

// head_received separates a reset after the head, which means an interrupted body, from one before
// it, which gets the general sentence. A time-out stays a time-out either way, and failing to
// resolve a host or proxy counts as a connect failure.
TEST(ClassifyNetworkError, ReadsCurlFailures) {
  struct Case {
    const char* name;
    CURLcode code;
    const char* buffer;
    long os_errno;
    bool head_received;
    std::string want;
  };
  const Case cases[] = {
      {"connect time-out", CURLE_OPERATION_TIMEDOUT, "Connection timed out after 300 milliseconds", 0, false, join("timeout", kTimeout)},
      {"body time-out", CURLE_OPERATION_TIMEDOUT, "Operation timed out", 0, true, join("timeout", kTimeout)},
      {"refused", CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9: Connection refused", ECONNREFUSED, false,
       join("connect", kRefused)},
      {"unreachable", CURLE_COULDNT_CONNECT, "Failed to connect", ENETUNREACH, false, join("connect", kConnect)},
      {"unknown host", CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: nosuch.invalid", 0, false, join("connect", kConnect)},
      {"unknown proxy", CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy: p", 0, false, join("connect", kConnect)},
      {"unknown issuer", CURLE_PEER_FAILED_VERIFICATION,
       "SSL certificate problem: unable to get local issuer certificate", 0, false, join("connect", kServerCert)},
      {"certificate required", CURLE_RECV_ERROR,
       "OpenSSL SSL_read: error:0A00045C:SSL routines::tlsv13 alert certificate required, errno 0", 0, false,
       join("request", kClientCert)},
      {"TLS 1.2 bad certificate", CURLE_SSL_CONNECT_ERROR,
       "OpenSSL/3.0 error:0A000412:SSL routines::sslv3 alert bad certificate", 0, false, join("connect", kClientCert)},
      {"unknown ca alert", CURLE_RECV_ERROR, "error:0A000418:SSL routines::tlsv1 alert unknown ca", 0, false,
       join("request", kClientCert)},
      {"TLS eof", CURLE_RECV_ERROR, "OpenSSL SSL_read: error:0A000126:SSL routines::unexpected eof while reading", 0, true,
       join("request", kClosed)},
      {"empty reply", CURLE_GOT_NOTHING, "Empty reply from server", 0, false, join("request", kClosed)},
      {"body cut short", CURLE_PARTIAL_FILE, "transfer closed with 10 bytes remaining to read", 0, true, join("request", kClosed)},
      {"reset while reading the body", CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", ECONNRESET, true,
       join("request", kBody)},
      {"bad chunk", CURLE_BAD_CONTENT_ENCODING, "bad chunk", 0, true, join("request", kBody)},
      {"reset before the head", CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", ECONNRESET, false,
       join("request", kOther)},
      {"malformed URL", CURLE_URL_MALFORMAT, "", 0, false, join("request", kInvalid)},
      {"too many redirects", CURLE_TOO_MANY_REDIRECTS, "", 0, false, join("request", kOther)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case goes through both functions, so it also checks how failure_from_curl fills the
    // fields the classifier reads.
    EXPECT_EQ(classify_network_error(failure_from_curl(c.code, c.buffer, c.os_errno, c.head_received)), c.want);
  }
  // The message is the error buffer when that has text; an empty buffer falls back to curl's own
  // description of the code.
  EXPECT_EQ(failure_from_curl(CURLE_GOT_NOTHING, "Empty reply from server", 0, false).message, "Empty reply from server");
  EXPECT_EQ(failure_from_curl(CURLE_GOT_NOTHING, "", 0, false).message, curl_easy_strerror(CURLE_GOT_NOTHING));
}

// body_text replaces each byte that is not valid UTF-8 with U+FFFD (EF BF BD), keeps valid bytes
// including NUL, and leaves body itself unchanged.
TEST(HttpResponse, DecodesTheBodyLossily) {
  protocol::HttpResponse r;
  EXPECT_EQ(r.body_text(), "");
  r.body = "a\xFF" "b";
  EXPECT_EQ(r.body_text(), "a\xEF\xBF\xBD" "b");
  // FF FE is not read as a byte-order mark, so each of its two bytes becomes its own replacement
  // character.
  r.body = std::string("\xFF\xFEh\0", 4);  // UTF-16 is not recognised
  EXPECT_EQ(r.body_text(), std::string("\xEF\xBF\xBD\xEF\xBF\xBDh\0", 8));
  EXPECT_EQ(r.body, std::string("\xFF\xFEh\0", 4));
}

}  // namespace
}  // namespace korvane::http
