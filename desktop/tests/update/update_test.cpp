// The updater against a loopback HTTPS release server, with keys and signatures the tests make.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../app_fixture.hpp"
#include "commands/update_commands.hpp"
#include "support/http_server.hpp"
#include "support/temp_tree.hpp"
#include "update.hpp"

namespace korvane::desktop {
namespace {

using korvane::testing::HttpServer;
using korvane::testing::ReceivedRequest;
using korvane::testing::Reply;
using korvane::testing::TempTree;
using korvane::testing::TestPki;
using testing::RecordingApp;

// Encodes as padded standard base64. sodium_base64_ENCODED_LEN includes room for the terminating
// NUL, so 3 input bytes give a 5-byte buffer and, after the resize, a 4-character result.
std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A signing key in minisign's shapes: the public-key file as the build setting holds it, and
// signature files as a release manifest carries them.
struct SigningKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // Eight random bytes go into the public key blob and into every signature, so a second
  // SigningKey has a different id as well as a different key.
  std::string id;

  // Each instance makes a fresh Ed25519 key pair and id, so the tampering test can use another
  // instance as a foreign signer.
  SigningKey() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    id.resize(8);
    randombytes_buf(id.data(), id.size());
  }

  std::string public_key() const {
    // The blob is the two-byte tag, the 8-byte id and the 32-byte key. It is base64-encoded inside
    // a two-line key file, and that whole file is base64-encoded again.
    const std::string blob = "Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return b64("untrusted comment: minisign public key test\n" + b64(blob) + "\n");
  }

  // Produces a detached Ed25519 signature, always crypto_sign_BYTES long, over exactly the bytes
  // given.
  std::string sign_raw(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    return sig;
  }

  // `prehashed`: the "ED" form, signing the BLAKE2b-512 digest.
  std::string signature(std::string_view package, bool prehashed = true,
                        std::string trusted = "timestamp:1700000000\tfile:korvane-desktop",
                        std::optional<std::string> shown_trusted = std::nullopt) const {
    // When not prehashed, the key signs the package bytes themselves.
    std::string signed_bytes(package);
    if (prehashed) {
      unsigned char digest[64];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(package.data()),
                         package.size(), nullptr, 0);
      signed_bytes.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    const std::string sig = sign_raw(signed_bytes);
    // The global signature covers the file signature followed by the trusted comment. A differing
    // shown_trusted therefore writes one comment while the signature covers another.
    const std::string global = sign_raw(sig + trusted);
    // The file has four lines: the untrusted comment, base64 of tag, id and signature, the trusted
    // comment, and base64 of the global signature. The whole text is then base64-encoded again, as
    // the manifest's signature field carries it.
    const std::string file = "untrusted comment: signature from test key\n" + b64((prehashed ? "ED" : "Ed") + id + sig) +
                             "\ntrusted comment: " + shown_trusted.value_or(trusted) + "\n" + b64(global) + "\n";
    return b64(file);
  }
};

// Repeats a 12-character pattern, so byte 12 equals byte 0, and the size alone decides the
// package.
std::string package_bytes(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>("\x7f" "ELF-korvane-"[i % 12]);
  return out;
}

// A release server on 127.0.0.1 with its own certificate authority.
// Making a PKI takes the openssl program a while, so the tests share one.
const TestPki& shared_pki() {
  // Both statics live until process exit. The tree holding the PKI files is constructed first, so
  // it is destroyed after the PKI.
  static TempTree tree;
  static TestPki pki(tree.root());
  return pki;
}

// A fake release host whose fields are read on every request, so a test can change the manifest,
// the package or the status codes between update calls.
struct ReleaseServer {
  const TestPki& pki = shared_pki();
  std::string manifest = "{}";
  int manifest_status = 200;
  std::string package;
  int package_status = 200;
  // When false, the package goes out with no Content-Length, and closing the connection marks its
  // end, so the client cannot know the total in advance.
  bool announce_length = true;
  // Declared last, so that pki and every field that answer reads are initialised before the server
  // exists.
  HttpServer server{[this](const ReceivedRequest& r) { return answer(r); }, pki.server()};

