// One timeline model for every editor's file: the clips of a cut (each the
// file as its own probe describes it) and the pieces in the order they play
// (source window, the moment's marker, other cameras over the same ride
// seconds, the slowed stretch). Each editor's writer is a small function of
// its own over this model; the FCPXML writer draws on the same pieces.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "media/slow_motion.hpp"
#include "timeline/fcpxml.hpp"

namespace zelko {

struct CutClip {
  std::string path;  // absolute
  std::string name;  // the file's name without its extension
  Rate rate{30, 1};  // the clip's own frame rate
  double seconds = 0;  // the file's own length
  long long start_frames = 0;  // its first frame's timecode, in frames
  int width = 1920;  // as shown (rotation applied)
  int height = 1080;
  bool has_audio = true;
  int audio_channels = 2;
  int audio_rate = 48000;
  std::string colour_transfer;  // "" for SDR, else "arib-std-b67" or "smpte2084"
  long long frames() const;  // whole frames of the file at its rate (at least 1)
};

// A marker at a moment of a piece: where it sits (seconds of its clip), the
// moment's words, category and level (0 when unknown).
struct CutMarker {
  double at = 0;
  std::string description;
  std::string category;
  long long level = 0;
  std::string note() const;  // "JUMP [8/10]" ("OTHER [?/10]" without level)
};

// Another camera's view of a piece: its clip and where the piece's seconds
// are on it (the piece's clip second plus `offset`), cut to that clip.
struct CutAngle {
  size_t clip = 0;
  double offset = 0;
  double in = 0;   // seconds of the angle's clip
  double out = 0;
};

struct CutPiece {
  size_t clip = 0;
  double in = 0;  // seconds of its clip
  double out = 0;
  std::optional<CutMarker> marker;
  std::vector<CutAngle> angles;
  // Slowed around its peak: the ramp over the window (none: played at its
  // own speed).
  std::optional<SpeedRamp> ramp;
  double played_seconds() const;  // out - in, plus what the ramp adds
  // The window in whole frames of the clip's rate (in frame, length).
  long long in_frame(const CutClip& c) const;
  long long length_frames(const CutClip& c) const;
};

struct Cut {
  std::string title;
  Rate rate{30, 1};  // the sequence's
  int width = 1920;
  int height = 1080;
  std::vector<CutClip> clips;
  std::vector<CutPiece> pieces;  // in playing order
  double seconds() const;        // the pieces' played seconds
};

// A clip as its probe record describes it (fps_num/fps_den, duration,
// start_frames, disp_width/disp_height, has_audio, audio_channels,
// audio_rate, color_transfer); a record that does not say has the usual
// sound (stereo, 48 kHz), 30 fps and 1920x1080.
CutClip cut_clip_of(const FcpxmlEntry& entry);

// The cut of a plan's timeline (entries probed, pieces in order), as the
// FCPXML writer would lay it out: the sequence at the rate of the first
// clip (its slowed export's rate with slow motion), sized as most clips
// stand; the title (a single clip's name + " - Highlights", else "Batch
// Highlights" when empty).
Cut cut_of(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options);

// A file URL of an absolute path (RFC 3986; spaces, "#", "%", non-ASCII
// percent-encoded), as every editor reads it.
std::string file_url(const std::string& path);

// Text for an XML attribute or element: "&", the double quote and "<"
// escaped, invalid UTF-8 repaired, control characters XML 1.0 forbids made
// spaces and U+FFFE/U+FFFF dropped, so that any name or path gives a
// well-formed document.
std::string xml_text(const std::string& text);

// Frames at a rate as SMPTE timecode "HH:MM:SS:FF" (";" before the frames
// and drop-frame counting for 29.97 and 59.94).
std::string smpte_timecode(long long frames, Rate rate);

}  // namespace zelko
