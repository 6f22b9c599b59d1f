// How a cut lies in an MLT document, the project file of both Kdenlive and
// Shotcut: every place and length in frames of the profile (the sequence's
// rate), which is how MLT counts a playlist entry's in and out whatever the
// clip's own rate (a 30 fps clip in a 25 fps profile is read at second
// frame / 25); a slowed stretch as entries of `timewarp` producers, one per
// speed, whose frame n shows the clip's second n * speed / rate.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "timeline/cut.hpp"

namespace zelko {

// One entry of the main track: `length` profile frames of a clip played at
// `speed` (source seconds per second played), from frame `in` of the
// producer at that speed. Slowed stretches play without their sound, as
// the finished video does.
struct MltStretch {
  size_t clip = 0;
  double speed = 1;
  long long in = 0;
  long long length = 1;
  bool slowed() const { return speed != 1; }
};

// Another camera's view over a piece, on a track above the cut (the first
// of them with room): from timeline frame `start`, `length` frames of its
// clip from frame `in`.
struct MltAngle {
  size_t clip = 0;
  size_t track = 0;  // 0: the first track above
  long long start = 0;
  long long in = 0;
  long long length = 1;
};

struct MltPiece {
  long long start = 0;   // timeline frame
  long long length = 0;  // the stretches' frames
  std::vector<MltStretch> stretches;
  std::optional<long long> marker;  // timeline frame of the moment
  std::string marker_text;          // "Big jump (JUMP [8/10])"
  std::vector<MltAngle> angles;
};

struct MltLayout {
  Rate rate;
  std::vector<long long> clip_frames;  // each clip's length in profile frames
  std::vector<MltPiece> pieces;
  long long frames = 0;  // the timeline's
  size_t angle_tracks = 0;
  // The speeds each clip plays at besides its own (one timewarp producer each).
  std::vector<std::vector<double>> speeds;
};

MltLayout mlt_layout(const Cut& cut);

// The <profile/> line: the sequence's rate, size and aspect, progressive.
std::string mlt_profile_line(const Cut& cut);

// Text for an XML attribute or element as `xml_text` makes it, ">" escaped
// as well.
std::string mlt_xml_text(const std::string& text);

// A speed as MLT's timewarp reads it ("0.5", "0.733333"; never a comma).
std::string mlt_speed_text(double speed);

// Frames as MLT's clock time "HH:MM:SS.mmm" at `rate` (what Shotcut writes
// its markers with).
std::string mlt_clock(long long frames, Rate rate);

// One <property> line, `indent` spaces in; the value made XML text.
std::string mlt_property(int indent, const std::string& name, const std::string& value);

// A playlist's gap of `length` frames ("" for none).
std::string mlt_blank(long long length);

// A clip's producer (`element` "producer" or "chain") named `id`: the file
// at its absolute path (MLT reads plain paths; spaces and any UTF-8 are
// fine), `frames` profile frames long, sound and picture; `extra` is more
// property lines of the editor's own.
std::string mlt_clip_producer(const std::string& element, const std::string& id, const CutClip& clip, long long frames,
                              const std::string& extra);

// The clip played at `speed` (MLT's timewarp producer), without its sound.
std::string mlt_warp_producer(const std::string& id, const CutClip& clip, long long frames, double speed,
                              const std::string& extra);

// The length of a clip's timewarp producer at `speed`, in profile frames.
long long mlt_warped_frames(long long frames, double speed);

}  // namespace zelko
