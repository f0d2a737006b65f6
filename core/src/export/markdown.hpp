#pragma once
// The collection as one Markdown document for people to read; secrets never appear in it.
#include <string>

#include "model/collection.hpp"

namespace korvane::export_::markdown {

std::string collection_markdown(const model::Collection& collection);

// Appends "{title}:" and a two-column table of `entries` in name order; nothing when empty.
void table(std::string& out, const std::string& title, const text::TextMap& entries);

// Appends a fenced block of a body: pretty JSON for what JSON can express, the text itself for a
// string, YAML for anything else.
void code_block(std::string& out, const text::Value& body);

}  // namespace korvane::export_::markdown
