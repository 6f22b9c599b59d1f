/*
 * Assembles the text sent to the AI service from fixed blocks, then puts the sport and the
 * selectivity guidance into it. Both builders follow the same path: join the blocks in reading
 * order, then fill the placeholders of the joined text in one go. The two prompts share the audio,
 * visual and level blocks, so an edit there changes both requests. The guidance is worded
 * separately from the clip and target lengths and is passed in by the caller as finished text.
 */
#include "analysis/prompts.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/rounding.hpp"

namespace zelko {
namespace {

// ---------------------------------------------------------------------------
// Prompt text. Placeholders: {sport} and {selectivity_guidance}; everything
// else is sent exactly as written here.
// ---------------------------------------------------------------------------

constexpr const char* kDivider = "════════════════════════════════════════";

// The raw string literals in these blocks end at the first closing parenthesis followed directly
// by a double quote. Text that needs that pair of characters would end the literal early unless
// the literal is given a delimiter.
constexpr const char* kCombinedOpening =
    R"(You are an expert action sports video editor specializing in {sport}.
Analyze this video for BOTH highlights and speech, and return a single JSON object with two arrays.)";

// Asks for highlights alone; the combined opening promises speech as well. Each opening has to
// agree with the output block that closes its prompt.
constexpr const char* kHighlightOpening =
    R"(You are an expert action sports video editor specializing in {sport} content.
Analyze this video and identify the best moments for a highlight reel.)";

// The worked examples must keep agreeing with the rules. A yell at 4:38 less 5 seconds gives 4:33,
// the early end of the 2-5 second range. Speech at 4:48 less 10 gives 4:38, while the rejected
// 4:45 is only 3 seconds back, which is the instant rule applied to a full sentence.
constexpr const char* kAudioBlock = R"(## AUDIO SIGNALS
The rider's camera records ambient sound and voices. Audio is a strong signal, as important as the picture. Listen for:
- Excited shouts: "yeah", "woo", "let's go", whooping, cheering, laughing
- Stress reactions: "whoa", "oh no", grunting, gasping, screaming
- Commentary: "that was sick", "did you see that", any exclamation
- Impact sounds: crashes, hard landings, debris hitting the camera or bike
- Engine sounds: sudden rev changes, bogging down, wide-open throttle bursts

CRITICAL TIMING RULE: the event that caused a vocal reaction happened BEFORE the reaction. Your timecode must capture the ACTION itself, never the reactive speech. Two patterns are timed differently:
(1) INSTANT reactions — short, involuntary vocalizations (yelps, screams, gasps, swearing, pain grunts). The action is 2-5 seconds before the audio. Example: a crash at 4:36 followed by a yell at 4:38 is timed at about 4:33.
(2) REFLECTIVE commentary — longer phrases formed after the brain has processed the event ("I got that on video!", "did you see that?", "you alright?", "that was insane"). The action is 5-10 seconds before the audio. This is the most common failure mode. Example: a rider ahead falls at 4:40 and the camera operator speaks at 4:48 — the timecode is about 4:38, NOT 4:45.
When in doubt: one-syllable yelps use rule (1); full sentences use rule (2). Audio is a clue that points back to the action. A highlight spans the whole arc: buildup → action → reaction.)";

// Names things to look for, not category values. The permitted categories stand in the two output
// blocks, so a new kind of signal also needs a fitting category there, or the reply has to use
// "other".
constexpr const char* kVisualBlock = R"(## VISUAL SIGNALS
Look for these on screen:
- Crashes, tip-overs, near-misses, saves
- Jumps, drops, air time, wheelies
- Technical riding: steep climbs, rocky descents, tight single track, log crossings
- Water crossings, mud, deep ruts
- Scenic moments: ridgeline views, dramatic landscape reveals
- Speed: fast open sections, hard braking into corners
- Close calls with obstacles, trees, animals or other riders
- Group riding moments: passing, following, waiting for others)";

