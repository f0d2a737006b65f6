/*
 * Creates a uniquely named folder under the system temporary folder and deletes it, with
 * everything inside, when the TempTree is destroyed. The write, mkdir, read and exists helpers all
 * resolve their relative paths under that one root.
 */
#include "support/temp_tree.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvane::testing {

TempTree::TempTree() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a mutable string.
  // Failure throws, so no TempTree ever exists without a root.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempTree::~TempTree() {
  // With the error_code overload, a failed removal is ignored instead of throwing from the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void TempTree::write(const std::filesystem::path& relative, std::string_view content) const {
  const auto full = root_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + full.string());
}

void TempTree::mkdir(const std::filesystem::path& relative) const {
  std::filesystem::create_directories(root_ / relative);
}

std::string TempTree::read(const std::filesystem::path& relative) const {
  std::ifstream in(root_ / relative, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempTree::exists(const std::filesystem::path& relative) const {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symlink still counts as existing. Any
  // error yields false.
  return std::filesystem::exists(std::filesystem::symlink_status(root_ / relative, ec));
}

}  // namespace korvane::testing
