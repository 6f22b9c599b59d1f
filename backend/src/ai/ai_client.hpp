// AiClient: the one surface through which the backend reaches the AI service
// (Google Gemini), directly with an API key or through the account service's
// relay with the user's access token. Analysis and story code never know
// which one is in use.
//
// Implementations allow concurrent calls from several threads. Failures are
// exceptions whose text carries the HTTP status (and the service's status
// word where there is one), so that callers can tell rate limits apart.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace zelko {

inline constexpr const char* MODEL = "gemini-2.5-flash";

struct AiFileRef {
  std::string name;   // "files/<id>"
  std::string uri;    // what generate requests refer to
  std::string state;  // PROCESSING, ACTIVE, FAILED, or whatever the service says
  std::string mime_type = "video/mp4";
};

struct AiUsage {
  long long prompt_token_count = 0;
  long long candidates_token_count = 0;
  long long response_token_count = 0;  // equal to the candidates count
  long long thoughts_token_count = 0;
  long long total_token_count = 0;
};

struct AiResponse {
  std::string text;                 // empty when there is none
  Json candidates = Json::array();  // as received
  std::optional<AiUsage> usage_metadata;

  // The first candidate's finish reason, or "".
  std::string finish_reason() const;
};

// The named generation settings; unset ones are not sent.
struct GenerationSettings {
  std::optional<double> temperature;
  std::optional<std::string> response_mime_type;
  std::optional<long long> max_output_tokens;
  std::optional<long long> thinking_budget;  // thinking_config.thinking_budget
  std::optional<std::string> media_resolution;
};

// A part naming an uploaded file.
struct FilePart {
  std::string uri;
  std::string mime_type = "video/mp4";
};

// Contents of a generate call, in order: prompt text, file parts, or ready
// content objects (JSON with "parts"), sent as they are.
using ContentItem = std::variant<std::string, FilePart, Json>;
using Contents = std::vector<ContentItem>;

class AiClient {
 public:
  virtual ~AiClient() = default;

  // Uploads a local video file; the file may still be PROCESSING.
  virtual AiFileRef files_upload(const std::string& path) = 0;
  virtual AiFileRef files_get(const std::string& name) = 0;
  virtual void files_delete(const std::string& name) = 0;
  virtual AiResponse models_generate_content(const std::string& model, const Contents& contents,
                                             const GenerationSettings& settings) = 0;
};

// A failure of the AI service that the service answered with an HTTP status.
class AiServiceError : public std::runtime_error {
 public:
  AiServiceError(const std::string& what, int status, std::string service_status = "")
      : std::runtime_error(what), status_(status), service_status_(std::move(service_status)) {}
  int status() const { return status_; }
  // The service's own status word ("RESOURCE_EXHAUSTED"), when it sent one.
  const std::string& service_status() const { return service_status_; }
  virtual const char* type_name() const { return "ClientError"; }

 private:
  int status_;
  std::string service_status_;
};

// The connection broke mid-exchange (reset, closed without an answer).
class AiConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The generation settings as a request's "generationConfig", in the AI
// service's own camel-case field names or in the relay's snake-case ones.
// Empty when nothing is set.
Json generation_config(const GenerationSettings& settings, bool camel_case);

// Request "contents": the prompt strings and file parts of `contents` as one
// user content (in list order; file parts as camel-case "fileData" with the
// MIME type, or the relay's snake-case "file_data"), ready content objects
// sent as they are.
Json contents_json(const Contents& contents, bool camel_case);

// The text parts of the first candidate's content that are not thoughts:
// all of them joined, or only the first one that has text.
std::string candidate_text(const Json& candidates, bool first_part_only);

// Token counts from a usage-metadata object (camel-case keys, else
// snake-case ones, else 0).
AiUsage usage_from_metadata(const Json& usage);

// The type name used in messages about an error.
std::string ai_error_type_name(const std::exception& e);

}  // namespace zelko
