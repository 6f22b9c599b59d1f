// Tracks and marked clips made at test time: a FIT activity written by
// Garmin's own FIT SDK (made once per build tree), and HiLight marks put
// into an MP4's user data the way GoPro cameras store them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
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

// A TCX (or GPX) document of `n` points, each written as `point` (say
// "<Trackpoint ></Trackpoint>"), in as few bytes as the point takes: a
// file just past a point limit stays a few megabytes.
std::string tcx_of_points(size_t n, std::string_view point);
std::string gpx_of_points(size_t n, std::string_view point);

// A GPX of a point a second for `seconds` from `start` (seconds since the
// epoch), moving north at 8 m/s, with a heart rate of 130 + second % 7.
std::string gpx_ride(double start, int seconds);

// A drone's SRT sidecar of `n` entries a frame (1/30 s) apart from 0:00,
// each with a position: "1\n00:00:00,000 --> 00:00:00,033\n[latitude: …]\n\n".
std::string srt_of_entries(size_t n);

// Ten such entries, then bare ones ("0:0:1 -->", ten bytes each) up to
// `total` entries: a sidecar of any count in a few bytes an entry.
std::string srt_with_entries(size_t total);

}  // namespace zelko::testing
