// Myers' O(ND) difference algorithm in linear space (bisection at the middle snake), over lines
// that keep their own endings, rendered as GNU diff's unified format.
#include "remote/diff.hpp"

#include <algorithm>
#include <vector>

namespace korvane::remote::diff {
namespace {

// Unchanged lines shown before and after each change.
constexpr int kContext = 3;

// Each line keeps its "\n", and only the last may lack one: "a\nb" gives {"a\n", "b"}, and empty
// text gives no lines. Since "b" and "b\n" differ, a changed final newline shows as a changed
// line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

// Marks the lines of a that are deleted and the lines of b that are inserted; the unmarked lines
// of each side pair up in order as common lines. It holds references to both vectors, so they must
// outlive it.
class Differ {
 public:
  Differ(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b)
      : a_(a), b_(b), deleted_(a.size(), false), inserted_(b.size(), false) {}

  void run() { compare(0, static_cast<long>(a_.size()), 0, static_cast<long>(b_.size())); }
  const std::vector<bool>& deleted() const { return deleted_; }
  const std::vector<bool>& inserted() const { return inserted_; }

 private:
  // Trims the common prefix and suffix, settles a range with one side empty, and otherwise splits
  // both ranges at the middle snake and recurses on each half.
  void compare(long a0, long a1, long b0, long b1) {
    while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) ++a0, ++b0;
    while (a0 < a1 && b0 < b1 && a_[a1 - 1] == b_[b1 - 1]) --a1, --b1;
    if (a0 == a1) {
      for (long j = b0; j < b1; ++j) inserted_[j] = true;
      return;
    }
    if (b0 == b1) {
      for (long i = a0; i < a1; ++i) deleted_[i] = true;
      return;
    }
    long x = 0, y = 0;
    // When no meeting point is found, the whole remaining range is marked as deleted on one side
    // and inserted on the other.
    if (!middle_snake(a0, a1, b0, b1, x, y)) {
      for (long i = a0; i < a1; ++i) deleted_[i] = true;
      for (long j = b0; j < b1; ++j) inserted_[j] = true;
      return;
    }
    compare(a0, a0 + x, b0, b0 + y);
    compare(a0 + x, a1, b0 + y, b1);
  }

  // Finds where the forward and the backward search of the shortest edit script meet.
  bool middle_snake(long a0, long a1, long b0, long b1, long& sx, long& sy) {
    // Indices count from a0 and b0. v1 holds the furthest x reached on each diagonal k = x - y by
    // the forward search, and v2 the same for the backward search counted from the ends; offset
    // shifts negative diagonals into range. When delta is odd the forward search checks for a
    // meeting, otherwise the backward one does.
    const long n = a1 - a0, m = b1 - b0;
    const long max_d = (n + m + 1) / 2;
    const long offset = max_d;
    const long length = 2 * max_d + 2;
    std::vector<long> v1(length, -1), v2(length, -1);
    v1[offset + 1] = 0;
    v2[offset + 1] = 0;
    const long delta = n - m;
    const bool front = (delta % 2) != 0;
    long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    auto A = [&](long i) { return a_[a0 + i]; };
    auto B = [&](long j) { return b_[b0 + j]; };
    for (long d = 0; d < max_d; ++d) {
      for (long k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const long k1o = offset + k1;
        // Steps from whichever neighbouring diagonal has reached further, then follows the run of
        // equal lines.
        long x1 = (k1 == -d || (k1 != d && v1[k1o - 1] < v1[k1o + 1])) ? v1[k1o + 1] : v1[k1o - 1] + 1;
        long y1 = x1 - k1;
        while (x1 < n && y1 < m && A(x1) == B(y1)) ++x1, ++y1;
        v1[k1o] = x1;
        // Once a path leaves the grid, that end of the diagonal range is narrowed for later
        // rounds.
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          const long k2o = offset + delta - k1;
          if (k2o >= 0 && k2o < length && v2[k2o] != -1 && x1 >= n - v2[k2o]) {
            sx = x1, sy = y1;
            return true;
          }
        }
      }
      for (long k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const long k2o = offset + k2;
        long x2 = (k2 == -d || (k2 != d && v2[k2o - 1] < v2[k2o + 1])) ? v2[k2o + 1] : v2[k2o - 1] + 1;
        long y2 = x2 - k2;
        while (x2 < n && y2 < m && A(n - x2 - 1) == B(m - y2 - 1)) ++x2, ++y2;
        v2[k2o] = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          const long k1o = offset + delta - k2;
          if (k1o >= 0 && k1o < length && v1[k1o] != -1) {
            const long x1 = v1[k1o];
            // y1 comes back from x1 and the diagonal: k1 is k1o - offset and y1 = x1 - k1.
            const long y1 = offset + x1 - k1o;
            if (x1 >= n - x2) {
              sx = x1, sy = y1;
              return true;
            }
          }
        }
      }
    }
    return false;
  }

  const std::vector<std::string_view>& a_;
  const std::vector<std::string_view>& b_;
  std::vector<bool> deleted_;
  std::vector<bool> inserted_;
};

