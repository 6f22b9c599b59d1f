/*
 * Fills the router by calling one registration function per route group, handing each the same
 * router and service context. The calls run top to bottom, and that sequence is the matching
 * order, so moving a line can change which route takes a path that two patterns fit.
 */
#include "routes/route_table.hpp"

namespace zelko {

void register_routes(http::Router& router, ServiceContext& ctx) {
  // In the order of the route table; the routes of later features slot in
  // at their places.
  register_health_routes(router, ctx);
  register_logs_route(router, ctx);
  register_thumbnail_route(router, ctx);
  register_preview_route(router, ctx);
  register_previews_file_route(router, ctx);
  register_story_routes(router, ctx);
  register_session_routes(router, ctx);
  register_pick_folder_route(router, ctx);
  register_preflight_route(router, ctx);
  register_scan_route(router, ctx);
  register_sync_preview_route(router, ctx);
  register_render_route(router, ctx);
  register_crop_path_route(router, ctx);
  register_reel_routes(router, ctx);
  register_music_routes(router, ctx);
  register_analyze_route(router, ctx);
  register_skip_route(router, ctx);
  register_analysis_cancel_route(router, ctx);
  register_progress_route(router, ctx);
  register_render_progress_route(router, ctx);
  register_cancel_route(router, ctx);
  register_storage_routes(router, ctx);
  register_settings_routes(router, ctx);
  register_fcpxml_route(router, ctx);
  // This call sets the router's fallback instead of adding to the ordered table.
  register_ui_routes(router, ctx);
}

}  // namespace zelko
