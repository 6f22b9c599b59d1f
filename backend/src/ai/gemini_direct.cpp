/*
 * Talks to the AI service over HTTP with an API key, implementing the AiClient operations. Each
 * one builds on request(), which adds the key and the time limit, and sends through ai_http.
 * Statuses of 400 and above go to fail(), which turns them into AiServiceError, so the retry rule
 * can read the status; other answers are parsed into AiFileRef or AiResponse. An upload takes two
 * requests, the second going to an address given in the answer to the first.
 */
#include "ai/gemini_direct.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "ai/ai_http.hpp"
#include "core/text.hpp"

namespace zelko {
namespace {

// Goes by the extension alone, in any case: "GX01.MP4" gives video/mp4. An unknown or missing
// extension gives the generic binary type.
std::string mime_for(const std::string& path) {
  const std::string ext = to_lower_ascii(std::filesystem::path(path).extension().string());
  if (ext == ".mp4" || ext == ".m4v") return "video/mp4";
  if (ext == ".mov") return "video/quicktime";
  if (ext == ".mkv") return "video/x-matroska";
  if (ext == ".avi") return "video/x-msvideo";
  if (ext == ".mp3") return "audio/mpeg";
  return "application/octet-stream";
}

AiFileRef file_ref_from(const Json& file) {
  AiFileRef ref;
  ref.name = file.value("name", std::string());
  ref.uri = file.value("uri", std::string());
  // A missing state becomes a word other than PROCESSING, so wait_for_active returns such a file
  // at once instead of polling it.
  ref.state = file.value("state", std::string("STATE_UNSPECIFIED"));
  ref.mime_type = file.value("mimeType", std::string("video/mp4"));
  return ref;
}

Json parse_body(const HttpClientResponse& res) {
  try {
    return parse_json(res.body);
  } catch (const std::exception&) {
    // Names the HTTP status in place of the parser's own message. As a plain runtime_error it is
    // not retried.
    throw std::runtime_error("the AI service answered with text that is not JSON (HTTP " +
                             std::to_string(res.status) + ")");
  }
}

std::string base_from_environment() {
  const char* base = std::getenv("GEMINI_API_BASE");
  // An empty variable counts as unset and leaves the public address in force.
  return (base != nullptr && *base != '\0') ? base : kGeminiPublicBase;
}

}  // namespace

GeminiDirectClient::GeminiDirectClient(std::string api_key)
    : GeminiDirectClient(std::move(api_key), base_from_environment()) {}

// Trailing slashes are removed because the paths appended later begin with one.
GeminiDirectClient::GeminiDirectClient(std::string api_key, std::string base_url)
    : key_(std::move(api_key)), base_(ai_http::strip_trailing_slashes(std::move(base_url))) {
  // Tests the member, as the parameter has been moved from by now.
  if (key_.empty()) throw std::invalid_argument("an API key is required");
}

HttpClientRequest GeminiDirectClient::request(const std::string& method, const std::string& url) const {
  HttpClientRequest req;
  req.method = method;
  req.url = url;
  req.timeout = ai_http::kRequestTimeout;
  req.headers.emplace_back("x-goog-api-key", key_);
  return req;
}

// Always throws. The message reads like "files.get failed: HTTP 429 RESOURCE_EXHAUSTED: quota
// exceeded", and the status and status word also travel as separate fields, which is what
// is_retryable_ai_error looks at.
void GeminiDirectClient::fail(const std::string& what, const HttpClientResponse& res) const {
  std::string status_word;
  std::string message;
  try {
    const Json body = parse_json(res.body);
    const Json& error = body.at("error");
    status_word = error.value("status", std::string());
    message = error.value("message", std::string());
  } catch (const std::exception&) {
    // A body without the expected error object, such as a proxy's HTML page, is quoted instead. It
    // is repaired to valid UTF-8 first and cut to a prefix, which keeps the message short.
    message = utf8_prefix(repair_utf8(res.body), 300);
  }
  std::string text = what + ": HTTP " + std::to_string(res.status);
  if (!status_word.empty()) text += " " + status_word;
  if (!message.empty()) text += ": " + message;
  throw AiServiceError(text, static_cast<int>(res.status), status_word);
}

AiFileRef GeminiDirectClient::files_upload(const std::string& path) {
  std::error_code ec;
  // Asked with an error code so that an unreadable file fails before any request, with a message
  // that gives the file name and not its full path.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw std::runtime_error("cannot read " + std::filesystem::path(path).filename().string());
  const std::string mime = mime_for(path);

  // The first request carries no video data. It announces the size and type, and the answer's
  // header says where the bytes must go.
  HttpClientRequest start = request("POST", base_ + "/upload/v1beta/files");
  start.headers.insert(start.headers.end(), {{"X-Goog-Upload-Protocol", "resumable"},
                                             {"X-Goog-Upload-Command", "start"},
                                             {"X-Goog-Upload-Header-Content-Length", std::to_string(size)},
                                             {"X-Goog-Upload-Header-Content-Type", mime},
                                             {"Content-Type", "application/json"}});
  start.body = write_json(
      Json{{"file", Json{{"displayName", std::filesystem::path(path).filename().string()}}}},
      JsonStyle::kCompactAscii);
  const auto started = ai_http::send(start);
  if (started.status >= 400) fail("files.upload failed", started);
  const std::string upload_url = started.header("x-goog-upload-url");
  // A missing header or one without an HTTP scheme stops here, before the file is sent anywhere.
  if (upload_url.rfind("http://", 0) != 0 && upload_url.rfind("https://", 0) != 0) {
    throw std::runtime_error("files.upload failed: the AI service gave no upload address");
  }

  HttpClientRequest bytes = request("POST", upload_url);
  // The whole file goes as a single chunk from offset 0, and "finalize" in the same command
  // completes the upload, so no third request is needed.
  bytes.headers.insert(bytes.headers.end(), {{"X-Goog-Upload-Command", "upload, finalize"},
                                             {"X-Goog-Upload-Offset", "0"},
                                             {"Content-Type", mime}});
  // Passed on as a path, so this function does not load the video into memory itself.
  bytes.body_file = path;
  const auto done = ai_http::send(bytes);
  if (done.status >= 400) fail("files.upload failed", done);
  const Json body = parse_body(done);
  if (!body.is_object() || !body.contains("file") || !body["file"].is_object()) {
    throw std::runtime_error("files.upload failed: the AI service answered without a file");
  }
  return file_ref_from(body["file"]);
}

AiFileRef GeminiDirectClient::files_get(const std::string& name) {
  const auto res = ai_http::send(request("GET", base_ + "/v1beta/" + name));
  if (res.status >= 400) fail("files.get failed", res);
  return file_ref_from(parse_body(res));
}

void GeminiDirectClient::files_delete(const std::string& name) {
  const auto res = ai_http::send(request("DELETE", base_ + "/v1beta/" + name));
  if (res.status >= 400) fail("files.delete failed", res);
}

Json GeminiDirectClient::generate_body(const Contents& contents, const GenerationSettings& settings) {
  Json body = Json::object();
  body["contents"] = contents_json(contents, true);
  Json config = generation_config(settings, true);
  // With no setting given the field is left out altogether, not sent as an empty object.
  if (!config.empty()) body["generationConfig"] = std::move(config);
  return body;
}

// Tolerates gaps: a body that is not an object, or has no candidates array, gives an empty text.
// Usage stays unset when the service sent none, which callers can tell from counts of zero.
AiResponse GeminiDirectClient::response_from(const Json& body) {
  AiResponse r;
  if (!body.is_object()) return r;
  if (body.contains("candidates") && body["candidates"].is_array()) r.candidates = body["candidates"];
  r.text = candidate_text(r.candidates, false);
  if (body.contains("usageMetadata") && body["usageMetadata"].is_object()) {
    r.usage_metadata = usage_from_metadata(body["usageMetadata"]);
  }
  return r;
}

AiResponse GeminiDirectClient::models_generate_content(const std::string& model, const Contents& contents,
                                                       const GenerationSettings& settings) {
  HttpClientRequest req = request("POST", base_ + "/v1beta/models/" + model + ":generateContent");
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = write_json(generate_body(contents, settings), JsonStyle::kCompactAscii);
  const auto res = ai_http::send(req);
  // A rate limit leaves here as AiServiceError with status 429, which call_gemini catches and
  // retries.
  if (res.status >= 400) fail("generateContent failed", res);
  return response_from(parse_body(res));
}

}  // namespace zelko
