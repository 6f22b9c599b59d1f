#include <stdexcept>

#include "core/media_path.hpp"
#include "http/message.hpp"
#include "sound_sync/sync_helper.hpp"
#include "media/probe.hpp"
#include "media/scan.hpp"
#include "telemetry/track.hpp"
#include "platform/folder_picker.hpp"
#include "routes/route_table.hpp"

namespace zelko {
namespace {

const http::Model kPathsModel{"PathsRequest", {{"paths", http::FieldType::kStringList, true}}};

// More files and folders than a ride's card holds: a list this long is a
// mistake, not a ride.
constexpr size_t kMaxPaths = 2000;

// The request's paths, each once (a folder named twice is scanned once).
std::vector<std::string> paths_of(const http::Request& req) {
  auto paths = without_repeated_paths(req.json["paths"].get<std::vector<std::string>>());
  if (paths.size() > kMaxPaths) {
    throw http::HttpError(422, "At most " + std::to_string(kMaxPaths) + " files and folders are read at once");
  }
  return paths;
}

}  // namespace

void register_pick_folder_route(http::Router& router, ServiceContext&) {
  router.add({"GET", "/api/pick-folder", http::RunsOn::kSlow, std::nullopt, {},
              [](http::Request&) {
                std::optional<std::string> path;
                try {
                  path = pick_folder();
                } catch (const std::runtime_error& e) {
                  throw http::HttpError(500, e.what());
                }
                return http::Response::json(Json{{"path", path ? Json(*path) : Json(nullptr)}});
              }});
}

void register_preflight_route(http::Router& router, ServiceContext& ctx) {
  router.add({"POST", "/api/preflight", http::RunsOn::kSlow,
              http::Model{"PreflightRequest", kPathsModel.fields}, {},
              [&ctx](http::Request& req) {
                return http::Response::json(preflight(ctx.tools, paths_of(req)));
              }});
}

void register_scan_route(http::Router& router, ServiceContext& ctx) {
  router.add({"POST", "/api/scan", http::RunsOn::kSlow,
              http::Model{"ScanRequest", kPathsModel.fields}, {},
              [&ctx](http::Request& req) {
                const auto paths = paths_of(req);
                Json answer = scan_files(ctx.tools, paths);
                // The rider's tracks dropped with the clips (GPX, TCX, FIT).
                answer["tracks"] = scan_tracks(paths);
                return http::Response::json(std::move(answer));
              }});
}

// Clips of several cameras dropped together, lined up by their sound
// before any analysis, so that the import panel can say so. At most 24
// clips; files that are not readable videos are left out.
void register_sync_preview_route(http::Router& router, ServiceContext& ctx) {
  constexpr size_t kMaxClips = 24;
  router.add({"POST", "/api/sync-preview", http::RunsOn::kSlow,
              http::Model{"SyncPreviewRequest", kPathsModel.fields}, {},
              [&ctx](http::Request& req) {
                const auto paths = paths_of(req);
                if (paths.size() > kMaxClips) {
                  throw http::HttpError(422, "At most " + std::to_string(kMaxClips) + " clips are lined up at once");
                }
                std::vector<SyncInput> inputs;
                for (const auto& path : paths) {
                  if (media_path_problem(path)) continue;
                  const auto info = get_video_info(ctx.tools, path);
                  if (!info) continue;
                  inputs.push_back(SyncInput{path, path, recorded_time(*info),
                                             info->value("duration", 0.0), info->value("has_audio", false)});
                }
                const Json found = sync_clips_by_sound(ctx.tools, inputs);
                return http::Response::json(Json{{"groups", found.is_object() ? found["groups"] : Json::array()}});
              }});
}

}  // namespace zelko
