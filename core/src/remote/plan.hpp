#pragma once
#include <string>

#include "remote/manifest.hpp"
#include "remote/records.hpp"

// The three-way plan of a sync review and the fingerprint of the local files.
namespace korvane::remote::plan {

// What an apply would bring in, send out, and which files clash; remoteRev and localRev empty.
Preview plan(const manifest::HashMap& base, const manifest::HashMap& local, const manifest::FileMap& remote);

// SHA-256 (hex) of the lines "path:hash" in path order, joined by "\n".
std::string fingerprint(const manifest::HashMap& hashes);

}  // namespace korvane::remote::plan
