// What a story becomes in a finished video: each beat cut from its clip with
// a lead-in that suits it (the beat's type, its moment's category and score,
// at least 2 s) and 2 s of padding, the speech heard around it kept whole
// (also speech another camera's record keeps as this clip's angle), the
// other cameras' angles of its moment,
// and beats of one clip that would overlap joined into one piece. The
// interface exports a story by the same rule (lib/export.ts); both suites
// read one table of cases (testcases/story_segments.json).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "reframe/crop_path.hpp"

namespace zelko {

inline constexpr double kStoryPadding = 2;
inline constexpr double kBaseLeadIn = 2;

struct StorySegment {
  std::string video_path;
  std::string timecode;
  std::string end_timecode;
  double padding = kStoryPadding;
  double pre_roll = kBaseLeadIn;
  bool upside_down = false;
  Json speech_windows = Json::array();  // [[start, end], ...] as timecodes
  Json angles = Json::array();          // [{video_path, offset, upside_down}, ...] of the beat's moment
  std::optional<CropChoice> crop = std::nullopt;  // the rider's, of the beat's moment
  // The timecodes of the clip's stored highlights the piece shows (a
  // beat's, in story order): how a render finds their crops and angles in
  // the stored session.
  std::vector<std::string> shows;
};

// The lead-in of a moment by its score (the higher of "excitement" and
// "zelko_level": 10 -> 15 s, 9 -> 12, 8 -> 9, 7 -> 6, 6 -> 4, else 0) and of a
// beat or category type ("crash" -> 12 s, ...; unknown -> 0).
double score_lead_in(const Json& moment);
double type_lead_in(const std::string& type);

// The segments of every beat of `story` (its "beats") whose clip is among
// `results`, in story order; beats of clips that are not there, and beats
// the rider left out ("excluded": true), are left out. A beat's moment is
// the highlight it shows by media/moment_match.
std::vector<StorySegment> story_segments(const Json& story, const Json& results);

}  // namespace zelko
