// Where a moment peaks: the instant slow motion centres on. In order of
// trust:
//
//   landing     the g-force spike that ends a stretch of free fall (the
//               strongest sample within 0.25 s of touching down)
//   impact      a hard hit (2.5 g or more) without free fall before it
//   jump        free fall without a landing inside the moment: its middle,
//               the top of the jump
//   top speed   the fastest GPS sample, when the speed changes by 1 mph or more
//   loudest     the loudest 100 ms of the clip's sound, when it stands
//               6 dB over the moment's median and above -45 dBFS
//   middle      the middle of the moment
//
// Telemetry counts where it falls inside the moment; the sound is read
// only when the telemetry says nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/ffmpeg_tools.hpp"
#include "telemetry/gpmf_parser.hpp"

namespace zelko {

struct MomentPeak {
  double at = 0;     // seconds of the clip
  std::string from;  // "landing", "impact", "jump", "top speed", "loudest" or "middle"
};

// The peak of the moment [start, end] (clip seconds). `loudest` answers the
// loudest instant of a stretch of the clip, if one stands out.
MomentPeak find_peak(double start, double end, const std::vector<FullRecord>& telemetry,
                     const std::function<std::optional<double>(double, double)>& loudest);

// Levels (dBFS) of each 100 ms of sound, and the loudest that stands out.
std::optional<double> loudest_of_levels(const std::vector<double>& levels_db, double start, double step = 0.1);

// The same from levels already read: `frame_db` holds the level of every
// `frame_sec` of the clip from its start (the local analysis' 10 ms
// levels), taken 100 ms at a time from `start`.
std::optional<double> loudest_of_frames(const std::vector<float>& frame_db, double frame_sec, double start, double end);

// The loudest instant of [start, end] of `media` (FFmpeg decodes only that
// stretch); none when the sound is level, missing or unreadable.
std::optional<double> loudest_instant(const FfmpegTools& tools, const std::string& media, double start, double end);

}  // namespace zelko
