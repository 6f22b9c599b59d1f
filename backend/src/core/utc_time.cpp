/*
 * Reads ISO 8601 times into epoch seconds and lists the whole-hour shifts to try on a clock. The
 * parser walks a trimmed view once from left to right: its two helpers share one position and move
 * it only on a match, so an optional part can be tried and passed over. Ranges of the date and
 * time are checked once the whole text is read, and the zone is taken off last.
 */
#include "core/utc_time.hpp"

#include <cctype>
#include <ctime>

namespace zelko {
namespace {

// Needs exactly `count` digits: "5" is refused where two are due, and so is a sign or a space.
std::optional<int> digits(std::string_view s, size_t& at, size_t count) {
  if (at + count > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = s[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  at += count;
  return v;
}

bool expect(std::string_view s, size_t& at, char c) {
  if (at < s.size() && s[at] == c) {
    ++at;
    return true;
  }
  return false;
}

}  // namespace

std::optional<double> parse_utc_time(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  size_t at = 0;
  const auto year = digits(s, at, 4);
  if (!year || !expect(s, at, '-')) return std::nullopt;
  const auto month = digits(s, at, 2);
  if (!month || !expect(s, at, '-')) return std::nullopt;
  const auto day = digits(s, at, 2);
  if (!day) return std::nullopt;
  if (!expect(s, at, 'T') && !expect(s, at, ' ')) return std::nullopt;
  const auto hour = digits(s, at, 2);
  if (!hour || !expect(s, at, ':')) return std::nullopt;
  const auto minute = digits(s, at, 2);
  if (!minute) return std::nullopt;
  int second = 0;
  double fraction = 0;
  if (expect(s, at, ':')) {
    const auto sec = digits(s, at, 2);
    if (!sec) return std::nullopt;
    second = *sec;
    if (expect(s, at, '.') || expect(s, at, ',')) {
      // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1, then 5 * 0.01.
      double scale = 0.1;
      size_t n = 0;
      while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
        fraction += (s[at] - '0') * scale;
        scale /= 10;
        ++at;
        ++n;
      }
      if (n == 0) return std::nullopt;
    }
  }
  double zone = 0;
  if (at < s.size()) {
    if (s[at] == 'Z' || s[at] == 'z') {
      ++at;
    } else if (s[at] == '+' || s[at] == '-') {
      const int sign = s[at] == '-' ? -1 : 1;
      ++at;
      const auto zh = digits(s, at, 2);
      if (!zh) return std::nullopt;
      // The colon is optional, so the result is ignored: "+0200" and "+02:00" both give 7200.
      expect(s, at, ':');
      const auto zm = digits(s, at, 2);
      if (!zm) return std::nullopt;
      // Zones of the world lie between -12:00 and +14:00.
      if (*zh > 14 || *zm > 59 || (*zh == 14 && *zm > 0)) return std::nullopt;
      zone = sign * (*zh * 3600.0 + *zm * 60.0);
    }
  }
  // Anything left over, such as a second zone, refuses the whole text.
  if (at != s.size()) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC whatever the machine's own zone is. Subtracting the offset then
  // gives the instant: 10:00 at +02:00 is 08:00 UTC.
  const std::time_t t = timegm(&tm);
  return static_cast<double>(t) + fraction - zone;
}

std::vector<double> clock_hour_shifts() {
  std::vector<double> out;
  for (int step = 0; step <= 2 * kMaxClockHourShift; ++step) {
    // Odd steps go forward and even ones back: step 3 is +2 h, step 4 is -2 h.
    const int hours = (step % 2 == 1) ? (step + 1) / 2 : -(step / 2);
    out.push_back(hours * 3600.0);
  }
  return out;
}

}  // namespace zelko