  Reply answer(const ReceivedRequest& r) {
    // Only the linux-x86_64 manifest and the one package path are served; any other target gets a
    // bare 404.
    if (r.target == "/releases/latest-linux-x86_64.json") return Reply{.status = manifest_status, .body = manifest};
    if (r.target == "/download/korvane-desktop") {
      // A non-200 package status comes with a short text body instead of the package.
      if (package_status != 200) return Reply{.status = package_status, .body = "not here"};
      if (!announce_length)
        return Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" +
                            package,
                     .close = true};
      return Reply{.status = 200, .headers = {{"Content-Type", "application/octet-stream"}}, .body = package};
    }
    return Reply{.status = 404};
  }

  // The endpoint keeps the {{target}} placeholder. Requests match answer only after the updater
  // substitutes linux-x86_64 for it.
  std::string endpoint() const { return server.url("/releases/latest-{{target}}.json"); }
  std::string package_url() const { return server.url("/download/korvane-desktop"); }

  // The manifest carries notes, a date and two platforms. Only the linux-x86_64 entry points at
  // this server's package with the given signature, so the updater has to pick its own platform
  // out of several.
  void offer(std::string version, const std::string& signature, std::string extra = R"("notes":"Faster sends",)") {
    manifest = R"({"version":")" + version + R"(",)" + extra + R"("pub_date":"2025-01-31T09:05:00Z","platforms":{)" +
               R"("darwin-aarch64":{"url":"https://example.invalid/x","signature":"eA=="},)" +
               R"("linux-x86_64":{"url":")" + package_url() + R"(","signature":")" + signature + R"("}}})";
  }
};

// Each test gets a fresh key, server and install folder holding a 0755 "old build" executable,
// plus a RecordingApp that counts restarts and records emitted events.
struct UpdateTest : ::testing::Test {
  SigningKey key;
  ReleaseServer release;
  TempTree install_dir;
  // Initialised from install_dir, which is declared above it and is therefore already constructed.
  std::filesystem::path executable = install_dir / "korvane-desktop";
  RecordingApp app;

  void SetUp() override {
    install_dir.write("korvane-desktop", "old build");
    std::filesystem::permissions(executable, std::filesystem::perms(0755));
  }

  // Points the updater only at this test's server and trusts the test CA. current_version 0.3.4 is
  // the baseline that every offered version is compared against.
  update::UpdaterConfig config() const {
    update::UpdaterConfig c;
    c.endpoints = {release.endpoint()};
    c.public_key = key.public_key();
    c.current_version = "0.3.4";
    c.executable = executable;
    c.extra_ca = release.pki.ca_certificate;
    return c;
  }

  // A refused or failed update must leave the old contents, must not restart, and must leave no
  // temporary file, so the folder must still hold exactly one entry.
  void expect_untouched() const {
    EXPECT_EQ(install_dir.read("korvane-desktop"), "old build");
    EXPECT_EQ(app.restarts, 0);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(install_dir.root())) ++files;
    EXPECT_EQ(files, 1u) << "a temporary file was left beside the executable";
  }
};

// Failures are reported as update_error with one generic message. The cause is in detail, which is
// matched by substring.
void expect_update_error(const std::expected<void, AppError>& got, std::string_view detail_part) {
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "update_error");
  EXPECT_EQ(got.error().message, "could not check for updates");
  ASSERT_TRUE(got.error().detail);
  EXPECT_NE(got.error().detail->find(detail_part), std::string::npos) << *got.error().detail;
}

TEST_F(UpdateTest, NoNewerReleaseGivesNullAndNothingToInstall) {
  // Equal, older and pre-release-of-current versions all count as not newer. update_check then
  // returns an empty optional, and update_install fails without detail.
  for (const char* version : {"0.3.4", "0.3.3", "0.3.4-rc.1", "0.2.99"}) {
    SCOPED_TRACE(version);
    // The signature is not needed, because nothing is downloaded.
    release.offer(version, "unused");
    auto checked = commands::update_check(app, config());
    ASSERT_TRUE(checked) << checked.error().debug();
    EXPECT_FALSE(*checked);
    auto installed = commands::update_install(app, config());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().code, "update_error");
    EXPECT_EQ(installed.error().message, "no update is available");
    EXPECT_FALSE(installed.error().detail);
  }
  expect_untouched();
  EXPECT_TRUE(app.events.empty());
}

