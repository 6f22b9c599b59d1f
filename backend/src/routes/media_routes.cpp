#include <stdexcept>

#include "http/message.hpp"
#include "media/scan.hpp"
#include "telemetry/track.hpp"
#include "platform/folder_picker.hpp"
#include "routes/route_table.hpp"

namespace zelko {
namespace {

const http::Model kPathsModel{"PathsRequest", {{"paths", http::FieldType::kStringList, true}}};

std::vector<std::string> paths_of(const http::Request& req) {
  return req.json["paths"].get<std::vector<std::string>>();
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

}  // namespace zelko
