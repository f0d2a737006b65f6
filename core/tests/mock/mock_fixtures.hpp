/*
 * Builds collections in memory for the mock server tests, so no collection folder has to exist.
 * request and example fill the few fields a test cares about and leave the rest at their defaults.
 * CollectionBuilder collects requests, variables, environments and an upstream through chained
 * calls, then hands out a copy of the collection.
 */
#pragma once
// Collections built in memory for the mock server's tests.
#include <string>
#include <utility>
#include <vector>

#include "mock/config.hpp"
#include "model/collection.hpp"

namespace korvane::mock::testing {

inline model::Request request(std::string name, model::Method method, std::string url,
                              std::vector<model::Example> examples = {}) {
  model::Request r;
  r.name = std::move(name);
  r.method = method;
  r.url = std::move(url);
  r.examples = std::move(examples);
  return r;
}

inline model::Example example(std::string name, std::uint16_t status, std::optional<text::Value> body = std::nullopt,
                              model::TextMap headers = {}, std::optional<model::When> when = std::nullopt) {
  model::Example e;
  e.name = std::move(name);
  e.status = status;
  e.body = std::move(body);
  e.headers = std::move(headers);
  e.when = std::move(when);
  return e;
}

// Starts with the meta name "Demo". Tests may also set fields on c directly, for example the mock
// chaos or latency settings.
struct CollectionBuilder {
  model::Collection c;
  CollectionBuilder() { c.meta.name = "Demo"; }
  CollectionBuilder& add(std::string path, model::Request r) {
    c.requests.push_back(model::RequestEntry{std::move(path), std::move(r)});
    return *this;
  }
  CollectionBuilder& upstream(std::string text) {
    c.meta.mock.upstream = std::move(text);
    return *this;
  }
  // Assigning by name means a second var call with the same name replaces the earlier value.
  CollectionBuilder& var(std::string name, std::string value) {
    c.meta.variables[std::move(name)] = model::VariableValue::plain(std::move(value));
    return *this;
  }
  // Environments are appended without a name check, so the same name can be added twice.
  CollectionBuilder& env(std::string name, model::Variables vars) {
    c.environments.push_back(model::Environment{std::move(name), std::move(vars)});
    return *this;
  }
  // Returns a copy, so the builder stays usable and can be changed and built again.
  model::Collection build() const { return c; }
};

}  // namespace korvane::mock::testing
