/*
 * Turns a raw list of story beats into the final one by a fixed chain of passes over a JSON array,
 * which postprocess_story_beats runs in order. Each pass relies on the ones before it: merging
 * compares neighbours, so it needs the sort, and trimming comes after the passes that can add
 * beats or seconds. Beats stay plain JSON throughout; a temporary mark inside a beat tells
 * trimming that the beat covers a peak. What is known of the session comes in through a read-only
 * StoryBeatContext, and nothing is kept between calls.
 */
#include "story/story_beats.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <set>
#include <tuple>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"

namespace zelko {
namespace {

// Merge rank: when two beats of one clip merge, the type that ranks higher
// names the result. Trim bonus: what the type adds to a beat's priority when
// beats must go to meet the caps (peaks and drama stay, filler goes first).
constexpr std::array<BeatTypeRank, 18> kBeatTypeRanks{{
    //  type               merge  trim
    {"dramatic",            10,    3},
    {"climax",              10,    3},
    {"payoff",               9,    2},
    {"character",            8,    2},
    {"crash",                8,    3},
    {"technical",            7,    2},
    {"reaction",             7,    2},
    {"group",                6,    1},
    {"scenery",              5,    1},
    {"building",             5,    0},
    {"activity",             4,    0},
    {"rising",               4,    0},
    {"establishing",         2,    0},
    {"opener",               2,    0},
    {"outro",                2,    0},
    {"milestone",            0,    2},
    {"transition",           1,   -5},
    {"breathing_room",       1,   -1},
}};

// The mark lives inside the beat's JSON, so it survives sorting, copying and the erasing of
// neighbours. postprocess_story_beats must erase it before the beats leave.
constexpr const char* kAnchorKey = "_peak_anchor";
constexpr size_t kPeakReasonChars = 160;

double beat_start(const Json& beat) { return moment_start(beat); }
double beat_end(const Json& beat) { return moment_end(beat); }
double beat_length(const Json& beat) { return std::max(0.0, beat_end(beat) - beat_start(beat)); }
std::string beat_clip(const Json& beat) { return text_member(beat, "clip"); }
bool is_anchored(const Json& beat) { return beat.is_object() && beat.contains(kAnchorKey); }

double total_length(const Json& beats) {
  double total = 0;
  for (const auto& b : beats) total += beat_length(b);
  return total;
}

// Stable sort by each beat's place on the ride (the clip's place across
// cameras, then the beat's start); beats of clips the ride order does not
// know follow, by their clip's place in the shooting order, then start.
// True when the order changed.
bool sort_chronologically(Json& beats, const StoryBeatContext& context) {
  // Keys compare by group first: 0 for a clip the ride order knows, 1 for the rest. A clip missing
  // from clip_order as well gets the list's length as its place and sorts last.
  auto key = [&](const Json& beat) {
    const auto path = context.clip_paths.find(beat_clip(beat));
    if (path != context.clip_paths.end() && context.order.has(path->second)) {
      return std::tuple<int, double, double>{0, context.order.key(path->second, beat_start(beat)), 0.0};
    }
    const auto it = std::find(context.clip_order.begin(), context.clip_order.end(), beat_clip(beat));
    return std::tuple<int, double, double>{1, static_cast<double>(it - context.clip_order.begin()), beat_start(beat)};
  };
  std::vector<size_t> idx(beats.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::vector<std::tuple<int, double, double>> keys;
  keys.reserve(beats.size());
  for (const auto& b : beats) keys.push_back(key(b));
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  bool changed = false;
  Json sorted = Json::array();
  for (size_t i = 0; i < idx.size(); ++i) {
    changed = changed || idx[i] != i;
    sorted.push_back(std::move(beats[idx[i]]));
  }
  beats = std::move(sorted);
  return changed;
}

// Only the end moves; the start stays where the moment begins. A beat from 0:10 to 0:12 is 2 s
// long, so its end becomes 10 + 6 = 0:16. The new end may lie past the clip's end, which the
// second drop_unplaceable_beats pass corrects.
void enforce_minimum_length(Json& beats) {
  for (auto& b : beats) {
    if (beat_end(b) - beat_start(b) < kMinBeatSec) {
      b["end_timecode"] = seconds_to_timecode(std::trunc(beat_start(b) + kMinBeatSec));
    }
  }
}

// Compares each beat with the last one kept, so the input must be in time order. Because the kept
// beat's end grows with each merge, chains collapse: 0:10-0:16, 0:20-0:28 and 0:35-0:45 of one
// clip have gaps of 4 s and 7 s and become a single beat 0:10-0:45.
Json merge_near_beats(const Json& beats) {
  Json out = Json::array();
  for (const auto& b : beats) {
    if (!out.empty()) {
      Json& last = out.back();
      const double gap = beat_start(b) - beat_end(last);
      if (beat_clip(b) == beat_clip(last) && gap >= 0 && gap < kMergeGapSec) {
        last["end_timecode"] = b.contains("end_timecode") ? b["end_timecode"] : b.value("timecode", Json("0:00"));
        last["reason"] = text_member(last, "reason") + " + " + text_member(b, "reason");
        const std::string type = text_member(b, "beat");
        // Strictly greater, so the earlier beat keeps its type on a tie. A transition (1) followed
        // by scenery (5) becomes scenery; dramatic (10) followed by scenery stays dramatic.
        if (beat_type_rank(type).merge_rank > beat_type_rank(text_member(last, "beat")).merge_rank) last["beat"] = type;
        log::info("Merged adjacent beats in {} (gap {}s)", beat_clip(b), static_cast<long long>(gap));
        continue;
      }
    }
    out.push_back(b);
  }
  return out;
}

// Speech that a beat may be stretched to finish: words to the camera and
// reactions, and entries of no kind unless marked not notable.
bool extends_beats(const Json& speech) {
  const std::string kind = text_member(speech, "kind");
  if (!kind.empty()) return kind == "to_camera" || kind == "reaction";
  return !(speech.is_object() && speech.contains("notable") && speech["notable"].is_boolean() &&
           !speech["notable"].get<bool>());
}

void extend_over_speech(Json& beats, const std::map<std::string, Json>& speech_by_clip) {
  int extended = 0;
  for (auto& b : beats) {
    const auto it = speech_by_clip.find(beat_clip(b));
    if (it == speech_by_clip.end() || !it->second.is_array()) continue;
    const double end = beat_end(b);
    for (const auto& s : it->second) {
      if (!s.is_object() || !extends_beats(s)) continue;
      // Speech must be under way at the beat's end: starting before it and finishing after. With a
      // beat ending at 0:40, speech from 0:38 to 0:43 moves the end to 0:43, while speech from
      // 0:38 to 0:50 stops at 40 + 6 = 0:46. The first match in the list settles it, so a beat is
      // stretched once at most.
      if (moment_start(s) < end && moment_end(s) > end) {
        b["end_timecode"] = seconds_to_timecode(std::min(moment_end(s), end + kSpeechExtensionSec));
        ++extended;
        break;
      }
    }
  }
  if (extended > 0) {
    log::info("Extended {} beats to avoid cutting mid-speech (cap={}s, kinds=reaction,to_camera)", extended,
              static_cast<int>(kSpeechExtensionSec));
  }
}

struct Peak {
  const Json* highlight;
  std::string clip;
  long long level;
  double start;
  double end;
};

// Every highlight of level 9 and up, and the strongest level-8 ones, is in
// a beat: an existing beat close enough covers it, else a beat of its own
// is added.
void protect_peaks(Json& beats, const StoryBeatContext& context) {
  std::vector<Peak> peaks;
  for (const auto& [clip, highlights] : context.highlights_by_clip) {
    if (!highlights.is_array()) continue;
    for (const auto& h : highlights) {
      if (!h.is_object()) continue;
      const long long level = moment_level(h);
      if (level >= kShouldPeakLevel) peaks.push_back({&h, clip, level, moment_start(h), moment_end(h)});
    }
  }
  if (peaks.empty()) return;
  std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) {
    return std::tie(b.level, a.clip, a.start) < std::tie(a.level, b.clip, b.start);
  });
  const int cap = context.max_beats.value_or(kAssumedBeatCap);
  // Half the beat cap, but 3 at least: a cap of 14 gives 7, a cap of 4 gives 3, and no cap counts
  // as 12 and gives 6.
  const int should_quota = std::max(kMinProtectedShouldPeaks, cap / 2);
  int shoulds = 0;
  int covered = 0;
  int added = 0;
  for (const auto& peak : peaks) {
    // The level test comes first, so peaks of level 9 and up don't use the quota. Level-8 peaks
    // use it whether or not a beat already covers them; with a quota of 7, the eighth is passed
    // over.
    if (peak.level < kMustPeakLevel && shoulds++ >= should_quota) continue;
    bool found = false;
    for (auto& b : beats) {
      if (beat_clip(b) != peak.clip) continue;
      // Overlap, or a gap of 2 s at most. For a beat 0:10-0:20, a peak starting at 0:22 is covered
      // (20 >= 22 - 2), one at 0:23 is not. Beats added for earlier peaks are searched too, so
      // close peaks of a clip can share one.
      if (std::min(beat_end(b), peak.end) >= std::max(beat_start(b), peak.start) - kPeakCoverSlackSec) {
        b[kAnchorKey] = true;
        found = true;
        break;
      }
    }
    if (found) {
      ++covered;
      continue;
    }
    const Json& h = *peak.highlight;
    const std::string category = text_member(h, "category");
    const std::string start_text = text_member(h, "timecode", seconds_to_timecode(peak.start));
    Json beat = Json::object();
    beat["beat"] = category.empty() ? "dramatic" : category;
    beat["clip"] = peak.clip;
    beat["timecode"] = start_text;
    beat["end_timecode"] = text_member(h, "end_timecode", start_text);
    beat["reason"] = "Peak moment (excitement " + std::to_string(peak.level) +
                     ") auto-included by the editor \u2014 Gemini didn't pick it up but it's a top-rated highlight: " +
                     utf8_prefix(text_member(h, "description"), kPeakReasonChars);
    beat[kAnchorKey] = true;
    beats.push_back(std::move(beat));
    ++added;
  }
  log::info("Peak protection: {} peak highlight{} in session, {} covered by existing beats (anchored), {} "
            "backfilled as new beats",
            peaks.size(), peaks.size() == 1 ? "" : "s", covered, added);
  if (added > 0 && !context.clip_order.empty()) sort_chronologically(beats, context);
}

// A beat's claim to stay when the story is over its caps.
int trim_priority(const Json& beat, const StoryBeatContext& context) {
  if (is_anchored(beat)) return kAnchoredPriority;
  long long level = 0;
  const auto it = context.highlights_by_clip.find(beat_clip(beat));
  if (it != context.highlights_by_clip.end() && it->second.is_array()) {
    double best = 0;
    for (const auto& h : it->second) {
      if (!h.is_object()) continue;
      // The highlight with the longest overlap gives the level, not the strongest one. A scenery
      // beat 0:10-0:20 over level 8 at 0:10-0:13 and level 5 at 0:12-0:20 overlaps them by 3 s and
      // 8 s, so it scores 1 + 5 = 6. Without overlap the level is 0 and the type's bonus stands
      // alone.
      const double overlap = std::min(beat_end(beat), moment_end(h)) - std::max(beat_start(beat), moment_start(h));
      if (overlap > best) {
        best = overlap;
        level = moment_level(h);
      }
    }
  }
  return beat_type_rank(text_member(beat, "beat")).trim_bonus + static_cast<int>(level);
}

void trim_to_caps(Json& beats, const StoryBeatContext& context) {
  // Both caps are read unchecked, so the caller must have made sure they are set.
  const double target_max = *context.target_max;
  const auto max_beats = static_cast<size_t>(std::max(0, *context.max_beats));
  size_t removed = 0;
  while (total_length(beats) > target_max || beats.size() > max_beats) {
    std::optional<size_t> victim;
    std::pair<int, double> victim_key{0, 0};
    for (size_t i = 0; i < beats.size(); ++i) {
      if (is_anchored(beats[i])) continue;
      // The smallest key goes first: lowest priority, then, through the negated length, the
      // longest beat. Of two beats of priority 4 lasting 12 s and 25 s, (4, -25) is below (4,
      // -12), so the 25 s one goes.
      const std::pair<int, double> key{trim_priority(beats[i], context), -beat_length(beats[i])};
      if (!victim || key < victim_key) {
        victim = i;
        victim_key = key;
      }
    }
    if (!victim) {
      log::info("Trim cap reached but only peak-anchored beats remain ({} beats, {:.0f}s) \u2014 accepting over-cap "
                "to preserve peaks",
                beats.size(), total_length(beats));
      break;
    }
    beats.erase(*victim);
    ++removed;
  }
  if (removed > 0) {
    log::info("Trimmed {} beats (now {} beats, {:.0f}s) to fit caps (max_beats={}, target_max={}s)", removed,
              beats.size(), total_length(beats), max_beats, static_cast<long long>(target_max));
  }
}

}  // namespace

