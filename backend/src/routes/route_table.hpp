// The service's route table, registered in its matching order (literal
// paths such as "/api/reels/templates" before parameterised ones).
#pragma once

#include <filesystem>

#include "http/router.hpp"
#include "routes/context.hpp"

namespace zelko {

void register_routes(http::Router& router, ServiceContext& ctx);

// Route groups, one file each.
void register_health_routes(http::Router& router, ServiceContext& ctx);
void register_logs_route(http::Router& router, ServiceContext& ctx);
void register_session_routes(http::Router& router, ServiceContext& ctx);
void register_storage_routes(http::Router& router, ServiceContext& ctx);
void register_settings_routes(http::Router& router, ServiceContext& ctx);
void register_pick_folder_route(http::Router& router, ServiceContext& ctx);
void register_preflight_route(http::Router& router, ServiceContext& ctx);
void register_scan_route(http::Router& router, ServiceContext& ctx);
void register_sync_preview_route(http::Router& router, ServiceContext& ctx);
void register_thumbnail_route(http::Router& router, ServiceContext& ctx);
void register_preview_route(http::Router& router, ServiceContext& ctx);
void register_previews_file_route(http::Router& router, ServiceContext& ctx);
void register_story_routes(http::Router& router, ServiceContext& ctx);
void register_music_routes(http::Router& router, ServiceContext& ctx);
void register_render_route(http::Router& router, ServiceContext& ctx);
void register_crop_path_route(http::Router& router, ServiceContext& ctx);
void register_reel_routes(http::Router& router, ServiceContext& ctx);
void register_fcpxml_route(http::Router& router, ServiceContext& ctx);
void register_analyze_route(http::Router& router, ServiceContext& ctx);
void register_skip_route(http::Router& router, ServiceContext& ctx);
void register_analysis_cancel_route(http::Router& router, ServiceContext& ctx);
void register_progress_route(http::Router& router, ServiceContext& ctx);
void register_render_progress_route(http::Router& router, ServiceContext& ctx);
void register_cancel_route(http::Router& router, ServiceContext& ctx);
// The built interface, for every GET outside "/api" that no route takes.
void register_ui_routes(http::Router& router, ServiceContext& ctx);

// Where the built interface is: ZELKO_UI_DIR, else "ui" beside the
// executable, else the source tree's ui/dist.
std::filesystem::path ui_dir();

}  // namespace zelko
