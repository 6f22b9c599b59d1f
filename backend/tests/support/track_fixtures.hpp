// Tracks and marked clips made at test time: a FIT activity written by
// Garmin's own FIT SDK (made once per build tree), and HiLight marks put
// into an MP4's user data the way GoPro cameras store them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/json.hpp"

namespace zelko::testing {

struct FitRide {
  std::filesystem::path fit;  // see backend/tests/sdk/make_fit_tracks.mjs for its content
  Json expected;              // the values the writer put in
};

// Throws when Node.js or the SDK package is missing.
const FitRide& fit_ride();

// Appends a `udta` box holding an `HMMT` box with these marks (ms) to the
// file's `moov` box, which must be the file's last box (as FFmpeg writes
// MP4 files without faststart).
void append_hilight_marks(const std::filesystem::path& mp4, const std::vector<std::uint32_t>& marks_ms);

// A clip of `seconds` (320x240, a tone) made with FFmpeg, with this
// creation time ("" for none).
void make_plain_clip(const std::filesystem::path& out, double seconds, const std::string& creation_time);

// The first of these highlights that is (or carries) a telemetry milestone
// of this kind ("top_speed", "altitude_max", …), or null.
const Json* with_telemetry_kind(const Json& highlights, const std::string& kind);

}  // namespace zelko::testing
