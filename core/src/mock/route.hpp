#pragma once
// Request files seen as mock routes: the path pattern of a request's URL, and the matching of an
// incoming method and path against the routes of a snapshot.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/request.hpp"

namespace korvane::mock::route {

// A piece of a path pattern: text compared byte for byte, or a parameter that captures any
// non-empty piece under its name.
struct Literal {
  std::string text;
  bool operator==(const Literal&) const = default;
};
struct Param {
  std::string name;
  bool operator==(const Param&) const = default;
};
using Segment = std::variant<Literal, Param>;

// Parameter name to captured piece, ordered by name.
using PathParams = std::map<std::string, std::string>;

struct FullMatch {
  PathParams params;
  std::optional<std::string> remainder;  // the path below a base path
};

struct Route {
  std::string name;
  model::Method method = model::Method::GET;
  std::vector<Segment> segments;
  // Prefixes under which the route answers in the first pass (filled by the snapshot).
  std::vector<std::string> base_paths;
  std::vector<model::Example> examples;
  bool passthrough = false;

  static Route from_request(const model::Request& request);
  std::optional<PathParams> matches(model::Method method, std::string_view path) const;
  std::optional<FullMatch> matches_full(model::Method method, std::string_view path) const;
};

// The path a request URL routes on: query, fragment, scheme and host, and a leading
// {{reference}} removed; always begins with "/".
std::string url_path(std::string_view url);

// The pieces of a path between "/", empty ones skipped.
std::vector<std::string_view> path_pieces(std::string_view path);

// One match of an incoming request, referring into the routes it was made from.
struct Match {
  const std::filesystem::path* file;
  const Route* route;
  PathParams params;
  std::optional<std::string> remainder;
};

using RouteList = std::vector<std::pair<std::filesystem::path, Route>>;

// Both passes over `routes` in their order: base-path matches first; only when there are none,
// plain matches of the whole path. `method` is the name as received (unknown names match nothing).
std::vector<Match> match_routes(const RouteList& routes, std::string_view method, std::string_view path);

}  // namespace korvane::mock::route
