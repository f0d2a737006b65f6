// The web-platform-tests URL data (urltestdata.json, toascii.json), read from the shared corpus
// beside the repository at test time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "http/url.hpp"
#include "support/corpus.hpp"

namespace korvane::http::url {
namespace {

std::filesystem::path url_data() { return korvane::testing::corpus_dir() / "url"; }

nlohmann::json load(const char* name) {
  std::ifstream in(url_data() / name, std::ios::binary);
  EXPECT_TRUE(in) << "missing " << (url_data() / name);
  if (!in) return nlohmann::json::array();
  return nlohmann::json::parse(in);
}

std::string scheme_of(std::string_view href) { return std::string(href.substr(0, href.find(':'))); }

// The URL Standard's attribute getters over a parsed URL.
struct Parts {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash, origin;
};

Parts parts_of(const Url& u) {
  Parts p;
  p.href = u.serialize();
  p.protocol = u.scheme + ":";
  p.username = u.username;
  p.password = u.password;
  p.hostname = u.host.value_or("");
  p.port = u.port ? std::to_string(*u.port) : "";
  p.host = p.hostname + (u.port ? ":" + p.port : "");
  p.pathname = u.path_text();
  p.search = u.query && !u.query->empty() ? "?" + *u.query : "";
  p.hash = u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "";
  p.origin = u.is_special() && u.scheme != "file" ? u.scheme + "://" + p.host : "null";
  // A blob URL has the origin of the http(s) URL it wraps.
  if (u.scheme == "blob" && u.opaque_path)
    if (auto inner = parse(*u.opaque_path); inner && (inner->scheme == "http" || inner->scheme == "https"))
      p.origin = parts_of(*inner).origin;
  return p;
}

// Every parsing case: those whose result is an http, https or file URL, every case that must
// fail, and the rest too (opaque paths, other special schemes), which the same parser serves.
TEST(WhatwgUrlData, ParsesEveryCase) {
  if (korvane::testing::corpus_missing()) return;
  const auto data = load("urltestdata.json");
  int run = 0, ours = 0, failures = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    const bool must_fail = c.value("failure", false);
    if (must_fail) {
      ++ours;
    } else {
      auto scheme = scheme_of(c.at("href").get<std::string>());
      ours += scheme == "http" || scheme == "https" || scheme == "file";
    }
    const std::string input = c.at("input");
    std::optional<Url> base;
    if (!c.at("base").is_null()) {
      auto parsed = parse(c.at("base").get<std::string>());
      ASSERT_TRUE(parsed) << "base " << c.at("base");
      base = *parsed;
    }
    ++run;
    SCOPED_TRACE("input " + nlohmann::json(input).dump() + " base " + c.at("base").dump());
    auto got = parse(input, base ? &*base : nullptr);
    if (must_fail) {
      EXPECT_FALSE(got) << "parsed as " << got->serialize();
      failures += got.has_value();
      continue;
    }
    if (!got) {
      ADD_FAILURE() << "refused: " << got.error();
      ++failures;
      continue;
    }
    const Parts p = parts_of(*got);
    const std::pair<const char*, const std::string*> fields[] = {
        {"href", &p.href},         {"protocol", &p.protocol}, {"username", &p.username},
        {"password", &p.password}, {"host", &p.host},         {"hostname", &p.hostname},
        {"port", &p.port},         {"pathname", &p.pathname}, {"search", &p.search},
        {"hash", &p.hash},         {"origin", &p.origin},
    };
    bool same = true;
    for (const auto& [key, value] : fields) {
      if (!c.contains(key)) continue;
      EXPECT_EQ(*value, c.at(key).get<std::string>()) << key;
      same = same && *value == c.at(key).get<std::string>();
    }
    failures += !same;
  }
  EXPECT_GT(ours, 600);
  EXPECT_GT(run, 850);
  EXPECT_EQ(failures, 0) << "of " << run;
}

// Hosts to ASCII: each case as the host of an https and of an http URL.
TEST(WhatwgUrlData, TurnsHostsToAscii) {
  if (korvane::testing::corpus_missing()) return;
  const auto data = load("toascii.json");
  int run = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    const std::string input = c.at("input");
    ++run;
    for (const char* scheme : {"https", "http"}) {
      SCOPED_TRACE(std::string(scheme) + " host " + nlohmann::json(input).dump());
      auto got = parse(std::string(scheme) + "://" + input + "/x");
      if (c.at("output").is_null()) {
        EXPECT_FALSE(got) << "parsed as " << got->serialize();
      } else if (!got) {
        ADD_FAILURE() << "refused: " << got.error();
      } else {
        EXPECT_EQ(got->host, c.at("output").get<std::string>());
        EXPECT_EQ(got->path_text(), "/x");
      }
    }
  }
  EXPECT_GT(run, 80);
}

}  // namespace
}  // namespace korvane::http::url
