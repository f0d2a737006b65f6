/*
 * Tests the routing layer. url_path reduces a request URL text to its routing path, and
 * Route::from_request splits that path into literal and parameter segments. Route::matches and
 * matches_full test a method and path against one route, the latter with its optional base paths.
 * match_routes runs the two-pass search over an ordered RouteList. The cases pin down edge
 * behavior: dropped query and fragment, collapsed empty segments, case-sensitive literals, and
 * which pass a base-path route answers in.
 */
#include "mock/route.hpp"

#include <gtest/gtest.h>

namespace korvane::mock::route {
namespace {

// Builds a model::Request with just name, method and url set; every other field keeps its default.
model::Request request(std::string name, model::Method method, std::string url) {
  model::Request r;
  r.name = std::move(name);
  r.method = method;
  r.url = std::move(url);
  return r;
}

TEST(RoutePath, UrlTextsGiveTheirRoutingPath) {
  struct Case { const char* url; const char* path; };
  // A leading {{...}} placeholder is taken as the base and dropped only at the very start of the
  // text, with or without a slash after it. An unclosed one stays literal, and a placeholder after
  // a scheme and host stays part of the path. Text without a leading slash gets one. Whichever of
  // ? or # comes first ends the path, and an empty result becomes /.
  const Case cases[] = {
      {"{{baseUrl}}/users/{{id}}", "/users/{{id}}"},
      {"{{baseUrl}}", "/"},
      {"https://api.example.com/api/items?x=1#top", "/api/items"},
      {"https://api.example.com", "/"},
      {"https://api.example.com?x=1", "/"},
      {"users/list", "/users/list"},
      {"", "/"},
      {"/a#frag?x", "/a"},
      {"{{unclosed/x", "/{{unclosed/x"},
      {"{{base}}users", "/users"},
      {"http://h/{{base}}/x", "/{{base}}/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_path(c.url), c.path) << c.url;
}

TEST(RoutePath, SegmentsOfARequest) {
  // Only a segment that is wholly one placeholder becomes a Param, its name trimmed of spaces: {{
  // id }} gives id and {{}} gives an empty name, while {{id}}.json stays a Literal with its
  // braces.
  const Route r = Route::from_request(request("u", model::Method::GET, "{{baseUrl}}/users/{{ id }}/{{id}}.json/{{}}"));
  ASSERT_EQ(r.segments.size(), 4u);
  EXPECT_EQ(r.segments[0], Segment(Literal{"users"}));
  EXPECT_EQ(r.segments[1], Segment(Param{"id"}));
  EXPECT_EQ(r.segments[2], Segment(Literal{"{{id}}.json"}));
  EXPECT_EQ(r.segments[3], Segment(Param{""}));
  // from_request sets no base paths; the BasePathBoundaries test assigns them on the Route
  // afterwards.
  EXPECT_TRUE(r.base_paths.empty());
  model::Request pass = request("p", model::Method::POST, "/x");
  pass.mock = model::RequestMock::Passthrough;
  EXPECT_TRUE(Route::from_request(pass).passthrough);
}

TEST(RouteMatch, MethodsPiecesAndParameters) {
  const Route users = Route::from_request(request("u", model::Method::GET, "{{baseUrl}}/users/{{id}}"));
  const Route root = Route::from_request(request("r", model::Method::GET, "{{baseUrl}}"));
  struct Case { const Route* route; model::Method method; const char* path; std::optional<PathParams> want; };
  // Empty segments are ignored, so trailing and doubled slashes still match. Literals compare
  // case-sensitively and the method must be equal, HEAD not standing in for GET. The root route
  // has no segments and so matches only paths made of slashes.
  const Case cases[] = {
      {&users, model::Method::GET, "/users/42", PathParams{{"id", "42"}}},
      {&users, model::Method::GET, "/users/42/", PathParams{{"id", "42"}}},
      {&users, model::Method::GET, "//users//42", PathParams{{"id", "42"}}},
      {&users, model::Method::GET, "/users", std::nullopt},
      {&users, model::Method::GET, "/Users/42", std::nullopt},
      {&users, model::Method::HEAD, "/users/42", std::nullopt},
      {&root, model::Method::GET, "/", PathParams{}},
      {&root, model::Method::GET, "///", PathParams{}},
      {&root, model::Method::GET, "/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.route->matches(c.method, c.path), c.want) << c.path;
  // Percent escapes are decoded on neither side, so the literal %7Bid%7D matches only the same
  // escaped text.
  const Route encoded = Route::from_request(request("e", model::Method::GET, "/%7Bid%7D"));
  EXPECT_TRUE(encoded.matches(model::Method::GET, "/%7Bid%7D"));
  EXPECT_FALSE(encoded.matches(model::Method::GET, "/{id}"));
  // A name repeated in the route keeps the value of its last occurrence: /1/2 gives a=2.
  const Route twice = Route::from_request(request("t", model::Method::GET, "/{{a}}/{{a}}"));
  EXPECT_EQ(twice.matches(model::Method::GET, "/1/2"), (PathParams{{"a", "2"}}));
}

TEST(RouteMatch, BasePathBoundaries) {
  Route users = Route::from_request(request("u", model::Method::GET, "/users"));
  users.base_paths = {"/api/"};
  Route root = Route::from_request(request("r", model::Method::GET, "/"));
  root.base_paths = {"/api"};
  Route empty_base = Route::from_request(request("e", model::Method::GET, "/users"));
  empty_base.base_paths = {""};
  struct Case { const Route* route; const char* path; bool matches; std::optional<std::string> remainder; };
  // matches_full requires one of the base paths as a prefix ending at a segment boundary, so /api/
  // and /api both separate /api/users from /apiusers. The remainder is then matched, an empty
  // remainder counting as /. An empty base path prefixes anything and leaves the whole path as
  // remainder.
  const Case cases[] = {
      {&users, "/api/users", true, "/users"},
      {&users, "/apiusers", false, std::nullopt},
      {&users, "/users", false, std::nullopt},
      {&users, "/api", false, std::nullopt},
      {&root, "/api", true, "/"},
      {&root, "/api/", true, "/"},
      {&root, "/ap", false, std::nullopt},
      {&empty_base, "/users", true, "/users"},
  };
  for (const auto& c : cases) {
    auto got = c.route->matches_full(model::Method::GET, c.path);
    ASSERT_EQ(got.has_value(), c.matches) << c.path;
    if (got) {
      EXPECT_EQ(got->remainder, c.remainder) << c.path;
    }
  }
}

TEST(RouteMatch, TwoPassesInRouteOrder) {
  RouteList routes;
  routes.emplace_back("a.yaml", Route::from_request(request("A", model::Method::GET, "/users")));
  routes.back().second.base_paths = {"/v1"};
  routes.emplace_back("b.yaml", Route::from_request(request("B", model::Method::GET, "/users")));
  routes.emplace_back("c.yaml", Route::from_request(request("C", model::Method::GET, "/users")));

  // First pass: only the base-path route answers under its prefix.
  auto under = match_routes(routes, "GET", "/v1/users");
  ASSERT_EQ(under.size(), 1u);
  EXPECT_EQ(under[0].route->name, "A");
  EXPECT_EQ(under[0].remainder, "/users");

  // Without the prefix the plain routes match in the first pass; A is not among them.
  auto plain = match_routes(routes, "get", "/users");
  // The method text is compared without case, so get still finds the GET routes, and matches keep
  // list order.
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].route->name, "B");
  EXPECT_EQ(plain[1].route->name, "C");
  // A route without base paths reports no remainder.
  EXPECT_FALSE(plain[0].remainder);

  // With only the base-path route, its plain path matches in the second pass, remainder the whole path.
  RouteList only(routes.begin(), routes.begin() + 1);
  // This list holds only route A, so nothing beats its plain path in the first pass.
  auto second = match_routes(only, "GET", "/users");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].remainder, "/users");

  // A method no route declares gives no matches, whether it is a known name or not.
  EXPECT_TRUE(match_routes(routes, "TRACE", "/users").empty());
  EXPECT_TRUE(match_routes(routes, "POST", "/users").empty());
}

}  // namespace
}  // namespace korvane::mock::route
