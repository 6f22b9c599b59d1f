// The rider's tracks of a stored session: attach one (aligned with the
// clips automatically, or at an offset the rider sets), change its offset,
// detach it. Each change stores the session's "tracks" and merges the
// telemetry milestones again from the clips' own GPS and the tracks that
// remain. Safe to call from several threads (the session's lock guards the
// write).
#pragma once

#include <optional>
#include <string>

#include "core/folders.hpp"
#include "core/json.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

// The session's stored track record for a track file, as analysis stores
// it: path, format, start, end, points, has_heart_rate, has_power,
// has_cadence, offset, aligned_by.
struct TrackChange {
  std::string path;
  std::optional<double> offset;  // set: by hand ("manual"); none: automatic
};

// Attaches the track, or re-aligns it when the session has it already.
// Returns the updated session; nothing when there is no such session.
// Throws TrackError for a file that is not a readable track, StatusError
// 422 when it covers none of the session's clips.
std::optional<Json> attach_track(const FfmpegTools& tools, const Folders& folders, const std::string& session_id,
                                 const TrackChange& change);

// Removes the track. Nothing when there is no such session; StatusError 404
// when the session has no such track.
std::optional<Json> detach_track(const FfmpegTools& tools, const Folders& folders, const std::string& session_id,
                                 const std::string& path);

// One clip's telemetry for a graph: {"samples": [[seconds, mph, bpm or
// null], ...]} thinned evenly to at most `max_points`, from the clip's own
// GPS joined by the session's aligned tracks. Nothing when there is no such
// session or the session has no such clip.
std::optional<Json> clip_telemetry_samples(const FfmpegTools& tools, const Folders& folders,
                                           const std::string& session_id, const std::string& video_path,
                                           size_t max_points = 240);

}  // namespace zelko
