// Test double of the maker's account service: the AI relay (backed by the
// same scripted behaviour as the AI double), the shared music library from a
// folder, the failure log and the update feed. Every route checks
// "Authorization: Bearer <token>" (the updater's only when one is sent).
//
// With --jwt-secret it also admits the auth double's access tokens (HS256,
// unexpired); POST /_control/expire-tokens makes every token issued so far
// count as expired (401), as a server whose clock runs ahead would;
// POST /_control/fail {"count": N} makes the next N requests answer 500;
// POST /_control/answer {"status": S} makes the next track download answer
// S with nothing else (a 204 or a 304, say).
//
// Music folder: "<id>.mp3" files, each with an optional "<id>.json" holding
// the track's catalogue fields (title, vibe, bpm, ...); "<id>.preview.mp3"
// is its preview. Updates: --update FILE holds the manifest to answer, else
// the feed answers 204 (no update).
#include <atomic>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "doubles/ai_script.hpp"
#include "doubles/jwt.hpp"

namespace zelko::doubles {
namespace {

// Filled from the command line before the server runs. The atomics are changed by the control
// routes while other workers read them; the strings stay as they were parsed.
struct Options {
  std::string token = "test-access-token";
  std::string jwt_secret;
  // Milliseconds since the epoch. Tokens issued at or before this moment are refused, and 0 means
  // no cut-off has been set.
  std::atomic<long long> expired_before_ms{0};
  std::atomic<int> failures_left{0};  // the next requests answer 500
  std::atomic<int> odd_status{0};     // the next track download answers this, with no body
  std::string music_dir;
  std::string update_file;
};

// A server in trouble: 500 with a page that is not JSON.
http::Response broken() {
  http::Response res = http::Response::text(500, "<html><body>upstream error</body></html>");
  res.content_type = "text/html";
  return res;
}

// One answer for a missing, unknown or expired token, so a caller cannot tell these cases apart by
// the reply.
http::Response unauthorized() {
  return http::Response::json(Json{{"error", "unauthorized"}, {"detail", "missing or invalid bearer token"}}, 401);
}

// Admits the fixed token first, then, if a secret is set, a signed token that passes the role,
// expiry and issue-time checks in turn.
bool authorized(const http::Request& req, const Options& o) {
  const std::string auth = req.header("authorization").value_or("");
  if (auth == "Bearer " + o.token) return true;
  // rfind with position 0 is a prefix test. It also ensures that substr(7) below cuts off exactly
  // "Bearer ".
  if (o.jwt_secret.empty() || auth.rfind("Bearer ", 0) != 0) return false;
  const auto claims = verify_jwt(auth.substr(7), o.jwt_secret);
  if (!claims || claims->value("role", std::string()) != "authenticated") return false;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // exp is in whole seconds and a missing one reads as 0, so a token without it counts as expired.
  if (claims->value("exp", 0LL) <= std::chrono::duration_cast<std::chrono::seconds>(now).count()) return false;
  // iat_ms is in milliseconds, so a token issued in the same second as the cut-off but after it is
  // still admitted. A missing iat_ms reads as 0 and is refused even when no cut-off was set.
  return claims->value("iat_ms", 0LL) > o.expired_before_ms.load();
}

// Limits an id to a single name that does not start with a dot, because it is joined to the music
// folder to form a path.
bool plain_id(const std::string& id) {
  return !id.empty() && id.front() != '.' && id.find('/') == std::string::npos;
}

// Turns a file object of the AI double into the relay's form. The script switches just the name
// and uri keys between "name" and "file_name", "uri" and "file_uri"; mime_type and size_bytes are
// spelt the same either way.
Json relay_file(const Json& file, const AiScript& script) {
  Json out = Json::object();
  const bool snake = script.snake_keys();
  out[snake ? "file_name" : "name"] = file["name"];
  out[snake ? "file_uri" : "uri"] = file["uri"];
  out["mime_type"] = file["mimeType"];
  out["size_bytes"] = file["sizeBytes"];
  // Leaves the key out altogether, so a client's handling of an absent state can be tried.
  if (!script.omit_state()) out["state"] = file["state"];
  return out;
}

// The relay's error is flat, with the message directly under "error", where google_error nests an
// object. The item's number serves both as the HTTP status and as the "status" field.
http::Response relay_error(const Json& item) {
  const int status = item["error"].get<int>();
  return http::Response::json(
      Json{{"error", item.value("message", std::string("scripted error"))}, {"status", status}}, status);
}

// Registers the routes once the port is known, since file addresses are built from it. The
// handlers hold script and o by reference, so both must outlive the server.
void build(http::Router& router, AiScript& script, int port, Options& o) {
  router.serve_any_origin();
  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  // Wraps a handler so that each request is first recorded, then possibly failed on purpose, then
  // checked for its token. A refused request therefore still shows in the record, and a scripted
  // failure is used up even by a request with a bad token.
  auto guarded = [&script, &o](auto handler) {
    return [&script, &o, handler](http::Request& req) -> http::Response {
      script.record(req);
      // The value returned by fetch_sub decides. If two requests both see 1 left, one gets 1 back
      // and fails, while the other gets 0 and goes on. The count may then stand at -1, which the
      // first test treats as none left.
      if (o.failures_left.load() > 0 && o.failures_left.fetch_sub(1) > 0) return broken();
      if (!authorized(req, o)) return unauthorized();
      return handler(req);
    };
  };

  router.add({"POST", "/api/gemini/upload", http::RunsOn::kWorker, std::nullopt, {},
              guarded([&script, base](http::Request& req) {
                const std::string name = req.header("x-filename").value_or("upload.mp4");
                return http::Response::json(
                    relay_file(script.create_file(name, req.header("content-type").value_or("video/mp4"),
                                                  req.body.size(), base),
                               script));
              })});
  router.add({"GET", "/api/gemini/files/{id}", http::RunsOn::kWorker, std::nullopt, {},
              guarded([&script](http::Request& req) {
                // Asking for a file is also what moves it out of PROCESSING once its time has
                // come, so polling clients see the change.
                auto file = script.get_file(req.params["id"]);
                if (!file) return http::Response::json(Json{{"error", "file not found"}}, 404);
                return http::Response::json(relay_file(*file, script));
              })});
  router.add({"DELETE", "/api/gemini/files/{id}", http::RunsOn::kWorker, std::nullopt, {},
              guarded([&script](http::Request& req) {
                if (!script.delete_file(req.params["id"])) {
                  return http::Response::json(Json{{"error", "file not found"}}, 404);
                }
                return http::Response::json(Json{{"deleted", true}});
              })});
  router.add({"POST", "/api/gemini/generate", http::RunsOn::kWorker, std::nullopt, {},
              guarded([&script](http::Request& req) {
                Json body;
                try {
                  // Parsed before a reply is taken, so a malformed request does not use up a
                  // scripted one.
                  body = parse_json(req.body);
                } catch (const std::exception&) {
                  return http::Response::json(Json{{"error", "invalid JSON"}}, 400);
                }
                const Json item = script.next_reply();
                // Handled here to give the relay's error shape. The reply is immediate, since
                // delay_ms and drop are looked at in generate_answer, which an error item does not
                // reach.
                if (item.contains("error")) return relay_error(item);
                return generate_answer(item, body.value("model", std::string("gemini-2.5-flash")));
              })});

  router.add({"GET", "/api/music/library", http::RunsOn::kWorker, std::nullopt, {},
              guarded([&o](http::Request&) {
                Json tracks = Json::array();
                // With no folder given, or one that does not exist, the library is an empty list
                // and not an error.
                if (!o.music_dir.empty() && std::filesystem::is_directory(o.music_dir)) {
                  std::vector<std::filesystem::path> files;
                  for (const auto& e : std::filesystem::directory_iterator(o.music_dir)) files.push_back(e.path());
                  // Directory order is unspecified, so sorting keeps the list the same from run to
                  // run.
                  std::sort(files.begin(), files.end());
                  for (const auto& p : files) {
                    const std::string name = p.filename().string();
                    // "a.preview.mp3" also has the extension .mp3, so previews must be left out by
                    // name or they would be listed as tracks.
                    if (p.extension() != ".mp3" || name.find(".preview.") != std::string::npos) continue;
                    const std::string id = p.stem().string();
                    Json track = Json{{"id", id}, {"title", id}};
                    const auto side = p.parent_path() / (id + ".json");
                    if (std::filesystem::exists(side)) track.update(parse_json(read_file(side)));
                    // Set after the merge, so the side file cannot override them. The id has to
                    // match the file name, because the download routes build their path from it.
                    track["id"] = id;
                    track["has_preview"] = std::filesystem::exists(p.parent_path() / (id + ".preview.mp3"));
                    tracks.push_back(track);
                  }
                }
                return http::Response::json(Json{{"tracks", tracks}});
              })});
  // Both kinds share one handler and differ in the suffix: id "a" leads to "a.preview.mp3" or
  // "a.mp3".
  for (const char* kind : {"preview", "track"}) {
    const std::string suffix = std::string(kind) == "preview" ? ".preview.mp3" : ".mp3";
    router.add({"GET", std::string("/api/music/") + kind + "/{id}", http::RunsOn::kWorker, std::nullopt, {},
                guarded([&o, suffix](http::Request& req) {
                  const std::string id = req.params["id"];
                  // exchange reads and clears in one step, so a single request gets the odd
                  // status. It comes before the lookup, so an unknown id or a preview request uses
                  // it up too.
                  if (const int odd = o.odd_status.exchange(0); odd != 0) return http::Response::text(odd, "");
                  const auto file = std::filesystem::path(o.music_dir) / (id + suffix);
                  // Without a music folder the joined path would be relative to the working
                  // directory, so that case is refused as well.
                  if (o.music_dir.empty() || !plain_id(id) || !std::filesystem::is_regular_file(file)) {
                    return http::Response::json(Json{{"error", "track not found"}}, 404);
                  }
                  // A catalogue entry with "cut_after": N sends N bytes of the
                  // track and hangs up (a download broken off midway).
                  const auto side = std::filesystem::path(o.music_dir) / (id + ".json");
                  if (std::filesystem::exists(side)) {
                    const Json entry = parse_json(read_file(side));
                    if (entry.contains("cut_after")) {
                      http::Response cut = http::Response::text(200, read_file(file));
                      cut.content_type = "audio/mpeg";
                      // The whole file is still the body; this field sets how many of its bytes
                      // are sent before the connection closes.
                      cut.cut_body_after = entry["cut_after"].get<std::size_t>();
                      return cut;
                    }
                  }
                  return http::Response::send_file(file, "audio/mpeg");
                })});
  }
  router.add({"POST", "/api/failures/log", http::RunsOn::kWorker, std::nullopt, {},
              guarded([](http::Request& req) {
                try {
                  const Json body = parse_json(req.body);
                  // The throw lands in the catch below, so broken JSON and a missing category get
                  // the same 400.
                  if (!body.contains("error_category")) throw std::runtime_error("missing");
                } catch (const std::exception&) {
                  return http::Response::json(Json{{"error", "session_id, error_category and error_message expected"}}, 400);
                }
                return http::Response::json(Json{{"ok", true}});
              })});
  // Not wrapped in guarded, because a request without a token is allowed here. It therefore
  // records the request itself, and scripted failures do not apply to it.
  router.add({"GET", "/api/updates/latest", http::RunsOn::kWorker, std::nullopt, {},
              [&script, &o](http::Request& req) -> http::Response {
                script.record(req);
                if (req.header("authorization") && !authorized(req, o)) return unauthorized();
                if (o.update_file.empty() || !std::filesystem::exists(o.update_file)) {
                  return http::Response::text(204, "");
                }
                return http::Response::json(parse_json(read_file(o.update_file)));
              }});
  // The control routes stand outside guarded, so steering the double needs no token, leaves no
  // record and uses up no failure.
  router.add({"POST", "/_control/fail", http::RunsOn::kWorker, std::nullopt, {}, [&o](http::Request& req) {
                // Replaces whatever was left of an earlier count; without "count" a single request
                // fails.
                o.failures_left = parse_json(req.body).value("count", 1);
                return http::Response::json(Json{{"ok", true}});
              }});
  router.add({"POST", "/_control/answer", http::RunsOn::kWorker, std::nullopt, {}, [&o](http::Request& req) {
                o.odd_status = parse_json(req.body).value("status", 204);
                return http::Response::json(Json{{"ok", true}});
              }});
  router.add({"POST", "/_control/expire-tokens", http::RunsOn::kWorker, std::nullopt, {}, [&o](http::Request&) {
                const auto now = std::chrono::system_clock::now().time_since_epoch();
                // Signed tokens issued from now on pass again, so a client can recover by fetching
                // a new one. The fixed token is compared before this check and is not affected.
                o.expired_before_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
                return http::Response::json(Json{{"ok", true}});
              }});
  router.add({"GET", "/legal/ffmpeg-source/{name}", http::RunsOn::kWorker, std::nullopt, {},
              [&script](http::Request& req) {
                script.record(req);
                return http::Response::text(200, "FFmpeg source archive " + req.params["name"] + "\n");
              }});
}

}  // namespace
}  // namespace zelko::doubles

// The options live here because the handlers refer to them for as long as run_double runs. It
// parses the command line before it calls the build function, so the routes see the final values.
int main(int argc, char** argv) {
  zelko::doubles::Options options;
  return zelko::doubles::run_double(
      argc, argv, "account-double",
      [&options](zelko::http::Router& router, zelko::doubles::AiScript& script, int port) {
        zelko::doubles::build(router, script, port, options);
      },
      [&options](CLI::App& app) {
        app.add_option("--token", options.token, "the access token callers must send");
        app.add_option("--music-dir", options.music_dir, "folder of catalogue tracks");
        app.add_option("--update", options.update_file, "update manifest to answer");
        app.add_option("--jwt-secret", options.jwt_secret, "also admit the auth double's tokens signed with this");
      });
}
