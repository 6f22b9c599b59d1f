// Times as files and devices write them (ISO 8601).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace zelko {

// Seconds since the epoch of an ISO 8601 UTC time ("2024-05-01T10:00:00Z",
// fractions and "+02:00" offsets allowed; no zone means UTC), or nothing.
std::optional<double> parse_utc_time(std::string_view text);

// Many cameras write local time labelled UTC, so their clocks may be off by
// whole hours (up to 14). The shifts to try, in seconds, the smallest first:
// 0, +1 h, −1 h, +2 h, −2 h, ...
inline constexpr int kMaxClockHourShift = 14;
std::vector<double> clock_hour_shifts();

}  // namespace zelko
