/*
 * Exercises the HTTP engine's TLS handling against a local test server: extra trusted roots,
 * client certificates for mutual TLS, configuration errors, defaults, bodies cut short, and the
 * pass-through client's redirect handling. A temporary tree and a test PKI are built once in
 * SetUpTestSuite and shared by every test through static pointers. Tests that write files into
 * that tree each use their own file names. Requests go through send, which builds a fresh
 * HttpProtocol from an HttpConfig and issues a GET named "tls". A construction error comes back as
 * the unexpected branch, while a refused connection arrives as a response with status 0 and an
 * error text.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "http/engine.hpp"
#include "support/http_server.hpp"
#include "support/temp_tree.hpp"

namespace korvane::http {
namespace {

using testing::HttpServer;
using testing::ReceivedRequest;
using testing::Reply;
using testing::TestPki;

// One PKI for the whole suite: generating keys is the slow part.
class Tls : public ::testing::Test {
 protected:
  // The tree is created first because the PKI is given the tree's root to keep its files in.
  static void SetUpTestSuite() {
    tree_ = new testing::TempTree();
    pki_ = new TestPki(tree_->root());
  }
  // Teardown runs in the reverse order of setup, so the PKI goes before the tree that holds its
  // files.
  static void TearDownTestSuite() {
    delete pki_;
    delete tree_;
  }
  // Binary mode keeps the PEM bytes exactly as stored, so concatenating two files yields a valid
  // multi-certificate bundle.
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The request name "tls" is what error messages quote, as in "cannot read response body of
  // 'tls'".
  static model::ResolvedRequest get(std::string url) {
    model::ResolvedRequest r;
    r.name = "tls";
    r.url = std::move(url);
    return r;
  }
  // A new engine is built on every call, so each HttpConfig is validated on its own. An engine
  // that cannot be built returns its error, and otherwise the result of the send is passed on
  // unchanged.
  static std::expected<protocol::HttpResponse, AppError> send(const HttpConfig& config, const std::string& url) {
    auto engine = HttpProtocol::new_(config);
    if (!engine) return std::unexpected(engine.error());
    return engine->send(get(url));
  }
  // Default handler: every request is answered with status 200 and the body "secure".
  static Reply ok(const ReceivedRequest&) { return Reply{.body = "secure"}; }

  // Inline static members need no definition outside the class; they stay null outside the suite's
  // lifetime.
  static inline testing::TempTree* tree_ = nullptr;
  static inline TestPki* pki_ = nullptr;
};

// The server certificate comes from the test CA, which an empty config does not trust. The call
// still yields a value: the failure shows as status 0 and an error text prefixed with the
// "connect" stage.
TEST_F(Tls, ServerOfAnUnknownIssuerIsRefused) {
  HttpServer server(ok, pki_->server());
  auto got = send({}, server.url("/"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 0);
  EXPECT_EQ(got->error,
            "connect: The TLS certificate could not be verified. Check the server certificate, trusted CA and mTLS profile.");
}

TEST_F(Tls, ExtraRootsAreTrustedBesideTheSystemStore) {
  HttpServer server(ok, pki_->server());
  // root_ca adds the test CA to the trust set, so the same server is now accepted.
  auto got = send({.root_ca = pki_->ca_certificate}, server.url("/"));
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "secure");
  // A bundle with an unrelated root first still holds the right one.
  tree_->write("bundle.pem", read(pki_->other_ca_certificate) + read(pki_->ca_certificate));
  // The unrelated CA comes first in the bundle, so the engine must load every certificate in the
  // file, not just the first one.
  auto bundled = send({.root_ca = *tree_ / "bundle.pem"}, server.url("/"));
  ASSERT_TRUE(bundled);
  EXPECT_EQ(bundled->status, 200);
  // The host name is verified: the certificate names 127.0.0.1 and localhost only.
  auto wrong_root = send({.root_ca = pki_->other_ca_certificate}, server.url("/"));
  ASSERT_TRUE(wrong_root);
  // With only the unrelated CA trusted, the handshake is refused and status stays 0.
  EXPECT_EQ(wrong_root->status, 0);
}

TEST_F(Tls, ClientIdentityIsOfferedWhenTheServerAsks) {
  // The server built with true asks for a client certificate, as the messages checked below show.
  HttpServer server(ok, pki_->server(true));
  const std::string required =
      "The server requires or rejected a client certificate. Check the mTLS profile for this API domain.";
  // Only the end of the error is compared, so the stage prefix in front of it is not pinned down.
  auto none = send({.root_ca = pki_->ca_certificate}, server.url("/"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 0);
  EXPECT_TRUE(none->error->ends_with(required)) << *none->error;

  // A certificate and key from the other issuer meet the same refusal as no identity at all.
  auto stranger = send({.identity = ClientIdentity{pki_->other_client_certificate, pki_->other_client_key},
                        .root_ca = pki_->ca_certificate},
                       server.url("/"));
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 0);
  EXPECT_TRUE(stranger->error->ends_with(required)) << *stranger->error;

  // The matching certificate and key, given as separate files, complete the handshake.
  auto separate = send({.identity = ClientIdentity{pki_->client_certificate, pki_->client_key},
                        .root_ca = pki_->ca_certificate},
                       server.url("/"));
  ASSERT_TRUE(separate);
  EXPECT_EQ(separate->status, 200);

  // A certificate file without a final line feed still joins its key file.
  std::string cert = read(pki_->client_certificate);
  while (!cert.empty() && cert.back() == '\n') cert.pop_back();
  // Every trailing line feed is stripped, so the certificate file ends right after its END line.
  // Loading it beside the key file must still succeed.
  tree_->write("cert-no-newline.pem", cert);
  auto joined = send({.identity = ClientIdentity{*tree_ / "cert-no-newline.pem", pki_->client_key},
                      .root_ca = pki_->ca_certificate},
                     server.url("/"));
  ASSERT_TRUE(joined) << joined.error().debug();
  EXPECT_EQ(joined->status, 200);

  // The key comes before the certificate in the combined file, so key-first order is accepted
  // through identity_pem.
  tree_->write("combined.pem", read(pki_->client_key) + read(pki_->client_certificate));
  auto combined = send({.identity_pem = *tree_ / "combined.pem", .root_ca = pki_->ca_certificate}, server.url("/"));
  ASSERT_TRUE(combined);
  EXPECT_EQ(combined->status, 200);
}

// Each row must fail at construction with exactly the given code and message, and with or without
// detail as stated. proxy_client on the same config must return an equal error, so both paths
// share one validation.
TEST_F(Tls, ConfigurationFailuresNameTheirCause) {
  tree_->write("empty.pem", "");
  tree_->write("garbage.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n");
  tree_->write("text.pem", "not a certificate at all\n");
  const auto missing = *tree_ / "missing.pem";
  struct Case {
    const char* name;
    HttpConfig config;
    const char* code;
    std::string message;
    bool has_detail;
  };
  // The rows also fix the order of checks. Giving both identity forms is refused without reading
  // the files, since that row has no detail. A bad proxy is reported before the identity conflict,
  // and a missing certificate before a missing key.
  const Case cases[] = {
      {"both identity forms, files missing",
       {.identity_pem = missing, .identity = ClientIdentity{missing, missing}},
       "http_config_error", "configure either a combined client PEM or separate certificate and key", false},
      {"bad proxy reported before both identities",
       {.proxy = "http://[::1", .identity_pem = missing, .identity = ClientIdentity{missing, missing}},
       "http_config_error", "invalid proxy url", true},
      {"unsupported proxy scheme", {.proxy = "ftp://127.0.0.1:21"}, "http_config_error", "invalid proxy url", true},
      {"empty root bundle", {.root_ca = *tree_ / "empty.pem"}, "http_config_error",
       "root certificate bundle contains no certificates", false},
      {"text without certificates", {.root_ca = *tree_ / "text.pem"}, "http_config_error",
       "root certificate bundle contains no certificates", false},
      {"undecodable root bundle", {.root_ca = *tree_ / "garbage.pem"}, "http_config_error",
       "invalid root certificate bundle", true},
      {"missing root bundle", {.root_ca = missing}, "io_error", "cannot access " + missing.string(), true},
      {"missing certificate reported before missing key",
       {.identity = ClientIdentity{missing, *tree_ / "also-missing.key"}}, "io_error",
       "cannot access " + missing.string(), true},
      {"missing key file", {.identity = ClientIdentity{pki_->client_certificate, missing}}, "io_error",
       "cannot access " + missing.string(), true},
      {"key file without a key", {.identity = ClientIdentity{pki_->client_certificate, pki_->client_certificate}},
       "http_config_error", "invalid client certificate or private key", true},
      {"key of another certificate", {.identity = ClientIdentity{pki_->client_certificate, pki_->other_client_key}},
       "http_config_error", "invalid client certificate or private key", true},
      {"combined file without certificate", {.identity_pem = pki_->client_key}, "http_config_error",
       "invalid client certificate or private key", true},
  };
  // SCOPED_TRACE tags any failure inside the loop with the row's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = HttpProtocol::new_(c.config);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(got.error().detail.has_value(), c.has_detail);
    // The pass-through client is built from the same config and must reject it the same way.
    auto bare = c.config.proxy_client();
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), got.error());
  }
  // For an unreadable root bundle, the detail carries the operating system's text and error
  // number.
  EXPECT_EQ(HttpConfig{.root_ca = missing}.client_builder().error().detail, "No such file or directory (os error 2)");
}

// An empty config gives a 30 s timeout, no proxy, no TLS settings, and redirects that are
// followed.
TEST_F(Tls, EmptyConfigurationUsesTheDefaults) {
  auto builder = HttpConfig{}.client_builder();
  ASSERT_TRUE(builder);
  EXPECT_EQ(builder->timeout, std::chrono::seconds(30));
  EXPECT_FALSE(builder->proxy);
  EXPECT_FALSE(builder->tls);
  EXPECT_TRUE(builder->follow_redirects);
  auto proxied = HttpConfig{.proxy = "127.0.0.1:3128"}.client_builder();
  ASSERT_TRUE(proxied);
  EXPECT_EQ(proxied->proxy, "http://127.0.0.1:3128/");
}

// A body that ends with the connection is complete only when TLS says so with close_notify; a
// peer that just drops TCP may have been cut off (or cut by someone else).
TEST_F(Tls, BodyEndedWithoutCloseNotifyIsNotASuccess) {
  // This reply has no Content-Length, so its body runs until the connection ends.
  const std::string until_close = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\npart of a body";
  // Content-Length says 4 but five bytes follow, so the client must stop after "whol".
  const std::string by_length = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nwhole";
  // /dropped ends the body without close_notify and /closed ends it with close_notify. Every other
  // path, including /sized, gets the length-framed reply and a drop.
  HttpServer server([&](const ReceivedRequest& r) {
    if (r.target == "/dropped") return Reply{.raw = until_close, .drop_without_close_notify = true};
    if (r.target == "/closed") return Reply{.raw = until_close};
    return Reply{.raw = by_length, .drop_without_close_notify = true};
  }, pki_->server());
  const HttpConfig config{.root_ca = pki_->ca_certificate};

  auto dropped = send(config, server.url("/dropped"));
  // If the send wrongly succeeds, the assertion message shows the status and body that were
  // received.
  ASSERT_FALSE(dropped) << "status " << dropped->status << " body " << dropped->body;
  EXPECT_EQ(dropped.error().code, "http_error");
  EXPECT_EQ(dropped.error().message, "cannot read response body of 'tls'");
  EXPECT_EQ(dropped.error().detail,
            "request: The server closed the connection before the response was complete. Check the server, network and TLS/mTLS settings.");

  // The same body closed with close_notify is whole.
  auto closed = send(config, server.url("/closed"));
  ASSERT_TRUE(closed) << closed.error().debug();
  EXPECT_EQ(closed->status, 200);
  EXPECT_EQ(closed->body, "part of a body");

  // A body whose length was given and fully read is complete however the peer ends.
  auto by_size = send(config, server.url("/sized"));
  ASSERT_TRUE(by_size) << by_size.error().debug();
  EXPECT_EQ(by_size->status, 200);
  // Only the four bytes announced by Content-Length count; the fifth byte and the missing
  // close_notify are ignored.
  EXPECT_EQ(by_size->body, "whol");
}

// The pass-through client hands back the 302 as it is, and keeps nothing from it between calls.
TEST_F(Tls, PassThroughClientFollowsNoRedirect) {
  HttpServer server([](const ReceivedRequest& r) {
    if (r.target == "/moved") return Reply{.status = 302, .headers = {{"Location", "/"}, {"Set-Cookie", "a=1"}}};
    return Reply{.body = r.header("cookie").value_or("none")};
  });
  auto client = HttpConfig{}.proxy_client();
  ASSERT_TRUE(client);
  WireRequest request{.method = "GET", .url = *url::parse(server.url("/moved"))};
  // Each execute call takes the name "pass" and its own fresh cancel token.
  auto got = client->execute(request, "pass", protocol::CancelToken());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 302);
  request.url = *url::parse(server.url("/"));
  // The handler echoes the cookie header, and "none" shows that the a=1 set by the redirect was
  // not sent back.
  EXPECT_EQ(client->execute(request, "pass", protocol::CancelToken())->body, "none");
}

}  // namespace
}  // namespace korvane::http
