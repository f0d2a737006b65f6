/*
 * Exercises the import and export commands end to end. Covered are collection imports from pasted
 * text, files and URLs, single-request and environment imports, documentation export, and OpenAPI
 * resync. The Imports fixture gives each test a canonical, empty ws folder as the import root,
 * plus a watched() probe into the shared watcher state. A local HTTP server answers URL imports,
 * and tests count its requests to show that bad input is refused before any download. The
 * fork-based test kills a child during a write, then checks that workspace_scan never lists a
 * part-written collection and that the next import clears the hidden leftovers.
 */
#include "commands/import_commands.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "folders.hpp"
#include "import/import.hpp"
#include "model/load.hpp"
#include "model/names.hpp"
#include "model/store.hpp"
#include "state.hpp"
#include "support/http_server.hpp"
#include "workspace_fixture.hpp"

namespace korvane::desktop {
namespace {

// The fixture's names: Workspace, failure, Failure, ordered_json, fs and the builders.
using namespace testing;
using Names = std::vector<std::string>;

// A one-request collection JSON whose info.name "Shop API" gives the folder shop-api;
// request_import refuses it because it is a whole collection.
const char* const kPostman =
    R"({"info":{"name":"Shop API","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},)"
    R"("item":[{"name":"List items","request":{"method":"GET","url":"https://example.test/items"}}]})";
// An environment JSON; import_file rejects it as a collection, while environment_import accepts
// it.
const char* const kPostmanEnvironment =
    R"({"name":"Staging","values":[{"key":"host","value":"s.example.test","enabled":true}],"_postman_variable_scope":"environment"})";
// Version 1 of the spec has one operation, GET /pets.
const char* const kOpenApiV1 =
    "openapi: 3.0.3\ninfo:\n  title: Pets\n  version: '1'\npaths:\n  /pets:\n    get:\n      summary: List pets\n"
    "      responses:\n        '200':\n          description: ok\n";
// Version 2 keeps GET /pets and adds "Add pet" and "Get pet", so a resync from V1 to V2 adds
// exactly those two.
const char* const kOpenApiV2 =
    "openapi: 3.0.3\ninfo:\n  title: Pets\n  version: '2'\npaths:\n  /pets:\n    get:\n      summary: List pets\n"
    "      responses:\n        '200':\n          description: ok\n    post:\n      summary: Add pet\n"
    "      responses:\n        '201':\n          description: made\n  /pets/{id}:\n    get:\n      summary: Get pet\n"
    "      parameters:\n      - name: id\n        in: path\n        required: true\n        schema:\n          type: string\n"
    "      responses:\n        '200':\n          description: ok\n";
// A single .bru request named "Get user"; alone it is read as one request, below a bruno.json as
// part of that folder's collection.
const char* const kBru = "meta {\n  name: Get user\n  type: http\n  seq: 1\n}\n\nget {\n  url: https://example.test/u\n  body: none\n  auth: none\n}\n";

