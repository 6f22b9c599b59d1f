// The direct client: the Gemini API's REST protocol (v1beta) with an API key
// in the "x-goog-api-key" header, never in a URL. Files go up with the
// resumable upload protocol, streamed from disk. The service's base URL is
// GEMINI_API_BASE when set (tests point it at a double), else the public
// endpoint, read when the client is made. Safe for concurrent use.
#pragma once

#include <string>

#include "ai/ai_client.hpp"
#include "core/http_client.hpp"

namespace zelko {

inline constexpr const char* kGeminiPublicBase = "https://generativelanguage.googleapis.com";

class GeminiDirectClient final : public AiClient {
 public:
  // REQUIRES: !api_key.empty().
  explicit GeminiDirectClient(std::string api_key);
  GeminiDirectClient(std::string api_key, std::string base_url);

  AiFileRef files_upload(const std::string& path) override;
  AiFileRef files_get(const std::string& name) override;
  void files_delete(const std::string& name) override;
  AiResponse models_generate_content(const std::string& model, const Contents& contents,
                                     const GenerationSettings& settings) override;

  // The request body of generateContent, in the service's own field names.
  static Json generate_body(const Contents& contents, const GenerationSettings& settings);
  // A generateContent answer: the text parts of the first candidate (thought
  // parts skipped), candidates and usage.
  static AiResponse response_from(const Json& body);

 private:
  HttpClientRequest request(const std::string& method, const std::string& url) const;
  [[noreturn]] void fail(const std::string& what, const HttpClientResponse& res) const;

  std::string key_;
  std::string base_;
};

}  // namespace zelko
