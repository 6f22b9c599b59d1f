/*
 * Builds the text that asks the AI service for a story, and holds the length presets and vibe
 * texts it draws on. Clip results are flattened into one list of highlights, speech and filler,
 * each kind cut to its own limit by importance, and the survivors are then put back in time order.
 * That list goes into the prompt as JSON among fixed rule sections. Several rules mirror the
 * clean-up in story_beats.cpp, so limits and type names changed in one place need a look at the
 * other.
 */
#include "story/story_prompt.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/rounding.hpp"
#include "core/text.hpp"
#include "media/cameras.hpp"

namespace zelko {
namespace {

// The limits are in seconds. target_max and max_beats also reach the clean-up through
// story_context, so a change here moves both what the model is told and where the story is cut.
// story_length_preset falls back on the second row by index, so the order of rows matters.
constexpr std::array<StoryLengthPreset, 3> kLengthPresets{{
    //  name        target_min  target_max  max_beats
    {"short",       120,        180,        14},
    {"standard",    240,        300,        22},
    {"extended",    360,        480,        32},
}};

struct Vibe {
  const char* name;
  const char* guidance;
};

constexpr std::array<Vibe, 3> kVibes{{
    {"documentary",
     "Documentary vibe \u2014 preserve the authentic arc of the ride. Let moments breathe. The viewer should feel "
     "like they were there. Balance action with scenery and character beats."},
    {"hype",
     "Hype/cinematic vibe \u2014 front-load energy. Favor `dramatic`, `technical`, and high-zelko moments; minimize "
     "breathing-room beats. Keep pacing tight (beats toward the short end of their range). This is the cut you'd "
     "show someone to convince them to ride the trail."},
    {"chill",
     "Chill/scenic vibe \u2014 lean into the landscape and group moments. Longer scenery/character beats, fewer "
     "dramatic ones. Pacing breathes. This is the cut that feels like a good day out, not a highlight reel."},
}};

// Seconds from a clip's start within which a moment is marked as continuing an earlier chapter:
// one at 4.9 s is, one at 5 s isn't.
constexpr double kContinuationWindowSec = 5;

// Gives null for a missing key and also when `obj` is no object, so lookups can be chained: a
// result without `video_info` simply has a null duration. It also lets entries of one kind all
// carry the same keys.
Json value_or_null(const Json& obj, const char* key) {
  if (obj.is_object() && obj.contains(key)) return obj[key];
  return nullptr;
}

// One entry of the moment data, with the clip it belongs to.
struct Entry {
  Json data;
  std::string clip;
  double start = 0;
};

Json entry_head(const std::string& clip, const Json& clip_duration) {
  Json e = Json::object();
  e["clip"] = clip;
  e["clip_duration"] = clip_duration;
  return e;
}

// Rounded to one decimal for the prompt, so 61.27 shows as 61.3; build_story_prompt sums the
// unrounded value instead.
Json clip_duration_value(const Json& result) {
  const Json info = value_or_null(result, "video_info");
  const Json d = value_or_null(info, "duration");
  if (!d.is_number()) return nullptr;
  return round_half_even(d.get<double>(), 1);
}

// `notable` counts only where no kind is given. A `dialogue` entry marked not notable therefore
// stays in, while one without a kind is left out; an entry with neither key stays.
bool is_chatter_or_not_notable(const Json& s) {
  const std::string kind = text_member(s, "kind");
  if (kind == "chatter") return true;
  return kind.empty() && s.contains("notable") && s["notable"].is_boolean() && !s["notable"].get<bool>();
}

bool is_primary_speech(const Json& s) {
  const std::string kind = text_member(s, "kind");
  return kind == "to_camera" || kind == "reaction";
}

std::string indent_json(const Json& j) { return write_json(j, JsonStyle::kIndentedAscii); }

}  // namespace

std::vector<std::string> story_clip_names(const Json& results) {
  std::vector<std::string> names;
  if (!results.is_array()) return names;
  // Adds one name for each result, even one with no path or clip name ("unknown"), because callers
  // use the position as an index into `results`. Two results may share a name.
  for (const auto& r : results) {
    const std::string path = text_member(r, "video_path");
    std::string name = path.empty() ? text_member(r, "clip") : base_name(path);
    names.push_back(name.empty() ? "unknown" : name);
  }
  return names;
}

const StoryLengthPreset& story_length_preset(const std::string& name) {
  for (const auto& p : kLengthPresets) {
    if (name == p.name) return p;
  }
  return kLengthPresets[1];
}

const char* story_vibe_guidance(const std::string& name) {
  for (const auto& v : kVibes) {
    if (name == v.name) return v.guidance;
  }
  return kVibes[0].guidance;
}

// Works in three phases: collect entries by kind, cut each kind to its limit, then join them and
// sort by clip and time. The cuts must come first, since they need orders by strength or length
// that the final sort destroys.
Json story_moment_data(const Json& results) {
  const std::vector<std::string> clips = story_clip_names(results);

  // Highlights, strongest first, the first 120.
  std::vector<std::pair<long long, Entry>> highlights;
  std::vector<Entry> primary_speech;
  std::vector<Entry> secondary_speech;
  std::vector<std::pair<double, Entry>> filler;
  for (size_t i = 0; i < results.size(); ++i) {
    const Json& r = results[i];
    if (!r.is_object()) continue;
    const std::string& clip = clips[i];
    const Json duration = clip_duration_value(r);
    const Json hs = value_or_null(r, "highlights");
    if (hs.is_array()) {
      for (const auto& h : hs) {
        if (!h.is_object()) continue;
        Json e = entry_head(clip, duration);
        e["timecode"] = value_or_null(h, "timecode");
        e["end_timecode"] = value_or_null(h, "end_timecode");
        e["type"] = "highlight";
        e["category"] = value_or_null(h, "category");
        e["excitement"] = value_or_null(h, "excitement");
        e["description"] = value_or_null(h, "description");
        e["audio_cue"] = value_or_null(h, "audio_cue");
        highlights.push_back({moment_level(h), Entry{std::move(e), clip, moment_start(h)}});
      }
    }
    const Json speech = value_or_null(r, "speech");
    if (speech.is_array()) {
      for (const auto& s : speech) {
        if (!s.is_object() || is_chatter_or_not_notable(s)) continue;
        Json e = entry_head(clip, duration);
        e["timecode"] = value_or_null(s, "timecode");
        e["end_timecode"] = value_or_null(s, "end_timecode");
        e["type"] = "speech";
        e["speaker"] = value_or_null(s, "speaker");
        e["kind"] = value_or_null(s, "kind");
        e["notable"] = value_or_null(s, "notable");
        e["description"] = value_or_null(s, "description");
        (is_primary_speech(s) ? primary_speech : secondary_speech).push_back(Entry{std::move(e), clip, moment_start(s)});
      }
    }
    const Json fillers = value_or_null(r, "filler_ranges");
    if (fillers.is_array()) {
      for (const auto& f : fillers) {
        if (!f.is_object()) continue;
        Json e = entry_head(clip, duration);
        e["timecode"] = value_or_null(f, "start");
        e["end_timecode"] = value_or_null(f, "end");
        e["type"] = "filler";
        e["duration"] = value_or_null(f, "duration");
        e["description"] = "Available contextual/riding footage for transitions";
        const Json d = value_or_null(f, "duration");
        // A filler without a numeric duration counts as 0 s and is thus among the first to go when
        // the list is cut.
        filler.push_back({d.is_number() ? d.get<double>() : 0.0,
                          Entry{std::move(e), clip, timecode_seconds(f, "start")}});
      }
    }
  }

  // Stable, so among equal levels the ones from earlier clips stay ahead and survive the cut. With
  // 150 highlights and a limit of 120, the 30 at the end go.
  std::stable_sort(highlights.begin(), highlights.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  if (highlights.size() > kStoryMaxHighlights) {
    log::info("Story input: trimmed highlights {} \u2192 {} (kept top by zelko_level)", highlights.size(),
              kStoryMaxHighlights);
    highlights.resize(kStoryMaxHighlights);
  }
  const size_t speech_candidates = primary_speech.size() + secondary_speech.size();
  // Words to the camera and reactions take the places first, in clip order; the rest only fills
  // what they leave free. If the first group alone reaches the limit, nothing of the second gets
  // in.
  std::vector<Entry> speech(primary_speech.begin(),
                            primary_speech.begin() + std::min(primary_speech.size(), kStoryMaxSpeech));
  for (size_t i = 0; i < secondary_speech.size() && speech.size() < kStoryMaxSpeech; ++i) {
    speech.push_back(secondary_speech[i]);
  }
  if (speech.size() < speech_candidates) {
    log::info("Story input: trimmed speech {} \u2192 {} (to_camera+reaction first)", speech_candidates, speech.size());
  }
  // Longest ranges first, so the cut removes the shortest.
  std::stable_sort(filler.begin(), filler.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (filler.size() > kStoryMaxFiller) filler.resize(kStoryMaxFiller);

  std::vector<Entry> all;
  for (auto& [level, e] : highlights) all.push_back(std::move(e));
  for (auto& e : speech) all.push_back(std::move(e));
  for (auto& [d, e] : filler) all.push_back(std::move(e));
  // The first clip of that name gives the place, so results sharing a name share a position and
  // their moments are mixed by start time. A name is always found, as entries take it from
  // `clips`.
  auto position = [&](const std::string& clip) {
    return static_cast<size_t>(std::find(clips.begin(), clips.end(), clip) - clips.begin());
  };
  // The prompt tells the model that the data is in this order, and its rule against reordering
  // leans on it. A moment at 2:05 in the second clip comes after one at 9:00 in the first, because
  // (1, 125) is above (0, 540).
  std::stable_sort(all.begin(), all.end(), [&](const Entry& a, const Entry& b) {
    return std::pair(position(a.clip), a.start) < std::pair(position(b.clip), b.start);
  });

  Json out = Json::array();
  // The start of a chapter names the chapter it continues (another
  // camera's clips may lie between them).
  const SessionCameras cameras = session_cameras(results, Json());
  for (auto& e : all) {
    const size_t pos = position(e.clip);
    // Marks only moments near the start of a clip that continues another. `continues` holds the
    // index of the earlier chapter, which need not be the clip just before.
    if (pos < clips.size() && e.start < kContinuationWindowSec && cameras.continues[pos]) {
      e.data["continues_from_clip"] = clips[*cameras.continues[pos]];
    }
    out.push_back(std::move(e.data));
  }
  return out;
}

std::string build_story_prompt(const Json& results, const std::string& sport, const std::string& length,
                               const std::optional<std::string>& angle, const std::string& vibe) {
  const StoryLengthPreset& preset = story_length_preset(length);
  const size_t clip_count = results.is_array() ? results.size() : 0;
  double source_seconds = 0;
  for (const auto& r : results) {
    const Json d = clip_duration_value(r);
    if (d.is_number()) source_seconds += value_or_null(value_or_null(r, "video_info"), "duration").get<double>();
  }

  // Each preset limit is a multiple of 60, so the minutes print whole: standard gives 4-5 minutes
  // (240-300 seconds) and 22 beats. The warning about trimming matches trim_to_caps, which works
  // with the same two maxima.
  const std::string duration_guidance = fmt::format(
      "TARGET DURATION: {}-{} minutes ({}-{} seconds of final edit). HARD MAX: {} beats total. If you produce more "
      "than {} beats OR more than {} seconds of beat duration, the edit will be trimmed automatically \u2014 pick "
      "only the best moments up-front.\n"
      "Source is {:.0f} minutes across {} clips, but the story length is DRIVEN BY THE USER'S SELECTION, not by "
      "source length. Do not try to represent every minute of footage \u2014 a tight 4-minute edit beats a bloated "
      "20-minute one every time.",
      preset.target_min / 60, preset.target_max / 60, preset.target_min, preset.target_max, preset.max_beats,
      preset.max_beats, preset.target_max, source_seconds / 60, clip_count);

  std::string direction;
  if (angle) {
    direction = "USER DIRECTION (weigh heavily when selecting beats): \"" + std::string(trim(*angle)) + "\"\n\n";
  }
  direction += std::string("VIBE: ") + story_vibe_guidance(vibe);

  std::string coverage = fmt::format(
      "There are {} clips in this session. Try to include at least one beat from every clip so the edit represents "
      "the adventure start to finish \u2014 but DO NOT sacrifice quality or duration caps to hit clip coverage. "
      "Skipping a boring clip is better than padding the edit.",
      clip_count);
  if (clip_count > 1) {
    coverage +=
        "\n\nNote: Some clips are GoPro file splits (the camera splits recordings at ~4GB). If a moment has "
        "'continues_from_clip', this clip picks up exactly where the clip it names left off (other cameras' clips "
        "may be listed between them) \u2014 they are ONE continuous recording. Do NOT cut a conversation or moment "
        "at these boundaries.";
  }

  // Shows the model the keys the clean-up reads: `clip`, `timecode`, `end_timecode`, `beat` and
  // `reason`. Renaming one here would leave the clean-up without it. The `order` the model gives
  // doesn't last, since beats are numbered anew.
  Json beat_template = Json::object();
  beat_template["order"] = 1;
  beat_template["beat"] = "activity|character|technical|dramatic|scenery|group|transition";
  beat_template["clip"] = "exact filename from data";
  beat_template["timecode"] = "MM:SS";
  beat_template["end_timecode"] = "MM:SS";
  beat_template["reason"] = "why this moment was selected and what it shows";
  Json reply_template = Json::object();
  reply_template["summary"] =
      "2-4 sentence description of the adventure \u2014 describe what happens, the key moments, and what makes this "
      "ride worth watching. Written as documentary narration.";
  reply_template["beats"] = Json::array({beat_template});

  std::string p;
  p += "You are a professional action sports video editor specializing in " + sport + ".\n\n";
  p += "Create a documentary-style edit from the moments below (highlights and speech from multiple clips).\n"
       "The edit tells the story of this ride and preserves the authentic chronological arc of the adventure.\n\n";

  p += "## EDITING PHILOSOPHY\n"
       "You are cutting a short documentary, not a rapid-fire highlight reel and not a three-act restructuring of the "
       "day. The viewer should live through the ride as it unfolded, in the order it happened. Let moments breathe: "
       "give the build-up, the action and the aftermath room to land.\n\n";

  p += "## CHRONOLOGICAL ORDER IS MANDATORY (critical)\n"
       "**Beats MUST appear in the same order they occurred in the original footage.**\n"
       "- The MOMENT DATA below is already sorted: clips in shooting order, moments by timecode within each clip.\n"
       "- The first beat comes from the earliest footage; the last beat comes from the latest footage.\n"
       "- Never use a moment from the middle of the ride as the opener, and never move a later moment earlier.\n"
       "- Allowed: choosing which moments to include, choosing each beat's length, adding filler beats between "
       "moments of the same clip.\n"
       "- Forbidden: reordering moments, moving establishing shots forward, restructuring the ride into three acts.\n\n";

  // The 8 s asked for here lies above kMinBeatSec (6 s), so a beat slightly short of the request
  // isn't lengthened: 7 s stays as it is.
  p += "## PACING AND DURATION RULES (critical)\n" + duration_guidance + "\n" +
       "- Aim for about one beat per 30-45 seconds of final edit; shorter beats make a tighter edit.\n"
       "- **Minimum beat duration: 8 seconds.**\n"
       "- Most beats run 10-20 seconds; key moments may run 20-30 seconds.\n"
       "- Intense sequences: 8-12 seconds. Scenic and character beats: 15-25 seconds.\n"
       "- Let scenes resolve: include the aftermath of a crash, full statements and complete reactions.\n\n";

  // The last rule is a little wider than the clean-up's: merge_near_beats joins beats less than 8
  // s apart, so a gap of 9 s is left to the model.
  p += "## SELECTION RULES\n"
       "- Use the exact clip file names and timecodes from the MOMENT DATA.\n"
       "- Mix categories: action, scenery, character and group moments.\n"
       "- Use `activity` moments as connective tissue between bigger moments.\n"
       "- Strongly prefer `milestone` moments (top speed, highest point, turnaround): they anchor the ride.\n"
       "- Keep the sport visible throughout the edit.\n"
       "- Speech arrives pre-filtered: only `to_camera`, `reaction` and `dialogue` entries are listed (chatter was "
       "dropped). Prefer `to_camera` and `reaction` for character beats; use `dialogue` sparingly.\n"
       "- Never stretch a beat to cover speech that was not chosen on its own merits.\n"
       "- Avoid back-to-back beats from the same clip less than 10 seconds apart: merge them or drop one.\n\n";

  // States the levels of kMustPeakLevel and kShouldPeakLevel as plain text, so a change there has
  // to be repeated here. protect_peaks adds a beat for a level-9 peak that the reply leaves out.
  p += "## MANDATORY PEAK MOMENTS (critical \u2014 overrides \"tight\" preferences above)\n"
       "- Every highlight with `excitement` of 9 or more MUST appear as a beat or inside a beat.\n"
       "- Level 8 highlights should be included unless the beat cap forces a cut for a strictly more important "
       "moment; of two similar level 8 moments, keep at least one.\n"
       "- Merging several peaks of one clip into one beat counts as including them.\n"
       "- Whatever the summary names must be in the beats.\n\n";

  // `filler` is the `type` that story_moment_data writes, and `transition` is a row of the
  // beat-type table. Its trim bonus of -5 is the lowest there, so a transition over no highlight
  // is the first kind of beat to go when the story is too long.
  p += "## TRANSITION FOOTAGE\n"
       "Entries of type `filler` are rideable footage between the tagged moments. Between dramatic beats you may "
       "insert transitions: 5-15 second slices of a filler range, with beat type \"transition\", kept in "
       "chronological order like every other beat.\n\n";

  // The types forbidden here still have ranks in the beat-type table, so a reply that uses them is
  // merged and trimmed by their own values rather than as unknown.
  p += "## BEAT TYPES (descriptive only, not narrative structure)\n"
       "- `activity`: the rider engaged in the sport\n"
       "- `character`: speech, reactions, personality\n"
       "- `technical`: challenging terrain, bike issues, skill\n"
       "- `dramatic`: crashes, close calls, intense moments\n"
       "- `scenery`: vistas, landscape reveals\n"
       "- `group`: riders interacting\n"
       "- `transition`: filler footage between moments\n"
       "Do NOT use narrative types such as opener, climax, outro, payoff or rising.\n\n";

  p += "## CLIP COVERAGE\n" + coverage + "\n\n";
  p += "## USER DIRECTION (read before selecting beats)\n" + direction + "\n\n";
  p += "## MOMENT DATA (pre-sorted chronologically)\n" + indent_json(story_moment_data(results)) + "\n\n";
  // generate_story still strips Markdown fences from the reply, so an answer that ignores the ban
  // on them can be read.
  p += "## OUTPUT FORMAT\n"
       "Return ONLY valid JSON (no markdown, no backticks) with this structure:\n" +
       indent_json(reply_template) + "\n\n" +
       "REMEMBER: Beats must be in chronological order matching the MOMENT DATA order above.\n"
       "The order field should simply reflect the sequence in which beats naturally occur in time.";
  return p;
}

}  // namespace zelko
