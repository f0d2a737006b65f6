/*
 * Splits a stored URL template into base, path and query, and derives from the path a single-brace
 * form, its parameter names and an operation key. split_template_url first cuts the query off at
 * the first "?", then takes as base either a leading closed "{{name}}" reference (written
 * "{name}") or the scheme and authority up to the first "/" after "://"; the rest becomes the
 * path, given a leading "/". openapi_path rewrites closed references into single braces, and
 * normalize_path then blanks every brace pair, so operation_key matches operations whatever their
 * parameters are called or where they are hosted.
 */
#include "model/template_url.hpp"

#include "model/request.hpp"
#include "text/placeholder.hpp"

namespace korvane::model::template_url {

SplitUrl split_template_url(std::string_view url) {
  SplitUrl out;
  std::string_view rest = url;
  if (const size_t q = url.find('?'); q != std::string_view::npos) {
    out.query = std::string(url.substr(q + 1));
    rest = url.substr(0, q);
  }

  std::string_view path_source = rest;
  if (rest.starts_with("{{")) {
    // The scheme is never looked for behind a leading reference, closed or not.
    if (const auto leading = text::find_placeholder(rest); leading->closed) {
      const std::string name(leading->name);
      out.base.append("{").append(name).append("}");
      out.variable = name;
      path_source = rest.substr(leading->end);
    }
  } else if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    const size_t slash = rest.find('/', scheme + 3);
    if (slash == std::string_view::npos) {
      out.base = std::string(rest);
      path_source = {};
    } else {
      out.base = std::string(rest.substr(0, slash));
      path_source = rest.substr(slash);
    }
  }

  out.path.reserve(path_source.size() + 1);
  // Text with neither a reference nor a scheme, such as "users", becomes "/users", and empty text
  // becomes "/".
  if (!path_source.starts_with('/')) out.path.push_back('/');
  out.path.append(path_source);
  return out;
}

OpenApiPath openapi_path(std::string_view path) {
  OpenApiPath out;
  // Keeps names unique by a linear scan, so the first appearance decides the order.
  const auto record = [&](std::string name) {
    for (const auto& n : out.names) {
      if (n == name) return;
    }
    out.names.push_back(std::move(name));
  };

  std::string_view rest = path;
  while (true) {
    const auto reference = text::find_placeholder(rest);
    // The first unclosed reference ends the rewrite; it and everything after it are copied
    // unchanged.
    if (!reference || !reference->closed) break;
    out.path += rest.substr(0, reference->begin);
    std::string name(reference->name);
    out.path.append("{").append(name).append("}");
    record(std::move(name));
    rest = rest.substr(reference->end);
  }
  out.path += rest;

  // Single-brace segments already in the path ("{petId}") name parameters too.
  std::string_view scan = out.path;
  // This pass also sees the braces written by the first pass, but record drops those names as
  // duplicates; an unmatched "{" ends the scan.
  while (true) {
    const size_t open = scan.find('{');
    if (open == std::string_view::npos) break;
    const size_t close = scan.find('}', open + 1);
    if (close == std::string_view::npos) break;
    record(std::string(scan.substr(open + 1, close - open - 1)));
    scan = scan.substr(close + 1);
  }
  return out;
}

// Example: "/users/{{id}}/" becomes "/users/{id}/", then "/users/{}/", then "/users/{}"; "/" and
// "" both end as "/".
std::string normalize_path(std::string_view path) {
  const std::string converted = openapi_path(path).path;
  std::string blanked;
  std::string_view rest = converted;
  while (true) {
    const size_t open = rest.find('{');
    if (open == std::string_view::npos) break;
    const size_t close = rest.find('}', open + 1);
    if (close == std::string_view::npos) break;
    blanked += rest.substr(0, open);
    blanked += "{}";
    rest = rest.substr(close + 1);
  }
  blanked += rest;

  while (!blanked.empty() && blanked.back() == '/') blanked.pop_back();
  if (blanked.empty()) return "/";
  if (!blanked.starts_with('/')) blanked.insert(blanked.begin(), '/');
  return blanked;
}

std::string operation_key(Method method, std::string_view url) {
  return std::string(request::method_name(method)) + " " + normalize_path(split_template_url(url).path);
}

}  // namespace korvane::model::template_url
