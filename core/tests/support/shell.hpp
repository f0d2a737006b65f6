#pragma once
// Shell commands run by tests that check the state of real tools (git) from outside.
#include <cstdio>
#include <string>

namespace korvane::testing {

// The standard output of `command`, run by the shell, exactly as printed.
inline std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace korvane::testing
