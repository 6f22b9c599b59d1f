/*
 * Builds the JSON that both request styles share and reads answers back into plain values. A flag
 * picks camel-case or snake-case field names, so one pair of builders serves the AI service and
 * the relay. On the way back, candidates yield text and a finish reason, and usage metadata yields
 * token counts. Candidates that are not an array give an empty string, and missing counts give
 * zero.
 */
#include "ai/ai_client.hpp"

namespace zelko {

std::string AiResponse::finish_reason() const {
  if (!candidates.is_array() || candidates.empty() || !candidates[0].is_object()) return "";
  // The camel-case key wins; the snake-case one is tried when it is absent or not a string.
  const auto it = candidates[0].find("finishReason");
  if (it != candidates[0].end() && it->is_string()) return it->get<std::string>();
  const auto snake = candidates[0].find("finish_reason");
  if (snake != candidates[0].end() && snake->is_string()) return snake->get<std::string>();
  return "";
}

Json generation_config(const GenerationSettings& s, bool camel) {
  Json config = Json::object();
  if (s.temperature) config["temperature"] = *s.temperature;
  if (s.response_mime_type) config[camel ? "responseMimeType" : "response_mime_type"] = *s.response_mime_type;
  if (s.max_output_tokens) config[camel ? "maxOutputTokens" : "max_output_tokens"] = *s.max_output_tokens;
  if (s.thinking_budget) {
    config[camel ? "thinkingConfig" : "thinking_config"] =
        Json{{camel ? "thinkingBudget" : "thinking_budget", *s.thinking_budget}};
  }
  if (s.media_resolution) config[camel ? "mediaResolution" : "media_resolution"] = *s.media_resolution;
  return config;
}

Json contents_json(const Contents& contents, bool camel) {
  Json out = Json::array();
  Json parts = Json::array();
  for (const auto& item : contents) {
    if (const auto* text = std::get_if<std::string>(&item)) {
      parts.push_back(Json{{"text", *text}});
    } else if (const auto* file = std::get_if<FilePart>(&item)) {
      parts.push_back(camel ? Json{{"fileData", Json{{"fileUri", file->uri}, {"mimeType", file->mime_type}}}}
                            : Json{{"file_data", Json{{"file_uri", file->uri}}}});
    } else {
      out.push_back(std::get<Json>(item));
    }
  }
  // Loose parts are gathered into one content that goes to the front, even when a ready object
  // came earlier in the list: [A, "hi", file] becomes [user content with "hi" and file, A].
  if (!parts.empty()) {
    Json content = Json::object();
    if (camel) content["role"] = "user";
    content["parts"] = std::move(parts);
    out.insert(out.begin(), std::move(content));
  }
  return out;
}

std::string candidate_text(const Json& candidates, bool first_part_only) {
  if (!candidates.is_array() || candidates.empty()) return "";
  const Json& parts = member_or_null(member_or_null(candidates[0], "content"), "parts");
  if (!parts.is_array()) return "";
  std::string text;
  for (const auto& part : parts) {
    const Json& t = member_or_null(part, "text");
    if (!t.is_string()) continue;
    if (first_part_only) return t.get<std::string>();
    // Joined text leaves out the model's thoughts: a thought followed by "A" and "B" gives "AB".
    if (member_or_null(part, "thought") == true) continue;
    text += t.get<std::string>();
  }
  return text;
}

AiUsage usage_from_metadata(const Json& usage) {
  auto count = [&](const char* camel, const char* snake) -> long long {
    for (const char* key : {camel, snake}) {
      const Json& v = member_or_null(usage, key);
      // A value that is not a number is passed over, so the snake-case key still gets its turn.
      if (v.is_number()) return v.get<long long>();
    }
    return 0;
  };
  AiUsage u;
  u.prompt_token_count = count("promptTokenCount", "prompt_token_count");
  u.candidates_token_count = count("candidatesTokenCount", "candidates_token_count");
  u.response_token_count = u.candidates_token_count;
  u.thoughts_token_count = count("thoughtsTokenCount", "thoughts_token_count");
  u.total_token_count = count("totalTokenCount", "total_token_count");
  return u;
}

std::string ai_error_type_name(const std::exception& e) {
  // The name is virtual, so a derived service error can report its own.
  if (const auto* s = dynamic_cast<const AiServiceError*>(&e)) return s->type_name();
  if (dynamic_cast<const AiConnectionError*>(&e) != nullptr) return "ConnectionResetError";
  return "RuntimeError";
}

}  // namespace zelko
