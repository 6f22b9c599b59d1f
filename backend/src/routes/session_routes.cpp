#include "routes/route_table.hpp"
#include "sessions/session_library.hpp"
#include "store/session_store.hpp"

namespace zelko {
namespace {

// The session named in the URL; one that cannot name a session file is 400.
std::string session_id_of(http::Request& req) {
  const std::string id = req.params["session_id"];
  if (!is_valid_session_id(id)) throw http::HttpError(400, "Invalid session_id");
  return id;
}

}  // namespace

void register_session_routes(http::Router& router, ServiceContext& ctx) {
  auto lister = std::make_shared<SessionLister>();
  router.add({"GET", "/api/sessions", http::RunsOn::kWorker, std::nullopt, {}, [&ctx, lister](http::Request&) {
                return http::Response::json(lister->list(ctx.folders.sessions_dir));
              }});
  router.add({"GET", "/api/sessions/{session_id}", http::RunsOn::kSessionLoad, std::nullopt, {}, [&ctx](http::Request& req) {
                auto doc = load_session(ctx.tools, ctx.folders, session_id_of(req));
                if (!doc) throw http::HttpError(404, "Session not found");
                return http::Response::json(*doc);
              }});
  router.add({"DELETE", "/api/sessions/{session_id}", http::RunsOn::kWorker, std::nullopt, {},
              [&ctx](http::Request& req) {
                if (!delete_session(ctx.folders, session_id_of(req))) throw http::HttpError(404, "Session not found");
                return http::Response::json(Json{{"ok", true}});
              }});
  router.add({"POST", "/api/sessions/{session_id}/story", http::RunsOn::kWorker,
              http::Model{"SaveStoryRequest", {{"story", http::FieldType::kObject, true}}}, {},
              [&ctx](http::Request& req) {
                if (!save_story(ctx.folders, session_id_of(req), req.json["story"])) {
                  throw http::HttpError(404, "Session not found");
                }
                return http::Response::json(Json{{"status", "ok"}});
              }});
}

}  // namespace zelko