// The 1-11 scale is shared with other places: both output formats ask for it as "excitement", and
// the guidance from build_selectivity_guidance sets its cut-offs at 7 and 5 on it. In
// postprocessing, the cascade boost counts followers from level 8, the "major moment" band, and
// stops at 10, so a boost cannot produce an 11. Moving the bands here shifts the meaning of all of
// those numbers.
constexpr const char* kLevelBlock = R"(## ZELKO LEVEL (calibrated for {sport})
Rate every moment from 1 to 11 on INTRINSIC INTENSITY only — how much gnar the moment holds on its own — not on narrative interest or importance to the story.
1-3: Mildly interesting (routine stream crossing, gentle terrain change)
4-5: Noteworthy (moderate obstacle, nice scenery, small reaction from rider)
6-7: Exciting (technical challenge, audible rider reaction, close call)
8-9: Major moment (big crash/save, loud rider reaction, impressive skill)
10: The moment of the ride (the story you tell at camp that night)
11: Legendary — the moment that defines the entire trip. Use sparingly.

Strong audio reactions and strong visual moments are equally valid triggers. A dramatic silent moment can score as high as a loud reaction.

## ANTI-PATTERNS — NEVER score these higher than 2
The key test: does the camera show a still scene — nothing moving past the lens, no rider moving through space — for the whole window? If so, the level is capped at 2, whatever is being said.
- Stopped and talking, about anything: cap at 2.
- Sitting on a log or standing around in a clearing: cap at 2.
- Camera pointed at the ground, at a dropped helmet, or any unintended framing: drop entirely (do not return as a highlight at all).
- Logistics conversations about gear, mechanicals or the route: cap at 2, even while moving.
- Post-incident debriefs: cap at 2.

## WHAT IS NOT AN ANTI-PATTERN
These are real moments; score them on the visible action:
- Brief stops in the middle of a section
- Crash aftermath (score the whole crash-and-aftermath arc)
- Inspecting the trail before committing to a hard line
- Slow technical sections

## SCORING DISCIPLINE
When in doubt, score low (2-3) rather than dropping the moment: the user can filter a low score out but can never restore a moment you did not tag. Narrative is the story engine's job, not yours. A viewer dragging the zelko filter to "≥6" should never see a three-minute trail-talk shot.)";

// Part of the combined prompt only; the highlight-only prompt gives no rules on lead-in or minimum
// length.
constexpr const char* kCutRules = R"(## CUT POINT RULES (critical for edit quality)
Your timecodes become the exact cut points of the edit.
- Start 2-3 seconds BEFORE the action starts.
- End only after the action resolves: a crash includes getting up or the bike sliding to a stop; a jump includes the landing and the ride-away; a verbal reaction is included in full.
- Never cut during continuous motion.
- Minimum duration: every highlight is at least 6 seconds long; most good moments run 8-20 seconds.
- Think in scenes (approach, event, aftermath, reaction), not snapshots.)";

// These entries share the highlights array and are told apart by the category "activity", which
// only the combined output format lists. Their range of 2-4 lies below the cascade trigger level
// of 8, so they do not count as followers for a boost.
constexpr const char* kActivityTask = R"(Beyond the dramatic moments, return 1-3 sections per clip that show what {sport} looks like in this footage. They are the connective tissue of the edit.

## STRICT REQUIREMENT — what counts as "activity"
Activity needs visible sport motion: the rider actively engaged in {sport}, with the world moving past the camera at sport speed. A helmet camera that does not show the rider is fine.
Never tag as activity:
- A stopped rider
- A camera on a stationary bike
- Walking the bike up a section
- Anything without continuous forward progress
Each section is 15-30 seconds long, scored 2-4, with category "activity". If the clip has no genuine activity, return none — DO NOT manufacture one. The sport defines what representative means for {sport}. Put these entries in the same "highlights" array.)";

