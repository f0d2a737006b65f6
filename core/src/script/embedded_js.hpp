#pragma once
// JavaScript sources compiled into the library from core/js (see embed.cmake there).
#include <string_view>

namespace korvane::script {

// The ECMAScript parser (acorn, MIT licence), as its UMD build: evaluating it defines `acorn`.
std::string_view acorn_js();
// Defines `instrumentScript`, which rewrites a user script to count loops and calls.
std::string_view instrument_js();

}  // namespace korvane::script
