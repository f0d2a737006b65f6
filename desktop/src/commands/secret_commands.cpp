/*
 * Handles the page's secret_set command: it trims the key, refuses an empty key or a
 * sync-credential key, and writes the value to the keychain under the trimmed key.
 */
#include "commands/secret_commands.hpp"

#include "command_table.hpp"
#include "text/white_space.hpp"
#include "vars/secrets.hpp"

namespace korvane::desktop::commands {

std::expected<void, AppError> secret_set(const std::string& key, const std::string& value) {
  // Only the key is trimmed and the value is stored as given, so " api " is stored as "api", and a
  // key made only of spaces is refused.
  const std::string trimmed(text::trim_white_space(key));
  if (trimmed.empty()) return std::unexpected(AppError::new_("invalid_secret", "secret key is required"));
  // The page could otherwise overwrite the credentials of a workspace's remote.
  if (vars::secrets::is_sync_credential(trimmed)) {
    return std::unexpected(AppError::new_(
        "secret_forbidden", "keychain key '" + trimmed + "' holds sync credentials; only the sync settings can change it"));
  }
  return vars::secrets::KeychainStore{}.set(trimmed, value);
}

Commands secret_command_entries() {
  return {
      {"secret_set",
       [](AppState&, AppHandle&, const Args& args) {
         KV_ARG(key, args.text("key"));
         KV_ARG(value, args.text("value"));
         // A successful write answers with a null result.
         return null_answer(secret_set(*key, *value));
       }},
  };
}

}  // namespace korvane::desktop::commands