// The kind names are compared literally in code: demote_overlong_reactions looks for "reaction"
// and writes "dialogue", so renaming either here would break that step. The prompt's limit for a
// reaction is 5 seconds while the code demotes only above 8, which tolerates slightly long ones.
// The tests depend on their order: eight seconds of laughter during a story fail test 1 as a
// reaction, and test 2 then makes them dialogue.
constexpr const char* kSpeechTask = R"(Listen to the ENTIRE audio track and return conversations, not fragments.
- 30 seconds of talk is ONE entry spanning the 30 seconds, not fifteen overlapping 8-second windows. A continuous back-and-forth between two people is one entry.
- Start a new entry only after a genuine gap of 5+ seconds of silence. An entry may be 30-60+ seconds long.
- Capture casual conversation, route discussions, comments on terrain, weather and scenery, reactions (laughing, gasping, sighing), shouts and celebrations, stress vocalizations, and any other human vocalization.
- End timing: end_timecode goes AFTER the very last word, landing 2-3 seconds after the final syllable. When in doubt, make end_timecode 3 seconds later than you think. Cutting speech mid-sentence is the worst outcome for an editor.
- Description: the gist and the memorable quotes, not a transcript. For conversations of 30 seconds or more, summarize the main topics.

## SPEECH KIND CLASSIFICATION (required)
Give every entry exactly one "kind". Classify honestly: the kind decides whether the speech reaches the edit.
- to_camera: the rider addresses the camera or the audience as a performance (vlog narration, explaining what comes next) — not merely talking while the camera runs.
- reaction: a SHORT (≤5 seconds) involuntary vocalization triggered by what is happening right then. Anything longer than about 5 seconds, or with sentence structure, is not a reaction. Reactions never explain anything.
- dialogue: meaningful between-rider conversation with emotional, funny or story-defining content, including any explanation or narration of an event, even an intense one.
- chatter: everything else — logistics, gear, mechanicals, route planning, weather, greetings to strangers. Most ride talk is chatter, and chatter never reaches highlight reels.

CRITICAL DECISION TESTS — apply IN ORDER:
1. Longer than 5 seconds, or sentence structure? Then it is NOT a reaction. Otherwise a spontaneous sound triggered by an event is a reaction.
2. Explaining, narrating, processing or describing? Then it is dialogue (or to_camera when performed at the lens), never a reaction.
3. Logistics, gear, mechanicals, navigation or social pleasantries? Then it is chatter, whatever the tone.
4. Otherwise it is dialogue.
Common mistakes:
- Explaining an injury is dialogue, not a reaction.
- Eight seconds of laughing while telling a story is dialogue.
- "Did you see that?" said to another rider is dialogue, not to_camera.
- Mechanical troubleshooting is always chatter.
- Greeting strangers on the trail is chatter.

Be thorough — capture even brief or quiet speech moments.)";

// A dead zone counts as covered in compute_filler_ranges, so it is never offered as filler. Dull
// riding must stay unmarked for the opposite reason: only footage outside the dead zones can
// become a filler range.
constexpr const char* kDeadZoneTask = R"(Mark only footage that no editor would ever use:
- The camera sitting still on the ground or a table with nothing happening
- The lens fully blocked, or the camera inside a pocket or bag
- Extended extreme blur or darkness
- The camera left recording after the activity (packing up, walking to the car)
- Anything else genuinely not worth watching
Low-excitement riding is NOT a dead zone: even boring riding is usable as transition material.)";

// For a clip cut into chunks, each chunk is judged by its own middle, and ChunkMerge reports the
// whole clip as upside down as soon as one chunk says so.
constexpr const char* kOrientationTask = R"(Judge the MIDDLE of the video, not the first seconds: cameras sometimes flip orientation at start-up when the rider picks up the helmet.
Signs of upside-down footage: sky or horizon at the bottom of the frame, trees or ground at the top, riders hanging from above, water flowing upward.
Report upside_down as true when the majority of the video is upside down.)";

