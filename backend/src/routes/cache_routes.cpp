/*
 * Serves cached thumbnails and preview clips, and makes previews on request. The preview route
 * replies with a file name only; the client then fetches the clip by that name through the
 * previews route. Both file routes share cache_file, which answers 404 for names it does not
 * accept as well as for files that do not exist.
 */
#include <filesystem>

#include "core/contained_file.hpp"
#include "core/log.hpp"
#include "core/media_path.hpp"
#include "core/subprocess.hpp"
#include "media/cache_file.hpp"
#include "media/proxy.hpp"
#include "media/stills.hpp"
#include "routes/route_table.hpp"

namespace zelko {
namespace {

// A cache file named in the URL, or the route's 404.
http::Response cache_file(const std::filesystem::path& dir, const std::string& name,
                          const char* content_type, const char* missing) {
  // Our own regular files only: a link planted in the folder is not followed.
  if (!is_plain_cache_name(name) || !contained_regular_file(dir, dir / name)) throw http::HttpError(404, missing);
  // Reached only after the name check and then the file check have passed; the || stops at the
  // first failure, so a refused name is not looked up on disk.
  return http::Response::send_file(dir / name, content_type, dir);
}

}  // namespace

void register_thumbnail_route(http::Router& router, ServiceContext& ctx) {
  router.add({"GET", "/api/thumbnails/{filename}", http::RunsOn::kWorker, std::nullopt, {},
              [&ctx](http::Request& req) {
                return cache_file(ctx.folders.thumb_dir, req.params["filename"], "image/jpeg",
                                  "Thumbnail not found");
              }});
}

void register_preview_route(http::Router& router, ServiceContext& ctx) {
  router.add({"GET", "/api/preview", http::RunsOn::kSlow, std::nullopt,
              {{"video_path", http::FieldType::kString, true},
               {"start", http::FieldType::kString, true},
               {"end", http::FieldType::kString, true},
               {"upside_down", http::FieldType::kBoolean, false, false}},
              [&ctx](http::Request& req) {
                const std::string video = req.query["video_path"].get<std::string>();
                // Tested before any proxy lookup or preview work; the failure code marks the clip
                // itself as missing.
                if (media_path_problem(video)) throw http::HttpError(404, "Video not found", FailureCode::kClipMissing);
                // An existing proxy serves as the preview's source; without one the original video
                // is read.
                const auto proxy = existing_proxy(ctx.folders.proxy_dir, video);
                std::string name;
                try {
                  name = make_preview(ctx.tools, ctx.folders, video, req.query["start"].get<std::string>(),
                                      req.query["end"].get<std::string>(),
                                      req.query["upside_down"].get<bool>(),
                                      proxy ? *proxy : std::filesystem::path(video));
                } catch (const StatusError&) {
                  // These two handlers must stay ahead of the std::exception one, which would
                  // otherwise turn such errors into the general 500.
                  throw;
                } catch (const ProcessStartError&) {
                  throw;
                } catch (const std::exception& e) {
                  // The cause goes to the log only, and the client gets a fixed message.
                  log::error("Preview of {} failed: {}", video, e.what());
                  throw http::HttpError(500, "The preview could not be made");
                }
                return http::Response::json(Json{{"filename", name}});
              }});
}

void register_previews_file_route(http::Router& router, ServiceContext& ctx) {
  router.add({"GET", "/api/previews/{filename}", http::RunsOn::kWorker, std::nullopt, {},
              [&ctx](http::Request& req) {
                return cache_file(ctx.folders.preview_dir, req.params["filename"], "video/mp4",
                                  "Preview not found");
              }});
}

}  // namespace zelko
