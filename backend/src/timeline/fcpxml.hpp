// FCPXML timelines for Final Cut Pro and DaVinci Resolve: the clips of an
// export as assets, either whole with a marker at every highlight, or cut
// to the highlights (with padding and pre-roll), one asset-clip each.
// The one writer of the product: the command-line program and the
// interface's export both use it.
#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/units.hpp"
#include "core/ride_timeline.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

struct FcpxmlEntry {
  std::string video_path;
  // The clip's probe record: fps_num, fps_den, disp_width and disp_height
  // (else width, height), duration, start_frames, has_audio, audio_rate,
  // audio_channels, color_transfer.
  Json video_info;
  Json highlights;  // timecode, end_timecode, category, excitement, description, peak, slow_motion
  Json speech = Json::array();  // the clip's speech records (timecode, end_timecode)
};

enum class FcpxmlTarget { kFinalCut, kResolve };

// One piece of a cut as an export plan orders it: its clip (an index into
// the entries), its exact window in the clip's seconds, and the moment it
// shows (the marker's text and where it sits, its "angles", "peak" and
// "slow_motion").
struct FcpxmlPiece {
  size_t entry = 0;
  double start = 0;
  double end = 0;
  Json moment;
};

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
  // A cut in this order, each piece its own window (no padding or pre-roll
  // added); when empty, a cut is each entry's highlights in turn.
  std::vector<FcpxmlPiece> pieces;
  // The name of the event and its project (the ride's title); when empty,
  // a single clip's name + " - Highlights", else "Batch Highlights".
  std::string title;
  // The rider's units: markers tell the moments' speeds, heights and
  // distances in them.
  Units units = Units::kImperial;
};

// "1.13" for Final Cut Pro, "1.10" for DaVinci Resolve (18.5 and later).
const char* fcpxml_version(FcpxmlTarget target);

// Each entry's video_info made its file's own probe record where the file
// is a local video that probes (a record a request or an older session
// carries may be out of date, or shortened to what could be read); else it
// stays as given. Probes a few files at once; blocks on FFprobe.
void use_probed_video_info(const FfmpegTools& tools, std::vector<FcpxmlEntry>& entries);

// The whole document. REQUIRES: at least one entry.
std::string write_fcpxml(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options);

}  // namespace zelko