// Explains three category names that are easily confused with others, such as landmark with
// scenery. The names must match the category list in the output format.
constexpr const char* kCategoryGuidance = R"(## CATEGORY GUIDANCE
- milestone: structurally significant moments that give the edit its arc — summit arrival, turnaround point, destination reached, a geographic pivot, the top of a climb.
- wildlife: any encounter where an animal is the subject.
- landmark: a recognizable signature place or feature (a named peak, a bridge, a monument). Distinct from scenery, which is the ambient beauty of the landscape.)";

// The keys are a contract with the code: postprocessing reads and rewrites "end_timecode",
// "excitement", "kind" and "description", and ChunkMerge moves "start" and "end". A renamed key
// has to change there too. The single braces of the JSON sample are fine because the blocks are
// never used as fmt format strings; only the exact placeholder texts are replaced.
constexpr const char* kCombinedOutput = R"(## COMBINED OUTPUT FORMAT
Return ONLY a valid JSON object (no markdown, no backticks, no explanation):
{
  "upside_down": true or false,
  "highlights": [
    {
      "timecode": "MM:SS",
      "end_timecode": "MM:SS",
      "category": "crash|reaction|technical|scenery|speed|obstacle|close_call|group|activity|milestone|wildlife|landmark|other",
      "excitement": 1-11,
      "description": "what happens AND what you hear",
      "audio_cue": true or false
    }
  ],
  "speech": [
    {
      "timecode": "MM:SS",
      "end_timecode": "MM:SS",
      "description": "what is said or heard",
      "speaker": "rider|group|unknown",
      "kind": "to_camera|reaction|dialogue|chatter"
    }
  ],
  "dead_zones": [
    {
      "start": "MM:SS",
      "end": "MM:SS",
      "reason": "brief description of why this footage is unusable"
    }
  ]
}

Sort all arrays by timecode/start. Return ONLY valid JSON. If there are no dead zones, return an empty array for dead_zones.
Start your response with { and nothing else — no preamble, no explanation, no markdown.
{selectivity_guidance})";

// Asks for a bare array where the combined format asks for an object, so each format needs its own
// parser. The category list leaves out "activity", since this prompt does not contain the activity
// task.
constexpr const char* kHighlightOutput = R"(## OUTPUT FORMAT
Return ONLY a JSON array (no markdown, no backticks). Each element:
- "timecode": timestamp in MM:SS format
- "end_timecode": end of the moment in MM:SS format
- "category": one of ["crash", "reaction", "technical", "scenery", "speed", "obstacle", "close_call", "group", "milestone", "wildlife", "landmark", "other"]
- "excitement": integer 1-11
- "description": what happens and what is heard (e.g. "Rider drops into steep rocky chute, shouts YEAH on exit")
- "audio_cue": true if a rider vocalization or notable sound triggered this highlight, false if purely visual

Sort by timecode. Return ONLY valid JSON.
{selectivity_guidance})";

// ---------------------------------------------------------------------------

std::string task(const char* heading) { return fmt::format("{}\n{}\n{}", kDivider, heading, kDivider); }

// The separator goes in only once something has been written, so the prompt never opens with blank
// lines. An empty block after the first text would still add its separator.
std::string join_blocks(std::initializer_list<std::string> blocks) {
  std::string out;
  for (const auto& b : blocks) {
    if (!out.empty()) out += "\n\n";
    out += b;
  }
  return out;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text
// cannot loop forever. The searched text must not be empty, because an empty one is found at every
// position and the string would grow without end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// A {sport} inside the guidance is filled as well, because the guidance is already in the text
// when the sport pass begins. Text without placeholders comes back unchanged.
std::string fill(std::string text, const std::string& sport, const std::string& selectivity) {
  // Selectivity first: the user's sport text is never searched for placeholders.
  replace_all(text, "{selectivity_guidance}", selectivity);
  // The result is built in a second string so that the inserted sport is not scanned again. For
  // "in {sport}." and "skiing", the loop appends "in " and "skiing" and moves start past the
  // marker; the last append adds the ".".
  std::string out;
  const std::string marker = "{sport}";
  size_t start = 0;
  for (size_t pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, start)) {
    out.append(text, start, pos - start);
    out += sport;
    start = pos + marker.size();
  }
  out.append(text, start, std::string::npos);
  return out;
}

}  // namespace

