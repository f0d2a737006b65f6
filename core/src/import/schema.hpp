#pragma once
// Example values generated from OpenAPI / JSON schemas, for request bodies and examples that the
// document describes but gives no literal example for.
#include <cstddef>
#include <optional>

#include "text/node.hpp"
#include "text/value.hpp"

namespace korvane::import::schema {

// Generated values per call: a schema that refers to itself through many properties would
// otherwise grow with the number of properties to the power of the depth limit.
inline constexpr std::size_t kMaxExampleValues = 10000;

// An example of `schema`'s shape; references ("#/…") are resolved in `root`. None when nothing can
// be generated (a reference outside the document, the depth limit, the size bound).
std::optional<text::Value> example_from_schema(const text::Node* schema, const text::Node& root, unsigned depth);

}  // namespace korvane::import::schema
