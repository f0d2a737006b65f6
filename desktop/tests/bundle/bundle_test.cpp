/*
 * Exercises the single-file JSON bundles for collections and workspaces, both through the
 * dispatched commands and by calling the bundle reader and writer directly. Each test builds a
 * throwaway Workspace and fills it with collections, either written by the model's disk functions
 * or as raw text. It then exports, imports or decodes, and compares bytes of whole folder trees,
 * parsed JSON, or the code and message of a Failure. Refusal cases also check what did not happen:
 * no output file, no new folder under the collections folder, and settings equal to their earlier
 * snapshot.
 */
#include "bundle/bundle_workspace.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "json_form.hpp"
#include "model/load.hpp"
#include "model/store.hpp"
#include "state.hpp"
#include "../workspace/workspace_fixture.hpp"

namespace korvane::desktop {
namespace {

// The fixture's names: Workspace, failure, Failure, ordered_json, fs and the builders.
using namespace testing;

// Every file below `root` with its bytes, by relative path.
std::map<std::string, std::string> files_below(const fs::path& root) {
  // A std::map keeps its keys sorted, so two trees compare equal whatever order the directory
  // iterator visits them in.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Only regular files are recorded, so folders (empty ones included) never make two trees
    // differ.
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    // Binary mode keeps line ends unconverted, so equality means identical bytes. Keys are
    // relative to `root`, which lets trees at different places be compared.
    out[fs::relative(e.path(), root).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// A collection with nested requests, examples, auth, scripts and environments, written by the model.
fs::path rich_collection(Workspace& w, const fs::path& relative, const std::string& name) {
  const fs::path root = w.tree(relative);
  // Each model write is checked with EXPECT, so a failed write is reported while the rest of the
  // collection is still built.
  EXPECT_TRUE(model::disk::create_collection(root, name));
  model::CollectionMeta meta;
  meta.name = name;
  meta.notes = "Notes";
  // One plain and one secret variable; the bearer auth refers to `token` by reference rather than
  // holding a value.
  meta.variables["base"] = model::VariableValue::plain("http://h");
  meta.variables["token"] = model::VariableValue::secret("acct");
  meta.auth = model::Auth{model::Auth::Bearer{"{{token}}"}};
  meta.mock.chaos = 0;
  meta.script.post_response = "check()";
  EXPECT_TRUE(model::disk::save_collection_meta(root, meta));
  model::Request r;
  r.name = "Get user";
  r.url = "{{base}}/users/{{id}}";
  r.headers["Accept"] = "application/json";
  model::Example e;
  e.name = "ok";
  e.status = 200;
  e.body = text::Value::of_string("hi");
  r.examples.push_back(e);
  // The request is saved one folder down, so a bundle must carry nested relative paths.
  EXPECT_TRUE(model::disk::save_request(root, "users/get-user.yaml", r));
  // The same record `r` is reused: the second request keeps the Accept header and the example, and
  // only its name and method change.
  r.name = "Top";
  r.method = model::Method::POST;
  EXPECT_TRUE(model::disk::save_request(root, "top.yaml", r));
  // One environment, "Dev", with the variable `id` = "1" that the URL above refers to.
  EXPECT_TRUE(model::disk::save_environment(root, model::Environment{"Dev", {{"id", model::VariableValue::plain("1")}}}));
  // Returns the resolved path, the form the commands report and the later comparisons use.
  return fs::canonical(root);
}

TEST(CollectionBundle, ExportWritesPrettyJsonInKeyOrder) {
  Workspace w;
  const fs::path root = w.collection("empty", "Empty");
  // The file is pre-filled with text longer than the bundle, so the exact-content check below
  // shows the old file is replaced whole, with no tail left over.
  w.folders.tree.write("out.json", "old contents that are longer than the bundle would be ..........................");
  // The destination is padded with spaces while `root` is not; success shows the destination is
  // trimmed before use.
  Reply got = w.call("collection_export", {{"root", root.string()}, {"destination", " " + w.tree("out.json").string() + " "}});
  ASSERT_TRUE(got.ok) << got.value;
  // On success the reply value is the canonical path of the written file.
  EXPECT_EQ(got.value, w.canonical("out.json"));
  // Pretty JSON with two-space indent and keys in the fixed order format, version, meta, requests,
  // environments; an empty collection still writes empty `variables`, null `auth` and empty
  // arrays.
  EXPECT_EQ(w.folders.tree.read("out.json"),
            "{\n  \"format\": \"korvane.collection\",\n  \"version\": 1,\n  \"meta\": {\n    \"name\": \"Empty\",\n"
            "    \"variables\": {},\n    \"auth\": null\n  },\n  \"requests\": [],\n  \"environments\": []\n}");

  const fs::path rich = rich_collection(w, "rich", "Rich");
  got = w.call("collection_export", {{"root", rich.string()}, {"destination", w.tree("rich.json").string()}});
  ASSERT_TRUE(got.ok) << got.value;
  const auto bundle = nlohmann::ordered_json::parse(w.folders.tree.read("rich.json"));
  // Index 1 is users/get-user.yaml, so top.yaml comes before it in the list.
  EXPECT_EQ(bundle.at("requests").at(1).at("path"), "users/get-user.yaml");
  std::vector<std::string> keys;
  // Each request entry holds exactly the keys `path` then `request`, in that order.
  for (const auto& [k, v] : bundle.at("requests").at(0).items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "request"}));

  // With both paths relative, the root's message is the one returned, so root is checked before
  // the destination.
  EXPECT_EQ(failure(w.call("collection_export", {{"root", "rel"}, {"destination", "also-rel"}})),
            (Failure{"invalid_path", "path must be absolute"}));
  EXPECT_EQ(failure(w.call("collection_export", {{"root", rich.string()}, {"destination", "rel.json"}})),
            (Failure{"invalid_path", "export destination must be absolute"}));
}

// Exports a rich collection and writes the bundle back to a new place through the same decode path
// the importer uses, then requires the two trees to be byte-identical.
TEST(CollectionBundle, ExportThenImportGivesIdenticalFiles) {
  Workspace w;
  const fs::path rich = rich_collection(w, "ws/rich", "Rich");
  ASSERT_TRUE(w.call("collection_export", {{"root", rich.string()}, {"destination", w.tree("b.json").string()}}).ok);
  const auto text = w.folders.tree.read("b.json");
  auto node = commands::parse_bundle_json(text);
  ASSERT_TRUE(node);
  auto bundle = text::decode<commands::NativeCollectionExport>(text::Source::Json, **node,
                                                               commands::decode_collection_export, kJsonForm);
  ASSERT_TRUE(bundle) << bundle.error();
  // The target copy/deeper does not exist yet; this call succeeding shows the writer creates the
  // missing folders.
  ASSERT_TRUE(commands::write_native_export(w.tree("copy/deeper"), *bundle));
  EXPECT_EQ(files_below(w.tree("copy/deeper")), files_below(rich));
  // Besides the bytes, the loaded models must also be equal.
  EXPECT_EQ(model::disk::load_collection(w.tree("copy/deeper")), model::disk::load_collection(rich));
}

TEST(CollectionBundle, ReaderRules) {
  const std::string meta = R"("meta":{"name":"M"})";
  struct Case {
    const char* name;
    std::string json;
    std::string error;  // empty: read
  };
  // Extra keys are ignored and a repeated key keeps its last value. A positional array of five is
  // accepted, while four gives "invalid length 4". A missing field is named in declaration order,
  // so `requests` is reported before `environments`. The version must be an integer that fits u16
  // (70000 and 1.5 both fail), and meta needs a name. The tag "x" is accepted because the
  // collection reader does not examine `format`.
  const Case cases[] = {
      {"a sixth key is ignored", R"({"format":"x","version":1,)" + meta + R"(,"requests":[],"environments":[],"more":{}})", ""},
      {"version given twice: the last counts", R"({"format":"x","version":"bad","version":2,)" + meta + R"(,"requests":[],"environments":[]})", ""},
      {"the array form", R"(["korvane.collection",1,{"name":"M"},[],[]])", ""},
      {"an array of four", R"(["korvane.collection",1,{"name":"M"},[]])", "invalid length 4"},
      {"missing requests is named before environments", R"({"format":"x","version":1,)" + meta + "}", "missing field `requests`"},
      {"version 70000", R"({"format":"x","version":70000,)" + meta + R"(,"requests":[],"environments":[]})", "u16"},
      {"version 1.5", R"({"format":"x","version":1.5,)" + meta + R"(,"requests":[],"environments":[]})", "u16"},
      {"meta without name", R"({"format":"x","version":1,"meta":{},"requests":[],"environments":[]})", "missing field `name`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = commands::parse_bundle_json(c.json);
    ASSERT_TRUE(node);
    auto got = text::decode<commands::NativeCollectionExport>(text::Source::Json, **node,
                                                              commands::decode_collection_export, kJsonForm);
    // An empty expected error means the text must decode; reading back the meta name "M" shows the
    // fields landed where they belong.
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->meta.name, "M");
    } else {
      ASSERT_FALSE(got);
      // Errors are matched by substring, so only the key part of each message is pinned.
      EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
    }
  }
}

TEST(CollectionBundle, WriteStopsAtTheFirstFailure) {
  Workspace w;
  commands::NativeCollectionExport b;
  b.meta.name = "Dup";
  model::Request r;
  r.name = "a";
  // Two requests at one path are refused as import_error, and the check below shows this happens
  // before the target folder is created.
  b.requests = {{"a.yaml", r}, {"a.yaml", r}};
  auto written = commands::write_native_export(w.tree("dup"), b);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), AppError::new_("import_error", "duplicate request path 'a.yaml'"));
  // Refused before anything is written.
  EXPECT_FALSE(w.folders.tree.exists("dup"));

  b.requests = {};
  // Environment names that differ only in letter case collide and are refused as
  // environment_exists.
  b.environments = {{"Dev", {}}, {"dev", {}}};
  written = commands::write_native_export(w.tree("envs"), b);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, "environment_exists");

  b.environments = {};
  // A path climbing out of the target is refused as invalid_path; the file it would have reached,
  // tree/escape.yaml, must not appear.
  b.requests = {{"../escape.yaml", r}};
  written = commands::write_native_export(w.tree("escape"), b);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, "invalid_path");
  EXPECT_FALSE(w.folders.tree.exists("escape.yaml"));
}

