#include "vars/secrets.hpp"

#include <libsecret/secret.h>

#include "text/utf8.hpp"

namespace korvane::vars::secrets {
namespace {

// Items are found by their two attributes only, so items that another tool wrote with
// the same service and account are found too.
const SecretSchema* keychain_schema() {
  // Built once as a function-local static; the entry with a null name ends the attribute list, and
  // the trailing zeros and nulls fill the remaining fields.
  static const SecretSchema schema = {
      "org.korvane.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership of `error` and frees it. A null error yields fallback text, because a failed
// store can report no GError.
std::string take_error_text(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown keychain failure";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

std::expected<KeychainStore::Entry, AppError> KeychainStore::entry(std::string_view key) {
  // D-Bus carries attribute values as UTF-8 strings without NULs; anything else would be
  // cut short or refused by the bus and so address a different item.
  if (!text::is_valid_utf8(key)) {
    return std::unexpected(AppError::with_detail("keychain_error", "cannot build keychain entry",
                                                 "the account is not valid UTF-8"));
  }
  if (key.find('\0') != std::string_view::npos) {
    return std::unexpected(AppError::with_detail("keychain_error", "cannot build keychain entry",
                                                 "the account contains a NUL character"));
  }
  // Owned copies give the NUL-terminated strings that the varargs attribute lists of get and set
  // need.
  return Entry{std::string(kKeychainService), std::string(key)};
}

std::expected<std::optional<std::string>, AppError> KeychainStore::get(std::string_view key) const {
  auto item = entry(key);
  if (!item) return std::unexpected(std::move(item.error()));

  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(keychain_schema(), nullptr, &error, "service",
                                                          item->service.c_str(), "account",
                                                          item->account.c_str(), nullptr);
  // An error wins even when a value also came back; that value is released so it does not leak.
  if (error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return std::unexpected(AppError::with_detail(
        "keychain_error", "cannot read keychain key '" + std::string(key) + "'", take_error_text(error)));
  }
  // No matching item is not an error: it is the empty result that SecretStore promises.
  if (value == nullptr) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The binary lookup gives an explicit length, so a secret holding NUL bytes is kept whole; a
  // null buffer becomes an empty string.
  std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(secret));
}

std::expected<void, AppError> KeychainStore::set(std::string_view key, std::string_view value) const {
  auto item = entry(key);
  if (!item) return std::unexpected(std::move(item.error()));

  // The value goes in as binary with its exact size, so embedded NULs survive the round trip
  // through get.
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  const std::string label = "korvane: " + item->account;
  GError* error = nullptr;
  // Storing with the same attributes replaces the item's content.
  const gboolean ok = secret_password_store_binary_sync(
      keychain_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error, "service",
      item->service.c_str(), "account", item->account.c_str(), nullptr);
  secret_value_unref(secret);
  // A false result with no GError still fails; take_error_text then supplies the fallback message.
  if (!ok || error != nullptr) {
    return std::unexpected(AppError::with_detail(
        "keychain_error", "cannot write keychain key '" + std::string(key) + "'", take_error_text(error)));
  }
  return {};
}

std::unique_ptr<MemorySecrets> MemorySecrets::with(std::vector<std::pair<std::string, std::string>> pairs) {
  auto store = std::make_unique<MemorySecrets>();
  // insert_or_assign lets a later duplicate win: {("a","1"),("a","2")} leaves a = "2".
  for (auto& [key, value] : pairs) store->values_.insert_or_assign(std::move(key), std::move(value));
  return store;
}

AppError MemorySecrets::poisoned_error() { return AppError::new_("internal_error", "secrets store lock poisoned"); }

std::expected<std::optional<std::string>, AppError> MemorySecrets::get(std::string_view key) const {
  return locked<std::optional<std::string>>([&](const Map& values) -> std::optional<std::string> {
    // The map's transparent std::less<> lets find take the string_view without building a
    // std::string.
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    // The value is copied out while the lock is still held.
    return found->second;
  });
}

std::expected<void, AppError> MemorySecrets::set(std::string_view key, std::string_view value) const {
  return locked<void>([&](Map& values) -> std::expected<void, AppError> {
    values.insert_or_assign(std::string(key), std::string(value));
    return {};
  });
}

std::expected<std::optional<std::string>, AppError> NoSecrets::get(std::string_view) const {
  return std::optional<std::string>{};
}

std::expected<void, AppError> NoSecrets::set(std::string_view, std::string_view) const { return {}; }

// The match is on the whole prefix, slash included: "korvane/sync/token" is refused,
// "korvane/synced" is not.
bool is_sync_credential(std::string_view key) { return key.starts_with(kSyncAccountPrefix); }

AppError sync_credential_refused(std::string_view key) {
  return AppError::new_("secret_forbidden", "keychain key '" + std::string(key) +
                                                "' holds sync credentials and cannot be used as a variable");
}

std::expected<std::optional<std::string>, AppError> referenced_secret(const SecretStore& store, std::string_view key) {
  // Whatever names a sync credential (a collection file, a mock template, a script) could hand it
  // to a server of its choosing: only the sync commands read them.
  if (is_sync_credential(key)) return std::unexpected(sync_credential_refused(key));
  // Only keys that pass the sync check reach the store; its own errors and its empty result pass
  // through unchanged.
  return store.get(key);
}

AppError secret_not_found(std::string_view key) {
  return AppError::new_("secret_not_found", "no secret stored for '" + std::string(key) + "'");
}

std::expected<std::string, AppError> required_secret(const SecretStore& store, std::string_view key) {
  auto stored = referenced_secret(store, key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // There are three outcomes: the refusal or store error from above, "secret_not_found" for an
  // empty result, or the stored value moved out.
  if (!*stored) return std::unexpected(secret_not_found(key));
  return std::move(**stored);
}

}  // namespace korvane::vars::secrets
