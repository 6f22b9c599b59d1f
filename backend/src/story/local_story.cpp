/*
 * Builds a story from the moments already found in the clips, using fixed rules. Moments are
 * gathered as candidates, ranked by level, thinned to the strongest that do not overlap, and put
 * back into filming order. They then become beats, with a transition where a new clip begins and
 * has suitable footage. postprocess_story_beats has the last word on the beats, so the summary is
 * worked out from its result and not from the candidates.
 */
#include "story/local_story.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"
#include "story/story_generator.hpp"
#include "story/story_prompt.hpp"
#include "telemetry/camera_scenes.hpp"

namespace zelko {
namespace {

// One moment on its way to becoming a beat. `clip` indexes both the clip names and `results`;
// `start` is the timecode in seconds, worked out once because sorting and overlap tests use it
// repeatedly.
struct Candidate {
  size_t clip = 0;
  double start = 0;
  long long level = 0;
  Json highlight;
};

long long level_of(const Json& h) { return moment_level(h); }

std::string beat_type_of(const std::string& category) {
  const std::string c = to_lower_ascii(category);
  if (c == "technical") return "technical";
  if (c == "scenery" || c == "landmark" || c == "wildlife") return "scenery";
  if (c == "group") return "group";
  if (c == "reaction") return "character";
  if (c == "activity") return "activity";
  // An empty or unknown category also ends up here, so every moment gets a beat type.
  return "dramatic";
}

// The scenes the cameras named for the story's clips, in shooting order
// (sessions from before the cameras' scenes were kept have none).
std::vector<std::string> story_scenes(const Json& results, const std::vector<std::string>& clips,
                                      const std::set<std::string>& story_clips) {
  std::vector<std::string> out;
  for (size_t i = 0; i < clips.size(); ++i) {
    if (story_clips.count(clips[i]) == 0) continue;
    const Json& scenes = member_or_null(results[i], "scenes");
    for (const auto& s : scenes.is_array() ? scenes : Json::array()) {
      // A linear search instead of a set keeps the order in which scenes first appear, which a
      // sorted set would lose.
      if (s.is_string() && std::find(out.begin(), out.end(), s.get<std::string>()) == out.end()) out.push_back(s);
    }
  }
  return out;
}

}  // namespace

Json generate_local_story(const Json& results, const std::string& length, const Json& sync) {
  // The same index is used for `clips` and `results` below, so this relies on one name for each
  // result, in the same order.
  const std::vector<std::string> clips = story_clip_names(results);
  // The same context sets the cap here and guides the postprocessing at the end, so both work from
  // one set of limits.
  const StoryBeatContext context = story_context(results, length, sync);
  const size_t cap = static_cast<size_t>(context.max_beats.value_or(kAssumedBeatCap));

  auto collect = [&](long long min_level) {
    std::vector<Candidate> found;
    for (size_t i = 0; i < clips.size(); ++i) {
      const Json& list = member_or_null(results[i], "highlights");
      if (!list.is_array()) continue;
      for (const auto& h : list) {
        if (!h.is_object() || level_of(h) < min_level) continue;
        found.push_back({i, timecode_to_seconds(text_member(h, "timecode")), level_of(h), h});
      }
    }
    return found;
  };
  // A quiet ride still gets its best footage.
  std::vector<Candidate> candidates = collect(kLocalStoryMinLevel);
  // The lower bar applies only when no moment reached the first one; a single strong moment is
  // enough to keep the weaker ones out.
  if (candidates.empty()) candidates = collect(0);
  // Strongest first, because the loop below keeps whatever comes first. Equal levels go to the
  // earlier clip, then the earlier start, so the result is repeatable.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.level != b.level) return a.level > b.level;
    if (a.clip != b.clip) return a.clip < b.clip;
    return a.start < b.start;
  });
  // The stronger of two overlapping moments of one clip stands for both.
  std::vector<Candidate> chosen;
  for (auto& c : candidates) {
    if (chosen.size() >= cap) break;
    // max() stops an end that lies before the start from giving a backward range.
    const double end = std::max(c.start, timecode_to_seconds(text_member(c.highlight, "end_timecode")));
    const bool overlaps = std::any_of(chosen.begin(), chosen.end(), [&](const Candidate& k) {
      const double k_end = std::max(k.start, timecode_to_seconds(text_member(k.highlight, "end_timecode")));
      // Ranges that only touch do not overlap. With 10-20 s chosen, 15-25 s is dropped (10 < 25
      // and 15 < 20), while 20-30 s stays because 20 < 20 is false.
      return k.clip == c.clip && k.start < end && c.start < k_end;
    });
    if (!overlaps) chosen.push_back(std::move(c));
  }
  candidates = std::move(chosen);
  // Back to filming order, now that strength has decided which moments stay. Sorting this way
  // before the cap would favour early clips over strong moments.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.clip != b.clip ? a.clip < b.clip : a.start < b.start;
  });

  Json beats = Json::array();
  std::set<size_t> clips_seen;
  for (const auto& c : candidates) {
    const bool first_of_clip = clips_seen.insert(c.clip).second;
    // The first clip of the story gets no transition, since no footage comes before it to change
    // from.
    if (first_of_clip && c.clip != candidates.front().clip) {
      // Footage of the new clip before its first moment eases the change.
      const Json& fillers = member_or_null(results[c.clip], "filler_ranges");
      for (const auto& f : fillers.is_array() ? fillers : Json::array()) {
        const double a = timecode_to_seconds(text_member(f, "start"));
        const double b = timecode_to_seconds(text_member(f, "end"));
        // The range must be long enough and end no later than the moment starts, so that the
        // transition does not repeat the moment's footage. The first range that fits is used.
        if (b - a < kLocalTransitionMinSec || b > c.start) continue;
        // A long range gives only its opening part, up to kLocalTransitionMaxSec. Transitions are
        // not counted against `cap`, which limited the moments alone.
        beats.push_back(Json{{"beat", "transition"},
                             {"clip", clips[c.clip]},
                             {"timecode", seconds_to_timecode(a)},
                             {"end_timecode", seconds_to_timecode(std::min(b, a + kLocalTransitionMaxSec))},
                             {"reason", "Footage between moments, to carry the ride into this clip"}});
        break;
      }
    }
    // A moment without an end timecode gets its own start as the end.
    const std::string end = text_member(c.highlight, "end_timecode");
    beats.push_back(Json{{"beat", beat_type_of(text_member(c.highlight, "category"))},
                         {"clip", clips[c.clip]},
                         {"timecode", text_member(c.highlight, "timecode")},
                         {"end_timecode", end.empty() ? text_member(c.highlight, "timecode") : end},
                         {"reason", fmt::format("Level {} moment: {}", c.level,
                                                utf8_prefix(text_member(c.highlight, "description"), 160))}});
  }

  Json story = Json::object();
  story["beats"] = postprocess_story_beats(beats, context);
  const size_t count = story["beats"].size();
  // A set of names, so a clip with several beats counts once in the summary and clips left without
  // a beat add no scenes.
  std::set<std::string> story_clips;
  for (const auto& b : story["beats"]) story_clips.insert(text_member(b, "clip"));
  const std::string where = scene_phrase(story_scenes(results, clips, story_clips));
  story["summary"] =
      count == 0 ? std::string("The session has no moments for a story.")
                 : fmt::format("The ride{} in {} beat{} from {} clip{}, in the order it was filmed. The moments were "
                               "picked on this computer from sound, picture and telemetry, strongest first.",
                               where.empty() ? "" : " " + where, count, count == 1 ? "" : "s", story_clips.size(),
                               story_clips.size() == 1 ? "" : "s");
  log::info("Local story: {} candidates -> {} beats (length={})", candidates.size(), count, length);
  return story;
}

}  // namespace zelko
