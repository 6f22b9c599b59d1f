// FCPXML timelines for Final Cut Pro and DaVinci Resolve: the clips of an
// export as assets, either whole with a marker at every highlight, or cut
// to the highlights (with padding and pre-roll), one asset-clip each.
// The one writer of the product: the command-line program and the
// interface's export both use it.
#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/ride_timeline.hpp"

namespace zelko {

struct FcpxmlEntry {
  std::string video_path;
  Json video_info;  // fps_num, fps_den, width, height, duration, start_frames
  Json highlights;  // timecode, end_timecode, category, excitement, description, peak, slow_motion
  Json speech = Json::array();  // the clip's speech records (timecode, end_timecode)
};

enum class FcpxmlTarget { kFinalCut, kResolve };

struct FcpxmlOptions {
  bool cut = false;
  double padding = 2;
  double pre_roll = 0;
  FcpxmlTarget target = FcpxmlTarget::kFinalCut;
  // Clips of several cameras on one ride. Whole clips of one ride line up:
  // the one that starts first on the ride is in the storyline, the others
  // are connected to it (lane 1, 2, ...) at their place on the ride. Cut
  // highlights carry their "angles" (another clip, "offset") as connected
  // clips over the same ride seconds.
  RideTimeline ride;
  // video_path and video_info of the clips angles show that are not
  // entries themselves (angles of clips without an asset are left out).
  std::vector<FcpxmlEntry> angle_clips;
  // Cut highlights slowed at their peak as the finished video slows them
  // (a retime of each clip); the sequence then runs at the slowed export's
  // rate (60 fps footage: 30).
  bool slow_motion = false;
};

// "1.13" for Final Cut Pro, "1.10" for DaVinci Resolve (18.5 and later).
const char* fcpxml_version(FcpxmlTarget target);

// The whole document. REQUIRES: at least one entry.
std::string write_fcpxml(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options);

}  // namespace zelko
