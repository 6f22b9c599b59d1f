// The rider's units: how speed, altitude, distance and pace read in the
// interface, the overlays and the moments' descriptions. Imperial: mph, ft,
// mi, min/mi; metric: km/h, m, km, min/km. Stored values stay in the units
// the telemetry is kept in (mph, ft, km); only their text follows the
// setting. Pinned by testcases/units.json (the interface reads it too).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelko {

enum class Units { kImperial, kMetric };

inline constexpr double kKmPerMile = 1.609344;
inline constexpr double kFeetPerMetre = 3.28084;

// "imperial" or "metric"; nothing for any other text.
std::optional<Units> units_named(std::string_view name);
const char* units_name(Units units);

// "41 mph" / "66 km/h": whole, halves to even, negative as 0.
std::string format_speed(double mph, Units units);
// "4,147 ft" / "1,264 m": whole, grouped in threes.
std::string format_altitude(double feet, Units units);
// "7.6 mi" / "12.3 km": one decimal.
std::string format_distance(double km, Units units);
// "8:03 min/mi" / "5:00 min/km" at a speed; empty when standing still or
// slower than an hour a mile or kilometre.
std::string format_pace(double mph, Units units);

// A text (a moment's description) with each quantity of the other system
// ("41 mph", "120 m", "12.3km") told in `units`, in the form above; the
// rest of the text, and quantities already in `units`, as they were.
std::string in_units(std::string_view text, Units units);

}  // namespace zelko
