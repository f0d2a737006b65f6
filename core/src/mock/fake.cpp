/*
 * Produces fake names, e-mail addresses, UUIDs and integers from fixed word lists. Every generator
 * draws only through Random's next, below or between, so a given seed and call order always yield
 * the same outputs. thread_random gives each thread its own entropy-seeded source, which is used
 * without a lock.
 */
#include "mock/fake.hpp"

#include <array>
#include <random>
#include <string_view>

#include "text/ascii.hpp"

namespace korvane::mock::fake {
namespace {

constexpr std::array<std::string_view, 24> kFirstNames = {
    "Ada",   "Ben",  "Chloe", "Daniel", "Elena", "Felix", "Grace", "Hugo",  "Iris", "Jonas", "Kira", "Liam",
    "Maya",  "Noah", "Olga",  "Pablo",  "Quinn", "Rosa",  "Sam",   "Tara",  "Umar", "Vera",  "Wes",  "Yara"};
constexpr std::array<std::string_view, 24> kLastNames = {
    "Adams",  "Baker",  "Costa", "Dubois", "Evans",  "Fischer", "Garcia", "Hansen", "Ito",    "Jensen", "Kowalski",
    "Lopez",  "Meyer",  "Novak", "Okafor", "Petrov", "Quint",   "Rossi",  "Silva",  "Tanaka", "Ueda",   "Varga",
    "Walker", "Young"};
constexpr std::array<std::string_view, 16> kWords = {"alpha", "blue",  "cloud", "delta", "echo",  "forest",
                                                     "green", "harbor", "island", "jolly", "lemon", "maple",
                                                     "nova",  "ocean", "pixel", "river"};
constexpr std::array<std::string_view, 6> kMailDomains = {"gmail.com",   "yahoo.com",   "outlook.com",
                                                          "hotmail.com", "proton.me", "icloud.com"};

template <std::size_t N>
std::string_view pick(Random& random, const std::array<std::string_view, N>& list) {
  return list[random.below(N)];
}

}  // namespace

Random Random::from_entropy() {
  std::random_device device;
  const std::uint64_t seed = (std::uint64_t{device()} << 32) ^ device();
  return Random(seed);
}

std::uint64_t Random::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t Random::below(std::uint64_t bound) {
  // Reject the top partial block so every residue is equally likely.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  while (true) {
    const std::uint64_t x = next();
    if (x < limit) return x % bound;
  }
}

std::uint64_t Random::between(std::uint64_t low, std::uint64_t high) {
  // For the full range, high - low + 1 wraps to 0, which below cannot take, so a raw draw is
  // returned instead. Otherwise between(1, 999) is 1 plus below(999), so 1 to 999.
  if (low == 0 && high == UINT64_MAX) return next();
  return low + below(high - low + 1);
}

Random& thread_random() {
  thread_local Random random = Random::from_entropy();
  return random;
}

std::string name(Random& random) {
  std::string out(pick(random, kFirstNames));
  out.push_back(' ');
  out.append(pick(random, kLastNames));
  return out;
}

std::string email(Random& random) {
  std::string user = text::ascii_lowercase(pick(random, kFirstNames));
  // Four equally likely forms: the bare name, a number from 1 to 999 appended, or a list word
  // joined with "." (case 2) or "_" (case 3).
  switch (random.below(4)) {
    case 0: break;
    case 1: user += std::to_string(random.between(1, 999)); break;
    case 2: user.append(".").append(pick(random, kWords)); break;
    default: user.append("_").append(pick(random, kWords)); break;
  }
  return user + "@" + std::string(pick(random, kMailDomains));
}

std::string uuid(Random& random) {
  // The masks fix the version nibble of hi to 4 and the top two bits of lo to the variant 10,
  // leaving 122 random bits.
  const std::uint64_t hi = (random.next() & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  const std::uint64_t lo = (random.next() & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    const std::uint64_t word = i < 16 ? hi : lo;
    // Digits 0 to 15 come from hi and 16 to 31 from lo, most significant nibble first: digit 0
    // uses shift 60, digit 15 uses shift 0.
    const int shift = 60 - 4 * (i % 16);
    out.push_back(text::kHexLower[(word >> shift) & 0xF]);
  }
  return out;
}

// The bound is one past the largest value, so 1,000,000 itself can be drawn.
std::uint64_t integer(Random& random) { return random.below(1'000'001); }

}  // namespace korvane::mock::fake
