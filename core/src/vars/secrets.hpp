#pragma once
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace korvane::vars::secrets {

// Where secrets named by keychain references are looked up. Implementations are safe to
// use from several threads at once.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret stored under `key`; nullopt when there is none (never an error for that).
  virtual std::expected<std::optional<std::string>, AppError> get(std::string_view key) const = 0;
  // Stores `value` under `key`, replacing an earlier value.
  virtual std::expected<void, AppError> set(std::string_view key, std::string_view value) const = 0;
};

// The keychain service under which every secret of the application is kept.
inline constexpr std::string_view kKeychainService = "korvane";

// The OS keychain: one Secret Service item per key, with the attributes
// service = "korvane" and account = the key.
class KeychainStore final : public SecretStore {
 public:
  // The address of one keychain item.
  struct Entry {
    std::string service;
    std::string account;
  };
  // Fails with "keychain_error" "cannot build keychain entry" for a key the keychain
  // cannot address (not valid UTF-8, or holding a NUL).
  static std::expected<Entry, AppError> entry(std::string_view key);

  std::expected<std::optional<std::string>, AppError> get(std::string_view key) const override;
  std::expected<void, AppError> set(std::string_view key, std::string_view value) const override;
};

// Secrets held in memory only (a secret typed but not saved yet, tests).
class MemorySecrets final : public SecretStore {
 public:
  MemorySecrets() = default;
  // A store holding `pairs`; a later pair replaces an earlier one with the same key.
  static std::unique_ptr<MemorySecrets> with(std::vector<std::pair<std::string, std::string>> pairs);

  std::expected<std::optional<std::string>, AppError> get(std::string_view key) const override;
  std::expected<void, AppError> set(std::string_view key, std::string_view value) const override;

 private:
  friend struct MemorySecretsProbe;  // lets tests end an operation abnormally inside the lock
  using Map = std::map<std::string, std::string, std::less<>>;
  static AppError poisoned_error();
  // Runs `operation` on the map under the lock. An exception escaping it poisons the store.
  template <class T, class F>
  std::expected<T, AppError> locked(F&& operation) const {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(poisoned_error());
    try {
      return operation(values_);
    } catch (...) {
      poisoned_ = true;
      return std::unexpected(poisoned_error());
    }
  }

  mutable std::mutex mutex_;
  // Set for good once an operation failed half-way while holding the lock: the map may
  // then be in any state, so nothing is answered from it any more.
  mutable bool poisoned_ = false;
  mutable Map values_;
};

// A store that holds nothing: `get` never finds a secret, `set` succeeds and keeps nothing.
class NoSecrets final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, AppError> get(std::string_view key) const override;
  std::expected<void, AppError> set(std::string_view key, std::string_view value) const override;
};

// The value stored for a keychain reference that a collection, an environment or a script names:
// sync credentials are refused ("secret_forbidden") before the store is asked; nullopt when
// nothing is stored under the key.
std::expected<std::optional<std::string>, AppError> referenced_secret(const SecretStore& store, std::string_view key);
// "secret_not_found" for a reference whose key holds nothing.
AppError secret_not_found(std::string_view key);
// The same as `referenced_secret` for a reference that must hold a value: "secret_not_found" when
// nothing is stored.
std::expected<std::string, AppError> required_secret(const SecretStore& store, std::string_view key);

// Keychain accounts under this prefix hold sync credentials; only the sync commands read them.
inline constexpr std::string_view kSyncAccountPrefix = "korvane/sync/";
// True for a key naming a sync credential.
bool is_sync_credential(std::string_view key);
// The refusal of a variable or script that names a sync credential:
// "secret_forbidden" "keychain key '{key}' holds sync credentials and cannot be used as a variable".
AppError sync_credential_refused(std::string_view key);

}  // namespace korvane::vars::secrets