TEST_F(UpdateTest, NewerReleaseIsDescribed) {
  release.offer("0.4.0", "unused");
  auto checked = commands::update_check(app, config());
  ASSERT_TRUE(checked) << checked.error().debug();
  ASSERT_TRUE(*checked);
  // The RFC 3339 date comes back in the updater's display form, which the UpdateDate test covers
  // case by case.
  EXPECT_EQ(commands::to_json(**checked).dump(),
            R"({"version":"0.4.0","currentVersion":"0.3.4","notes":"Faster sends","date":"2025-01-31 9:05:00.0 +00:00:00"})");
  // Checking fetches the manifest alone, with {{target}} replaced by linux-x86_64.
  const auto requests = release.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/releases/latest-linux-x86_64.json");
}

// When notes and pub_date are absent, both keys come out as null rather than being omitted.
TEST_F(UpdateTest, ReleaseWithoutNotesOrDateKeepsAllFourKeys) {
  release.manifest = R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":")" + release.package_url() +
                     R"(","signature":"x"}}})";
  auto checked = commands::update_check(app, config());
  ASSERT_TRUE(checked && *checked);
  EXPECT_EQ(commands::to_json(**checked).dump(),
            R"({"version":"1.0.0","currentVersion":"0.3.4","notes":null,"date":null})");
}

TEST_F(UpdateTest, InstallReportsProgressReplacesTheExecutableAndRestarts) {
  release.package = package_bytes(300 * 1024);
  release.offer("0.4.0", key.signature(release.package));
  ASSERT_TRUE(commands::update_install(app, config()));

  EXPECT_EQ(install_dir.read("korvane-desktop"), release.package);
  // The replaced file keeps the executable's old 0755 mode.
  EXPECT_EQ(std::filesystem::status(executable).permissions(), std::filesystem::perms(0755));
  EXPECT_EQ(app.restarts, 1);
  ASSERT_FALSE(app.events.empty());
  std::uint64_t last = 0;
  // Each event is update:progress with exactly two keys, downloaded first. downloaded strictly
  // rises, total equals the package size, and the last event reports the whole package.
  for (const auto& [name, payload] : app.events) {
    EXPECT_EQ(name, "update:progress");
    ASSERT_EQ(payload.size(), 2u);
    EXPECT_EQ(payload.begin().key(), "downloaded");
    EXPECT_GT(payload["downloaded"].get<std::uint64_t>(), last);
    last = payload["downloaded"].get<std::uint64_t>();
    EXPECT_EQ(payload["total"], release.package.size());
  }
  EXPECT_EQ(last, release.package.size());

  const auto download = release.server.requests().back();
  EXPECT_EQ(download.target, "/download/korvane-desktop");
  // The download asks for octet-stream and names the updater with its current version.
  EXPECT_EQ(download.header("accept"), "application/octet-stream");
  EXPECT_EQ(download.header("user-agent"), "korvane-updater/0.3.4");
}

TEST_F(UpdateTest, DownloadWithoutLengthReportsNullTotal) {
  release.package = package_bytes(64 * 1024);
  release.announce_length = false;
  // The plain Ed form, signing the package bytes directly, is accepted as well as the prehashed
  // form.
  release.offer("0.4.0", key.signature(release.package, /*prehashed=*/false));
  ASSERT_TRUE(commands::update_install(app, config()));
  ASSERT_FALSE(app.events.empty());
  // With no announced length, total is null in every event, while downloaded still ends at the
  // full size.
  for (const auto& [name, payload] : app.events) EXPECT_TRUE(payload["total"].is_null());
  EXPECT_EQ(app.events.back().second["downloaded"], release.package.size());
  EXPECT_EQ(install_dir.read("korvane-desktop"), release.package);
}

TEST_F(UpdateTest, UnsignedOrTamperedPackagesAreRefused) {
  const std::string package = package_bytes(4096);
  std::string tampered = package;
  // Flipping one bit changes the package after it was signed.
  tampered[100] ^= 1;
  SigningKey other;
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    const char* detail;
  };
  // Each case fails a different check: the content signature (prehashed and raw), the key id, the
  // trusted-comment signature, and the two decoding layers of the signature field.
  const Case cases[] = {
      {"package changed after signing", tampered, key.signature(package), "does not match its contents"},
      {"raw signature, package changed", tampered, key.signature(package, false), "does not match its contents"},
      {"signed by another key", package, other.signature(package), "signed with another key"},
      {"trusted comment swapped", package, key.signature(package, true, "file:a", "file:b"), "trusted comment"},
      {"signature not base64", package, "%%%", "not valid base64"},
      {"not a minisign file", package, "aGVsbG8=", "not a minisign signature file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    release.package = c.served;
    release.offer("0.4.0", c.signature);
    expect_update_error(commands::update_install(app, config()), c.detail);
    // A refusal must leave the install folder exactly as it was.
    expect_untouched();
  }
}

