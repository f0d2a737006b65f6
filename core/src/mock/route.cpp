/*
 * Turns request URLs into path patterns and matches an incoming method and path against them.
 * from_request reduces a URL with url_path, splits it with path_pieces and makes each piece a
 * literal or, when it is wholly a placeholder, a parameter. matches compares piece counts and
 * literals and collects the parameters; matches_full first strips one of the route's base paths.
 * match_routes runs base-path matching over all routes and falls back to whole-path matching only
 * when nothing matched.
 */
#include "mock/route.hpp"

#include "text/placeholder.hpp"

namespace korvane::mock::route {

std::string url_path(std::string_view url) {
  std::string_view text = url;
  if (const auto cut = text.find_first_of("?#"); cut != std::string_view::npos) text = text.substr(0, cut);
  if (const auto scheme = text.find("://"); scheme != std::string_view::npos) {
    text = text.substr(scheme + 3);
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return "/";
    text = text.substr(slash);
  }
  if (text.starts_with("{{")) {
    // Only a closed leading placeholder is dropped, so "{{base}}/users" becomes "/users"; an
    // unclosed "{{" stays part of the path.
    if (const auto leading = text::find_placeholder(text); leading->closed) {
      text = text.substr(leading->end);
      if (text.empty()) return "/";
    }
  }
  if (text.empty()) return "/";
  std::string out;
  // A relative path such as "users/1" gains a leading slash.
  if (!text.starts_with('/')) out.push_back('/');
  out.append(text);
  return out;
}

std::vector<std::string_view> path_pieces(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  // Empty pieces from doubled, leading or trailing slashes are skipped, so "/a//b/" gives "a" and
  // "b".
  while (pos <= path.size()) {
    const auto slash = path.find('/', pos);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > pos) out.push_back(path.substr(pos, end - pos));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

Route Route::from_request(const model::Request& request) {
  Route route;
  route.name = request.name;
  route.method = request.method;
  route.examples = request.examples;
  route.passthrough = request.mock == model::RequestMock::Passthrough;
  const std::string path = url_path(request.url);
  for (const auto piece : path_pieces(path)) {
    // A piece that is wholly one placeholder becomes a parameter under the name whole_placeholder
    // gives; anything else is a literal.
    if (const auto name = text::whole_placeholder(piece)) {
      route.segments.emplace_back(Param{std::string(*name)});
    } else {
      route.segments.emplace_back(Literal{std::string(piece)});
    }
  }
  return route;
}

std::optional<PathParams> Route::matches(model::Method wanted, std::string_view path) const {
  if (wanted != method) return std::nullopt;
  const auto pieces = path_pieces(path);
  // Counts must agree, so a parameter never spans several pieces.
  if (pieces.size() != segments.size()) return std::nullopt;
  PathParams params;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (const auto* literal = std::get_if<Literal>(&segments[i])) {
      if (literal->text != pieces[i]) return std::nullopt;
    } else {
      // A parameter name used twice keeps the later piece.
      params[std::get<Param>(segments[i]).name] = std::string(pieces[i]);
    }
  }
  return params;
}

std::optional<FullMatch> Route::matches_full(model::Method wanted, std::string_view path) const {
  if (base_paths.empty()) {
    auto params = matches(wanted, path);
    if (!params) return std::nullopt;
    return FullMatch{std::move(*params), std::nullopt};
  }
  for (const auto& base : base_paths) {
    std::string_view b = base;
    while (b.ends_with('/')) b.remove_suffix(1);
    if (!path.starts_with(b)) continue;
    std::string remainder;
    if (path.size() == b.size()) {
      remainder = "/";
    } else if (path[b.size()] == '/') {
      remainder = std::string(path.substr(b.size()));
    } else {
      continue;
    }
    // The first base path whose remainder matches wins; later bases of the same route are not
    // tried.
    if (auto params = matches(wanted, remainder)) return FullMatch{std::move(*params), std::move(remainder)};
  }
  return std::nullopt;
}

std::vector<Match> match_routes(const RouteList& routes, std::string_view method_name, std::string_view path) {
  std::vector<Match> out;
  const auto method = model::request::parse_method(method_name);
  if (!method) return out;
  for (const auto& [file, route] : routes) {
    if (auto full = route.matches_full(*method, path)) {
      out.push_back(Match{&file, &route, std::move(full->params), std::move(full->remainder)});
    }
  }
  // The second pass runs only when no route matched under a base path; its matches carry the whole
  // path as remainder for routes that have base paths.
  if (!out.empty()) return out;
  for (const auto& [file, route] : routes) {
    if (auto params = route.matches(*method, path)) {
      std::optional<std::string> remainder;
      if (!route.base_paths.empty()) remainder = std::string(path);
      out.push_back(Match{&file, &route, std::move(*params), std::move(remainder)});
    }
  }
  return out;
}

}  // namespace korvane::mock::route
