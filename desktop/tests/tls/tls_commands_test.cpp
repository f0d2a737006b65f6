/*
 * Exercises the TLS profile commands, and their effect on sending, through the app's dispatch
 * entry point. TlsApp bundles temporary folders, a started app state and a recording app. It
 * writes files under a canonical root and reads back the saved domains and the sizes of two
 * caches: the engine cache used by request sends and the pass-through cache filled by proxy_for.
 * The plain tests cover normalisation, sort order, replacement, persistence to settings.json and
 * refusals checked one field at a time. The MutualTls fixture shares one generated PKI across its
 * tests and checks several things: a TLS server answers only once the matching profile is saved,
 * saving or deleting empties both caches, a broken key fails only its own host, and concurrent
 * sends and profile edits all finish without error.
 */
#include "commands/tls_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "../app_fixture.hpp"
#include "dispatch.hpp"
#include "model/store.hpp"
#include "support/http_server.hpp"
#include "text/json.hpp"
#include "tls_clients.hpp"

namespace korvane::desktop {
namespace {

using korvane::testing::HttpServer;
using korvane::testing::ReceivedRequest;
using korvane::testing::TestPki;
using testing::AppFolders;
using testing::RecordingApp;

// Refusal message for domains that are not a bare host, as opposed to "invalid TLS domain" for
// characters the parser rejects.
const char* const kHint = "enter a domain such as api.example.com or *.example.com";

struct TlsApp {
  AppFolders folders;
  // Members are initialised in declaration order, so folders must stay first: state and files are
  // both built from it.
  std::shared_ptr<AppState> state = folders.start();
  RecordingApp app;
  // Made canonical so that expected paths compare equal to the stored ones, which have symlinks
  // resolved, as the first test shows.
  std::filesystem::path files = std::filesystem::canonical(folders.tree.root());