// old_index and new_index count the lines already passed on each side, so they are the zero-based
// positions used in hunk headers.
struct Op {
  char kind;  // ' ', '-', '+'
  std::string_view line;
  long old_index;  // lines of the old side before this one
  long new_index;
};

// Example: start 4 with count 3 gives "5,3", count 1 gives "5", and count 0 gives "4,0".
std::string range(long start, long count) {
  // An empty range names the line before it.
  const long first = count == 0 ? start : start + 1;
  if (count == 1) return std::to_string(first);
  return std::to_string(first) + "," + std::to_string(count);
}

void put_line(std::string& out, char prefix, std::string_view line) {
  out += prefix;
  out += line;
  // A line with no ending gets the marker line that unified diffs use.
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string unified_diff(std::string_view path, const std::optional<std::string>& local,
                         const std::optional<std::string>& remote) {
  // An absent file diffs like empty text, and equal texts give an empty string.
  const std::string_view old_text = local ? std::string_view(*local) : std::string_view();
  const std::string_view new_text = remote ? std::string_view(*remote) : std::string_view();
  if (old_text == new_text) return {};
  const auto a = split_lines(old_text);
  const auto b = split_lines(new_text);
  Differ differ(a, b);
  differ.run();

  std::vector<Op> ops;
  long i = 0, j = 0;
  const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
  // At each point deletions are written before insertions; any other line is common to both sides.
  while (i < n || j < m) {
    if (i < n && differ.deleted()[i]) {
      ops.push_back({'-', a[i], i, j});
      ++i;
    } else if (j < m && differ.inserted()[j]) {
      ops.push_back({'+', b[j], i, j});
      ++j;
    } else {
      ops.push_back({' ', a[i], i, j});
      ++i, ++j;
    }
  }

  std::string out = "--- local/" + std::string(path) + "\n+++ remote/" + std::string(path) + "\n";
  const long total = static_cast<long>(ops.size());
  long pos = 0;
  while (pos < total) {
    while (pos < total && ops[pos].kind == ' ') ++pos;
    if (pos == total) break;
    const long start = std::max(0L, pos - kContext);
    long last_change = pos;
    long k = pos + 1;
    while (k < total) {
      if (ops[k].kind != ' ') {
        last_change = k;
        ++k;
        continue;
      }
      long run = k;
      while (run < total && ops[run].kind == ' ') ++run;
      // Changes separated by up to twice the context share a hunk.
      if (run == total || run - k > 2 * kContext) break;
      k = run;
    }
    const long end = std::min(total, last_change + 1 + kContext);
    long old_count = 0, new_count = 0;
    // Context lines count on both sides, "-" lines only on the old side and "+" lines only on the
    // new side.
    for (long q = start; q < end; ++q) {
      if (ops[q].kind != '+') ++old_count;
      if (ops[q].kind != '-') ++new_count;
    }
    out += "@@ -" + range(ops[start].old_index, old_count) + " +" + range(ops[start].new_index, new_count) + " @@\n";
    for (long q = start; q < end; ++q) put_line(out, ops[q].kind, ops[q].line);
    // Gaps of more than six lines split hunks, so the next hunk's leading context always starts
    // after this one ends.
    pos = end;
  }
  return out;
}

}  // namespace korvane::remote::diff
