/*
 * Builds a prompt, sends it with matching settings for a file that is already uploaded, and turns
 * the reply text into records. Both requests take this path but differ in settings, prompt and
 * parser. Token usage is read before the reply is parsed and stays empty when the response carries
 * no metadata.
 */
#include "analysis/clip_analysis.hpp"

#include "ai/usage.hpp"
#include "analysis/prompts.hpp"

namespace zelko {

GenerationSettings combined_settings(bool low_resolution) {
  GenerationSettings s;
  s.temperature = 0.3;
  s.response_mime_type = "application/json";
  s.max_output_tokens = 16384;
  // Gemini counts thinking tokens against the output limit, so up to 1024 of the 16384 may be
  // spent before the JSON begins.
  s.thinking_budget = 1024;
  if (low_resolution) s.media_resolution = "MEDIA_RESOLUTION_LOW";
  return s;
}

// Sets no JSON response type, so only the prompt's wording asks for a bare array. Without
// low_resolution the media resolution stays unset.
GenerationSettings highlight_settings(bool low_resolution) {
  GenerationSettings s;
  s.temperature = 0.3;
  if (low_resolution) s.media_resolution = "MEDIA_RESOLUTION_LOW";
  return s;
}

CombinedAnalysis analyze_video_combined(AiClient& client, const AiFileRef& file, const std::string& sport,
                                        bool low_resolution, const std::string& selectivity_guidance,
                                        const std::function<void(int)>& on_elapsed, double media_seconds,
                                        const AiTiming& timing) {
  const std::string prompt = build_combined_prompt(sport, selectivity_guidance);
  const AiResponse response = call_gemini(client, file, prompt, combined_settings(low_resolution),
                                           "combined analysis", on_elapsed, timing);
  // Held apart because the result it belongs in does not exist until parse_combined_reply returns
  // it.
  std::optional<Json> usage;
  if (response.usage_metadata) usage = print_token_usage(*response.usage_metadata, "combined", media_seconds);
  CombinedAnalysis a = parse_combined_reply(response.text, response.finish_reason());
  a.usage = std::move(usage);
  return a;
}

HighlightAnalysis analyze_video(AiClient& client, const AiFileRef& file, const std::string& sport,
                                std::optional<int> top_n, bool low_resolution,
                                const std::string& selectivity_guidance, const AiTiming& timing) {
  const AiResponse response = call_gemini(client, file, build_highlight_prompt(sport, selectivity_guidance),
                                           highlight_settings(low_resolution), "Gemini analysis", {}, timing);
  HighlightAnalysis a;
  if (response.usage_metadata) a.usage = print_token_usage(*response.usage_metadata, "", 0);
  a.highlights = parse_highlight_reply(response.text, top_n);
  return a;
}

}  // namespace zelko
