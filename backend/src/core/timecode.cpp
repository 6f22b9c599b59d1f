/*
 * Converts between clock text and seconds. Reading splits at the colons and weighs the parts;
 * writing first turns the value into whole seconds, by rounding or truncation, and then divides it
 * into fields. Non-finite and negative values are brought to 0 before an integer is formatted.
 */
#include "core/timecode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/rounding.hpp"
#include "core/text.hpp"

namespace zelko {
namespace {

std::string clock_text(std::int64_t total) {
  const std::int64_t h = total / 3600;
  const std::int64_t m = (total % 3600) / 60;
  const std::int64_t s = total % 60;
  if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, s);
  return fmt::format("{}:{:02}", m, s);
}

// Whole seconds of a non-negative value, kept far from integer overflow.
std::int64_t clamp_seconds(double whole) {
  // Written as a negated test so that NaN also gives 0; converting NaN or a huge double to an
  // integer is undefined.
  if (!(whole > 0.0)) return 0;
  constexpr double kMax = 1e15;
  return static_cast<std::int64_t>(whole < kMax ? whole : kMax);
}

}  // namespace

double timecode_to_seconds(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  if (parts.size() == 2) {
    auto m = parse_integer(parts[0]);
    auto s = parse_number(parts[1]);
    if (!m || !s) return 0.0;
    // The fields have no upper limit, so "75:30" gives 75 * 60 + 30 = 4530.
    return static_cast<double>(*m) * 60.0 + *s;
  }
  if (parts.size() == 3) {
    auto h = parse_integer(parts[0]);
    auto m = parse_integer(parts[1]);
    auto s = parse_number(parts[2]);
    if (!h || !m || !s) return 0.0;
    return static_cast<double>(*h) * 3600.0 + static_cast<double>(*m) * 60.0 + *s;
  }
  return 0.0;
}

std::string seconds_to_timecode(double seconds) {
  if (!std::isfinite(seconds)) return "0:00";
  // Rounding comes before the split into fields, so 59.5 becomes 60 and shows as "1:00", not
  // "0:60".
  return clock_text(clamp_seconds(round_half_even(seconds)));
}

std::string format_duration(double seconds) {
  if (!std::isfinite(seconds)) return "0:00";
  return clock_text(clamp_seconds(std::trunc(seconds)));
}

std::string precise_timecode(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const auto millis = static_cast<long long>(std::llround(seconds * 1000));
  // The integer division has already dropped the fraction, so seconds_to_timecode has nothing left
  // to round up.
  std::string text = seconds_to_timecode(static_cast<double>(millis / 1000));
  long long fraction = millis % 1000;
  if (fraction == 0) return text;
  std::string digits = std::to_string(fraction);
  // Leading zeros keep the place value: 64.05 leaves 50 ms, padded to "050" and trimmed to "05",
  // giving "1:04.05". The trimming ends because the fraction is not 0 here.
  digits.insert(0, 3 - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

namespace {

std::string minutes_seconds(double whole_seconds) {
  const auto whole = std::isfinite(whole_seconds) ? static_cast<long long>(std::clamp(whole_seconds, 0.0, 1e15)) : 0LL;
  return std::to_string(whole / 60) + ":" + (whole % 60 < 10 ? "0" : "") + std::to_string(whole % 60);
}

}  // namespace

std::string minutes_seconds_rounded(double seconds) { return minutes_seconds(round_half_even(seconds)); }

std::string minutes_seconds_truncated(double seconds) { return minutes_seconds(std::trunc(seconds)); }

}  // namespace zelko
