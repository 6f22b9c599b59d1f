/*
 * Manages the local music library over HTTP: streaming, listing, downloading, importing and
 * deleting tracks. All the work happens inside the music folder of the service context, which each
 * handler passes on to the library functions. The handlers themselves check ids, paths and tokens
 * first and translate empty or false results into status codes. Download and import run on kSlow,
 * the other routes on kWorker.
 */
#include <cstdlib>

#include "ai/gemini_calls.hpp"
#include "core/account_service.hpp"
#include "core/rounding.hpp"
#include "core/sizes.hpp"
#include "core/text.hpp"
#include "music/music_import.hpp"
#include "music/music_library.hpp"
#include "routes/route_table.hpp"

namespace zelko {
namespace {

// Keeps "unknown" apart from zero: null or any other type gives no value, while 0 stays 0.
std::optional<double> number_or_none(const Json& v) {
  return v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt;
}

}  // namespace

void register_music_routes(http::Router& router, ServiceContext& ctx) {
  using http::FieldType;
  router.add({"GET", "/api/music/stream", http::RunsOn::kWorker, std::nullopt,
              {{"path", FieldType::kString, true}}, [&ctx](http::Request& req) {
                // The client names a track by path, so the path is first resolved against the
                // library folder. A path outside it is a 400, and only a path inside it is looked
                // up on disk, where a missing file is a 404.
                const auto file = music_path_inside(ctx.folders.music_dir, req.query["path"].get<std::string>());
                if (!file) throw http::HttpError(400, "Path outside music library");
                std::error_code ec;
                if (!std::filesystem::is_regular_file(*file, ec)) throw http::HttpError(404, "Track not found");
                return http::Response::send_file(*file, "audio/mpeg");
              }});
  router.add({"GET", "/api/music/library", http::RunsOn::kWorker, std::nullopt, {}, [&ctx](http::Request&) {
                return http::Response::json(list_music_library(ctx.folders.music_dir));
              }});
  router.add({"POST", "/api/music/download", http::RunsOn::kSlow,
              http::Model{"MusicDownloadRequest",
                          {{"track_id", FieldType::kString, true},
                           {"auth_token", FieldType::kString, true},
                           {"prompt", FieldType::kString, false, ""},
                           {"style_tags", FieldType::kStringList, false, Json::array()},
                           {"duration_seconds", FieldType::kNumber, false, nullptr, true},
                           {"beats", FieldType::kList, false, nullptr, true},
                           {"tempo_bpm", FieldType::kNumber, false, nullptr, true},
                           {"tempo_confidence", FieldType::kNumber, false, nullptr, true}}},
              {}, [&ctx](http::Request& req) {
                const Json& body = req.json;
                // Tested before the body is looked at: without the relay no download can succeed,
                // whatever the request holds.
                if (!relay_enabled()) throw http::HttpError(503, "Worker proxy not configured");
                TrackInfo info;
                info.track_id = body["track_id"].get<std::string>();
                if (!is_valid_track_id(info.track_id)) throw http::HttpError(400, "Invalid track_id");
                // A line break or other control character in the token ends the request here,
                // before the token is handed to the download.
                if (has_control_character(body["auth_token"].get<std::string>())) {
                  throw http::HttpError(400, "Invalid auth_token");
                }
                info.prompt = body["prompt"].get<std::string>();
                info.style_tags = body["style_tags"];
                info.duration_seconds = number_or_none(body["duration_seconds"]);
                // A null list leaves the beats empty. A single entry that is not a number refuses
                // the request, so no download starts with half a beat list: [0.5, "1.0"] is a 422,
                // although 0.5 was already taken over.
                if (body["beats"].is_array()) {
                  for (const auto& b : body["beats"]) {
                    if (!b.is_number()) throw http::HttpError(422, "beats must be a list of numbers");
                    info.beats.push_back(b.get<double>());
                  }
                }
                // Tempo and its confidence are read independently, so either may be present
                // without the other.
                info.tempo_bpm = number_or_none(body["tempo_bpm"]);
                info.tempo_confidence = number_or_none(body["tempo_confidence"]);
                // getenv gives a null pointer when the variable is not set, and a string must not
                // be built from null, hence the empty text in its place.
                const char* base = std::getenv(account_service::kBaseUrlEnv);
                const auto path = download_track(ctx.folders.music_dir, base ? base : "",
                                                 body["auth_token"].get<std::string>(), info);
                // The size is read from the file on disk after the download returns, and is given
                // with two decimals: 3.14159 MB is reported as 3.14.
                return http::Response::json(Json{{"track_id", info.track_id}, {"path", path.string()},
                                                 {"size_mb", round_half_even(file_megabytes(path), 2)}});
              }});
  router.add({"POST", "/api/music/import", http::RunsOn::kSlow,
              http::Model{"MusicImportRequest",
                          {{"path", FieldType::kString, true},
                           {"prompt", FieldType::kString, false, ""},
                           {"style_tags", FieldType::kStringList, false, Json::array()}}},
              {}, [&ctx](http::Request& req) {
                // The importer's own JSON is the answer, so a change to its fields changes this
                // route's reply as well.
                return http::Response::json(import_music_track(ctx.tools, ctx.folders.music_dir,
                                                               req.json["path"].get<std::string>(),
                                                               req.json["prompt"].get<std::string>(), req.json["style_tags"]));
              }});
  router.add({"DELETE", "/api/music/library/{track_id}", http::RunsOn::kWorker, std::nullopt, {},
              [&ctx](http::Request& req) {
                const std::string id = req.params["track_id"];
                // The id comes straight from the URL and picks what gets deleted, so it is checked
                // first. This is a different check from the one for downloads; a change to one
                // does not carry over to the other.
                if (!is_listed_track_id(id)) throw http::HttpError(400, "Invalid track_id");
                if (!delete_track(ctx.folders.music_dir, id)) throw http::HttpError(404, "Track not in local library");
                return http::Response::json(Json{{"track_id", id}, {"removed", true}});
              }});
}

}  // namespace zelko
