// FIT activity files (Garmin and most bike computers and watches), decoded
// from the protocol's public description: the file header, definition and
// data messages in either byte order, compressed-timestamp headers,
// developer fields (skipped), chained files, and the CRCs of header and file.
// Only `record` messages (global number 20) are read: timestamp, position
// (semicircles), altitude and enhanced altitude, speed and enhanced speed,
// heart rate, cadence, power and temperature, with the profile's scale and
// offset and invalid values left out.
#pragma once

#include <cstdint>
#include <string_view>

#include "telemetry/track.hpp"

namespace zelko {

// Seconds between 1970-01-01 and FIT's epoch, 1989-12-31 00:00:00 UTC.
inline constexpr double kFitEpochOffset = 631065600;

// Throws TrackError for a file that is not FIT, is cut short, or whose CRC
// does not match.
Track parse_fit(std::string_view data);

// The CRC-16 FIT uses (polynomial 0xA001, nibble table), continued from `crc`.
std::uint16_t fit_crc(std::string_view bytes, std::uint16_t crc = 0);

}  // namespace zelko