  // Returns the full path of the file it writes; the placeholder content "pem" passes
  // tls_profile_save, which these tests see refusing only relative, missing or folder paths.
  std::filesystem::path file(const std::string& name, std::string_view content = "pem") const {
    folders.tree.write(name, content);
    return files / name;
  }
  Reply call(std::string_view command, const nlohmann::json& args) {
    return dispatch(*state, app, command, args.dump());
  }
  Reply save(const nlohmann::json& profile) { return call("tls_profile_save", {{"profile", profile}}); }
  std::vector<std::string> domains() {
    std::vector<std::string> out;
    const AppSettings settings = *state->settings_snapshot();
    for (const auto& p : settings.tls_profiles) out.push_back(p.domain);
    return out;
  }
  // Each count is read under its cache's own lock.
  std::size_t cached_engines() { return (*state->tls_clients.lock())->size(); }
  std::size_t cached_pass_through() { return (*state->proxy_clients->lock())->size(); }
};

// Builds the named-field form without a rootCaPath.
nlohmann::json profile(const std::string& domain, const std::filesystem::path& cert, const std::filesystem::path& key) {
  return {{"domain", domain}, {"certificatePath", cert.string()}, {"privateKeyPath", key.string()}};
}

TEST(TlsProfileCommands, SaveNormalisesReplacesAndSorts) {
  TlsApp t;
  const auto cert = t.file("c.pem");
  const auto key = t.file("k.pem");
  // The certificate is given through a link so the test can check that the stored path is the
  // resolved target.
  std::filesystem::create_symlink(cert, t.files / "link.pem");

  Reply r = t.save(profile("  API.Example.com ", t.files / "link.pem", key));
  ASSERT_TRUE(r.ok) << r.value;
  // The whole settings come back, the profile with canonical paths and no root bundle.
  EXPECT_EQ(text::json_compact(r.value["tlsProfiles"]),
            R"([{"domain":"api.example.com","certificatePath":")" + cert.string() + R"(","privateKeyPath":")" +
                key.string() + R"("}])");
  EXPECT_EQ(r.value, to_json(*t.state->settings_snapshot()));
  // The save also rewrites settings.json with exactly these settings.
  EXPECT_EQ(t.folders.settings_text(), settings_file_text(*t.state->settings_snapshot()));

  ASSERT_TRUE(t.save(profile("zeta.example", cert, key)).ok);
  ASSERT_TRUE(t.save(profile("*.example.com", cert, key)).ok);
  ASSERT_TRUE(t.save(profile("1.example", cert, key)).ok);
  // Profiles are kept sorted by domain in byte order: "*" (0x2A) sorts before "1" (0x31), which
  // sorts before letters.
  EXPECT_EQ(t.domains(), (std::vector<std::string>{"*.example.com", "1.example", "api.example.com", "zeta.example"}));

  // The same domain again replaces its profile; positional form and a blank root mean none.
  const auto ca = t.file("ca.pem");
  // Positional order is domain, certificate, key, root; the certificate also serves as the key
  // here, since any existing file passes.
  r = t.save(nlohmann::json::array({"api.example.com", cert.string(), cert.string(), "  "}));
  ASSERT_TRUE(r.ok) << r.value;
  // An uppercase spelling still replaces the api.example.com entry in place at index 2, and the
  // unknown "ignored" field is dropped without complaint.
  r = t.save({{"domain", "API.EXAMPLE.COM"}, {"certificatePath", cert.string()}, {"privateKeyPath", key.string()},
              {"rootCaPath", ca.string()}, {"ignored", 1}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(t.domains(), (std::vector<std::string>{"*.example.com", "1.example", "api.example.com", "zeta.example"}));
  EXPECT_EQ(t.state->settings_snapshot()->tls_profiles[2],
            (TlsProfile{"api.example.com", cert.string(), key.string(), ca.string()}));

  // A delete with any spelling of the domain removes it and keeps the order of the rest.
  r = t.call("tls_profile_delete", {{"domain", " Api.EXAMPLE.com"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(t.domains(), (std::vector<std::string>{"*.example.com", "1.example", "zeta.example"}));

  // A domain without a profile: unchanged settings, and settings.json is written anyway.
  std::filesystem::remove(t.folders.settings_file());
  r = t.call("tls_profile_delete", {{"domain", "nothing.example"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, to_json(*t.state->settings_snapshot()));
  EXPECT_EQ(t.folders.settings_text(), settings_file_text(*t.state->settings_snapshot()));
}

TEST(TlsProfileCommands, RefusalsComeFieldByFieldAndChangeNothing) {
  TlsApp t;
  const auto cert = t.file("c.pem");
  const auto key = t.file("k.pem");
  const std::string folder = t.files.string();
  const std::string missing = (t.files / "missing.pem").string();
  struct Case {
    const char* name;
    nlohmann::json profile;
    const char* code;
    std::string message;
  };
  // The refusals follow a fixed order: the domain is checked before any path and the certificate
  // before the key. A missing file gives io_error, a folder gives "is not a file", and a root with
  // a leading blank is not trimmed, so it counts as relative, whereas an all-blank root means no
  // root.
  const Case cases[] = {
      {"bad domain before bad paths", {{"domain", "a.example:443"}, {"certificatePath", "rel.pem"},
                                       {"privateKeyPath", "rel.pem"}}, "invalid_tls_domain", kHint},
      {"domain the parser refuses", profile("a b.example", cert, key), "invalid_tls_domain", "invalid TLS domain"},
      {"relative certificate before the key", {{"domain", "a.example"}, {"certificatePath", "c.pem"},
                                               {"privateKeyPath", missing}}, "invalid_path", "path must be absolute"},
      {"missing key", profile("a.example", cert, missing), "io_error", "cannot access " + missing},
      {"key is a folder", profile("a.example", cert, folder), "invalid_path", folder + " is not a file"},
      {"root with leading blanks", {{"domain", "a.example"}, {"certificatePath", cert.string()},
                                    {"privateKeyPath", key.string()}, {"rootCaPath", " " + cert.string()}},
       "invalid_path", "path must be absolute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = t.save(c.profile);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value["code"], c.code);
    EXPECT_EQ(r.value["message"], c.message);
  }
  // None of the refusals stored anything.
  EXPECT_TRUE(t.domains().empty());
  // Delete validates the domain the same way save does, and the refusal carries a null detail.
  const Reply del = t.call("tls_profile_delete", {{"domain", "*."}});
  EXPECT_EQ(text::json_compact(del.value),
            R"({"code":"invalid_tls_domain","message":")" + std::string(kHint) + R"(","detail":null})");

  // The bridge refuses incomplete records before the handler runs.
  const Reply short_form = t.save(nlohmann::json::array({"a.example", cert.string()}));
  // The record is rejected by argument decoding, so the message names the command and field
  // instead of being an error record.
  EXPECT_EQ(short_form.value,
            "invalid args `profile` for command `tls_profile_save`: invalid length 2, expected struct TlsProfile "
            "with 4 elements");
  const Reply no_key = t.save({{"domain", "a.example"}, {"certificatePath", cert.string()}});
  EXPECT_EQ(no_key.value, "invalid args `profile` for command `tls_profile_save`: missing field `privateKeyPath`");
}

// One PKI for the suite: generating keys is the slow part.
class MutualTls : public ::testing::Test {
 protected:
  // Built once for the whole suite: the PKI is given the tree's root, so it is created after the
  // tree and destroyed before it.
  static void SetUpTestSuite() {
    tree_ = new korvane::testing::TempTree();
    pki_ = new TestPki(tree_->root());
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete tree_;
  }
  static inline korvane::testing::TempTree* tree_ = nullptr;
  static inline TestPki* pki_ = nullptr;
};

nlohmann::json pki_profile(const std::string& domain, const std::filesystem::path& cert,
                           const std::filesystem::path& key, const std::filesystem::path& ca) {
  auto p = profile(domain, cert, key);
  p["rootCaPath"] = ca.string();
  return p;
}

// The server sends back whatever Cookie header it received, so the body shows which cookies went
// out.
TEST_F(MutualTls, TheServerAnswersOnlyWithTheMatchingProfile) {
  HttpServer server([](const ReceivedRequest& r) {
    return korvane::testing::Reply{.body = "hello " + r.header("cookie").value_or("no cookie")};
  }, pki_->server(true));
  TlsApp t;
  const auto root = t.files / "col";
  ASSERT_TRUE(model::disk::create_collection(root, "Col"));
  const auto send = [&] {
    return t.call("request_send", {{"root", root.string()},
                                   {"request", {{"name", "r"}, {"method", "GET"}, {"url", server.url("/secure")}}},
                                   {"globals", nlohmann::json::object()},
                                   {"runtime", nlohmann::json::object()},
                                   {"sendId", "s"}});
  };

  // With no profile the command still succeeds, but the exchange reports status 0.
  Reply r = send();
  ASSERT_TRUE(r.ok) << testing::reply_value(r);
  EXPECT_EQ(testing::reply_value(r)["status"], 0);

  // A profile for another host changes nothing for this one.
  ASSERT_TRUE(t.save(pki_profile("localhost", pki_->client_certificate, pki_->client_key, pki_->ca_certificate)).ok);
  EXPECT_EQ(testing::reply_value(send())["status"], 0);
  // A certificate the server's authority did not issue is refused.
  ASSERT_TRUE(t.save(pki_profile("127.0.0.1", pki_->other_client_certificate, pki_->other_client_key,
                                 pki_->ca_certificate)).ok);
  EXPECT_EQ(testing::reply_value(send())["status"], 0);
  // Each save emptied the engine cache, so this single engine is the one the last send built for
  // the wrong certificate.
  EXPECT_EQ(t.cached_engines(), 1u);

  // The right profile: saving emptied the cache, so the next send builds a fresh engine. A
  // cookie set in the page's jar travels with it too.
  ASSERT_TRUE(t.save(pki_profile("127.0.0.1", pki_->client_certificate, pki_->client_key, pki_->ca_certificate)).ok);
  EXPECT_EQ(t.cached_engines(), 0u);
  // A secure cookie for the server's URL goes into the jar that request_send uses.
  ASSERT_TRUE(t.call("cookie_set", {{"url", server.url("/")},
                                    {"cookie", {{"name", "sid"}, {"value", "7"}, {"path", "/"}, {"secure", true},
                                                {"httpOnly", false}}}}).ok);
  r = send();
  ASSERT_TRUE(r.ok) << testing::reply_value(r);
  EXPECT_EQ(testing::reply_value(r)["status"], 200);
  // sid=7 in the echoed body shows the jar's cookie travelled over the mutual TLS connection.
  EXPECT_EQ(testing::reply_value(r)["body"], "hello sid=7");
  EXPECT_EQ(t.cached_engines(), 1u);
  // The cached engine is reused.
  EXPECT_EQ(testing::reply_value(send())["status"], 200);
  EXPECT_EQ(t.cached_engines(), 1u);

  ASSERT_TRUE(t.call("tls_profile_delete", {{"domain", "127.0.0.1"}}).ok);
  // Deleting the profile empties the engine cache as well, and the send fails again.
  EXPECT_EQ(t.cached_engines(), 0u);
  EXPECT_EQ(testing::reply_value(send())["status"], 0);
}

// A send's URL is parsed once for the choice of engine and the wire request: each refusal is
// still the one its step gives.
TEST(RequestSendUrl, EachStepRefusesWhatItRefused) {
  TlsApp t;
  const auto root = t.files / "col";
  ASSERT_TRUE(model::disk::create_collection(root, "Col"));
  const std::string invalid_request =
      "request: The request URL or headers are invalid. Check the request configuration.";
  struct Case {
    const char* url;
    nlohmann::json want;  // the reply's value: an error record, or the status and error of the exchange
    bool ok;
  };
  // A string the parser refuses fails the command itself, with the parser's detail. A URL that
  // parses, such as ftp or mailto, reaches the exchange instead: the command reports ok and the
  // exchange carries status 0 and the request error.
  const Case cases[] = {
      {"not a url",
       {{"code", "invalid_url"}, {"message", "request URL is invalid"}, {"detail", "relative URL without a base"}},
       false},
      {"https://h:99999/",
       {{"code", "invalid_url"}, {"message", "request URL is invalid"}, {"detail", "invalid port number"}}, false},
      {"ftp://127.0.0.1/x", {{"status", 0}, {"error", invalid_request}}, true},
      {"mailto:someone@example.com", {{"status", 0}, {"error", invalid_request}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Reply r = t.call("request_send", {{"root", root.string()},
                                            {"request", {{"name", "r"}, {"method", "GET"}, {"url", c.url}}},
                                            {"globals", nlohmann::json::object()},
                                            {"runtime", nlohmann::json::object()},
                                            {"sendId", "s"}});
    ASSERT_EQ(r.ok, c.ok) << testing::reply_value(r);
    const auto value = testing::reply_value(r);
    // Only the keys listed in want are compared; any other fields of the reply are not checked.
    for (const auto& [key, want] : c.want.items()) EXPECT_EQ(nlohmann::json(value.at(key)), want) << key;
  }
  // None of these refused sends leaves an engine in the cache.
  EXPECT_EQ(t.cached_engines(), 0u);
}

TEST_F(MutualTls, AnUnreadableKeyFailsOnlyTheSendsOfItsHost) {
  TlsApp t;
  const auto key = t.files / "key.pem";
  std::filesystem::copy_file(pki_->client_key, key);
  ASSERT_TRUE(t.save(pki_profile("127.0.0.1", pki_->client_certificate, key, pki_->ca_certificate)).ok);
  // The key is removed only after the save has passed its checks, so the failure comes later, when
  // an engine is built from the profile.
  std::filesystem::remove(key);

  // http_for picks or builds the engine for the URL's host. The failed build leaves nothing
  // cached, while another host and plain http are unaffected.
  auto engine = t.state->http_for("https://127.0.0.1:1/");
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().code, "io_error");
  EXPECT_EQ(engine.error().message, "cannot access " + key.string());
  EXPECT_EQ(t.cached_engines(), 0u);
  EXPECT_TRUE(t.state->http_for("https://localhost:1/"));
  EXPECT_TRUE(t.state->http_for("http://127.0.0.1:1/"));

  // The pass-through side reports the same, and keeps a client without profile under "".
  auto pass = proxy_for(*t.state->settings, *t.state->proxy_clients, "https://127.0.0.1:1/");
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error().code, "io_error");
  ASSERT_TRUE(proxy_for(*t.state->settings, *t.state->proxy_clients, "http://127.0.0.1:1/"));
  ASSERT_TRUE(proxy_for(*t.state->settings, *t.state->proxy_clients, "https://localhost:1/"));
  // The failed https entry is not kept; plain http and the host without a profile share the one
  // client stored under "".
  EXPECT_EQ(t.cached_pass_through(), 1u);
  EXPECT_TRUE((*t.state->proxy_clients->lock())->contains(""));

  // Fixing the profile empties both caches.
  ASSERT_TRUE(t.save(pki_profile("127.0.0.1", pki_->client_certificate, pki_->client_key, pki_->ca_certificate)).ok);
  // Saving the profile again emptied the pass-through cache as well.
  EXPECT_EQ(t.cached_pass_through(), 0u);
  ASSERT_TRUE(proxy_for(*t.state->settings, *t.state->proxy_clients, "https://127.0.0.1:1/"));
  EXPECT_TRUE(t.state->http_for("https://127.0.0.1:1/"));
  EXPECT_EQ(t.cached_engines(), 1u);
}

// Three threads each make 40 engine and 40 pass-through lookups while this thread saves and
// deletes the profile 20 times. Failures are counted in an atomic, and a deadlock between the
// cache and settings locks would keep the joins below from returning.
TEST_F(MutualTls, SendsChoosingEnginesWhileProfilesChangeNeverDeadlock) {
  TlsApp t;
  const auto saved = pki_profile("127.0.0.1", pki_->client_certificate, pki_->client_key, pki_->ca_certificate);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 40; ++n) {
        // The key files stay readable, so a lookup should succeed whether or not the profile is
        // saved at that moment.
        if (!t.state->http_for("https://127.0.0.1:1/")) ++failures;
        if (!proxy_for(*t.state->settings, *t.state->proxy_clients, "https://127.0.0.1:1/")) ++failures;
      }
    });
  }
  for (int n = 0; n < 20; ++n) {
    RecordingApp app;
    if (!dispatch(*t.state, app, "tls_profile_save", nlohmann::json{{"profile", saved}}.dump()).ok) ++failures;
    if (!dispatch(*t.state, app, "tls_profile_delete", R"({"domain":"127.0.0.1"})").ok) ++failures;
  }
  for (auto& th : threads) th.join();
  // No lookup, save or delete failed under contention.
  EXPECT_EQ(failures, 0);
}

TEST_F(MutualTls, PassThroughClientPresentsTheProfile) {
  // Every request gets a 302 with a Location header.
  HttpServer server([](const ReceivedRequest&) { return korvane::testing::Reply{.status = 302, .headers = {{"Location", "/next"}}}; },
                    pki_->server(true));
  TlsApp t;
  ASSERT_TRUE(t.save(pki_profile("127.0.0.1", pki_->client_certificate, pki_->client_key, pki_->ca_certificate)).ok);
  auto client = proxy_for(*t.state->settings, *t.state->proxy_clients, server.url("/"));
  ASSERT_TRUE(client) << client.error().debug();
  http::WireRequest request;
  request.method = "GET";
  request.url = *http::url::parse(server.url("/"));
  auto got = client->execute(request, "pass", protocol::CancelToken());
  ASSERT_TRUE(got) << got.error().debug();
  // Getting the server's 302 shows that the handshake went through with the profile's client
  // certificate.
  EXPECT_EQ(got->status, 302);
  EXPECT_EQ(t.cached_pass_through(), 1u);
  // The cached client sits under the profile's key, not under the "" used for hosts without a
  // profile.
  EXPECT_TRUE((*t.state->proxy_clients->lock())->contains(profile_key(t.state->settings_snapshot()->tls_profiles[0])));
}

}  // namespace
}  // namespace korvane::desktop
