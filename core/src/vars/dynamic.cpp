/*
 * Produces the values of the reserved "$" variable names. Random UUIDs, integers, IPv4 addresses
 * and characters are drawn from a per-thread Mersenne Twister, and the current time is given as
 * Unix seconds or as RFC 3339 text. dynamic matches the exact name and returns an empty optional
 * for any other name, so callers can fall back to ordinary variables. Only the RFC 3339 path can
 * fail, and its failures become internal errors built by clock_error.
 */
#include "vars/dynamic.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>

#include "text/ascii.hpp"

namespace korvane::vars::dynamic {
namespace {

// One generator per thread, so concurrent expansions never share or lock anything.
std::mt19937_64& generator() {
  // Each thread seeds its engine once, on first use, from eight random_device values.
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return engine;
}

// Both bounds are inclusive: draw(0, 255) can return 0 and 255.
unsigned draw(unsigned low, unsigned high) {
  std::uniform_int_distribution<unsigned> dist(low, high);
  return dist(generator());
}

AppError clock_error(std::string explanation) {
  return AppError::with_detail("internal_error", "cannot format current time", std::move(explanation));
}

}  // namespace

// Fills the 16 bytes from two 64-bit draws, least significant byte first, before the version and
// variant bits are set.
std::string random_uuid() {
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    std::uint64_t word = generator()();
    for (std::size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
  }
  // Sets the high nibble of byte 6 to 4, marking version 4, and the top two bits of byte 8 to
  // binary 10, marking the RFC 4122 variant.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);

  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 hex digits, 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(text::kHexLower[bytes[i] >> 4]);
    out.push_back(text::kHexLower[bytes[i] & 0x0F]);
  }
  return out;
}

std::expected<std::string, AppError> rfc3339_at(std::int64_t seconds, std::uint32_t nanos) {
  if (nanos >= 1'000'000'000u) return std::unexpected(clock_error("nanoseconds out of range"));
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // gmtime_r fails when the instant does not fit the calendar fields. A year that converts but
  // falls outside 0 to 9999 is rejected next, because the format has four year digits.
  if (gmtime_r(&t, &tm) == nullptr) {
    return std::unexpected(clock_error("instant is outside the range of the calendar"));
  }
  // tm_year counts from 1900, so a tm_year of 124 gives 2024.
  const long long year = static_cast<long long>(tm.tm_year) + 1900;
  if (year < 0 || year > 9999) {
    return std::unexpected(
        clock_error("year " + std::to_string(year) + " cannot be written with four digits"));
  }
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", year, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));
  // For example, nanos 250000000 prints as "250000000", is trimmed to "25" and gives ".25", while
  // nanos 7 gives ".000000007". Because nanos is not zero, the trimming loop always stops before
  // the digits run out.
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09u", static_cast<unsigned>(nanos));
    std::string digits(frac);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += 'Z';
  return out;
}

std::expected<std::string, AppError> now_rfc3339() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return rfc3339_at(static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec));
}

std::expected<std::optional<std::string>, AppError> dynamic(std::string_view name) {
  // Both names produce the same kind of random UUID.
  if (name == "$guid" || name == "$randomUUID") return random_uuid();
  if (name == "$timestamp") {
    // Whole seconds, rounded towards the past so times before 1970 stay correct.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::to_string(static_cast<long long>(ts.tv_sec));
  }
  if (name == "$isoTimestamp") {
    auto now = now_rfc3339();
    if (!now) return std::unexpected(std::move(now.error()));
    return std::move(*now);
  }
  // Ranges from 0 to 1000 inclusive, so there are 1001 possible values.
  if (name == "$randomInt") return std::to_string(draw(0, 1000));
  if (name == "$randomIP") {
    std::string out;
    for (int i = 0; i < 4; ++i) {
      if (i) out += '.';
      // Each of the four octets is drawn on its own from 0 to 255.
      out += std::to_string(draw(0, 255));
    }
    return out;
  }
  if (name == "$randomAlphaNumeric") {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // A single character, drawn from the 62-character alphabet at an index from 0 to 61.
    return std::string(1, kAlphabet[draw(0, 61)]);
  }
  // An engaged result holding an empty optional: the name is not a dynamic one, and this is not an
  // error.
  return std::optional<std::string>{};
}

}  // namespace korvane::vars::dynamic
