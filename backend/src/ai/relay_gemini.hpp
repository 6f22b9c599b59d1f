// RelayGeminiClient: the AI service through the account service's relay,
// authenticated with the signed-in user's access token (the relay holds the
// service key). Every request carries "Authorization: Bearer <token>" and,
// when known, "X-Session-Id"; every request has a 1200-second limit; any
// status of 400 or more is a RelayGeminiError (delete accepts 404).
// Safe for concurrent use.
#pragma once

#include <optional>
#include <string>

#include "ai/ai_client.hpp"
#include "core/http_client.hpp"

namespace zelko {

class RelayGeminiError : public AiServiceError {
 public:
  RelayGeminiError(const std::string& what, int status, Json detail)
      : AiServiceError(what, status), detail_(std::move(detail)) {}
  // The response body as JSON, or its first 500 characters of text.
  const Json& detail() const { return detail_; }
  const char* type_name() const override { return "RelayGeminiError"; }

 private:
  Json detail_;
};

class RelayGeminiClient final : public AiClient {
 public:
  // Throws std::invalid_argument "relay_url is required" / "auth_token is
  // required" when either is empty. Trailing slashes of the URL are dropped.
  RelayGeminiClient(std::string relay_url, std::string auth_token,
                     std::optional<std::string> session_id = std::nullopt);

  AiFileRef files_upload(const std::string& path) override;
  AiFileRef files_get(const std::string& name) override;
  void files_delete(const std::string& name) override;
  AiResponse models_generate_content(const std::string& model, const Contents& contents,
                                     const GenerationSettings& settings) override;

  // Nothing is pooled between calls; kept for callers that close clients.
  void close() {}

  const std::string& base_url() const { return base_; }

  // "files/abc123" -> "abc123"; other names unchanged.
  static std::string short_name(const std::string& name);
  // A relay file object as a file handle (`file_uri`/`uri`, `file_name`/
  // `name`; no `state` means ACTIVE).
  static AiFileRef file_ref_from(const Json& object);
  // The relay's generate request body.
  static Json generate_body(const std::string& model, const Contents& contents,
                            const GenerationSettings& settings);
  // A relay generate answer as a response.
  static AiResponse response_from(const Json& body);

 private:
  HttpClientRequest request(const std::string& method, const std::string& path) const;

  std::string base_;
  std::string token_;
  std::optional<std::string> session_id_;
};

}  // namespace zelko
