/*
 * Checks collection_markdown and code_block against whole expected strings: a heading from the
 * collection name, trimmed notes, variables and environments, requests grouped under one section
 * per folder, and body blocks chosen by the kind of value. Requests are parsed from request YAML,
 * so the export is fed the same model that loading produces.
 */
#include "export/markdown.hpp"

#include <gtest/gtest.h>

#include "model/request.hpp"

namespace korvane::export_::markdown {
namespace {

using model::Collection;

// A parse failure records a test failure and still returns a default Request, so the string
// comparison runs and shows the difference.
model::Request request(const std::string& yaml) {
  auto r = model::request::read_request_yaml(yaml);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : model::Request{};
}

Collection named(std::string name) {
  Collection c;
  c.meta.name = std::move(name);
  return c;
}

TEST(MarkdownExport, OnlyANameGivesTheHeading) {
  Collection c = named("Shop");
  // Notes made only of whitespace produce no paragraph, so the output is just the heading and a
  // blank line.
  c.meta.notes = "  \n \n";
  EXPECT_EQ(collection_markdown(c), "# Shop\n\n");
}

TEST(MarkdownExport, WholeDocument) {
  Collection c = named("Shop");
  c.meta.notes = "\n Our API. \n";
  // The table lists variables sorted by name (base before token), whatever order they are given
  // in. A secret shows as keychain followed by its key name, not a value.
  c.meta.variables = {{"token", model::VariableValue::secret("shop-token")},
                      {"base", model::VariableValue::plain("https://h")}};
  model::Environment dev;
  dev.name = "dev";
  // Only environment names are listed; this variable's value must not appear anywhere in the
  // output.
  dev.variables = {{"secret", model::VariableValue::plain("never shown")}};
  c.environments.push_back(dev);
  // In the expected text, the 200 example's headers (X-Hidden) are not written, and its map body
  // comes out as indented JSON with keys sorted, a before b. The pipe in a|b stays unescaped
  // inside backticks.
  c.requests.push_back({"users/admin/get.yaml",
                        request("name: Get user\nmethod: GET\nurl: '{{base}}/users/1'\nnotes: Loads.\n"
                                "headers:\n  X-Pipe: a|b\nparams:\n  q: '1'\n"
                                "auth:\n  type: bearer\n  token: tok\ncapture:\n  id: $.id\n"
                                "examples:\n- name: not-found\n  status: 404\n  when:\n    param:\n      id: '9'\n"
                                "- name: ok\n  status: 200\n  headers:\n    X-Hidden: h\n  body:\n    b: 1\n    a: [1, 2]\n")});
  c.requests.push_back({"post.yaml", request("name: Upload\nmethod: POST\nurl: /up\nbody: <a>x</a>\n"
                                             "form_data:\n- name: file\n  value: /tmp/f.bin\n  kind: file\n"
                                             "- name: note\n  value: hi\n")});
  // The folder named Requests gets its own section, titled like the root group, so "## Requests"
  // appears twice. Sections follow root, Requests, users/admin, not the order the entries were
  // added.
  c.requests.push_back({"Requests/n.yaml", request("name: Number\nmethod: PUT\nurl: /n\nbody: 42\n")});
  EXPECT_EQ(collection_markdown(c),
            "# Shop\n\n"
            "Our API.\n\n"
            "## Variables\n\n| Name | Value |\n|---|---|\n"
            "| `base` | `https://h` |\n"
            "| `token` | keychain `shop-token` |\n\n"
            "## Environments\n\n- dev\n\n"
            "## Requests\n\n"
            "### POST Upload\n\n`/up`\n\n"
            "Body:\n\n```\n<a>x</a>\n```\n\n"
            "Form data:\n\n| Field | Type | Value |\n|---|---|---|\n"
            "| `file` | File | `/tmp/f.bin` |\n"
            "| `note` | Text | `hi` |\n\n"
            "## Requests\n\n"
            "### PUT Number\n\n`/n`\n\n"
            "Body:\n\n```\n42\n```\n\n"
            "## users/admin\n\n"
            "### GET Get user\n\n`{{base}}/users/1`\n\n"
            "Loads.\n\n"
            "Query parameters:\n\n| Name | Value |\n|---|---|\n| `q` | `1` |\n\n"
            "Headers:\n\n| Name | Value |\n|---|---|\n| `X-Pipe` | `a|b` |\n\n"
            "Auth: Bearer token\n\n"
            "Capture:\n\n| Name | Value |\n|---|---|\n| `id` | `$.id` |\n\n"
            "Examples:\n\n"
            "**404 not-found**\n\n"
            "when param `id` = `9`\n\n"
            "**200 ok**\n\n"
            "```json\n{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1\n}\n```\n\n");
}

TEST(MarkdownExport, CodeBlocks) {
  struct Case {
    const char* name;
    text::Value body;
    const char* block;
  };
  // A map with an integer key cannot be written as JSON, so code_block falls back to a plain fence
  // holding "1: one".
  text::Value odd_keys = text::Value::map();
  odd_keys.entries.push_back({text::Value::of_int(1), text::Value::of_string("one")});
  // A text body is written as is, trailing newline kept, before the closing fence on its own line,
  // hence the extra blank line in the text case.
  const Case cases[] = {
      {"json", text::Value::seq({text::Value::of_string("x")}), "```json\n[\n  \"x\"\n]\n```\n\n"},
      {"text", text::Value::of_string("  keep \n"), "```\n  keep \n\n```\n\n"},
      {"boolean", text::Value::of_bool(true), "```\ntrue\n```\n\n"},
      {"null", text::Value::null(), "```\nnull\n```\n\n"},
      {"non-text key", odd_keys, "```\n1: one\n```\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    code_block(out, c.body);
    EXPECT_EQ(out, c.block);
  }
}

}  // namespace
}  // namespace korvane::export_::markdown
