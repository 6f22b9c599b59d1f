#include <unistd.h>

#include <cstdlib>

#include "ai/account_service.hpp"
#include "ai/gemini_calls.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/media_path.hpp"
#include "core/rounding.hpp"
#include "media/cache_file.hpp"
#include "media/probe.hpp"
#include "music/beat_detection.hpp"
#include "music/music_library.hpp"
#include "core/text.hpp"
#include "routes/route_table.hpp"

namespace zelko {
namespace {

std::optional<double> number_or_none(const Json& v) {
  return v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt;
}

double size_mb(const std::filesystem::path& p) {
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(p, ec);
  return round_half_even(ec ? 0.0 : static_cast<double>(bytes) / 1048576.0, 2);
}

// The rider's own file, converted to MP3 in the library, with a beat grid
// found here. Returns the new track's listing entry.
Json import_track(const ServiceContext& ctx, const std::string& source, const std::string& prompt,
                  const Json& style_tags) {
  if (auto problem = media_path_problem(source)) {
    throw http::HttpError(400, "Not an audio file on this computer \u2014 " + describe(*problem));
  }
  std::error_code dir_ec;
  std::filesystem::create_directories(ctx.folders.music_dir, dir_ec);
  if (dir_ec || ::access(ctx.folders.music_dir.c_str(), W_OK) != 0) {
    throw http::HttpError(500, "The music library cannot be written: " + ctx.folders.music_dir.string());
  }
  TrackInfo info;
  info.track_id = "local-" + new_short_id();
  info.prompt = prompt.empty() ? std::filesystem::path(source).stem().string() : prompt;
  info.style_tags = style_tags;
  const auto mp3 = ctx.folders.music_dir / (info.track_id + ".mp3");
  const RunResult run = run_ffmpeg_into(mp3, [&](const std::string& out) {
    return std::vector<std::string>{ctx.tools.ffmpeg, "-hide_banner", "-nostats", "-y", "-nostdin", "-i", ffmpeg_input(source), "-vn", "-map",
                                    "0:a:0", "-ac", "2", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "192k", out};
  });
  if (!run.ok()) {
    const std::string why = ffmpeg_failure(run.err, run.exit_code);
    if (why.find("No space left on device") != std::string::npos) {
      throw http::HttpError(507, "No space left on device: the music library's disk is full");
    }
    if (why.find("does not contain any stream") != std::string::npos || why.find("matches no streams") != std::string::npos ||
        why.find("Invalid data found") != std::string::npos) {
      throw http::HttpError(422, "This file has no audio that can be used as music");
    }
    throw http::HttpError(500, "The track could not be converted: " + why);
  }
  const double duration = get_quick_duration(ctx.tools, mp3.string());
  if (duration > 0) info.duration_seconds = round_half_even(duration, 2);
  try {
    const BeatGrid grid = detect_beats_in_file(ctx.tools.ffmpeg, mp3.string());
    info.beats = grid.beats;
    if (grid.tempo_bpm > 0) info.tempo_bpm = round_half_even(grid.tempo_bpm, 2);
    info.tempo_confidence = round_half_even(grid.confidence, 3);
  } catch (const std::exception& e) {
    log::warning("No beat grid for {}: {}", info.track_id, e.what());
  }
  write_side_file(ctx.folders.music_dir, info);
  log::info("Music imported as {} ({} beats)", info.track_id, info.beats.size());
  const Json listing = list_music_library(ctx.folders.music_dir);
  for (const auto& t : listing["tracks"]) {
    if (t["track_id"] == info.track_id) return t;
  }
  throw http::HttpError(500, "The imported track could not be listed");
}

}  // namespace

void register_music_routes(http::Router& router, ServiceContext& ctx) {
  using http::FieldType;
  router.add({"GET", "/api/music/stream", http::RunsOn::kWorker, std::nullopt,
              {{"path", FieldType::kString, true}}, [&ctx](http::Request& req) {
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
                if (!worker_proxy_enabled()) throw http::HttpError(503, "Worker proxy not configured");
                TrackInfo info;
                info.track_id = body["track_id"].get<std::string>();
                if (!is_valid_track_id(info.track_id)) throw http::HttpError(400, "Invalid track_id");
                if (has_control_character(body["auth_token"].get<std::string>())) {
                  throw http::HttpError(400, "Invalid auth_token");
                }
                info.prompt = body["prompt"].get<std::string>();
                info.style_tags = body["style_tags"];
                info.duration_seconds = number_or_none(body["duration_seconds"]);
                if (body["beats"].is_array()) {
                  for (const auto& b : body["beats"]) {
                    if (!b.is_number()) throw http::HttpError(422, "beats must be a list of numbers");
                    info.beats.push_back(b.get<double>());
                  }
                }
                info.tempo_bpm = number_or_none(body["tempo_bpm"]);
                info.tempo_confidence = number_or_none(body["tempo_confidence"]);
                const char* base = std::getenv(account_service::kBaseUrlEnv);
                try {
                  const auto path = download_track(ctx.folders.music_dir, base ? base : "",
                                                   body["auth_token"].get<std::string>(), info);
                  return http::Response::json(
                      Json{{"track_id", info.track_id}, {"path", path.string()}, {"size_mb", size_mb(path)}});
                } catch (const MusicDownloadError& e) {
                  throw http::HttpError(e.status(), e.what());
                }
              }});
  router.add({"POST", "/api/music/import", http::RunsOn::kSlow,
              http::Model{"MusicImportRequest",
                          {{"path", FieldType::kString, true},
                           {"prompt", FieldType::kString, false, ""},
                           {"style_tags", FieldType::kStringList, false, Json::array()}}},
              {}, [&ctx](http::Request& req) {
                return http::Response::json(import_track(ctx, req.json["path"].get<std::string>(),
                                                         req.json["prompt"].get<std::string>(), req.json["style_tags"]));
              }});
  router.add({"DELETE", "/api/music/library/{track_id}", http::RunsOn::kWorker, std::nullopt, {},
              [&ctx](http::Request& req) {
                const std::string id = req.params["track_id"];
                if (!is_listed_track_id(id)) throw http::HttpError(400, "Invalid track_id");
                if (!delete_track(ctx.folders.music_dir, id)) throw http::HttpError(404, "Track not in local library");
                return http::Response::json(Json{{"track_id", id}, {"removed", true}});
              }});
}

}  // namespace zelko
