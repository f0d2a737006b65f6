#pragma once
#include <string_view>

namespace korvane::script {

// The JavaScript text inserted before every user script: the whole API that scripts see (`pm`, `bru`,
// `req`, `res`, `console`, `test` and the stubs) and the global `__finish`, which returns the run's
// output text. It reads the input document from `__input`.
std::string_view prelude_text();

}  // namespace korvane::script
