#include "vars/secrets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/secret_service.hpp"

namespace korvane::vars::secrets {

struct MemorySecretsProbe {
  // An operation that ends abnormally half-way, as a failed allocation would.
  static std::expected<void, AppError> throw_inside_lock(const MemorySecrets& store) {
    // Writes one value and then throws bad_alloc. locked must turn the throw into an error result
    // rather than let it escape.
    return store.locked<void>([](MemorySecrets::Map& values) -> std::expected<void, AppError> {
      values["half"] = "written";
      throw std::bad_alloc();
    });
  }
};

namespace {

std::optional<std::string> read(const SecretStore& store, std::string_view key) {
  auto got = store.get(key);
  EXPECT_TRUE(got) << (got ? "" : got.error().debug());
  return got ? *got : std::nullopt;
}

void write(const SecretStore& store, std::string_view key, std::string_view value) {
  auto done = store.set(key, value);
  EXPECT_TRUE(done) << (done ? "" : done.error().debug());
}

TEST(MemorySecrets, LaterPairsAndLaterWritesWin) {
  // When a key appears twice, the later pair wins, and a later write replaces an earlier one. The
  // empty key is stored like any other.
  auto store = MemorySecrets::with({{"a", "1"}, {"b", "2"}, {"a", "3"}});
  EXPECT_EQ(read(*store, "a"), "3");
  EXPECT_EQ(read(*store, "b"), "2");
  EXPECT_EQ(read(*store, "never stored"), std::nullopt);
  write(*store, "b", "first");
  write(*store, "b", "second");
  EXPECT_EQ(read(*store, "b"), "second");
  write(*store, "", "empty key");
  EXPECT_EQ(read(*store, ""), "empty key");
}

TEST(NoSecrets, FindsNothingEvenAfterASet) {
  // set reports success, but nothing is kept.
  NoSecrets store;
  EXPECT_EQ(read(store, "k"), std::nullopt);
  write(store, "k", "v");
  EXPECT_EQ(read(store, "k"), std::nullopt);
}

TEST(MemorySecrets, StaysRefusingAfterAnOperationFailedHalfWay) {
  auto store = MemorySecrets::with({{"a", "1"}});
  const AppError poisoned = AppError::new_("internal_error", "secrets store lock poisoned");
  auto failed = MemorySecretsProbe::throw_inside_lock(*store);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), poisoned);
  // Two rounds of both get and set show that the refusal lasts and is not cleared by the first
  // refused call.
  for (int i = 0; i < 2; ++i) {
    auto got = store->get("a");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), poisoned);
    auto set = store->set("a", "2");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), poisoned);
  }
  // Another store is not affected.
  auto other = MemorySecrets::with({{"a", "1"}});
  EXPECT_EQ(read(*other, "a"), "1");
}

TEST(SyncCredentials, OnlyTheSyncPrefixIsReserved) {
  struct Case {
    const char* key;
    bool reserved;
  };
  // Only the exact prefix "korvane/sync/", with its trailing slash, is reserved. Other case or a
  // leading space makes the key ordinary.
  const Case cases[] = {
      {"korvane/sync/bucket/AKIA", true}, {"korvane/sync/", true},  {"korvane/sync", false},
      {"Korvane/sync/b/k", false},        {" korvane/sync/b", false}, {"api-token", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sync_credential(c.key), c.reserved) << c.key;
  EXPECT_EQ(sync_credential_refused("korvane/sync/b/k"),
            AppError::new_("secret_forbidden",
                           "keychain key 'korvane/sync/b/k' holds sync credentials and cannot be used as a variable"));
}

class Keychain : public ::testing::Test {
 protected:
  // A fatal failure here stops the test before its body runs, so no test reaches whatever keychain
  // the user has.
  void SetUp() override {
    auto service = korvane::testing::use_private_secret_service();
    ASSERT_TRUE(service) << service.error();
  }
  KeychainStore store;
};

TEST_F(Keychain, SetThenGetAndReplace) {
  EXPECT_EQ(read(store, "token"), std::nullopt);
  write(store, "token", "s3cr3t");
  EXPECT_EQ(read(store, "token"), "s3cr3t");
  write(store, "token", "rotated");
  EXPECT_EQ(read(store, "token"), "rotated");
  // Another account of the same service is a different item.
  EXPECT_EQ(read(store, "Token"), std::nullopt);
}

TEST_F(Keychain, KeepsTheSecretTextExactly) {
  // Empty, padded, multi-line, brace-holding, non-ASCII and NUL-holding texts must all come back
  // byte for byte. The NUL text is built with an explicit length of 10 so it is not cut at the
  // NUL.
  const std::string texts[] = {"", "  padded  ", "line\nbreak", "{{not a ref}}", "ü€😀", std::string("nul\0inside", 10)};
  for (const auto& text : texts) {
    write(store, "exact", text);
    EXPECT_EQ(read(store, "exact"), text);
  }
}

TEST_F(Keychain, AccountsAreTakenAsTheyAre) {
  // The keychain itself accepts a sync-credential key; the refusal shown in resolve_test belongs
  // to variable resolution.
  for (const char* key : {"korvane/sync/bucket/AKIA", "with space", "ünïcode", ""}) {
    write(store, key, std::string("for ") + key);
  }
  for (const char* key : {"korvane/sync/bucket/AKIA", "with space", "ünïcode", ""}) {
    EXPECT_EQ(read(store, key), std::string("for ") + key) << key;
  }
}

TEST_F(Keychain, RefusesAnAccountItCannotAddress) {
  // Invalid UTF-8 and an embedded NUL cannot be used as an account. Both get and set then fail
  // before any bus call, with a detail explaining why.
  for (std::string_view key : {std::string_view("bad\xff"), std::string_view("nul\0key", 7)}) {
    const auto expected_code = "keychain_error";
    auto got = store.get(key);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, expected_code);
    EXPECT_EQ(got.error().message, "cannot build keychain entry");
    EXPECT_TRUE(got.error().detail.has_value());
    auto set = store.set(key, "v");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, "cannot build keychain entry");
  }
}

// Without any Secret Service to talk to, every operation fails naming the key, with the
// bus's own explanation as detail. Runs in a fresh process so no bus connection exists yet.
TEST(KeychainUnavailable, ReportsReadAndWriteFailures) {
  // The threadsafe style runs the child as a fresh execution of the test binary, so it does not
  // share this process's bus connection.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only when every check holds. It prints both outcomes to stderr, which
  // must contain the read failure's message.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvane-test-bus", 1);
        KeychainStore keychain;
        auto got = keychain.get("api key");
        auto set = keychain.set("api key", "v");
        const bool ok = !got && got.error().code == "keychain_error" &&
                        got.error().message == "cannot read keychain key 'api key'" && got.error().detail &&
                        !got.error().detail->empty() && !set && set.error().code == "keychain_error" &&
                        set.error().message == "cannot write keychain key 'api key'" && set.error().detail;
        std::fprintf(stderr, "%s|%s\n", got ? "found" : got.error().debug().c_str(),
                     set ? "stored" : set.error().debug().c_str());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "cannot read keychain key 'api key'");
}

}  // namespace
}  // namespace korvane::vars::secrets