BeatTypeRank beat_type_rank(const std::string& type) {
  for (const auto& r : kBeatTypeRanks) {
    if (type == r.type) return r;
  }
  return {"", 0, 0};
}

Json drop_unplaceable_beats(const Json& beats, const StoryBeatContext& context) {
  Json out = Json::array();
  for (const auto& b : beats) {
    const std::string clip = beat_clip(b);
    if (!context.clip_order.empty() &&
        std::find(context.clip_order.begin(), context.clip_order.end(), clip) == context.clip_order.end()) {
      log::warning("Story beat dropped: clip '{}' is not in this session", clip);
      continue;
    }
    const auto d = context.clip_durations.find(clip);
    if (d != context.clip_durations.end() && d->second > 0) {
      if (beat_start(b) >= d->second) {
        log::warning("Story beat dropped: {} starts at {} but {} ends at {}", text_member(b, "timecode"),
                  seconds_to_timecode(beat_start(b)), clip, seconds_to_timecode(d->second));
        continue;
      }
      if (beat_end(b) > d->second) {
        Json clamped = b;
        // Rounded down so the new end can't lie past the footage: a clip of 95.7 s gives 95 s.
        clamped["end_timecode"] = seconds_to_timecode(std::floor(d->second));
        log::info("Story beat in {} ends past the clip ({}): end moved to {}", clip, text_member(b, "end_timecode"),
                  clamped["end_timecode"].get<std::string>());
        out.push_back(std::move(clamped));
        continue;
      }
    }
    out.push_back(b);
  }
  return out;
}

