#pragma once
// The mock server's fake data: small fixed word lists and a seedable random source, so that a
// test with a fixed seed always sees the same names, addresses and numbers.
#include <cstdint>
#include <string>

namespace korvane::mock::fake {

// splitmix64: tiny, fast and the same everywhere for a given seed.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // A source seeded from the operating system's entropy.
  static Random from_entropy();
  std::uint64_t next();
  // Uniform in [0, bound) without modulo bias; bound must be above 0.
  std::uint64_t below(std::uint64_t bound);
  // Uniform in [low, high], both included.
  std::uint64_t between(std::uint64_t low, std::uint64_t high);

 private:
  std::uint64_t state_;
};

// The random source of the calling thread (seeded from entropy on first use).
Random& thread_random();

// "{FirstName} {LastName}".
std::string name(Random& random);
// A lower-case first name, alone, with a number, or joined to a word by "." or "_", then "@" and
// one of a few free-mail domains.
std::string email(Random& random);
// A version-4 UUID, lower-case 8-4-4-4-12.
std::string uuid(Random& random);
// 0 to 1,000,000 inclusive.
std::uint64_t integer(Random& random);

}  // namespace korvane::mock::fake
