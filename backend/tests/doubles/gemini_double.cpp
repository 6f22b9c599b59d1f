// Test double of the Gemini API (REST v1beta): resumable uploads, file
// states, delete, and generateContent with scripted replies. Requests must
// carry the API key in "x-goog-api-key" (or "?key=").
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "doubles/ai_script.hpp"

namespace zelko::doubles {
namespace {

// Imitates the upload, file and generate calls, with AiScript supplying the file states and
// replies. A start command opens an upload session and returns an address carrying its id; later
// requests to that address add to the byte count, and finalize turns the session into a file in
// AiScript. The uploaded bytes are counted but not kept. The sessions have their own mutex, apart
// from AiScript's.
struct Uploads {
  std::mutex mu;
  struct Session {
    std::string display_name;
    std::string mime;
    std::uint64_t received = 0;
  };
  std::map<std::string, Session> sessions;
  int next = 1;
};

// An empty result means the request may go on; otherwise the caller returns the answer it holds.
// The header wins over the query parameter, which is read only when the header is missing or
// empty. No key gives 403, a wrong one 400.
std::optional<http::Response> refuse_without_key(const http::Request& req, const std::string& key) {
  std::string given = req.header("x-goog-api-key").value_or("");
  if (given.empty() && req.query.contains("key")) given = req.query["key"].get<std::string>();
  if (given.empty()) return google_error(403, "Method doesn't allow unregistered callers.");
  if (given != key) return google_error(400, "API key not valid. Please pass a valid API key.");
  return std::nullopt;
}

void build(http::Router& router, AiScript& script, int port, const std::string& key) {
  // Used for the upload address and handed to create_file, so the port must be the one actually
  // served.
  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  // Shared ownership keeps the sessions alive in the handler after build has returned.
  auto uploads = std::make_shared<Uploads>();

  router.add({"POST", "/upload/v1beta/files", http::RunsOn::kWorker, std::nullopt, {},
              [&script, key, base, uploads](http::Request& req) {
                script.record(req);
                if (auto refused = refuse_without_key(req, key)) return *refused;
                const std::string command = req.header("x-goog-upload-command").value_or("");
                if (command == "start") {
                  Json body = Json::object();
                  try {
                    // Unreadable JSON leaves the empty object in place, so the upload still
                    // starts, with an empty display name.
                    body = parse_json(req.body);
                  } catch (const std::exception&) {
                  }
                  const Json file = body.value("file", Json::object());
                  // Covers both taking the number and storing the session, so parallel starts get
                  // different ids: up1, then up2.
                  std::lock_guard lock(uploads->mu);
                  const std::string id = fmt::format("up{}", uploads->next++);
                  uploads->sessions[id] = {file.value("displayName", file.value("display_name", std::string())),
                                           req.header("x-goog-upload-header-content-type").value_or("video/mp4"), 0};
                  http::Response res = http::Response::text(200, "");
                  res.set_header("X-Goog-Upload-URL",
                                 base + "/upload/v1beta/files?upload_id=" + id + "&upload_protocol=resumable");
                  res.set_header("X-Goog-Upload-Status", "active");
                  return res;
                }
                const std::string id = req.query.value("upload_id", std::string());
                Uploads::Session session;
                {
                  std::lock_guard lock(uploads->mu);
                  auto it = uploads->sessions.find(id);
                  if (it == uploads->sessions.end()) return google_error(404, "upload session not found");
                  // Chunks add up: bodies of 8 and 3 bytes give a file size of 11. The finalizing
                  // request's own body counts too.
                  it->second.received += req.body.size();
                  // Copied before the erase below, so the file can be created after the lock is
                  // released.
                  session = it->second;
                  // A substring search, because one header can combine commands, as in "upload,
                  // finalize". Once finalized, the id is gone and further requests to it get 404.
                  if (command.find("finalize") != std::string::npos) uploads->sessions.erase(it);
                }
                if (command.find("finalize") == std::string::npos) {
                  http::Response res = http::Response::text(200, "");
                  res.set_header("X-Goog-Upload-Status", "active");
                  return res;
                }
                http::Response res = http::Response::json(
                    Json{{"file", script.create_file(session.display_name, session.mime, session.received, base)}});
                res.set_header("X-Goog-Upload-Status", "final");
                return res;
              }});
  router.add({"GET", "/v1beta/files/{id}", http::RunsOn::kWorker, std::nullopt, {},
              [&script, key](http::Request& req) {
                script.record(req);
                if (auto refused = refuse_without_key(req, key)) return *refused;
                auto file = script.get_file(req.params["id"]);
                if (!file) return google_error(404, "File " + req.params["id"] + " does not exist.");
                return http::Response::json(*file);
              }});
  router.add({"DELETE", "/v1beta/files/{id}", http::RunsOn::kWorker, std::nullopt, {},
              [&script, key](http::Request& req) {
                script.record(req);
                if (auto refused = refuse_without_key(req, key)) return *refused;
                if (!script.delete_file(req.params["id"])) {
                  return google_error(404, "File " + req.params["id"] + " does not exist.");
                }
                return http::Response::json(Json::object());
              }});
  router.add({"POST", "/v1beta/models/{call}", http::RunsOn::kWorker, std::nullopt, {},
              [&script, key](http::Request& req) {
                script.record(req);
                if (auto refused = refuse_without_key(req, key)) return *refused;
                const std::string call = req.params["call"];
                // The route parameter holds model and method together:
                // "some-model:generateContent" is split at the first colon, and "some-model" goes
                // to generate_answer.
                const size_t colon = call.find(':');
                if (colon == std::string::npos || call.substr(colon + 1) != "generateContent") {
                  return google_error(404, "unknown method");
                }
                try {
                  const Json body = parse_json(req.body);
                  // Checked before next_reply is called, so a refused request does not use up a
                  // scripted reply.
                  if (!body.contains("contents")) return google_error(400, "contents is required");
                } catch (const std::exception&) {
                  return google_error(400, "Invalid JSON payload received.");
                }
                return generate_answer(script.next_reply(), call.substr(0, colon));
              }});
}

}  // namespace
}  // namespace zelko::doubles

int main(int argc, char** argv) {
  // Captured by reference so that --api-key can replace the default before the build callback
  // reads it; the handlers then keep their own copies.
  std::string key = "test-api-key";
  return zelko::doubles::run_double(
      argc, argv, "gemini-double",
      [&key](zelko::http::Router& router, zelko::doubles::AiScript& script, int port) {
        zelko::doubles::build(router, script, port, key);
      },
      [&key](CLI::App& app) { app.add_option("--api-key", key, "the key callers must send"); });
}