// The entries of a folder, for "nothing was created" checks.
Names entries(const fs::path& folder) {
  // Names are sorted so comparisons do not depend on directory iteration order.
  Names out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Members initialise in declaration order, so w exists before the lambda below makes ws inside its
// tree.
struct Imports : ::testing::Test {
  Workspace w;
  fs::path ws = [this] {
    w.folders.tree.mkdir("ws");
    // Canonical, so roots answered by commands compare equal to strings built from it.
    return fs::canonical(w.tree("ws"));
  }();
  std::string root = ws.string();

  // True while some collection is being watched; imports that open a collection set it.
  bool watched() { return w.state->watcher.lock().value()->has_value(); }
};

// Export then import must give back a collection that loads equal to the original, in a folder
// slugged from "Round Trip".
TEST_F(Imports, ABundleComesBackAsTheSameCollection) {
  const fs::path original = w.collection("orig", "Round Trip",
                                         {{"users/get.yaml", testing::request_yaml("Get")},
                                          {"environments/dev.yaml", "name: Dev\nvariables:\n  a: '1'\n"}});
  ASSERT_TRUE(w.call("collection_export", {{"root", original.string()}, {"destination", w.tree("b.json").string()}}).ok);
  const std::string bundle = w.folders.tree.read("b.json");
  Reply got = w.call("import_source", {{"source", bundle}, {"root", root}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value.at("root"), root + "/round-trip");
  EXPECT_EQ(request_paths(got.value), (Names{"users/get.yaml"}));
  EXPECT_EQ(model::disk::load_collection(ws / "round-trip"), model::disk::load_collection(original));
  EXPECT_TRUE(watched());
  // The same text again: a second folder.
  got = w.call("import_file", {{"sourcePath", w.tree("b.json").string()}, {"root", root}});
  ASSERT_TRUE(got.ok) << got.value;
  // Importing the same bundle from a file, rather than pasted text, takes the next free name,
  // round-trip-2.
  EXPECT_EQ(got.value.at("root"), root + "/round-trip-2");
}

TEST_F(Imports, BundleRefusalsCreateNothing) {
  // Builds an export bundle with the given version and any trailing fields after meta.
  const auto bundle = [](const std::string& version, const std::string& rest) {
    return R"({"format":"korvane.collection","version":)" + version + R"(,"meta":{"name":"B"})" + rest + "}";
  };
  Reply got = w.call("import_source", {{"source", bundle("2", R"(,"requests":[],"environments":[])")}, {"root", root}});
  // An unknown version is refused with no detail.
  EXPECT_EQ(failure(got), (Failure{"import_error", "unsupported Korvane export version 2"}));
  EXPECT_TRUE(got.value.at("detail").is_null());
  got = w.call("import_source", {{"source", bundle("1", R"(,"requests":[])")}, {"root", root}});
  EXPECT_EQ(failure(got), (Failure{"import_error", "invalid Korvane collection export"}));
  // A bundle missing environments is refused, and the detail names the missing field.
  EXPECT_NE(got.value.at("detail").get<std::string>().find("environments"), std::string::npos) << got.value;
  // An empty name makes the fallback folder, which the refused metadata removes again.
  got = w.call("import_source",
               {{"source", R"({"format":"korvane.collection","version":1,"meta":{"name":""},"requests":[],"environments":[]})"},
                {"root", root}});
  // The refused empty name also removes the folder made for it, which the final entries check
  // confirms.
  EXPECT_EQ(failure(got), (Failure{"invalid_collection", "collection name is required"}));
  // Two requests at the same path make the bundle invalid, and the error quotes the path.
  const std::string dup = R"(,"requests":[{"path":"a.yaml","request":{"name":"a","method":"GET","url":"u"}},)"
                          R"({"path":"a.yaml","request":{"name":"b","method":"GET","url":"u"}}],"environments":[])";
  EXPECT_EQ(failure(w.call("import_source", {{"source", bundle("1", dup)}, {"root", root}})),
            (Failure{"import_error", "duplicate request path 'a.yaml'"}));
  // Other tags, or the tag in another case, go to detection.
  for (const char* text : {R"({"format":"korvane.workspace","version":1,"name":"n","collections":[]})",
                           R"({"format":"Korvane.Collection","version":1})"}) {
    got = w.call("import_source", {{"source", text}, {"root", root}});
    ASSERT_FALSE(got.ok);
    // These texts are not taken as bundles, so they never get the bundle error; they fail in
    // detection instead.
    EXPECT_NE(failure(got).second, "invalid Korvane collection export");
  }
  // None of the refusals created a folder or started a watch.
  EXPECT_EQ(entries(ws), Names{});
  EXPECT_FALSE(watched());
}

TEST_F(Imports, DetectedFormatsAndTheirRefusals) {
  Reply got = w.call("import_source", {{"source", kPostman}, {"root", root}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value.at("root"), root + "/shop-api");
  EXPECT_EQ(got.value.at("meta").at("name"), "Shop API");
  // Only a URL import of an OpenAPI spec records openapi_url; pasted text never does.
  EXPECT_FALSE(got.value.at("meta").contains("openapi_url"));
  // A text that is not JSON goes to detection without a JSON error.
  got = w.call("import_source", {{"source", "curl https://example.test/ping"}, {"root", root}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value.at("requests").size(), 1u);

  w.folders.tree.write("env.json", kPostmanEnvironment);
  got = w.call("import_file", {{"sourcePath", w.tree("env.json").string()}, {"root", root}});
  // An environment file is not a collection, so a collection import refuses it.
  EXPECT_EQ(failure(got).first, "import_error");
  w.folders.tree.write("latin1.txt", "curl \xff");
  // A file that is not valid UTF-8 is refused as io_error naming its canonical path.
  EXPECT_EQ(failure(w.call("import_file", {{"sourcePath", w.tree("latin1.txt").string()}, {"root", root}})),
            (Failure{"io_error", "cannot access " + w.canonical("latin1.txt")}));
  // The root is checked even when the text could not be imported anyway.
  EXPECT_EQ(failure(w.call("import_source", {{"source", "neither"}, {"root", "rel"}})),
            (Failure{"invalid_path", "path must be absolute"}));
  // Exactly two folders came from the successful imports above: shop-api and the one from the curl
  // text.
  EXPECT_EQ(entries(ws).size(), 2u);
}

TEST_F(Imports, BrunoFilesBringTheirWholeCollection) {
  w.folders.tree.write("bru/bruno.json", R"({"version":"1","name":"Tiny","type":"collection"})");
  w.folders.tree.write("bru/users/Get user.bru", kBru);
  w.folders.tree.write("bru/Other.bru", kBru);
  // Importing one .bru file below bruno.json brings in every .bru file of that folder, 2 here,
  // under the bruno.json name.
  Reply got = w.call("import_file", {{"sourcePath", w.tree("bru/users/Get user.bru").string()}, {"root", root}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value.at("meta").at("name"), "Tiny");
  EXPECT_EQ(got.value.at("requests").size(), 2u);
  got = w.call("import_file", {{"sourcePath", w.tree("bru/bruno.json").string()}, {"root", root}});
  ASSERT_TRUE(got.ok) << got.value;
  // Importing bruno.json itself gives the same collection again, in the next free folder tiny-2.
  EXPECT_EQ(got.value.at("root"), root + "/tiny-2");

  // Without bruno.json above it, or with the suffix in capitals, the file is read as text.
  w.folders.tree.write("loose/One.bru", kBru);
  w.folders.tree.write("bru/Caps.BRU", kBru);
  for (const char* file : {"loose/One.bru", "bru/Caps.BRU"}) {
    SCOPED_TRACE(file);
    got = w.call("import_file", {{"sourcePath", w.tree(file).string()}, {"root", root}});
    ASSERT_TRUE(got.ok) << got.value;
    EXPECT_EQ(got.value.at("requests").size(), 1u);
  }
  // A path whose suffix is not .bru has no collection root, even inside a bruno.json folder.
  EXPECT_EQ(commands::bruno_collection_root(w.tree("bru/users/x.json")), std::nullopt);
}

TEST_F(Imports, UrlImportRecordsTheOpenApiSource) {
  // The handler answers by target: two known documents, and 404 for anything else.
  korvane::testing::HttpServer server([](const korvane::testing::ReceivedRequest& r) {
    if (r.target == "/openapi.yaml") return korvane::testing::Reply{.status = 200, .body = kOpenApiV1};
    if (r.target == "/postman.json") return korvane::testing::Reply{.status = 200, .body = kPostman};
    return korvane::testing::Reply{.status = 404, .body = "no"};
  });
  const std::string url = server.url("/openapi.yaml");
  Reply got = w.call("import_url", {{"url", url}, {"root", root}});
  ASSERT_TRUE(got.ok) << got.value;
  // The URL of an OpenAPI import is kept in the meta, for collection_sync_openapi to download
  // again.
  EXPECT_EQ(got.value.at("meta").at("openapi_url"), url);
  EXPECT_EQ(got.value.at("meta").at("name"), "Pets");
  EXPECT_TRUE(watched());
  got = w.call("import_url", {{"url", server.url("/postman.json")}, {"root", root}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_FALSE(got.value.at("meta").contains("openapi_url"));
  const auto before = entries(ws);
  // A 404 is download_failed and leaves the workspace as it was before.
  got = w.call("import_url", {{"url", server.url("/missing")}, {"root", root}});
  EXPECT_EQ(failure(got).first, "download_failed");
  EXPECT_EQ(entries(ws), before);
  // A bad root is refused before anything is downloaded.
  const auto served = server.requests().size();
  EXPECT_EQ(failure(w.call("import_url", {{"url", url}, {"root", "rel"}})).first, "invalid_path");
  // The request count did not change, so the root was refused before any request was sent.
  EXPECT_EQ(server.requests().size(), served);
}

// request_import answers a list of {path, request} items and never touches disk, as the empty ws
// shows.
TEST_F(Imports, RequestImportWritesNothing) {
  Reply got = w.call("request_import", {{"source", "curl -X POST https://example.test/items -d 'a=1'"}});
  ASSERT_TRUE(got.ok) << got.value;
  ASSERT_EQ(got.value.size(), 1u);
  EXPECT_EQ(got.value.at(0).at("request").at("method"), "POST");
  // The path is generated, and only its .yaml suffix is fixed.
  EXPECT_TRUE(got.value.at(0).at("path").get<std::string>().ends_with(".yaml"));
  got = w.call("request_import", {{"source", kBru}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value.at(0).at("request").at("name"), "Get user");
  // Whole collections are refused with a message that points to collection import.
  EXPECT_EQ(failure(w.call("request_import", {{"source", kPostman}})),
            (Failure{"import_error", "paste a cURL command or a Bruno .bru request to add a request; collections are "
                                     "imported with Import as collection"}));
  EXPECT_FALSE(w.call("request_import", {{"source", ""}}).ok);
  EXPECT_EQ(entries(ws), Names{});
}

// environment_import writes one environment file and answers the collection's environments,
// without opening or watching it.
TEST_F(Imports, EnvironmentImportAddsOneFile) {
  const fs::path c = w.collection("ws/c", "C");
  w.folders.tree.write("env.json", kPostmanEnvironment);
  Reply got = w.call("environment_import", {{"root", c.string()}, {"sourcePath", w.tree("env.json").string()}});
  ASSERT_TRUE(got.ok) << got.value;
  // Only the enabled variable's key and value are kept in the saved environment.
  EXPECT_EQ(text::json_compact(got.value.at("environments")), R"([{"name":"Staging","variables":{"host":"s.example.test"}}])");
  EXPECT_FALSE(watched());
  got = w.call("environment_import", {{"root", c.string()}, {"sourcePath", w.tree("env.json").string()}});
  // The same name a second time is refused rather than overwritten.
  EXPECT_EQ(failure(got), (Failure{"environment_exists", "environment 'Staging' already exists"}));
  w.folders.tree.write("not-json.json", "nope");
  EXPECT_EQ(failure(w.call("environment_import", {{"root", c.string()}, {"sourcePath", w.tree("not-json.json").string()}})),
            (Failure{"import_error", "invalid Postman environment JSON"}));
}

// Exports documentation as markdown or openapi, answering the canonical path written and any
// warnings.
TEST_F(Imports, DocumentationExport) {
  const fs::path c = w.collection("ws/c", "Docs", {{"get.yaml", testing::request_yaml("Get", "https://example.test/items")}});
  Reply got = w.call("collection_export_docs",
                     {{"root", c.string()}, {"destination", w.tree("docs.md").string()}, {"format", "markdown"}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(text::json_compact(got.value), R"({"path":")" + w.canonical("docs.md") + R"(","warnings":[]})");
  EXPECT_NE(w.folders.tree.read("docs.md").find("Docs"), std::string::npos);
  got = w.call("collection_export_docs",
               {{"root", c.string()}, {"destination", w.tree("api.yaml").string()}, {"format", "openapi"}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_TRUE(got.value.at("warnings").is_array());
  EXPECT_NE(w.folders.tree.read("api.yaml").find("openapi:"), std::string::npos);

  // The format must match exactly, case included, and aliases such as md are refused.
  for (const char* format : {"OpenAPI", "md"}) {
    EXPECT_EQ(failure(w.call("collection_export_docs",
                             {{"root", c.string()}, {"destination", w.tree("x.out").string()}, {"format", format}})),
              (Failure{"export_error", std::string("unknown export format '") + format + "'"}));
  }
  // A refused format writes nothing at the destination.
  EXPECT_FALSE(w.folders.tree.exists("x.out"));
  // The destination is checked before the collection is loaded.
  w.folders.tree.write("ws/c/broken.yaml", "name: [\n");
  // The destination's parent does not exist, so io_error wins over both the broken request and the
  // bad format.
  EXPECT_EQ(failure(w.call("collection_export_docs",
                           {{"root", c.string()}, {"destination", w.tree("no/x.md").string()}, {"format", "nope"}}))
                .first,
            "io_error");
  // With a usable destination the broken request fails the load, so loading also comes before the
  // format check.
  EXPECT_EQ(failure(w.call("collection_export_docs",
                           {{"root", c.string()}, {"destination", w.tree("x.md").string()}, {"format", "nope"}}))
                .first,
            "yaml_invalid");
}

TEST_F(Imports, OpenApiResyncAddsOnlyNewOperations) {
  // Atomic because the server handler reads it on the server's thread while the test switches it.
  std::atomic<int> version{1};
  korvane::testing::HttpServer server([&](const korvane::testing::ReceivedRequest& r) {
    // Any other target answers 503, so a changed openapi_url fails as a download.
    if (r.target != "/openapi.yaml") return korvane::testing::Reply{.status = 503, .body = "down"};
    return korvane::testing::Reply{.status = 200, .body = version == 1 ? kOpenApiV1 : kOpenApiV2};
  });
  Reply got = w.call("import_url", {{"url", server.url("/openapi.yaml")}, {"root", root}});
  ASSERT_TRUE(got.ok) << got.value;
  const std::string c = got.value.at("root");
  const auto first_paths = request_paths(got.value);
  ASSERT_EQ(first_paths.size(), 1u);
  // The first request file's text is kept to prove that a resync does not rewrite existing
  // requests.
  const std::string first_file = w.folders.tree.read(fs::path(c).lexically_relative(w.tree()) / first_paths[0]);

  // Same spec again: nothing added and the request list unchanged.
  got = w.call("collection_sync_openapi", {{"root", c}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value.at("added"), ordered_json::array());
  EXPECT_EQ(request_paths(got.value.at("collection")), first_paths);

  version = 2;
  got = w.call("collection_sync_openapi", {{"root", c}});
  ASSERT_TRUE(got.ok) << got.value;
  // The added list gives the summaries of the new operations, in spec order.
  EXPECT_EQ(got.value.at("added"), (ordered_json{"Add pet", "Get pet"}));
  EXPECT_EQ(got.value.at("collection").at("requests").size(), 3u);
  // The existing request file is byte for byte as before.
  EXPECT_EQ(w.folders.tree.read(fs::path(c).lexically_relative(w.tree()) / first_paths[0]), first_file);
  EXPECT_EQ(got.value.at("collection").at("meta").at("openapi_url"), server.url("/openapi.yaml"));

  // Again: nothing new.
  got = w.call("collection_sync_openapi", {{"root", c}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value.at("added"), ordered_json::array());

  // A failing download changes nothing.
  auto meta = model::disk::load_collection_meta(c);
  // The meta now points at a target that answers 503.
  meta->openapi_url = server.url("/gone");
  ASSERT_TRUE(model::disk::save_collection_meta(c, *meta));
  EXPECT_EQ(failure(w.call("collection_sync_openapi", {{"root", c}})).first, "download_failed");
  // The failed sync left all three requests on disk.
  EXPECT_EQ(model::disk::load_collection(c)->requests.size(), 3u);

  // A collection made without a URL import has no openapi_url and is refused before any download.
  const fs::path plain = w.collection("ws/plain", "Plain");
  const auto served = server.requests().size();
  EXPECT_EQ(failure(w.call("collection_sync_openapi", {{"root", plain.string()}})),
            (Failure{"openapi_url_missing", "this collection was not imported from an OpenAPI URL"}));
  EXPECT_EQ(server.requests().size(), served);
}

// A collection name of 300 characters names a folder the file system takes; the name stays whole.
TEST_F(Imports, ALongCollectionNameGivesAShorterFolderName) {
  std::string name;
  // 75 repetitions make a name whose slug is longer than kMaxSlugBytes, so the folder name must be
  // cut while the meta name stays whole.
  for (int i = 0; i < 75; ++i) name += "Shop Ä";
  const std::string text =
      R"({"info":{"name":")" + name +
      R"(","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},"item":[]})";
  // Cut, then trimmed of "-" like any folder name.
  std::string base = model::disk::slug(name).substr(0, model::disk::kMaxSlugBytes);
  while (base.ends_with('-')) base.pop_back();
  // The second import of the same text adds "-2" after the cut base.
  for (const std::string suffix : {"", "-2"}) {
    Reply got = w.call("import_source", {{"source", text}, {"root", root}});
    ASSERT_TRUE(got.ok) << got.value;
    const fs::path folder = got.value.at("root").get<std::string>();
    EXPECT_EQ(folder.filename().string(), base + suffix);
    EXPECT_EQ(got.value.at("meta").at("name"), name);
  }
}

// Runs `work` in a child process; answers its id.
template <class Work>
pid_t in_child(Work&& work) {
  // The child leaves with _exit, so gtest teardown and atexit handlers run only in the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    work();
    ::_exit(0);
  }
  return child;
}

// SIGKILL cannot be caught, so the child gets no chance to clean up; waitpid reaps it so no zombie
// is left.
void kill_and_reap(pid_t child) {
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

// Names beginning with "." are the hidden temporary folders that imports write into before the
// collection takes its place.
Names hidden_entries(const fs::path& folder) {
  Names out;
  for (const auto& name : entries(folder)) {
    if (name.starts_with(".")) out.push_back(name);
  }
  return out;
}

// A process killed during an import leaves the workspace holding the whole collection or none of
// it, never a part; the next import clears what the killed one left.
TEST_F(Imports, AnImportKilledPartWayLeavesNoPartialCollection) {
  import::ImportedCollection big;
  // 320 requests spread over folders f0 to f7 make a write that takes long enough to be
  // interrupted.
  big.name = "Big";
  for (int i = 0; i < 320; ++i) {
    model::Request r;
    r.name = "Request " + std::to_string(i);
    r.url = "https://example.test/" + std::to_string(i);
    big.requests.push_back({"f" + std::to_string(i % 8) + "/r" + std::to_string(i) + ".yaml", std::move(r)});
  }
  // workspace_scan lists the collections the workspace sees under root.
  const auto scan = [&] {
    Reply got = w.call("workspace_scan", {{"root", root}});
    EXPECT_TRUE(got.ok) << got.value;
    return got.value;
  };

  // Killed when every file is written, just before the collection would take its place.
  int ready[2];
  // The child writes one byte on this pipe once every file is written.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t held = in_child([&] {
    (void)commands::build_unique_dir(ws, big.name, "imported-collection", [&](const fs::path& folder) {
      auto written = import::write_collection(folder, big);
      const char done = written ? 'y' : 'n';
      (void)!::write(ready[1], &done, 1);
      for (;;) ::pause();
      return written;
    });
  });
  char done = 0;
  // Blocks until the child has finished writing.
  ASSERT_EQ(::read(ready[0], &done, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(done, 'y');
  kill_and_reap(held);
  // The killed import is not listed, and exactly one hidden temporary folder is left behind.
  EXPECT_EQ(scan(), ordered_json::array());
  ASSERT_EQ(hidden_entries(ws).size(), 1u);
  const Names left = hidden_entries(ws);

  // Killed wherever the real import has got to once it has begun to write.
  const pid_t running = in_child([&] { (void)commands::write_imported(ws, big); });
  // Polling stops after 120 seconds even if the child never writes anything.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool ended = false;
  // True once any entry other than the earlier leftover appears, or once the child has exited;
  // ended records that exit so it is not killed or reaped again.
  const auto begun = [&] {
    for (const auto& name : entries(ws)) {
      if (name != left[0]) return true;
    }
    int status = 0;
    ended = ::waitpid(running, &status, WNOHANG) == running;
    return ended;
  };
  while (std::chrono::steady_clock::now() < give_up && !begun()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!ended) kill_and_reap(running);
  const ordered_json listed = scan();
  // Either nothing is listed, or one whole collection with all 320 requests.
  if (!listed.empty()) {
    // It finished before the kill: then it is whole.
    ASSERT_EQ(listed.size(), 1u) << listed;
    auto loaded = model::disk::load_collection(listed.at(0).at("root").get<std::string>());
    ASSERT_TRUE(loaded) << loaded.error().debug();
    EXPECT_EQ(loaded->requests.size(), 320u);
  }

  // The next import removes the temporary folders of the killed processes.
  Reply got = w.call("import_source", {{"source", kPostman}, {"root", root}});
  ASSERT_TRUE(got.ok) << got.value;
  // Both killed imports' temporary folders are gone, including the first one's.
  EXPECT_EQ(hidden_entries(ws), Names{});
  EXPECT_FALSE(fs::exists(ws / left[0]));
}

}  // namespace
}  // namespace korvane::desktop
