/*
 * Tests that setup_send turns a collection folder into what a send needs. It yields the canonical
 * root, the collection's variables, its pre-request script and its auth, plus an optional
 * environment chosen by name. A missing or empty environment name gives no environment. Any other
 * name must match an environment's name exactly, case included, or the call fails with
 * environment_not_found. A request without its own auth inherits the collection's bearer token,
 * one with its own auth keeps it, and the root is checked before the environment name.
 */
#include "commands/request_send.hpp"

#include <gtest/gtest.h>

#include "model/store.hpp"
#include "support/temp_tree.hpp"

namespace korvane::desktop {
namespace {

// A collection on disk with a collection-wide bearer token, variables and two environments.
struct CollectionFolder {
  // Temporary directory for the test; the collection itself lives in its col subfolder.
  korvane::testing::TempTree tree;
  std::filesystem::path root() const { return tree / "col"; }
  // Writes a collection whose metadata carries a variable, a bearer token and a pre-request
  // script, then adds two environments.
  CollectionFolder() {
    EXPECT_TRUE(model::disk::create_collection(root(), "Col"));
    model::CollectionMeta meta;
    meta.name = "Col";
    meta.variables["base"] = model::VariableValue::plain("http://127.0.0.1:1");
    meta.auth = model::Auth{model::Auth::Bearer{"collection-token"}};
    meta.script.pre_request = "pm.variables.set('x', '1')";
    EXPECT_TRUE(model::disk::save_collection_meta(root(), meta));
    // Two environments exist, so the lookup has to choose by name rather than take the only one.
    EXPECT_TRUE(model::disk::save_environment(root(), model::Environment{"Dev", {{"host", model::VariableValue::plain("dev")}}}));
    EXPECT_TRUE(model::disk::save_environment(root(), model::Environment{"Prod", {{"host", model::VariableValue::plain("prod")}}}));
  }
};

TEST(SetupSend, PicksTheEnvironmentByExactNameAndInheritsTheCollectionsAuth) {
  CollectionFolder c;
  model::Request request;
  request.name = "r";

  // The trailing separator on the root still yields the canonical root, as the next check shows.
  auto none = commands::setup_send(c.root().string() + "/", request, std::nullopt);
  ASSERT_TRUE(none) << none.error().debug();
  EXPECT_EQ(none->root, std::filesystem::canonical(c.root()));
  EXPECT_FALSE(none->environment);
  EXPECT_EQ(none->request.auth, (model::Auth{model::Auth::Bearer{"collection-token"}}));
  EXPECT_EQ(none->collection_variables.at("base"), model::VariableValue::plain("http://127.0.0.1:1"));
  EXPECT_EQ(none->collection_script.pre_request, "pm.variables.set('x', '1')");

  // An empty name is treated like no name, not as a lookup that fails.
  auto empty = commands::setup_send(c.root().string(), request, std::string());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->environment);

  auto prod = commands::setup_send(c.root().string(), request, std::string("Prod"));
  ASSERT_TRUE(prod);
  ASSERT_TRUE(prod->environment);
  EXPECT_EQ(prod->environment->at("host"), model::VariableValue::plain("prod"));

  // Lowercase prod does not match Prod, so environment matching is case-sensitive.
  auto wrong_case = commands::setup_send(c.root().string(), request, std::string("prod"));
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error(), AppError::new_("environment_not_found", "environment 'prod' does not exist"));

  // The request inherited the collection's auth above; giving it Basic auth stops the inheritance.
  request.auth = model::Auth{model::Auth::Basic{"u", "p"}};
  auto own = commands::setup_send(c.root().string(), request, std::nullopt);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->request.auth, (model::Auth{model::Auth::Basic{"u", "p"}}));
}

TEST(SetupSend, TheRootIsCheckedFirst) {
  CollectionFolder c;
  // Both inputs are bad here, a relative root and an unknown environment; the relative-root error
  // is the one returned.
  auto relative = commands::setup_send("col", model::Request{}, std::string("Nope"));
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), AppError::new_("invalid_path", "path must be absolute"));
  // An absolute root that does not exist fails with io_error, not invalid_path.
  auto missing = commands::setup_send((c.tree / "missing").string(), model::Request{}, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "io_error");
}

}  // namespace
}  // namespace korvane::desktop