Json drop_repeated_ride_seconds(const Json& beats, const StoryBeatContext& context) {
  if (!beats.is_array() || context.ride.empty()) return beats;
  struct Span {
    size_t index;
    std::string path;
    double start;
    double end;
    long long level;
  };
  std::vector<Span> spans;
  for (size_t i = 0; i < beats.size(); ++i) {
    const std::string clip = text_member(beats[i], "clip");
    const auto path = context.clip_paths.find(clip);
    if (path == context.clip_paths.end() || !context.ride.place(path->second)) continue;
    const double from = moment_start(beats[i]);
    const double to = std::max(from, moment_end(beats[i]));
    long long level = 0;
    const auto highlights = context.highlights_by_clip.find(clip);
    if (highlights != context.highlights_by_clip.end() && highlights->second.is_array()) {
      for (const auto& h : highlights->second) {
        if (moment_start(h) < to && moment_end(h) > from) level = std::max(level, moment_level(h));
      }
    }
    spans.push_back(Span{i, path->second, *context.ride.to_ride(path->second, from), *context.ride.to_ride(path->second, to), level});
  }
  // Strongest first, so a span is only dropped in favour of one at least as strong. The stable
  // sort leaves equal levels in input order, which makes the earlier beat win.
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.level > b.level; });
  std::vector<const Span*> kept;
  std::set<size_t> dropped;
  for (const Span& s : spans) {
    const bool repeats = std::any_of(kept.begin(), kept.end(), [&](const Span* k) {
      // Ride seconds 100-112 and 110-120 share 2 s, more than the 1 s allowed, so the weaker beat
      // goes; 100-111 and 110-120 share exactly 1 s and both stay.
      return context.ride.same_group(k->path, s.path) &&
             std::min(k->end, s.end) - std::max(k->start, s.start) > kRepeatedRideSec;
    });
    if (repeats) {
      dropped.insert(s.index);
    } else {
      kept.push_back(&s);
    }
  }
  if (dropped.empty()) return beats;
  Json out = Json::array();
  for (size_t i = 0; i < beats.size(); ++i) {
    if (dropped.count(i) == 0) out.push_back(beats[i]);
  }
  log::info("Story beats: {} dropped that showed ride seconds another camera's beat shows", dropped.size());
  return out;
}

