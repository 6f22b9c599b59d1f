/*
 * Turns stored speeds, altitudes and distances into text in the chosen system, and rewrites
 * quantities found inside existing text. For the rewriting, a regular expression finds each number
 * with its unit, the value is brought back to the stored unit (mph, ft or km), and the same
 * formatters used for direct display write it. Both routes therefore round and group alike.
 */
#include "core/units.hpp"

#include <algorithm>
#include <cmath>
#include <regex>

#include <fmt/format.h>

#include "core/rounding.hpp"

namespace zelko {
namespace {

// Digits grouped in threes with "," (the whole part of a non-negative text).
std::string grouped(const std::string& digits) {
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // in "4147" that holds at index 1, giving "4,147".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string whole_text(double v) {
  return grouped(fmt::format("{:.0f}", std::max(0.0, round_half_even(v))));
}

// A quantity with its unit in a description: the number (grouped or not,
// with decimals or not), an optional space, the unit.
const std::regex& quantity_pattern() {
  // Built once, on first use, since compiling a regex is costly. Groups 2 and 3 hold the space and
  // the unit, which in_units() relies on. The closing lookahead refuses a unit that runs on into a
  // letter or slash, so "5 min" and "5 m/s" don't match as metres.
  static const std::regex pattern(
      R"(\b(\d{1,3}(?:,\d{3})+|\d+)(?:\.\d+)?( ?)(km/h|kph|kmh|mph|km|kilometres|kilometers|mi|miles|ft|feet|m|metres|meters)(?![A-Za-z/]))",
      std::regex::ECMAScript | std::regex::icase);
  return pattern;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The quantity in `units`, or nothing when it already is.
std::optional<std::string> converted(double v, const std::string& unit, Units units) {
  const bool metric = units == Units::kMetric;
  if (unit == "mph") return metric ? std::optional(format_speed(v, units)) : std::nullopt;
  if (unit == "km/h" || unit == "kph" || unit == "kmh") {
    // format_speed() takes mph, so the value is converted first: 100 km/h becomes about 62.14 and
    // reads "62 mph".
    return metric ? std::nullopt : std::optional(format_speed(v / kKmPerMile, units));
  }
  if (unit == "ft" || unit == "feet") return metric ? std::optional(format_altitude(v, units)) : std::nullopt;
  if (unit == "m" || unit == "metres" || unit == "meters") {
    return metric ? std::nullopt : std::optional(format_altitude(v * kFeetPerMetre, units));
  }
  if (unit == "mi" || unit == "miles") return metric ? std::optional(format_distance(v * kKmPerMile, units)) : std::nullopt;
  // Only km, kilometres and kilometers are left here; a unit added to the pattern needs its own
  // branch above.
  return metric ? std::nullopt : std::optional(format_distance(v, units));  // km
}

}  // namespace

std::optional<Units> units_named(std::string_view name) {
  if (name == "imperial") return Units::kImperial;
  if (name == "metric") return Units::kMetric;
  return std::nullopt;
}

const char* units_name(Units units) { return units == Units::kMetric ? "metric" : "imperial"; }

std::string format_speed(double mph, Units units) {
  return units == Units::kMetric ? whole_text(mph * kKmPerMile) + " km/h" : whole_text(mph) + " mph";
}

std::string format_altitude(double feet, Units units) {
  return units == Units::kMetric ? whole_text(feet / kFeetPerMetre) + " m" : whole_text(feet) + " ft";
}

std::string format_distance(double km, Units units) {
  const double v = std::max(0.0, round_half_even(units == Units::kMetric ? km : km / kKmPerMile, 1));
  const std::string text = fmt::format("{:.1f}", v);
  const size_t dot = text.find('.');
  return grouped(text.substr(0, dot)) + text.substr(dot) + (units == Units::kMetric ? " km" : " mi");
}

std::string format_pace(double mph, Units units) {
  // Written as a negated comparison so that NaN is refused too.
  if (!(mph > 0) || !std::isfinite(mph)) return "";
  const double per_hour = units == Units::kMetric ? mph * kKmPerMile : mph;
  const double seconds = round_half_even(3600.0 / per_hour);
  // Tested after rounding, so exactly 3600 seconds still shows, as "60:00".
  if (seconds > 3600) return "";
  const auto s = static_cast<long long>(seconds);
  return fmt::format("{}:{:02d} {}", s / 60, s % 60, units == Units::kMetric ? "min/km" : "min/mi");
}

std::string in_units(std::string_view text, Units units) {
  // The regex iterator works on std::string iterators and keeps referring to this copy, which must
  // outlive the loop.
  const std::string source(text);
  std::string out;
  auto last = source.cbegin();
  for (std::sregex_iterator it(source.begin(), source.end(), quantity_pattern()), end; it != end; ++it) {
    const std::smatch& m = *it;
    std::string number = m[0].str().substr(0, m[0].length() - m[2].length() - m[3].length());
    // std::stod would stop at a comma and read "1,200" as 1. With it removed, "1,200 ft" becomes
    // "366 m" in metric.
    number.erase(std::remove(number.begin(), number.end(), ','), number.end());
    const auto as = converted(std::stod(number), lower(m[3].str()), units);
    // Copies the text between the previous match and this one unchanged.
    out.append(last, m[0].first);
    out += as ? *as : m[0].str();
    last = m[0].second;
  }
  out.append(last, source.cend());
  return out;
}

}  // namespace zelko