TEST_F(UpdateTest, FailedDownloadInstallsNothing) {
  release.package = package_bytes(8192);
  release.offer("0.4.0", key.signature(release.package));
  // The manifest still offers a correctly signed package, so only the download status causes this
  // failure.
  release.package_status = 404;
  expect_update_error(commands::update_install(app, config()), "Download request failed with status: 404");
  EXPECT_TRUE(app.events.empty());
  expect_untouched();

  release.package_status = 200;
  auto small = config();
  // An 8192-byte package against a 4096-byte max_package_bytes must be refused, and the detail
  // names the limit.
  small.limits.max_package_bytes = 4096;
  expect_update_error(commands::update_install(app, small), "more than the limit of 4096");
  expect_untouched();
}

TEST_F(UpdateTest, UnreachableEndpointIsAnUpdateError) {
  auto c = config();
  // unused_port gives a port that nothing listens on, so connecting fails and the detail must name
  // the host.
  c.endpoints = {"https://127.0.0.1:" + std::to_string(korvane::testing::unused_port()) +
                 "/releases/latest-{{target}}.json"};
  auto checked = commands::update_check(app, c);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, "update_error");
  EXPECT_EQ(checked.error().message, "could not check for updates");
  ASSERT_TRUE(checked.error().detail);
  EXPECT_NE(checked.error().detail->find("127.0.0.1"), std::string::npos);
}

TEST_F(UpdateTest, SecondEndpointAnswersWhenTheFirstCannot) {
  release.offer("0.5.0", "x");
  auto c = config();
  // Endpoints are tried in order, and a failure on the first is not reported once the second
  // answers.
  c.endpoints = {"https://127.0.0.1:" + std::to_string(korvane::testing::unused_port()) + "/releases/latest-{{target}}.json",
                 release.endpoint()};
  auto checked = commands::update_check(app, c);
  ASSERT_TRUE(checked) << checked.error().debug();
  ASSERT_TRUE(*checked);
  EXPECT_EQ((*checked)->version, "0.5.0");
}

TEST_F(UpdateTest, OnlyTrustedHttpsIsUsed) {
  release.offer("0.5.0", "x");
  auto untrusted = config();
  untrusted.extra_ca.reset();  // the loopback certificate is not one the system trusts
  // Without the test CA the server's certificate cannot be verified, so the detail mentions the
  // certificate.
  expect_update_error(commands::update_install(app, untrusted), "certificate");

  auto plain = config();
  plain.endpoints = {"http://127.0.0.1:1/releases/latest-{{target}}.json"};
  // An http endpoint is refused by its scheme alone.
  expect_update_error(commands::update_install(app, plain), "must be an https URL");

  // The package URL taken from the manifest is held to the same https rule as the endpoints.
  release.manifest = R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"http://127.0.0.1/p","signature":"x"}}})";
  expect_update_error(commands::update_install(app, config()), "must be an https URL");
  expect_untouched();
}

