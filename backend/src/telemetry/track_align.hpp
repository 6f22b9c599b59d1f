// Lining a rider's track up with a clip, and the clip's telemetry taken from
// the track.
//
// A track runs on wall-clock time (UTC); a clip knows when it was recorded
// only from its container's creation time, which many cameras write in local
// time labelled UTC. The offset found is what to add to the clip's recorded
// time to reach the track's clock:
//   track time of clip second t = recorded_at + offset + t
// Where the clip has its own GPS, its speed is matched against the track's
// (sub-second); else the recorded time decides, trying whole-hour shifts for
// the local-time cameras. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "telemetry/gpmf_parser.hpp"
#include "telemetry/track.hpp"

namespace zelko {

inline constexpr const char* kAlignedByGpsSpeed = "gps_speed";
inline constexpr const char* kAlignedByRecordingTime = "recording_time";
inline constexpr const char* kAlignedByHand = "manual";

struct TrackAlignment {
  double offset = 0;
  std::string aligned_by;
  double overlap = 0;  // seconds of the clip the track covers
};

// The whole-hour shift (−14 h … +14 h, the smallest on a tie) under which
// the track covers most of the clip; nothing when no shift makes them meet.
std::optional<TrackAlignment> align_by_recording_time(const Track& track, double recorded_at, double duration);

// The offset at which the clip's own GPS speed best matches the track's,
// searched within two minutes of every whole-hour shift that meets the
// track. Nothing when the clip has too little GPS or too little change in
// speed to tell one offset from another.
std::optional<TrackAlignment> align_by_speed(const Track& track, const std::vector<FullRecord>& clip_gps,
                                             double recorded_at, double duration);

// One clip as alignment sees it.
struct ClipClock {
  double recorded_at = 0;  // seconds since the epoch, as the container says
  double duration = 0;
  std::vector<FullRecord> gps;  // the clip's own GPS, empty without
};

// One offset for the track against a set of clips (one camera's clock):
// the first clip whose GPS speed pins it, else the whole-hour shift under
// which the track covers most of the clips' time together.
std::optional<TrackAlignment> align_track(const Track& track, const std::vector<ClipClock>& clips);

// Seconds of [from, from + duration] (track clock) the track covers.
double track_overlap(const Track& track, double from, double duration);

// The clip's telemetry from the track: the track's points inside the clip,
// on clip time (plus points interpolated at its start and end), with
// position, speed, altitude, heart rate, power and cadence where the track
// has them. `clip_start` is recorded_at + offset.
std::vector<FullRecord> telemetry_from_track(const Track& track, double clip_start, double duration);

// The clip's own GPS records with the track's heart rate, power and cadence
// added at their times; where the clip has no GPS, the track's telemetry.
std::vector<FullRecord> merge_track_telemetry(const std::vector<FullRecord>& clip_gps, const Track& track,
                                              double clip_start, double duration);

// A track with the offset found (or set) for it.
struct AlignedTrack {
  const Track* track = nullptr;
  double offset = 0;
};

// A clip's telemetry joined by the first of `tracks` that covers it (see
// merge_track_telemetry); the clip's own when none does or when it has no
// recorded time.
std::vector<FullRecord> join_tracks(const std::vector<FullRecord>& own, std::optional<double> recorded_at,
                                    double duration, const std::vector<AlignedTrack>& tracks);

// The record a session keeps of a track: path, name, format, start, end (seconds
// since the epoch), points, has_heart_rate, has_power, has_cadence, offset
// and aligned_by (null when it aligned with nothing).
Json track_record(const std::string& path, const Track& track, const std::optional<TrackAlignment>& alignment);

// The same for a speed series (overlays).
std::vector<SpeedRecord> merge_track_speeds(const std::vector<SpeedRecord>& clip_speeds, const Track& track,
                                            double clip_start, double duration);

}  // namespace zelko
