#include "core/timecode.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/rounding.hpp"

namespace zelko {
namespace {

std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// An optionally signed run of decimal digits, surrounding white space allowed.
std::optional<long long> parse_int(std::string_view s) {
  s = trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 15) return std::nullopt;
  long long v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return negative ? -v : v;
}

// A finite decimal number ("53.992", "7", ".5", "1e1"), signs allowed.
std::optional<double> parse_decimal(std::string_view s) {
  s = trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.')) {
    return std::nullopt;
  }
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

std::string clock_text(std::int64_t total) {
  const std::int64_t h = total / 3600;
  const std::int64_t m = (total % 3600) / 60;
  const std::int64_t s = total % 60;
  if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, s);
  return fmt::format("{}:{:02}", m, s);
}

// Whole seconds of a non-negative value, kept far from integer overflow.
std::int64_t clamp_seconds(double whole) {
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
    auto m = parse_int(parts[0]);
    auto s = parse_decimal(parts[1]);
    if (!m || !s) return 0.0;
    return static_cast<double>(*m) * 60.0 + *s;
  }
  if (parts.size() == 3) {
    auto h = parse_int(parts[0]);
    auto m = parse_int(parts[1]);
    auto s = parse_decimal(parts[2]);
    if (!h || !m || !s) return 0.0;
    return static_cast<double>(*h) * 3600.0 + static_cast<double>(*m) * 60.0 + *s;
  }
  return 0.0;
}

std::string seconds_to_timecode(double seconds) {
  if (!std::isfinite(seconds)) return "0:00";
  return clock_text(clamp_seconds(round_half_even(seconds)));
}

std::string format_duration(double seconds) {
  if (!std::isfinite(seconds)) return "0:00";
  return clock_text(clamp_seconds(std::trunc(seconds)));
}

}  // namespace zelko
