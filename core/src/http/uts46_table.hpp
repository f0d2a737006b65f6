#pragma once
#include <cstddef>
#include <cstdint>

// The UTS 46 mapping table, generated at build time from the tr46 package (core/js/uts46_table.js):
// sorted range starts, one info word per range, and the mapping texts the info words point into.
// Info: status in the top two bits (0 valid, 1 mapped, 2 ignored, 3 disallowed); a mapped range's
// text is kMappings[info & 0xFFFFFF] of (info >> 24) & 63 bytes.
namespace korvane::http::url::uts46 {
extern const std::uint32_t kRangeStarts[];
extern const std::uint32_t kRangeInfo[];
extern const std::size_t kRangeCount;
extern const char kMappings[];
}  // namespace korvane::http::url::uts46