Json postprocess_story_beats(const Json& input, const StoryBeatContext& context) {
  // An empty list comes back as it is, without peaks being added.
  if (!input.is_array() || input.empty()) return input;
  Json beats = drop_unplaceable_beats(input, context);

  if (!context.clip_order.empty() && sort_chronologically(beats, context)) {
    log::info("Reordered story beats chronologically ({} beats)", beats.size());
  }
  // Lengthening comes before merging because it narrows gaps: 0:10-0:12 and 0:22-0:30 lie 10 s
  // apart, but once the first ends at 0:16 the gap is 6 s and the two merge.
  enforce_minimum_length(beats);
  beats = merge_near_beats(beats);
  if (!context.speech_by_clip.empty()) extend_over_speech(beats, context.speech_by_clip);
  if (!context.highlights_by_clip.empty()) protect_peaks(beats, context);
  // Lengthening and added peaks may reach past a clip's end.
  if (!context.clip_durations.empty()) beats = drop_unplaceable_beats(beats, context);
  // After peak protection, so beats it added are compared as well; before trimming, so repeated
  // footage doesn't push other beats over the caps.
  beats = drop_repeated_ride_seconds(beats, context);
  if (context.target_max && context.max_beats) trim_to_caps(beats, context);

  // Numbered last and in array order, so the numbers have no gaps and replace whatever `order` the
  // input carried.
  int order = 1;
  for (auto& b : beats) {
    b["order"] = order++;
    b.erase(kAnchorKey);
  }
  if (beats.size() < input.size()) log::info("Story beats: {} from the AI service, {} kept", input.size(), beats.size());
  return beats;
}

}  // namespace zelko