// Each numbered task heading stands directly before the block it introduces, and the output format
// comes last, so the guidance at its end closes the prompt.
std::string build_combined_prompt(const std::string& sport, const std::string& selectivity_guidance) {
  const std::string text = join_blocks({
      kCombinedOpening,
      task("## TASK 1: HIGHLIGHT DETECTION"),
      kAudioBlock,
      kVisualBlock,
      kLevelBlock,
      kCutRules,
      task("## TASK 1B: REPRESENTATIVE ACTIVITY (required)"),
      kActivityTask,
      task("## TASK 2: SPEECH DETECTION"),
      kSpeechTask,
      task("## TASK 3: DEAD ZONE DETECTION"),
      kDeadZoneTask,
      task("## TASK 4: ORIENTATION CHECK"),
      kOrientationTask,
      kCategoryGuidance,
      kCombinedOutput,
  });
  // Filling after the join lets any block use either placeholder without handling of its own.
  return fill(text, sport, selectivity_guidance);
}

// Has no task headings, because finding highlights is its only task.
std::string build_highlight_prompt(const std::string& sport, const std::string& selectivity_guidance) {
  const std::string text =
      join_blocks({kHighlightOpening, kAudioBlock, kVisualBlock, kLevelBlock, kHighlightOutput});
  return fill(text, sport, selectivity_guidance);
}

// Turns the share of source footage that the target reel keeps into a strictness instruction. A
// 10-minute target from 60 minutes gives a ratio of about 0.17, shown as 17%, and the "Selective"
// wording. Halves round to even, so a target of 2.5 minutes is shown as 2. The text starts with a
// newline, which sets its heading apart from the line before the placeholder.
std::string build_selectivity_guidance(double clip_seconds, std::optional<double> target_minutes,
                                       double total_source_minutes, int /*clip_count*/) {
  // Without a target the guidance is empty, so fill simply removes the placeholder.
  if (!target_minutes) return "";
  // An unknown total of zero must not be divided by; the ratio of 1.0 then selects the inclusive
  // wording and is shown as 100%.
  const double ratio = total_source_minutes > 0 ? *target_minutes / total_source_minutes : 1.0;
  // Tested from strictest to loosest, with each upper bound included: 30 of 60 minutes is exactly
  // 0.5 and still counts as moderately selective. A target longer than the source falls through to
  // the inclusive wording.
  const char* strictness =
      ratio <= 0.1    ? "VERY selective — only the absolute best moments. Skip anything below excitement 7."
      : ratio <= 0.25 ? "Selective — focus on the strongest moments only. Skip anything below excitement 5."
      : ratio <= 0.5  ? "Moderately selective — include clearly interesting moments but skip the mundane."
                      : "Inclusive — include most interesting moments, only skip truly boring footage.";
  // Numbers are rounded to the precision shown, exact halves to even.
  return fmt::format(
      "\n## SELECTIVITY\nThis clip is {} minutes, part of {} minutes of total footage. The target highlight "
      "reel is {} minutes ({}% of source). Be {}",
      fmt::format("{:.1f}", round_half_even(clip_seconds / 60.0, 1)),
      fmt::format("{:.0f}", round_half_even(total_source_minutes)),
      fmt::format("{:.0f}", round_half_even(*target_minutes)),
      fmt::format("{:.0f}", round_half_even(ratio * 100.0)), strictness);
}

}  // namespace zelko
