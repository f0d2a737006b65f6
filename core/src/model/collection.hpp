#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/environment.hpp"
#include "model/request.hpp"

namespace korvane::model {

// A mock delay in milliseconds: fixed, or a range.
struct Latency {
  struct Fixed {
    std::uint64_t ms = 0;
    bool operator==(const Fixed&) const = default;
  };
  struct Range {
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    bool operator==(const Range&) const = default;
  };
  std::variant<Fixed, Range> form;
  bool operator==(const Latency&) const = default;
};

struct MockRules {
  std::optional<Latency> latency_ms;
  std::optional<std::uint8_t> chaos;
  std::optional<std::string> upstream;

  bool is_empty() const { return !latency_ms && !chaos && !upstream; }
  bool operator==(const MockRules&) const = default;
};

// The contents of collection.yaml.
struct CollectionMeta {
  std::string name;
  std::string notes;
  Variables variables;
  std::optional<Auth> auth;
  MockRules mock;
  std::optional<std::string> openapi_url;
  Script script;
  bool operator==(const CollectionMeta&) const = default;
};

// One request file of a collection with its path relative to the collection folder.
struct RequestEntry {
  std::filesystem::path path;
  Request request;
  bool operator==(const RequestEntry&) const = default;
};

struct Collection {
  CollectionMeta meta;
  std::vector<RequestEntry> requests;
  std::vector<Environment> environments;
  bool operator==(const Collection&) const = default;
};

}  // namespace korvane::model

namespace korvane::model::collection {

// The text of collection.yaml; an empty file reads as an empty mapping.
std::expected<CollectionMeta, std::string> read_meta_yaml(std::string_view yaml);
std::string write_meta_yaml(const CollectionMeta& meta);
std::expected<CollectionMeta, std::string> read_meta_json(const nlohmann::json& json);
nlohmann::ordered_json meta_to_json(const CollectionMeta& meta);

CollectionMeta decode_meta(text::Reader& reader, const text::Node& node);
text::Value encode_meta(const CollectionMeta& meta);

}  // namespace korvane::model::collection
