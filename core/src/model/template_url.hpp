#pragma once
// Pure text functions over stored URL templates: where the base ends and the path begins, and the
// identity of an operation (method and path with every parameter blanked).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/request.hpp"


namespace korvane::model::template_url {

struct SplitUrl {
  std::string base;                     // "https://host:8443", "{baseUrl}", or empty
  std::string path;                     // always begins with "/"
  std::optional<std::string> variable;  // the leading reference's name, trimmed
  std::optional<std::string> query;     // the text after the first "?", when there is one
};

SplitUrl split_template_url(std::string_view url);

struct OpenApiPath {
  std::string path;                // "{{ id }}" written as "{id}"
  std::vector<std::string> names;  // each segment name once, in order of first appearance
};

OpenApiPath openapi_path(std::string_view path);

// The path with every parameter written "{}", without trailing "/", beginning with "/".
std::string normalize_path(std::string_view path);

// "GET /users/{}": the method as written in files and the normalized path of the URL.
std::string operation_key(Method method, std::string_view url);


}  // namespace korvane::model::template_url
