// Per-frame telemetry of drones and action cameras in a subtitle sidecar
// (.SRT): each entry's start time and its position, altitude and, where
// the model writes one, speed. Layouts read:
//   [latitude: 47.123456] [longitude: 8.123456] [rel_alt: 30.500 abs_alt: 512.300]
//     (a space before the colon or none, inside <font> tags or not, with
//     "FrameCnt"/"SrtCnt … DiffTime" and a date line, milliseconds after a
//     dot or a comma), or [altitude: 120.5] instead of rel/abs;
//   GPS(8.123456,47.123456,15) with HOME(…) and a date line (older models);
//   speed as [speed: …], [h_speed: …] or [hs: …] (m/s), or SPEED(…) km/h.
// Absolute altitude is used when both are given. Speed not given is derived
// from the positions. Entries without a position give nothing.
#pragma once

#include <string_view>
#include <vector>

#include "telemetry/gpmf_parser.hpp"

namespace zelko {

// Throws TrackTooLarge past kMaxTrackPoints entries, counted as they are
// read ("The <what> file holds more than …").
std::vector<FullRecord> parse_srt_telemetry(std::string_view text, const char* what = "SRT");

// The clip's sidecar telemetry, or nothing (no sidecar, no positions). A
// sidecar is bound like a track: TrackTooLarge past kMaxTrackBytes (before
// it is read) or kMaxTrackPoints entries.
std::vector<FullRecord> sidecar_telemetry(const std::string& video_path);

}  // namespace zelko
