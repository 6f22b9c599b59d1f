// Times as files and devices write them (ISO 8601).
#pragma once

#include <optional>
#include <string_view>

namespace zelko {

// Seconds since the epoch of an ISO 8601 UTC time ("2024-05-01T10:00:00Z",
// fractions and "+02:00" offsets allowed; no zone means UTC), or nothing.
std::optional<double> parse_utc_time(std::string_view text);

}  // namespace zelko
