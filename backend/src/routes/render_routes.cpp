/*
 * Plans and starts MP4 exports, answers their dry run, and works out the crop path of a vertical
 * output. Render and dry run read one body in the same order: export_options for how the video is
 * made, then plan_export_request for what it holds. That planner is shared with the editor
 * timelines, so a change to its rules or to export_choice_fields reaches them as well. The limits
 * on counts, lengths and seconds are applied while the body is read, before a job is started.
 */
#include <algorithm>

#include <fmt/format.h>

#include "core/media_path.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"
#include "core/units.hpp"
#include "reframe/crop_cache.hpp"
#include "jobs/render_job.hpp"
#include "media/cameras.hpp"
#include "media/probe.hpp"
#include "render/music_mix.hpp"
#include "plan/export_plan.hpp"
#include "routes/export_request.hpp"
#include "routes/route_checks.hpp"
#include "routes/route_table.hpp"
#include "store/session_paths.hpp"
#include "store/session_store.hpp"

namespace zelko {
namespace {

// What one export may ask for: generous for any ride, small enough that a
// request cannot keep the service busy for minutes.
constexpr size_t kMaxMoments = 1000;
// Counted for each moment, not over the whole export.
constexpr size_t kMaxSpeechWindows = 1000;
// Holds for padding and for pre_roll separately, with the limit itself allowed.
constexpr double kMaxPaddingSec = 600;

// A moment id names a stored moment: plain text of a sensible length.
constexpr size_t kMaxMomentIdBytes = 200;

// How a video is made.
std::vector<http::Field> export_fields() {
  using http::FieldType;
  // What is exported comes first, then how; both lists end up in one model, so a name may stand in
  // only one of them.
  std::vector<http::Field> fields = export_choice_fields();
  std::vector<http::Field> how{
          {"resolution", FieldType::kString, false, "720p"},
          {"quality", FieldType::kString, false, "medium"},
          {"title_text", FieldType::kString, false, ""},
          {"watermark", FieldType::kBoolean, false, false},
          {"aspect_ratio", FieldType::kString, false, "source"},
          {"music_track", FieldType::kString, false, nullptr, true},
          {"mix_ratio", FieldType::kNumber, false, kDefaultMixRatio},
          {"beat_sync", FieldType::kString, false, "off"},
          {"dynamic_range", FieldType::kString, false, "sdr"},
          {"switch_angles", FieldType::kBoolean, false, false},
          {"slow_motion", FieldType::kBoolean, false, false},
          {"level_horizon", FieldType::kBoolean, false, true}};
  fields.insert(fields.end(), how.begin(), how.end());
  return fields;
}

// The stored session a body names (404 for one that is not stored), or none.
std::optional<Json> named_session(ServiceContext& ctx, const Json& body) {
  // No id is not an error here: plain moments can be exported without a session. Callers that need
  // one check for it themselves.
  if (!body["session_id"].is_string()) return std::nullopt;
  const std::string id = body["session_id"].get<std::string>();
  // Has to come before the load, which uses the id to find the session in its folder.
  require_valid_session_id(id);
  auto stored = load_session_data(ctx.folders.sessions_dir, id);
  // An export goes into its session's folder: none is made for an unknown one.
  if (!stored) throw http::HttpError(404, kNoStoredSession);
  return stored;
}

// Plain moments as a request spells them out.
std::vector<RenderMoment> given_moments(const Json& list) {
  // Tested before the loop, so an overlong list is refused without reading a single moment.
  if (list.size() > kMaxMoments) {
    throw http::HttpError(422, fmt::format("An export holds at most {} moments", kMaxMoments));
  }
  std::vector<RenderMoment> out;
  for (const auto& m : list) {
    // The order of the tests matters: a key is looked up only after the value is known to be an
    // object that contains it.
    if (!m.is_object() || !m.contains("video_path") || !m["video_path"].is_string() || !m.contains("timecode") ||
        !m["timecode"].is_string() || !m.contains("end_timecode") || !m["end_timecode"].is_string()) {
      throw http::HttpError(422, "Each moment needs video_path, timecode and end_timecode");
    }
    RenderMoment moment = RenderMoment::from_json(m);
    // Tested on the parsed moment, so values that from_json fills in are covered too. The negated
    // form also refuses NaN: 600 passes, 600.5 and -1 do not.
    if (!(moment.padding >= 0 && moment.padding <= kMaxPaddingSec) ||
        !(moment.pre_roll >= 0 && moment.pre_roll <= kMaxPaddingSec)) {
      throw http::HttpError(422, fmt::format("padding and pre_roll must be between 0 and {:.0f} seconds", kMaxPaddingSec));
    }
    // Anything but a list has no count to limit and is left as it is.
    if (moment.speech_windows.is_array() && moment.speech_windows.size() > kMaxSpeechWindows) {
      throw http::HttpError(422, fmt::format("A moment has at most {} speech windows", kMaxSpeechWindows));
    }
    out.push_back(std::move(moment));
  }
  return out;
}

// Reads only the fields export_fields adds; what is exported is left to plan_export_request.
// Fields are taken by type with no test for presence, so one added here needs a default in that
// list.
ExportOptions export_options(const Json& body) {
  ExportOptions o;
  require_title_length(body["title_text"].get<std::string>());
  o.resolution = body["resolution"].get<std::string>();
  o.quality = body["quality"].get<std::string>();
  o.title_text = body["title_text"].get<std::string>();
  o.watermark = body["watermark"].get<bool>();
  o.aspect_ratio = body["aspect_ratio"].get<std::string>();
  // A null track leaves the option unset, meaning that none was asked for.
  if (body["music_track"].is_string()) o.music_track = body["music_track"].get<std::string>();
  o.mix_ratio = body["mix_ratio"].get<double>();
  o.beat_sync = body["beat_sync"].get<std::string>();
  o.dynamic_range = body["dynamic_range"].get<std::string>();
  o.switch_angles = body["switch_angles"].get<bool>();
  o.slow_motion = body["slow_motion"].get<bool>();
  o.level_horizon = body["level_horizon"].get<bool>();
  // Compared exactly, so "HDR" in capitals is refused.
  if (o.dynamic_range != "sdr" && o.dynamic_range != "hdr") {
    throw http::HttpError(422, "dynamic_range must be \"sdr\" or \"hdr\"");
  }
  return o;
}

}  // namespace

// Four bodies are built from this list: render, its dry run, and the two timeline routes. A field
// added here appears in all of them, and plan_export_request is where it should be read.
std::vector<http::Field> export_choice_fields() {
  using http::FieldType;
  return {{"moments", FieldType::kList, false, nullptr, true},
          {"story", FieldType::kBoolean, false, false},
          {"moment_ids", FieldType::kList, false, nullptr, true},
          {"transitions", FieldType::kBoolean, false, false},
          {"overlays", FieldType::kObject, false, nullptr, true},
          {"units", FieldType::kString, false, "imperial"},
          {"session_id", FieldType::kString, false, nullptr, true}};
}

PlannedExport plan_export_request(ServiceContext& ctx, const Json& body) {
  // Units come first because the check is cheap: a wrong name is refused before the session is
  // loaded from disk.
  const auto units = units_named(body["units"].get<std::string>());
  if (!units) throw http::HttpError(422, "units must be \"imperial\" or \"metric\"");
  PlannedExport out;
  out.session = named_session(ctx, body);
  // When a body names several choices, story wins over moment_ids, and moment_ids over moments.
  // With story true, the ids are neither read nor checked.
  const bool by_choice = body["story"].get<bool>() || body["moment_ids"].is_array();
  if (by_choice) {
    if (!out.session) throw http::HttpError(422, "A story or moment_ids export needs the session_id of a stored session");
    ExportChoice choice;
    choice.story = body["story"].get<bool>();
    if (!choice.story) {
      // Without a story, by_choice can only be true because moment_ids is a list, so its size and
      // items can be used directly.
      const Json& ids = body["moment_ids"];
      if (ids.size() > kMaxMoments) {
        throw http::HttpError(422, fmt::format("An export holds at most {} moments", kMaxMoments));
      }
      for (const auto& id : ids) {
        // is_string has to be tested first, since get_ref throws for a value of another type. An
        // id of 200 bytes passes and one of 201 does not; bytes are counted, so accented letters
        // use up more than one.
        if (!id.is_string() || id.get_ref<const std::string&>().empty() ||
            id.get_ref<const std::string&>().size() > kMaxMomentIdBytes) {
          throw http::HttpError(422, "moment_ids holds the ids of the session's moments");
        }
        choice.moment_ids.push_back(id.get<std::string>());
      }
    }
    choice.transitions = body["transitions"].get<bool>();
    // Without an overlays object the choice keeps its own starting overlays.
    if (body["overlays"].is_object()) choice.overlays = PieceOverlays::from_json(body["overlays"]);
    out.plan = plan_choice(*out.session, choice);
  } else {
    if (!body["moments"].is_array()) throw http::HttpError(422, "Say what to export: story, moment_ids or moments");
    // Here the session is optional, and a null pointer says there is none. The pointer leads into
    // out and is meant for this call alone.
    out.plan = plan_given(given_moments(body["moments"]), out.session ? &*out.session : nullptr);
  }
  // Done after both branches so that chosen and plain moments alike carry the body's units.
  for (auto& piece : out.plan.pieces) piece.overlay_units = *units;
  return out;
}

void register_render_route(http::Router& router, ServiceContext& ctx) {
  router.add({"POST", "/api/render", http::RunsOn::kWorker, http::Model{"RenderRequest", export_fields()}, {},
              [&ctx](http::Request& req) {
                // Old renders are cleared on each render request, before the body is read, so this
                // happens even when the request is then refused.
                cleanup_old_renders(ctx.folders.render_dir);
                // Options are read before planning, so a wrong dynamic_range or an overlong title
                // is refused without loading the session.
                const ExportOptions options = export_options(req.json);
                PlannedExport planned = plan_export_request(ctx, req.json);
                if (planned.plan.pieces.empty()) throw http::HttpError(400, "No moments to render");
                // Only the plan is moved out of planned; its session stays whole and is used again
                // for the target folder below.
                RenderRequest request =
                    render_request(std::move(planned.plan), options, planned.session ? &*planned.session : nullptr);
                RenderTarget target;
                // With a session the video goes to its exports folder. Without one the target
                // stays as it was created. The session_id is certain to be a string here, since a
                // session was found by it.
                if (planned.session) {
                  target.exports_dir = session_dir(ctx.index, ctx.folders, req.json["session_id"].get<std::string>()) / "exports";
                }
                // Returns as soon as the job exists. The id is what the progress, cancel and file
                // routes of a render take.
                const std::string job = start_render(ctx.jobs, render_services(ctx.tools, ctx.folders),
                                                     std::move(request), std::move(target));
                return http::Response::json(Json{{"job_id", job}});
              }});
  // The dry run: what an export of this body would hold and how long it would last.
  router.add({"POST", "/api/export-plan", http::RunsOn::kWorker, http::Model{"ExportPlanRequest", export_fields()}, {},
              [&ctx](http::Request& req) {
                // The same checks as a real render, so a body refused there for its options or
                // choice is refused here too. An empty plan is the exception: it is not turned
                // into a 400 but described as it is.
                const ExportOptions options = export_options(req.json);
                PlannedExport planned = plan_export_request(ctx, req.json);
                return http::Response::json(dry_run(planned.plan, options, planned.session ? *planned.session : Json::object()));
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
                  // The path is repaired first because the message travels in a JSON answer, which
                  // has to be valid UTF-8, while a file name may hold other bytes.
                  throw http::HttpError(400, "File not found: " + shortened(repair_utf8(path)), FailureCode::kClipMissing);
                }
                const double start = timecode_to_seconds(req.query["timecode"].get<std::string>());
                double end = timecode_to_seconds(req.query["end_timecode"].get<std::string>());
                // The negated comparisons also refuse NaN. From 0:30 to 10:30 is exactly 600
                // seconds and passes; to 10:31 it is refused, as is a stretch whose end equals its
                // start.
                if (!(start >= 0) || !(end > start) || end - start > 600) {
                  throw http::HttpError(422, "A stretch of up to 10 minutes is needed, from 0:00 on");
                }
                // Probing opens the file, so it waits until the path and the times have passed
                // their checks.
                const auto info = get_video_info(ctx.tools, path);
                if (!info) {
                  throw http::HttpError(422, "Not a readable video: " + shortened(repair_utf8(path)), FailureCode::kUnreadableMedia);
                }
                // Only the clip's own frames are looked at: a stretch past its end has none.
                const double duration = info->value("duration", 0.0);
                // A duration of 0 means the length is not known, and then neither this test nor
                // the trim below applies.
                if (duration > 0 && start >= duration) {
                  throw http::HttpError(422, fmt::format("The stretch starts at {} but the clip ends at {}",
                                                         req.query["timecode"].get<std::string>(),
                                                         precise_timecode(duration)));
                }
                // In a clip of 90 seconds, a stretch from 80 to 120 is cut to 80 to 90. The test
                // above has already refused a start at or past 90, so the end stays after the
                // start.
                if (duration > 0) end = std::min(end, duration);
                const DisplaySize shown = displayed_size(*info);
                // Uses the size as displayed, which can differ from the stored one when a clip is
                // rotated.
                const double share = crop_width_share(shown.width, shown.height, kVerticalWidth, kVerticalHeight);
                Json answer = Json{{"mode", "centre"}, {"keys", Json::array()}};
                // At 0.999 or more the crop takes practically the full width and has no room to
                // move, so the centred answer without keys stands and the clip is not analysed.
                if (share < 0.999) {
                  answer = crop_path_json(cached_crop_path(ctx.tools, ctx.folders.cache_root / "crops", path, start, end, share));
                }
                // Added last because the crop path replaces the whole answer; set any earlier, it
                // would be lost.
                answer["width_share"] = share;
                return http::Response::json(answer);
              }});
}

}  // namespace zelko