TEST(WorkspaceBundle, ExportNamesAndImportRoundTrip) {
  Workspace w;
  rich_collection(w, "team/b-rich", "Rich");
  w.collection("team/a-plain", "Plain", {{"x.yaml", testing::request_yaml("x")}});
  // A folder without a collection file is skipped, which is why the export below holds two
  // collections.
  w.folders.tree.mkdir("team/not-a-collection");
  const std::string team = w.canonical("team");

  // Not listed: named after the folder.
  Reply got = w.call("workspace_export", {{"root", team}, {"destination", w.tree("team.json").string()}});
  ASSERT_TRUE(got.ok) << got.value;
  auto bundle = nlohmann::ordered_json::parse(w.folders.tree.read("team.json"));
  EXPECT_EQ(bundle.at("format"), "korvane.workspace");
  EXPECT_EQ(bundle.at("version"), 1);
  EXPECT_EQ(bundle.at("name"), "team");
  ASSERT_EQ(bundle.at("collections").size(), 2u);
  // The first entry is the collection from the a-plain folder.
  EXPECT_EQ(bundle.at("collections").at(0).at("meta").at("name"), "Plain");
  // The workspace bundle uses the same pretty layout, beginning with format and version.
  EXPECT_TRUE(w.folders.tree.read("team.json").starts_with("{\n  \"format\": \"korvane.workspace\",\n  \"version\": 1,\n"));

  // Listed (with a trailing separator in the settings): its listed name.
  w.state->settings->lock().value()->workspaces.push_back({"Team Space", team + "/", {}});
  ASSERT_TRUE(w.call("workspace_export", {{"root", team}, {"destination", w.tree("team.json").string()}}).ok);
  EXPECT_EQ(nlohmann::ordered_json::parse(w.folders.tree.read("team.json")).at("name"), "Team Space");

  // Importing creates a folder under home/korvane-collections named from the bundle name ("Team
  // Space" becomes team-space). It appends a workspace entry, makes it active, and rewrites the
  // settings file; the reply is the whole settings object.
  got = w.call("workspace_import", {{"sourcePath", w.tree("team.json").string()}});
  ASSERT_TRUE(got.ok) << got.value;
  const std::string collections = fs::canonical(w.folders.home() / "korvane-collections").string();
  const std::string imported = collections + "/team-space";
  EXPECT_EQ(got.value.at("activeWorkspaceRoot"), imported);
  EXPECT_EQ(got.value.at("workspaces").back(), (ordered_json{{"name", "Team Space"}, {"root", imported}}));
  EXPECT_EQ(got.value, to_json(*w.state->settings_snapshot()));
  EXPECT_EQ(w.folders.settings_text(), settings_file_text(*w.state->settings_snapshot()));
  // Collection folders inside the import are named from their collection names (Rich becomes
  // rich). The model-written collection comes back byte for byte.
  EXPECT_EQ(files_below(imported + "/rich"), files_below(w.tree("team/b-rich")));
  // Files the model did not write come back in its own form, with the same contents.
  EXPECT_EQ(model::disk::load_collection(imported + "/plain"), model::disk::load_collection(w.tree("team/a-plain")));

  // Twice: a second folder and a second entry.
  got = w.call("workspace_import", {{"sourcePath", w.tree("team.json").string()}});
  ASSERT_TRUE(got.ok) << got.value;
  // A second import of the same bundle gets the numbered folder team-space-2 and its own entry; an
  // existing entry of the same name is not replaced.
  EXPECT_EQ(got.value.at("activeWorkspaceRoot"), imported + "-2");
  EXPECT_EQ(got.value.at("workspaces").size(), 4u);
}

