/*
 * Turns AI client calls into HTTP requests to the relay, and the JSON answers back into file
 * handles and responses. A call starts from request(), which fills in the URL, time limit and
 * identity headers, then adds its own body and headers and sends it. The status is tested before
 * the body is parsed: failures end in fail(), while answers worth reading pass through
 * relay_body() to the static converters. The fields are set in the constructor and only read
 * afterwards, so calls share no changing state.
 */
#include "ai/relay_gemini.hpp"

#include <filesystem>
#include <stdexcept>

#include "ai/ai_http.hpp"
#include "core/account_service.hpp"
#include "core/text.hpp"

namespace zelko {
namespace {

// Keeps the relay's own explanation with the error. An error body need not be JSON, so a parse
// failure here must not replace the HTTP error being reported.
[[noreturn]] void fail(const std::string& what, const HttpClientResponse& res) {
  Json detail;
  try {
    detail = parse_json(res.body);
  } catch (const std::exception&) {
    // The bytes are repaired before the cut, because the text becomes a JSON string and those have
    // to be valid UTF-8.
    detail = utf8_prefix(repair_utf8(res.body), 500);
  }
  throw RelayGeminiError(what + ": HTTP " + std::to_string(res.status), static_cast<int>(res.status),
                          std::move(detail));
}

// For answers whose status was already accepted. Text that does not parse gives a plain
// runtime_error, not a RelayGeminiError, since there is no failing status to carry.
Json relay_body(const HttpClientResponse& res) {
  try {
    return parse_json(res.body);
  } catch (const std::exception&) {
    throw std::runtime_error("the account service answered with text that is not JSON");
  }
}

}  // namespace

RelayGeminiClient::RelayGeminiClient(std::string relay_url, std::string auth_token,
                                       std::optional<std::string> session_id)
    : base_(ai_http::strip_trailing_slashes(std::move(relay_url))),
      token_(std::move(auth_token)),
      session_id_(std::move(session_id)) {
  // Tested after the trailing slashes are gone, so what counts is the URL that requests will
  // really use.
  if (base_.empty()) throw std::invalid_argument("relay_url is required");
  if (token_.empty()) throw std::invalid_argument("auth_token is required");
  // An empty session id counts as none; otherwise request() would send the header with an empty
  // value.
  if (session_id_ && session_id_->empty()) session_id_.reset();
}

std::string RelayGeminiClient::short_name(const std::string& name) {
  // rfind with position 0 is a prefix test. The cut is at the last slash, so "files/a/b" gives
  // "b".
  if (name.rfind("files/", 0) == 0) return name.substr(name.rfind('/') + 1);
  return name;
}

AiFileRef RelayGeminiClient::file_ref_from(const Json& object) {
  AiFileRef ref;
  auto text = [&](const char* a, const char* b) {
    // The first key holding a string wins. A key that is present with another type is passed over
    // like a missing one, and with neither the field stays empty.
    for (const char* key : {a, b}) {
      auto it = object.find(key);
      if (it != object.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string();
  };
  ref.uri = text("file_uri", "uri");
  ref.name = text("file_name", "name");
  auto state = object.find("state");
  ref.state = (state != object.end() && state->is_string()) ? state->get<std::string>() : "ACTIVE";
  return ref;
}

Json RelayGeminiClient::generate_body(const std::string& model, const Contents& contents,
                                       const GenerationSettings& settings) {
  Json body = Json::object();
  body["model"] = model;
  body["contents"] = contents_json(contents, false);
  Json config = generation_config(settings, false);
  // The key is left out altogether when no setting produced an entry.
  if (!config.empty()) body["generationConfig"] = std::move(config);
  return body;
}

AiResponse RelayGeminiClient::response_from(const Json& body) {
  AiResponse r;
  if (!body.is_object()) return r;
  auto cands = body.find("candidates");
  if (cands != body.end() && cands->is_array()) r.candidates = *cands;
  // The text is read from r.candidates, so the candidates must be stored first.
  r.text = candidate_text(r.candidates, true);
  const Json* usage = nullptr;
  // Both spellings are accepted, camel case first; a value that is not an object does not stop the
  // search. With neither, the usage keeps its defaults.
  for (const char* key : {"usageMetadata", "usage_metadata"}) {
    auto it = body.find(key);
    if (it != body.end() && it->is_object()) {
      usage = &*it;
      break;
    }
  }
  if (usage != nullptr) r.usage_metadata = usage_from_metadata(*usage);
  return r;
}

HttpClientRequest RelayGeminiClient::request(const std::string& method, const std::string& path) const {
  HttpClientRequest req;
  req.method = method;
  // Plain joining: the base has no trailing slash, so the path must bring its leading one.
  req.url = base_ + path;
  req.timeout = ai_http::kRequestTimeout;
  req.headers.emplace_back(account_service::kAuthorization, account_service::bearer(token_));
  if (session_id_) req.headers.emplace_back(account_service::kSessionIdHeader, *session_id_);
  return req;
}

AiFileRef RelayGeminiClient::files_upload(const std::string& path) {
  HttpClientRequest req = request("POST", account_service::kGeminiUpload);
  req.body_file = path;
  req.headers.emplace_back("Content-Type", "video/mp4");
  req.headers.emplace_back(account_service::kFilenameHeader,
                           ai_http::header_safe_filename(std::filesystem::path(path).filename().string()));
  const auto res = ai_http::send(req);
  if (res.status >= 400) fail("upload failed", res);
  return file_ref_from(relay_body(res));
}

AiFileRef RelayGeminiClient::files_get(const std::string& name) {
  const auto res = ai_http::send(request("GET", account_service::gemini_file_path(short_name(name))));
  if (res.status >= 400) fail("files.get failed", res);
  return file_ref_from(relay_body(res));
}

void RelayGeminiClient::files_delete(const std::string& name) {
  const auto res = ai_http::send(request("DELETE", account_service::gemini_file_path(short_name(name))));
  // A file that is already gone counts as deleted, so a delete can be repeated without an error.
  if (res.status >= 400 && res.status != 404) fail("files.delete failed", res);
}

AiResponse RelayGeminiClient::models_generate_content(const std::string& model, const Contents& contents,
                                                       const GenerationSettings& settings) {
  HttpClientRequest req = request("POST", account_service::kGeminiGenerate);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = write_json(generate_body(model, contents, settings), JsonStyle::kCompactAscii);
  const auto res = ai_http::send(req);
  if (res.status >= 400) fail("generateContent failed", res);
  return response_from(relay_body(res));
}

}  // namespace zelko
