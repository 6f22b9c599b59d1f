/*
 * Turns the story's beats into the pieces of video to cut. A first pass finds each beat's clip and
 * the highlight it shows, decides how early the cut begins, and collects speech to keep whole,
 * other camera angles and a crop. A second pass joins a piece to an earlier one of the same video
 * when their cuts overlap. A cut runs from `timecode` minus `pre_roll` to `end_timecode` plus
 * `padding`, and both passes test overlap on that wider range.
 */
#include "story/story_segments.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/records.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"
#include "media/moment_match.hpp"

namespace zelko {
namespace {

// Missing, non-numeric and non-finite values count as 0, so a NaN cannot upset the comparisons in
// score_lead_in.
double number_of(const Json& obj, const char* key) {
  const Json& v = member_or_null(obj, key);
  return v.is_number() && std::isfinite(v.get<double>()) ? v.get<double>() : 0.0;
}

// The first result of that name wins. The pointer leads into `results` and is valid only as long
// as that is.
const Json* result_named(const Json& results, const std::string& clip) {
  if (!results.is_array()) return nullptr;
  for (const auto& r : results) {
    if (clip_name_of(r) == clip) return &r;
  }
  return nullptr;
}

std::string category_of(const Json& h) {
  const std::string c = text_member(h, "category");
  return c.empty() ? "other" : to_lower_ascii(c);
}

// The speech heard on a clip: its own, and what another camera's speech
// keeps as this clip's angle of it (on this clip's time).
std::vector<Json> speech_heard(const Json& results, const Json& result) {
  std::vector<Json> out;
  const Json& own = member_or_null(result, "speech");
  if (own.is_array()) out.insert(out.end(), own.begin(), own.end());
  const std::string path = text_member(result, "video_path");
  if (!results.is_array() || path.empty()) return out;
  for (const auto& r : results) {
    const Json& speech = member_or_null(r, "speech");
    if (!speech.is_array()) continue;
    for (const auto& s : speech) {
      const Json& angles = member_or_null(s, "angles");
      if (!angles.is_array()) continue;
      for (const auto& a : angles) {
        if (text_member(a, "video_path") == path) out.push_back(a);
      }
    }
  }
  return out;
}

// Speech the viewer should hear whole: dialogue, reactions and words to the
// camera (older records: notable speech), when it overlaps the cut.
Json speech_windows(const std::vector<Json>& speech, const std::string& start, const std::string& end, double pre,
                    double padding) {
  Json out = Json::array();
  // A beat from 1:00 to 1:20 with 10 seconds before and 2 after covers 50 to 82 seconds. Speech
  // ending exactly at 50 is left out; speech from 0:49 to 0:55 is kept.
  const double a = timecode_to_seconds(start) - pre;
  const double b = timecode_to_seconds(end) + padding;
  for (const auto& s : speech) {
    if (!s.is_object()) continue;
    const Json& kind = member_or_null(s, "kind");
    // A text `kind` decides alone; `notable` is asked only when there is no kind.
    const bool wanted = kind.is_string() ? (kind == "dialogue" || kind == "reaction" || kind == "to_camera")
                                         : (kind.is_null() && member_or_null(s, "notable") == true);
    if (!wanted) continue;
    const std::string s_start = text_member(s, "timecode");
    const std::string s_end = text_member(s, "end_timecode", s_start);
    if (timecode_to_seconds(s_end) <= a || timecode_to_seconds(s_start) >= b) continue;
    out.push_back(Json::array({s_start, s_end}));
  }
  return out;
}

}  // namespace

// Takes the higher of the two scores and the first row it reaches, so the rows must stay in
// descending order. A score of 8.5 gives 9 seconds, and one below 6 gives none.
double score_lead_in(const Json& moment) {
  const double score = std::max(number_of(moment, "excitement"), number_of(moment, "zelko_level"));
  static constexpr std::pair<double, double> kLeadIns[] = {{10, 15}, {9, 12}, {8, 9}, {7, 6}, {6, 4}};
  for (const auto& [least, lead] : kLeadIns) {
    if (score >= least) return lead;
  }
  return 0;
}

double type_lead_in(const std::string& type) {
  static const std::map<std::string, double> kLeadIns{{"crash", 12},    {"close_call", 12}, {"near_miss", 12},
                                                      {"dramatic", 10}, {"climax", 10},     {"payoff", 8},
                                                      {"obstacle", 5},  {"technical", 5}};
  const auto it = kLeadIns.find(to_lower_ascii(type));
  return it == kLeadIns.end() ? 0 : it->second;
}

std::vector<StorySegment> story_segments(const Json& story, const Json& results) {
  std::vector<StorySegment> segments;
  const Json& beats = member_or_null(story, "beats");
  if (!beats.is_array()) return segments;
  for (const auto& beat : beats) {
    // A beat the rider took out of the story stays in it, marked.
    if (!beat.is_object() || member_or_null(beat, "excluded") == true) continue;
    const Json* r = result_named(results, text_member(beat, "clip"));
    if (r == nullptr || text_member(*r, "video_path").empty()) continue;
    StorySegment seg;
    seg.video_path = text_member(*r, "video_path");
    seg.timecode = text_member(beat, "timecode", "0:00");
    seg.end_timecode = text_member(beat, "end_timecode", seg.timecode);
    // May be null when no highlight matches, so later uses of `h` are guarded.
    const Json* h = highlight_shown(*r, timecode_to_seconds(seg.timecode), timecode_to_seconds(seg.end_timecode));
    if (h) seg.shows.push_back(text_member(*h, "timecode"));
    // The longest lead-in wins; they are not added up. A dramatic beat (10) showing a crash (12)
    // with a score of 10 (15) gets 15, unless kBaseLeadIn is larger.
    seg.pre_roll = std::max({type_lead_in(text_member(beat, "beat")), h ? type_lead_in(category_of(*h)) : 0.0,
                             h ? score_lead_in(*h) : 0.0, kBaseLeadIn});
    seg.upside_down = member_or_null(*r, "upside_down") == true;
    // Must follow the pre-roll, which sets where the speech window begins.
    seg.speech_windows = speech_windows(speech_heard(results, *r), seg.timecode, seg.end_timecode, seg.pre_roll, seg.padding);
    const Json& angles = h ? member_or_null(*h, "angles") : Json::array();
    if (angles.is_array()) {
      for (const auto& a : angles) {
        const Json& offset = member_or_null(a, "offset");
        // An angle needs both a path and a numeric offset to be lined up with this clip.
        if (text_member(a, "video_path").empty() || !offset.is_number()) continue;
        seg.angles.push_back(Json{{"video_path", text_member(a, "video_path")},
                                  {"offset", offset},
                                  {"upside_down", member_or_null(a, "upside_down") == true}});
      }
    }
    if (h) seg.crop = stored_crop(*h);
    segments.push_back(std::move(seg));
  }
  // Beats of one clip whose cuts overlap become one piece.
  std::vector<StorySegment> kept;
  for (auto& seg : segments) {
    const double a = timecode_to_seconds(seg.timecode) - seg.pre_roll;
    const double b = timecode_to_seconds(seg.end_timecode) + seg.padding;
    // Both comparisons are strict, so cuts that merely touch stay separate.
    const auto into = std::find_if(kept.begin(), kept.end(), [&](const StorySegment& k) {
      return k.video_path == seg.video_path && a < timecode_to_seconds(k.end_timecode) + k.padding &&
             b > timecode_to_seconds(k.timecode) - k.pre_roll;
    });
    if (into == kept.end()) {
      kept.push_back(std::move(seg));
      continue;
    }
    // Take a kept cut of 50 to 82 seconds (pre-roll 10, padding 2) and a new one of 79 to 102: the
    // union is 50 to 102. It is stored as 60 and 100, because the kept piece's own pre-roll and
    // padding are applied again later.
    const double ua = std::min(a, timecode_to_seconds(into->timecode) - into->pre_roll);
    const double ub = std::max(b, timecode_to_seconds(into->end_timecode) + into->padding);
    into->timecode = format_duration(ua + into->pre_roll);
    into->end_timecode = format_duration(ub - into->padding);
    for (auto& w : seg.speech_windows) into->speech_windows.push_back(std::move(w));
    // The earlier piece's angles and crop take precedence; the later ones only fill a gap.
    if (into->angles.empty()) into->angles = std::move(seg.angles);
    if (!into->crop) into->crop = seg.crop;
    for (auto& t : seg.shows) {
      // Both beats may show the same highlight, which is listed once.
      if (std::find(into->shows.begin(), into->shows.end(), t) == into->shows.end()) into->shows.push_back(std::move(t));
    }
  }
  return kept;
}

}  // namespace zelko