TEST(WorkspaceBundle, ExportOfABrokenCollectionWritesNothing) {
  Workspace w;
  // "name: [" is invalid YAML, so this collection cannot be loaded.
  w.folders.tree.write("ws/bad/collection.yaml", "name: [\n");
  const std::string ws = w.canonical("ws");
  Reply got = w.call("workspace_export", {{"root", ws}, {"destination", w.tree("out.json").string()}});
  // The whole export fails with export_error naming the broken collection's folder; the YAML error
  // is in the detail.
  EXPECT_EQ(failure(got), (Failure{"export_error", "cannot export collection " + ws + "/bad"}));
  EXPECT_TRUE(got.value.at("detail").get<std::string>().starts_with("invalid YAML in " + ws + "/bad/collection.yaml: "));
  // No partial output file is left behind.
  EXPECT_FALSE(w.folders.tree.exists("out.json"));
  // The same broken collection does not stop workspace_scan.
  EXPECT_TRUE(w.call("workspace_scan", {{"root", ws}}).ok);
}

TEST(WorkspaceBundle, ImportRefusals) {
  const std::string coll = R"({"format":"whatever","version":7,"meta":{"name":"C"},"requests":[],"environments":[]})";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
    // A detail of "?" means a detail must exist but its text is not checked.
    std::string detail_part;  // empty: no detail
  };
  // A collection bundle, an array or a bare string is refused with the hint to use collection
  // import. So is a repeated `format` whose last value is another tag. Version 2 parses but is
  // unsupported, while 1.0 and 70000 fail the u16 rule as invalid. Missing fields are named in the
  // detail.
  const Case cases[] = {
      {"not JSON", "{", "invalid Korvane workspace export", "?"},
      {"a collection bundle", R"({"format":"korvane.collection","version":1})",
       "not a Korvane workspace export (use Import collection file for collections)", ""},
      {"an array", R"(["korvane.workspace",1,"n",[]])", "not a Korvane workspace export (use Import collection file for collections)", ""},
      {"a string", R"("korvane.workspace")", "not a Korvane workspace export (use Import collection file for collections)", ""},
      {"the tag given twice, last another", R"({"format":"korvane.workspace","format":"other","version":1,"name":"n","collections":[]})",
       "not a Korvane workspace export (use Import collection file for collections)", ""},
      {"version 2", R"({"format":"korvane.workspace","version":2,"name":"n","collections":[]})",
       "unsupported Korvane export version 2", ""},
      {"version 1.0", R"({"format":"korvane.workspace","version":1.0,"name":"n","collections":[]})",
       "invalid Korvane workspace export", "u16"},
      {"version 70000", R"({"format":"korvane.workspace","version":70000,"name":"n","collections":[]})",
       "invalid Korvane workspace export", "u16"},
      {"no name and no collections", R"({"format":"korvane.workspace","version":1})", "invalid Korvane workspace export",
       "missing field `name`"},
      {"a bad collection bundle", R"({"format":"korvane.workspace","version":1,"name":"n","collections":[{"format":"x"}]})",
       "invalid Korvane workspace export", "missing field `version`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser is called directly, so no files or settings are involved.
    auto got = commands::parse_workspace_export(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "import_error");
    EXPECT_EQ(got.error().message, c.message);
    if (c.detail_part.empty()) {
      EXPECT_FALSE(got.error().detail);
    } else {
      ASSERT_TRUE(got.error().detail);
      if (c.detail_part != "?") {
        EXPECT_NE(got.error().detail->find(c.detail_part), std::string::npos) << *got.error().detail;
      }
    }
  }
  // Inside a workspace bundle the collection's own tag and version are not examined.
  auto got = commands::parse_workspace_export(R"({"format":"korvane.workspace","version":1,"name":"","collections":[)" + coll + "]}");
  // A nested collection with tag "whatever" and version 7 is accepted and its version kept as 7;
  // an empty workspace name also parses.
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->collections.at(0).version, 7);
}