TEST_F(UpdateTest, BadManifestsAreUpdateErrors) {
  const std::string good_platforms = R"("platforms":{"linux-x86_64":{"url":"https://127.0.0.1/p","signature":"x"}})";
  struct Case {
    const char* name;
    std::string manifest;
    const char* detail;
  };
  // Each case fails a different step: reading the document, finding version, checking semver form,
  // parsing the date, and finding this platform.
  const Case cases[] = {
      {"not JSON", "<html>", "not a JSON object"},
      {"no version", "{" + good_platforms + "}", "no `version`"},
      {"version not semver", R"({"version":"v1.0",)" + good_platforms + "}", "not a semantic version"},
      {"bad date", R"({"version":"1.0.0","pub_date":"yesterday",)" + good_platforms + "}", "RFC 3339"},
      {"no package for us", R"({"version":"1.0.0","platforms":{"windows-x86_64":{}}})", "linux-x86_64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    release.manifest = c.manifest;
    auto checked = commands::update_check(app, config());
    ASSERT_FALSE(checked);
    ASSERT_TRUE(checked.error().detail);
    EXPECT_NE(checked.error().detail->find(c.detail), std::string::npos) << *checked.error().detail;
  }
}

TEST(UpdateVersion, FollowsSemanticVersionPrecedence) {
  // Each version is older than the next.
  const char* ordered[] = {"0.3.3",       "0.3.4-alpha", "0.3.4-alpha.1", "0.3.4-alpha.beta", "0.3.4-beta.2",
                           "0.3.4-beta.11", "0.3.4-rc.1", "0.3.4",         "0.3.10",           "1.0.0"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
    auto a = update::parse_version(ordered[i]), b = update::parse_version(ordered[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(update::compare_versions(*a, *b), 0);
    EXPECT_GT(update::compare_versions(*b, *a), 0);
  }
  // Build metadata after + does not affect precedence, so 1.2.3+build.7 and 1.2.3 compare equal.
  EXPECT_EQ(update::compare_versions(*update::parse_version("1.2.3+build.7"), *update::parse_version("1.2.3")), 0);
  // Rejected inputs include empty strings, missing or extra parts, leading zeros in numbers or
  // numeric identifiers, an empty pre-release or build, and a v prefix.
  for (const char* bad : {"", "1", "1.2", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3.4", "v1.2.3", "1.2.3+"}) {
    EXPECT_FALSE(update::parse_version(bad)) << bad;
  }
}

// The output keeps the source offset rather than converting to UTC. It drops the hour's leading
// zero and trims trailing fraction zeros down to at least one digit, so .120 becomes .12 and no
// fraction becomes .0. A lowercase t or a space is accepted as the separator, and -00:00 is
// written as +00:00:00.
TEST(UpdateDate, WritesThePublicationTimeInItsOwnOffset) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"2025-01-31T09:05:00Z", "2025-01-31 9:05:00.0 +00:00:00"},
      {"2025-01-31T19:05:07.120Z", "2025-01-31 19:05:07.12 +00:00:00"},
      {"2024-02-29T00:00:00.123456789+05:30", "2024-02-29 0:00:00.123456789 +05:30:00"},
      {"2025-12-01t23:59:59-08:00", "2025-12-01 23:59:59.0 -08:00:00"},
      {"2025-12-01 23:59:59-00:00", "2025-12-01 23:59:59.0 +00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(update::format_release_date(c.in), std::optional<std::string>(c.out)) << c.in;
  // Rejected inputs are a date alone, an impossible calendar day, hour 24, a missing offset, an
  // empty fraction and trailing text.
  for (const char* bad : {"2025-01-31", "2025-02-30T00:00:00Z", "2025-01-31T24:00:00Z", "2025-01-31T09:05:00",
                          "2025-01-31T09:05:00.Z", "2025-01-31T09:05:00Z trailing"}) {
    EXPECT_FALSE(update::format_release_date(bad)) << bad;
  }
}

// Checks that the built-in configuration has two https endpoints with the target placeholder, a
// key of fixed length and no extra CA, and that Updater::new_ accepts it.
TEST(UpdateConfig, CompiledSetupIsUsable) {
  const auto config = update::compiled_config();
  ASSERT_EQ(config.endpoints.size(), 2u);
  for (const auto& endpoint : config.endpoints) {
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/releases/latest-{{target}}.json")) << endpoint;
  }
  EXPECT_EQ(config.public_key.size(), 152u);
  EXPECT_EQ(config.current_version, "0.3.4");
  EXPECT_FALSE(config.extra_ca);
  EXPECT_TRUE(update::Updater::new_(config)) << update::Updater::new_(config).error();
}

// replace_file writes through a symlink into its target, keeping the link itself and the target's
// 0750 mode.
TEST(UpdateReplace, KeepsModeAndFollowsLinks) {
  TempTree tree;
  tree.write("bin/app", "v1");
  std::filesystem::permissions(tree / "bin/app", std::filesystem::perms(0750));
  std::filesystem::create_symlink(tree / "bin/app", tree / "app-link");
  ASSERT_TRUE(update::replace_file(tree / "app-link", "v2"));
  EXPECT_EQ(tree.read("bin/app"), "v2");
  EXPECT_TRUE(std::filesystem::is_symlink(tree / "app-link"));
  EXPECT_EQ(std::filesystem::status(tree / "bin/app").permissions(), std::filesystem::perms(0750));

  // With no parent folder, the temporary file cannot be created beside the target, and the error
  // is a plain string saying so.
  auto missing_dir = update::replace_file(tree / "nowhere/app", "v3");
  ASSERT_FALSE(missing_dir);
  EXPECT_NE(missing_dir.error().find("cannot create a file beside"), std::string::npos);
}

}  // namespace
}  // namespace korvane::desktop
