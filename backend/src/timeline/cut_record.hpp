// Where a cut's pieces and their other cameras sit on the record side, in
// whole frames of the sequence's rate: one layout for every editor's file
// that places clips by frame (FCP7 XML, OpenTimelineIO, EDL).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "timeline/cut.hpp"

namespace zelko {

struct RecordSpan {
  long long start = 0;   // sequence frames from the cut's first frame
  long long length = 0;  // as played (a slowed piece's played length)
};

// Seconds as whole frames of a rate (rounded half to even).
long long frames_at(double seconds, Rate rate);

// Each piece's span, one after the other from frame 0 (at least a frame
// each): its window (length_frames at its clip's rate) plus what its ramp
// adds, at the sequence's rate.
std::vector<RecordSpan> record_spans(const Cut& cut);

// An angle over its piece's span: the same ride seconds at normal speed,
// kept inside the span (and the angle's clip), with the seconds of the
// angle's clip that play there. Empty (length 0) when nothing is left.
struct AngleSpan {
  RecordSpan span;
  double in = 0;  // seconds of the angle's clip
  double out = 0;
};
AngleSpan angle_span(const Cut& cut, const CutPiece& piece, const RecordSpan& span, const CutAngle& angle);

// The frames of 01:00:00:00 at a rate (drop-frame counting at 29.97 and
// 59.94), where editors start a sequence's record timecode.
long long hour_frames(Rate rate);

// Whether a rate counts drop-frame timecode (29.97, 59.94).
bool drop_frame(Rate rate);

// Text any XML 1.0 document may carry: valid UTF-8, without the control
// characters and non-characters XML forbids (each becomes a space).
std::string xml_safe(std::string_view text);

}  // namespace zelko
