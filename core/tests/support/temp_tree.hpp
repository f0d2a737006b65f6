#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::testing {

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return root_ / relative; }

  // Writes `content` to root()/relative, creating missing folders.
  void write(const std::filesystem::path& relative, std::string_view content) const;
  void mkdir(const std::filesystem::path& relative) const;
  // The whole content of root()/relative; empty when it cannot be read.
  std::string read(const std::filesystem::path& relative) const;
  bool exists(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path root_;
};

}  // namespace korvane::testing
