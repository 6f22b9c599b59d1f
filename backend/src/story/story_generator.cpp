/*
 * Turns a session's results into a story with one request to the AI service and repairs the answer
 * locally. The prompt and the clean-up context are built from the same results and the same length
 * preset, so the clip names and caps the model is told match those its beats are checked against.
 * The client belongs to the caller, and nothing is kept between calls.
 */
#include "story/story_generator.hpp"

#include <chrono>

#include "ai/usage.hpp"
#include "analysis/reply_parsing.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "media/cameras.hpp"
#include "story/story_prompt.hpp"

namespace zelko {
namespace {

// The reply's beats, or nothing when they are not a list of objects.
std::optional<Json> reply_beats(const Json& reply) {
  // Missing or null beats count as an empty story, which keeps its summary; only a wrong shape
  // counts as a failure.
  if (!reply.contains("beats") || reply["beats"].is_null()) return Json::array();
  const Json& beats = reply["beats"];
  if (!beats.is_array()) return std::nullopt;
  for (const auto& b : beats) {
    if (!b.is_object()) return std::nullopt;
  }
  return beats;
}

}  // namespace

Json failed_story_document() {
  Json doc = Json::object();
  doc["summary"] = kStoryFailedSummary;
  doc["beats"] = Json::array();
  return doc;
}

StoryBeatContext story_context(const Json& results, const std::string& length, const Json& sync) {
  StoryBeatContext context;
  context.ride = session_ride(results, sync);
  context.order = RideOrder::of(results, sync);
  context.clip_order = story_clip_names(results);
  // Relies on story_clip_names giving one name per result, in order, so index i means the same
  // clip in both lists.
  for (size_t i = 0; i < context.clip_order.size(); ++i) {
    const Json& r = results[i];
    if (!r.is_object()) continue;
    const std::string& clip = context.clip_order[i];
    context.clip_paths[clip] = text_member(r, "video_path");
    // A later result of the same name replaces an earlier one.
    context.speech_by_clip[clip] = r.contains("speech") && r["speech"].is_array() ? r["speech"] : Json::array();
    context.highlights_by_clip[clip] =
        r.contains("highlights") && r["highlights"].is_array() ? r["highlights"] : Json::array();
    // Without a numeric duration the clip gets no entry, and the clean-up then leaves its beats'
    // times unchecked against the clip's end.
    if (r.contains("video_info") && r["video_info"].is_object() && r["video_info"].contains("duration") &&
        r["video_info"]["duration"].is_number()) {
      context.clip_durations[clip] = r["video_info"]["duration"].get<double>();
    }
  }
  const StoryLengthPreset& preset = story_length_preset(length);
  context.target_max = preset.target_max;
  context.max_beats = preset.max_beats;
  return context;
}

Json generate_story(AiClient& client, const Json& results, const std::string& sport, const std::string& length,
                    const std::optional<std::string>& angle, const std::string& vibe, const Json& sync) {
  const auto started = std::chrono::steady_clock::now();
  const std::string prompt = build_story_prompt(results, sport, length, angle, vibe);
  GenerationSettings settings;
  settings.temperature = kStoryTemperature;
  settings.thinking_budget = kStoryThinkingBudget;
  const AiResponse response = client.models_generate_content(MODEL, Contents{prompt}, settings);
  Json usage = Json::object();
  if (response.usage_metadata) usage = print_token_usage(*response.usage_metadata, "story", 0);

  Json reply;
  // The try covers parsing alone; the request above is outside it, so its errors aren't turned
  // into a failed story.
  try {
    reply = parse_json(strip_markdown_fences(response.text));
  } catch (const std::exception& e) {
    log::warning("Story reply is not JSON ({}); no story this time", e.what());
    return failed_story_document();
  }
  if (!reply.is_object()) throw std::runtime_error("the story reply is not a JSON object");
  const auto raw_beats = reply_beats(reply);
  if (!raw_beats) {
    log::warning("Story reply has beats of the wrong shape (not a list of objects); no story this time");
    return failed_story_document();
  }

  const Json beats = postprocess_story_beats(*raw_beats, story_context(results, length, sync));
  // Only `beats` is replaced; the summary and whatever else the model sent stay as they came.
  reply["beats"] = beats;
  const auto raw = static_cast<long long>(raw_beats->size());
  const auto final_count = static_cast<long long>(beats.size());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Added peaks can make the final list longer than the raw one, so the trimmed count is held at 0
  // or more: 16 to 14 logs 2, 10 to 12 logs 0.
  log::info("Story generated: length={} vibe={} angle={} beats {} -> {} (trimmed {}) tokens={} thinking={} "
            "cost=${:.4f} in {:.1f}s",
            length, vibe, angle ? "yes" : "no", raw, final_count, std::max(0LL, raw - final_count),
            usage.value("total", 0LL), usage.value("thinking", 0LL), usage.value("cost", 0.0), seconds);
  return reply;
}

}  // namespace zelko
