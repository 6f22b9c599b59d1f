#include <algorithm>

#include <fmt/format.h>

#include "core/media_path.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"
#include "reframe/crop_cache.hpp"
#include "jobs/render_job.hpp"
#include "media/cameras.hpp"
#include "media/probe.hpp"
#include "render/music_mix.hpp"
#include "routes/route_checks.hpp"
#include "routes/route_table.hpp"
#include "store/session_paths.hpp"
#include "store/session_store.hpp"

namespace zelko {
namespace {

// What one export may ask for: generous for any ride, small enough that a
// request cannot keep the service busy for minutes.
constexpr size_t kMaxMoments = 1000;
constexpr size_t kMaxSpeechWindows = 1000;
constexpr double kMaxPaddingSec = 600;

}  // namespace

void register_render_route(http::Router& router, ServiceContext& ctx) {
  using http::FieldType;
  http::Model model{"RenderRequest",
                    {{"moments", FieldType::kList, true},
                     {"resolution", FieldType::kString, false, "720p"},
                     {"quality", FieldType::kString, false, "medium"},
                     {"title_text", FieldType::kString, false, ""},
                     {"watermark", FieldType::kBoolean, false, false},
                     {"session_id", FieldType::kString, false, nullptr, true},
                     {"aspect_ratio", FieldType::kString, false, "source"},
                     {"music_track", FieldType::kString, false, nullptr, true},
                     {"mix_ratio", FieldType::kNumber, false, kDefaultMixRatio},
                     {"beat_sync", FieldType::kString, false, "off"},
                     {"dynamic_range", FieldType::kString, false, "sdr"},
                     {"switch_angles", FieldType::kBoolean, false, false},
                     {"slow_motion", FieldType::kBoolean, false, false}}};
  router.add({"POST", "/api/render", http::RunsOn::kWorker, model, {}, [&ctx](http::Request& req) {
                cleanup_old_renders(ctx.folders.render_dir);
                const Json& body = req.json;
                RenderRequest request;
                if (body["moments"].size() > kMaxMoments) {
                  throw http::HttpError(422, fmt::format("An export holds at most {} moments", kMaxMoments));
                }
                require_title_length(body["title_text"].get<std::string>());
                for (const auto& m : body["moments"]) {
                  if (!m.is_object() || !m.contains("video_path") || !m["video_path"].is_string() ||
                      !m.contains("timecode") || !m["timecode"].is_string() || !m.contains("end_timecode") ||
                      !m["end_timecode"].is_string()) {
                    throw http::HttpError(422, "Each moment needs video_path, timecode and end_timecode");
                  }
                  RenderMoment moment = RenderMoment::from_json(m);
                  if (!(moment.padding >= 0 && moment.padding <= kMaxPaddingSec) ||
                      !(moment.pre_roll >= 0 && moment.pre_roll <= kMaxPaddingSec)) {
                    throw http::HttpError(422, fmt::format("padding and pre_roll must be between 0 and {:.0f} seconds",
                                                           kMaxPaddingSec));
                  }
                  if (moment.speech_windows.is_array() && moment.speech_windows.size() > kMaxSpeechWindows) {
                    throw http::HttpError(422, fmt::format("A moment has at most {} speech windows", kMaxSpeechWindows));
                  }
                  request.moments.push_back(moment);
                }
                if (request.moments.empty()) throw http::HttpError(400, "No moments to render");
                // A stored session is the truth about crops and cameras; the
                // request's copies count only for renders without one.
                std::optional<Json> stored;
                if (body["session_id"].is_string()) {
                  const std::string id = body["session_id"].get<std::string>();
                  require_valid_session_id(id);
                  stored = load_session_data(ctx.folders.sessions_dir, id);
                  // An export goes into its session's folder: none is made for an unknown one.
                  if (!stored) throw http::HttpError(404, kNoStoredSession);
                }
                if (stored) take_stored_choices(request.moments, *stored);
                // Moments of a clip that moved or vanished are left out, and
                // the render says so; with nothing reachable there is no render.
                std::vector<std::string> unreachable;
                std::erase_if(request.moments, [&](const RenderMoment& m) {
                  if (!media_path_problem(m.video_path)) return false;
                  unreachable.push_back(m.video_path);
                  return true;
                });
                if (request.moments.empty()) {
                  throw http::HttpError(400, nothing_reachable_sentence(unreachable, false));
                }
                request.left_out = left_out_sentences(unreachable);
                request.resolution = body["resolution"].get<std::string>();
                request.quality = body["quality"].get<std::string>();
                request.title_text = body["title_text"].get<std::string>();
                request.watermark = body["watermark"].get<bool>();
                request.aspect_ratio = body["aspect_ratio"].get<std::string>();
                if (body["music_track"].is_string()) request.music_track = body["music_track"].get<std::string>();
                request.mix_ratio = body["mix_ratio"].get<double>();
                request.beat_sync = body["beat_sync"].get<std::string>();
                request.dynamic_range = body["dynamic_range"].get<std::string>();
                request.switch_angles = body["switch_angles"].get<bool>();
                request.slow_motion = body["slow_motion"].get<bool>();
                if (request.dynamic_range != "sdr" && request.dynamic_range != "hdr") {
                  throw http::HttpError(422, "dynamic_range must be \"sdr\" or \"hdr\"");
                }
                RenderTarget target;
                if (body["session_id"].is_string()) {
                  const std::string id = body["session_id"].get<std::string>();
                  request.session_id = id;
                  target.exports_dir = session_dir(ctx.index, ctx.folders, id) / "exports";
                  request.tracks = clips_on_tracks(*stored);
                  request.ride = session_ride(member_or_null(*stored, "results"), member_or_null(*stored, "sync"));
                }
                const std::string job = start_render(ctx.jobs, render_services(ctx.tools, ctx.folders),
                                                     std::move(request), std::move(target));
                return http::Response::json(Json{{"job_id", job}});
              }});
}

void register_crop_path_route(http::Router& router, ServiceContext& ctx) {
  // Where a 9:16 output crops a stretch of a clip when it follows the
  // action (worked out once; a render of the same stretch reuses it).
  router.add({"GET", "/api/crop-path", http::RunsOn::kSlow, std::nullopt,
              {{"video_path", http::FieldType::kString, true},
               {"timecode", http::FieldType::kString, true},
               {"end_timecode", http::FieldType::kString, true}},
              [&ctx](http::Request& req) {
                const std::string path = req.query["video_path"].get<std::string>();
                if (const auto problem = media_path_problem(path)) {
                  throw http::HttpError(400, "File not found: " + shortened(repair_utf8(path)));
                }
                const double start = timecode_to_seconds(req.query["timecode"].get<std::string>());
                double end = timecode_to_seconds(req.query["end_timecode"].get<std::string>());
                if (!(start >= 0) || !(end > start) || end - start > 600) {
                  throw http::HttpError(422, "A stretch of up to 10 minutes is needed, from 0:00 on");
                }
                const auto info = get_video_info(ctx.tools, path);
                if (!info) throw http::HttpError(422, "Not a readable video: " + shortened(repair_utf8(path)));
                // Only the clip's own frames are looked at: a stretch past its end has none.
                const double duration = info->value("duration", 0.0);
                if (duration > 0 && start >= duration) {
                  throw http::HttpError(422, fmt::format("The stretch starts at {} but the clip ends at {}",
                                                         req.query["timecode"].get<std::string>(),
                                                         precise_timecode(duration)));
                }
                if (duration > 0) end = std::min(end, duration);
                const DisplaySize shown = displayed_size(*info);
                const double share = crop_width_share(shown.width, shown.height, kVerticalWidth, kVerticalHeight);
                Json answer = Json{{"mode", "centre"}, {"keys", Json::array()}};
                if (share < 0.999) {
                  answer = crop_path_json(cached_crop_path(ctx.tools, ctx.folders.cache_root / "crops", path, start, end, share));
                }
                answer["width_share"] = share;
                return http::Response::json(answer);
              }});
}

}  // namespace zelko
