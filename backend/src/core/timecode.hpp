// Timecode text: a position inside a clip written M:SS below an hour and
// H:MM:SS from an hour on. The AI service writes MM:SS; fractions on the
// last part are accepted on input only. All functions are pure.
#pragma once

#include <string>
#include <string_view>

namespace zelko {

// "04:36", "4:36" and "0:04:36" read as 276; "75:30" as 4530;
// "00:00:53.992" as 53.992. Anything malformed reads as 0; never throws.
double timecode_to_seconds(std::string_view text);

// Canonical text of a position: rounds to the whole second (ties to even),
// clamps below 0 to 0. 3599.5 -> "1:00:00", 1.5 -> "0:02".
std::string seconds_to_timecode(double seconds);

// Timecode text that keeps a fraction of a second (to the millisecond,
// trailing zeros dropped): 4.6 -> "0:04.6", 64 -> "1:04", 3600.25 ->
// "1:00:00.25". Below 0 as "0:00".
std::string precise_timecode(double seconds);

// Display text of a duration: truncates toward zero (59.9 -> "0:59"),
// H:MM:SS from an hour on. Negative or non-finite durations show as 0:00.
std::string format_duration(double seconds);

// M:SS with unbounded minutes and no hour field (3725 s -> "62:05"), below
// 0 as "0:00": the whole seconds rounded (ties to even), or truncated.
std::string minutes_seconds_rounded(double seconds);
std::string minutes_seconds_truncated(double seconds);

}  // namespace zelko
