/*
 * Tests how display names become file names and how request paths are checked and resolved inside
 * a collection folder. slug, safe_slug, request_file_stem and environment_path derive names.
 * validate_request_path, same_request_path, unique_request_path and existing_request check paths
 * relative to a collection root, and they are joined by the white-space trim and the yaml
 * extension check. The disk cases build a throwaway folder with TempTree.
 */
#include "files/paths.hpp"
#include "model/names.hpp"
#include "text/white_space.hpp"

#include <gtest/gtest.h>

#include "support/temp_tree.hpp"

namespace korvane::model::disk {
namespace {

using korvane::testing::TempTree;

TEST(Names, SlugsStemsAndEnvironmentFiles) {
  struct Case {
    const char* name;
    const char* slug;
    const char* safe;
    const char* stem;
    const char* env_file;  // nullptr: refused
  };
  // slug lowercases ASCII letters and turns every other character into one '-', whatever its byte
  // length ("Café" gives "caf-"). safe_slug turns empty into "unnamed" and adds "-1" to collection
  // and environments. The stem collapses runs of '-', trims them from the ends, and falls back to
  // "request". The environment file trims '-' only from the ends and is refused when nothing is
  // left.
  const Case cases[] = {
      {"List Users (all)", "list-users--all-", "list-users--all-", "list-users-all", "list-users--all.yaml"},
      {"  Staging Env! ", "--staging-env--", "--staging-env--", "staging-env", "staging-env.yaml"},
      {"Caf\xC3\xA9", "caf-", "caf-", "caf", "caf.yaml"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "--", "--", "request", nullptr},
      {"Collection", "collection", "collection-1", "collection-1", "collection.yaml"},
      {"ENVIRONMENTS", "environments", "environments-1", "environments-1", "environments.yaml"},
      {"", "", "unnamed", "request", nullptr},
      {"a__b", "a--b", "a--b", "a-b", "a--b.yaml"},
      {"user.list", "user-list", "user-list", "user-list", "user-list.yaml"},
      {"---", "---", "---", "request", nullptr},
      {"a  b", "a--b", "a--b", "a-b", "a--b.yaml"},
      {"  x  ", "--x--", "--x--", "x", "x.yaml"},
      {"!?", "--", "--", "request", nullptr},
      {" \t ", "---", "---", "request", nullptr},
      // A four-byte character is one "-".
      {"a\xF0\x9F\x98\x80" "b", "a-b", "a-b", "a-b", "a-b.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slug(c.name), c.slug);
    EXPECT_EQ(safe_slug(c.name), c.safe);
    EXPECT_EQ(request_file_stem(c.name), c.stem);
    const auto env = environment_path("/c/environments", c.name);
    if (c.env_file) {
      ASSERT_TRUE(env) << env.error().debug();
      EXPECT_EQ(*env, std::filesystem::path("/c/environments") / c.env_file);
    } else {
      ASSERT_FALSE(env);
      EXPECT_EQ(env.error(), AppError::new_("invalid_environment", "environment name is required"));
    }
  }
}

TEST(Names, EnvironmentFilesOfLongNamesStayWithinAFileName) {
  const std::filesystem::path dir = "/c/environments";
  struct Case {
    const char* name;
    std::string env_name;
    std::string file;
  };
  // 250 bytes are kept whole, and one byte more is cut to kMaxSlugBytes.
  const Case cases[] = {
      {"250 bytes keep their file", std::string(250, 'a'), std::string(250, 'a') + ".yaml"},
      {"251 bytes are cut", std::string(251, 'a'), std::string(kMaxSlugBytes, 'a') + ".yaml"},
      {"300 two-byte characters", [] {
         std::string s;
         // Each Ä becomes one '-', so the slug is "-b-b…", 300 bytes long.
         for (int i = 0; i < 150; ++i) s += "Äb";
         return s;
       }(), [] {
         // Cut, then trimmed of "-" like any environment slug.
         std::string s = "b";
         while (s.size() + 2 <= kMaxSlugBytes) s += "-b";
         return s + ".yaml";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto env = environment_path(dir, c.env_name);
    ASSERT_TRUE(env) << env.error().debug();
    EXPECT_EQ(*env, dir / c.file);
  }
}

// Trimming uses Unicode white space at both ends and leaves inner spaces alone.
TEST(Names, WhiteSpaceIsUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim_white_space("\xE3\x80\x80 a b\xC2\xA0\n"), "a b");
  EXPECT_EQ(text::trim_white_space("\xE2\x80\xA8"), "");
  EXPECT_EQ(text::trim_white_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero-width space is not white space
  EXPECT_EQ(text::trim_white_space(""), "");
}

// A path must be relative, contain no .., and not name the root collection.yaml or anything under
// the top-level environments. It must end in exactly ".yaml" with a non-empty stem. "environments"
// gets the location message although it has no extension, so the location check runs first. The
// message ends with the path exactly as given.
TEST(Names, ValidatesRequestPaths) {
  const char* relative_message = "request path must be relative and stay inside the collection: ";
  const char* extension_message = "request path must use the .yaml extension: ";
  struct Case {
    const char* path;
    const char* message;  // nullptr: valid
  };
  const Case cases[] = {
      {"/tmp/x.yaml", relative_message},
      {"../x.yaml", relative_message},
      {"a/../x.yaml", relative_message},
      {"collection.yaml", relative_message},
      {"./collection.yaml", relative_message},
      {"environments/dev.yaml", relative_message},
      {"./environments/dev.yaml", relative_message},
      {"environments", relative_message},
      {"x.yml", extension_message},
      {"x.YAML", extension_message},
      {".yaml", extension_message},
      {"a/.yaml", extension_message},
      {"", extension_message},
      {"x.yaml", nullptr},
      {"./x.yaml", nullptr},
      {"a/b/c.yaml", nullptr},
      {"sub/collection.yaml", nullptr},
      {"environments-old/x.yaml", nullptr},
      {"api/environments/x.yaml", nullptr},
      {".hidden.yaml", nullptr},
      {"a//b.yaml", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = validate_request_path(c.path);
    if (!c.message) {
      EXPECT_TRUE(got) << got.error().debug();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), AppError::new_("invalid_path", std::string(c.message) + c.path));
    }
  }
}

// Paths are compared component by component, ignoring empty and "." components.
TEST(Names, ComparesRequestPathsByComponent) {
  EXPECT_TRUE(same_request_path("a//b.yaml", "a/b.yaml"));
  EXPECT_TRUE(same_request_path("./a/./b.yaml", "a/b.yaml"));
  EXPECT_FALSE(same_request_path("a/b.yaml", "a-b.yaml"));
  EXPECT_FALSE(same_request_path("a/b.yaml", "b.yaml"));
}

// unique_request_path returns folder/stem.yaml, or the first free name among stem-2, stem-3 and so
// on. The current path counts as free when it names the same file, compared by component.
// Numbering does not continue from existing files, so "only" stays free beside only-2, and a
// folder takes a name just as a file does.
TEST(Names, NumbersRequestPathsUntilFree) {
  TempTree tree;
  tree.write("users.yaml", "");
  tree.write("users-2.yaml", "");
  tree.write("a/b/only-2.yaml", "");
  tree.mkdir("dir.yaml");
  struct Case {
    const char* folder;
    const char* stem;
    std::optional<std::filesystem::path> current;
    const char* expected;
  };
  const Case cases[] = {
      {"", "users", std::nullopt, "users-3.yaml"},
      {"", "users", std::filesystem::path("users.yaml"), "users.yaml"},
      {"", "users", std::filesystem::path("./users-2.yaml"), "users-2.yaml"},
      {"", "fresh", std::nullopt, "fresh.yaml"},
      {"a/b", "only", std::nullopt, "a/b/only.yaml"},
      {"a/b", "new", std::nullopt, "a/b/new.yaml"},
      // A folder of that name is taken as well.
      {"", "dir", std::nullopt, "dir-2.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.stem);
    EXPECT_EQ(unique_request_path(tree.root(), c.folder, c.stem, c.current), std::filesystem::path(c.expected));
  }
}

// A symlink to a file counts as existing, while a directory, a broken link and a missing file are
// all reported as request_not_found, with the path in the message.
TEST(Names, FindsExistingRequestsOnly) {
  TempTree tree;
  tree.write("a/x.yaml", "name: x\n");
  tree.mkdir("folder.yaml");
  std::filesystem::create_symlink(tree / "a/x.yaml", tree / "link.yaml");
  std::filesystem::create_symlink(tree / "missing.yaml", tree / "broken.yaml");

  const auto found = existing_request(tree.root(), "a/x.yaml");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, tree / "a/x.yaml");
  EXPECT_TRUE(existing_request(tree.root(), "./link.yaml"));

  for (const char* missing : {"folder.yaml", "broken.yaml", "none.yaml"}) {
    SCOPED_TRACE(missing);
    const auto got = existing_request(tree.root(), missing);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              AppError::new_("request_not_found", std::string("request ") + missing + " does not exist"));
  }
  // An invalid path is refused before the disk is looked at: no collection folder is needed.
  const auto invalid = existing_request("/nonexistent-root", "../x.yaml");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, "invalid_path");
}

// The extension check is case-sensitive, looks only at the last extension, and needs something
// before ".yaml", so ".x.yaml" passes while ".yaml" does not.
TEST(Names, YamlExtensionIsExact) {
  EXPECT_TRUE(files::has_yaml_extension("x.yaml"));
  EXPECT_TRUE(files::has_yaml_extension(".x.yaml"));
  EXPECT_TRUE(files::has_yaml_extension("a.b.yaml"));
  EXPECT_FALSE(files::has_yaml_extension(".yaml"));
  EXPECT_FALSE(files::has_yaml_extension("x.YAML"));
  EXPECT_FALSE(files::has_yaml_extension("x.yml"));
  EXPECT_FALSE(files::has_yaml_extension("yaml"));
  EXPECT_FALSE(files::has_yaml_extension("x.yaml.tmp"));
}

}  // namespace
}  // namespace korvane::model::disk
