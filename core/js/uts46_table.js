// Writes the C++ source of the UTS 46 (IDNA) mapping table that host parsing applies, from the
// table of the tr46 package. Run as: node uts46_table.js <out.cpp>
//
// The table is a sorted list of code point ranges; every code point from a range's start to the
// next range's start has one status. Deviations (ß, ς, ZWJ, ZWNJ) count as valid: hosts use
// non-transitional processing, which keeps them.
"use strict";
const fs = require("fs");
const path = require("path");

const tr46 = path.dirname(require.resolve("tr46/package.json"));
const version = require("tr46/package.json").version;
const table = require(path.join(tr46, "lib/mappingTable.json"));
const { STATUS_MAPPING: S } = require(path.join(tr46, "lib/statusMapping.js"));

const VALID = 0, MAPPED = 1, IGNORED = 2, DISALLOWED = 3;
const kind = { [S.valid]: VALID, [S.deviation]: VALID, [S.mapped]: MAPPED, [S.ignored]: IGNORED, [S.disallowed]: DISALLOWED };

const blob = [];      // UTF-8 bytes of every distinct mapping
const offsets = new Map();
function mappingInfo(text) {
  const bytes = Buffer.from(text, "utf8");
  if (bytes.length === 0 || bytes.length > 63) throw new Error(`mapping of ${bytes.length} bytes`);
  let offset = offsets.get(text);
  if (offset === undefined) {
    offset = blob.length;
    offsets.set(text, offset);
    blob.push(...bytes);
  }
  return (MAPPED << 30) | (bytes.length << 24) | offset;
}

const starts = [], infos = [];
let next = 0;
for (const [range, status, mapping] of table) {
  const [first, last] = Array.isArray(range) ? range : [range, range];
  if (first !== next) throw new Error(`gap before U+${first.toString(16)}`);
  next = last + 1;
  const k = kind[status];
  if (k === undefined) throw new Error(`unknown status ${status}`);
  // A mapped range maps each of its code points to the same text.
  const info = k === MAPPED ? mappingInfo(mapping) : (k << 30) >>> 0;
  if (infos.length && infos[infos.length - 1] === (info >>> 0) && k !== MAPPED) continue;
  starts.push(first);
  infos.push(info >>> 0);
}
if (next !== 0x110000) throw new Error("table does not reach U+10FFFF");
if (blob.length >= 1 << 24) throw new Error("mapping text too long");

const rows = (values, perLine) => {
  const lines = [];
  for (let i = 0; i < values.length; i += perLine) lines.push("  " + values.slice(i, i + perLine).join(",") + ",");
  return lines.join("\n");
};
const hex = (v) => "0x" + v.toString(16);
const octal = [];
for (let i = 0; i < blob.length; i += 40)
  octal.push('  "' + blob.slice(i, i + 40).map((b) => "\\" + b.toString(8)).join("") + '"');

const out = `// Generated from the mapping table of tr46 ${version} by core/js/uts46_table.js; do not edit.
#include "http/uts46_table.hpp"

namespace korvane::http::url::uts46 {

const std::uint32_t kRangeStarts[] = {
${rows(starts.map(hex), 12)}
};
const std::uint32_t kRangeInfo[] = {
${rows(infos.map(hex), 8)}
};
const std::size_t kRangeCount = ${starts.length};
const char kMappings[] =
${octal.join("\n")};

}  // namespace korvane::http::url::uts46
`;
const target = process.argv[2];
fs.mkdirSync(path.dirname(target), { recursive: true });
const temp = target + ".tmp";
fs.writeFileSync(temp, out);
if (fs.existsSync(target) && fs.readFileSync(target, "utf8") === out) fs.unlinkSync(temp);
else fs.renameSync(temp, target);
