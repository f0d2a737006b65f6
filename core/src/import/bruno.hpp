#pragma once
// Bruno: the .bru text reader, request conversion, and the import of a collection folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "import/import.hpp"
#include "model/request.hpp"

namespace korvane::import::bruno {

// One entry of a dictionary or list block; a key written with a leading "~" is disabled.
struct Pair {
  std::string key;
  std::string value;
  bool enabled = true;
  bool operator==(const Pair&) const = default;
};

struct Pairs {
  std::vector<Pair> pairs;
  bool operator==(const Pairs&) const = default;
};
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
using Block = std::variant<Pairs, Text>;

// A .bru text: its named blocks in file order (names may repeat).
struct Bru {
  std::vector<std::pair<std::string, Block>> blocks;

  // Never fails: what the reader does not recognise is skipped.
  static Bru parse(std::string_view text);
  // The content of the first text block called `name`.
  std::optional<std::string> text(std::string_view name) const;
  // The enabled pairs of every pair block called `name`, block after block.
  std::vector<const Pair*> pairs(std::string_view name) const;
  // The value of the first enabled pair with key `key` in the blocks called `name`.
  std::optional<std::string> value(std::string_view name, std::string_view key) const;
  // True when some block (of either kind) is called `name`.
  bool has(std::string_view name) const;
};

// Reads a .bru file (UTF-8) and parses it; "io_error" when it cannot be read.
std::expected<Bru, AppError> read_bru(const std::filesystem::path& path);

// Appends a warning line to a notes text (after a line feed when the notes are not empty).
void note(std::string& notes, std::string_view warning);

// True when some line, trimmed, is a method word (get, post, …, lower case) followed by "{".
bool looks_like_request(std::string_view text);

// One pasted .bru request as a collection named "bruno-import".
std::expected<ImportedCollection, AppError> parse(std::string_view text);

// The Bruno collection whose root folder (holding bruno.json) is `folder`. Folder links are
// followed, but a link back to a folder on the current path is not entered again.
std::expected<ImportedCollection, AppError> parse_dir(const std::filesystem::path& folder);

// What a request receives from the collection and the folders above it.
struct Inherited {
  model::TextMap headers;
  std::optional<model::Auth> auth;
  std::optional<std::filesystem::path> base_dir;  // where relative multipart file paths start
};

// One request file as a request; path-parameter values are added to `variables` when new.
std::expected<model::Request, AppError> request_from(const Bru& bru, std::string_view fallback_name,
                                                     const Inherited& inherited, model::Variables& variables);

}  // namespace korvane::import::bruno