TEST(WorkspaceBundle, AFailedImportLeavesNothingBehind) {
  Workspace w;
  const std::string good = R"({"format":"korvane.collection","version":1,"meta":{"name":"Same"},"requests":[{"path":"a.yaml","request":{"name":"a","method":"GET","url":"u"}}],"environments":[]})";
  const std::string dup = R"({"format":"korvane.collection","version":1,"meta":{"name":"Same"},"requests":[{"path":"a.yaml","request":{"name":"a","method":"GET","url":"u"}},{"path":"a.yaml","request":{"name":"b","method":"GET","url":"u"}}],"environments":[]})";
  // The first collection is valid and the second repeats a.yaml. The import must fail as a whole,
  // leaving no folder for the first collection either.
  w.folders.tree.write("bad.json", R"({"format":"korvane.workspace","version":1,"name":"Bad","collections":[)" + good + "," + dup + "]}");
  const auto before = *w.state->settings_snapshot();
  const fs::path collections = w.folders.home() / "korvane-collections";
  // Counts the entries in the collections folder, which exists once the app has started, so any
  // leftover folder would change the count.
  const auto listing_before = std::distance(fs::directory_iterator(collections), fs::directory_iterator());
  Reply got = w.call("workspace_import", {{"sourcePath", w.tree("bad.json").string()}});
  EXPECT_EQ(failure(got), (Failure{"import_error", "duplicate request path 'a.yaml'"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(collections), fs::directory_iterator()), listing_before);
  EXPECT_EQ(*w.state->settings_snapshot(), before);

  // Punctuation names fall back; two collections of one name get numbered folders.
  w.folders.tree.write("ok.json", R"({"format":"korvane.workspace","version":1,"name":"!!!","collections":[)" + good + "," + good + "]}");
  got = w.call("workspace_import", {{"sourcePath", w.tree("ok.json").string()}});
  ASSERT_TRUE(got.ok) << got.value;
  const std::string root = fs::canonical(collections).string() + "/imported-workspace";
  EXPECT_EQ(got.value.at("workspaces").back(), (ordered_json{{"name", "!!!"}, {"root", root}}));
  EXPECT_TRUE(fs::exists(root + "/same/a.yaml"));
  EXPECT_TRUE(fs::exists(root + "/same-2/a.yaml"));

  // A file whose bytes are not valid UTF-8 is reported as io_error "cannot access" with its
  // canonical path.
  w.folders.tree.write("latin1.json", "\xff");
  EXPECT_EQ(failure(w.call("workspace_import", {{"sourcePath", w.tree("latin1.json").string()}})),
            (Failure{"io_error", "cannot access " + w.canonical("latin1.json")}));
  // A folder given as the source is refused with invalid_path "... is not a file".
  EXPECT_EQ(failure(w.call("workspace_import", {{"sourcePath", w.tree().string()}})),
            (Failure{"invalid_path", w.canonical() + " is not a file"}));
}

// Two entries that the writer resolves to one file: refused, whichever way the path is spelt, and
// nothing is written, neither for a collection bundle nor for a workspace bundle.
TEST(Bundles, TwoEntriesForOneFileAreRefused) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
  };
  // Every spelling resolves to the same file once "." parts and doubled slashes are removed; the
  // refusal quotes the second entry exactly as written.
  const Case cases[] = {
      {"same text", "a.yaml", "a.yaml"},
      {"dot folder", "a.yaml", "./a.yaml"},
      {"dot folder first", "./a.yaml", "a.yaml"},
      {"doubled slash", "sub/a.yaml", "sub//a.yaml"},
      {"dots inside", "sub/./a.yaml", "./sub/a.yaml"},
  };
  // Builds a collection bundle holding two requests at the given paths.
  const auto collection = [](const std::string& first, const std::string& second) {
    return R"({"format":"korvane.collection","version":1,"meta":{"name":"Dup"},"requests":[{"path":")" + first +
           R"(","request":{"name":"a","method":"GET","url":"u"}},{"path":")" + second +
           R"(","request":{"name":"b","method":"GET","url":"u"}}],"environments":[]})";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    w.folders.tree.mkdir("ws");
    const Failure refused{"import_error", std::string("duplicate request path '") + c.second + "'"};
    // Importing into the existing folder ws is refused and leaves it empty.
    EXPECT_EQ(failure(w.call("import_source", {{"source", collection(c.first, c.second)}, {"root", w.canonical("ws")}})),
              refused);
    EXPECT_TRUE(fs::is_empty(w.tree("ws")));

    const fs::path collections = w.folders.home() / "korvane-collections";
    const auto listing_before = std::distance(fs::directory_iterator(collections), fs::directory_iterator());
    // A valid collection is placed first in the workspace bundle, so the unchanged listing shows
    // its folder is not left behind when the second fails.
    const std::string good = collection("x.yaml", "y.yaml");
    w.folders.tree.write("ws.json", R"({"format":"korvane.workspace","version":1,"name":"W","collections":[)" + good +
                                        "," + collection(c.first, c.second) + "]}");
    EXPECT_EQ(failure(w.call("workspace_import", {{"sourcePath", w.tree("ws.json").string()}})), refused);
    EXPECT_EQ(std::distance(fs::directory_iterator(collections), fs::directory_iterator()), listing_before);
  }
  // Names that differ in letter case are two files here.
  Workspace w;
  w.folders.tree.mkdir("ws");
  // a.yaml and A.yaml are accepted as two requests: request paths compare case-sensitively, unlike
  // environment names.
  Reply got = w.call("import_source", {{"source", collection("a.yaml", "A.yaml")}, {"root", w.canonical("ws")}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value.at("requests").size(), 2u);
}

}  // namespace
}  // namespace korvane::desktop
