#include "core/media_path.hpp"
#include "core/records.hpp"
#include "core/text.hpp"
#include "routes/route_checks.hpp"
#include "routes/route_table.hpp"
#include "sessions/relink.hpp"
#include "sessions/session_exports.hpp"
#include "sessions/session_library.hpp"
#include "sessions/session_tracks.hpp"
#include "store/session_store.hpp"
#include "telemetry/track.hpp"

namespace zelko {
namespace {

// The session named in the URL; one that cannot name a session file is 422.
std::string session_id_of(http::Request& req) {
  const std::string id = req.params["session_id"];
  require_valid_session_id(id);
  return id;
}

// A track path from outside: it must name a file on this computer.
std::string track_path_of(const Json& value) {
  const std::string path = value.get<std::string>();
  if (const auto problem = media_path_problem(path)) {
    // The path is repaired to valid UTF-8 and shortened for the message alone; an accepted path is
    // returned exactly as it was received.
    throw http::HttpError(400, "Track " + shortened(repair_utf8(path)) + ": " + describe(*problem));
  }
  return path;
}

// What `read` answers; a track or a clip's telemetry sidecar past a
// track's limits is 413 with its sentence.
template <class Read>
auto within_track_limits(Read&& read) {
  try {
    return read();
  } catch (const TrackTooLarge& e) {
    throw http::HttpError(413, e.what());
  }
}

// A moment's end as the rider's interface names it, when it does.
std::optional<std::string> end_timecode_of(const Json& body) {
  const auto end = body.find("end_timecode");
  // An absent field, a null and a value that is not a string all come out as nullopt, so callers
  // have a single "not given" case to handle.
  return end != body.end() && end->is_string() ? std::optional<std::string>(end->get<std::string>()) : std::nullopt;
}

// The list a moment is in ("highlights", the default, or "speech").
std::string moment_list(const Json& body) {
  // Read without a presence check: it relies on the default that moment_model gives "list", so
  // call this only on bodies declared with that model.
  std::string list = body["list"].get<std::string>();
  if (list != "highlights" && list != "speech") throw http::HttpError(422, "list must be \"highlights\" or \"speech\"");
  return list;
}

// A request naming one moment of a session: by its "moment_id", or by its
// clip, start, end when given, and list; with the fields of the change.
http::Model moment_model(const char* name, std::vector<http::Field> change) {
  std::vector<http::Field> fields{{"moment_id", http::FieldType::kString, false, nullptr, true},
                                  {"video_path", http::FieldType::kString, false, nullptr, true},
                                  {"timecode", http::FieldType::kString, false, nullptr, true}};
  fields.insert(fields.end(), change.begin(), change.end());
  fields.push_back({"end_timecode", http::FieldType::kString, false, nullptr, true});
  fields.push_back({"list", http::FieldType::kString, false, "highlights"});
  return http::Model{name, std::move(fields)};
}

// The moment a request names, as the session's routes find it: a moment id
// is looked up in the stored session (404 when it has none of that id) and
// fills in its clip, list and times.
void name_moment_by_id(ServiceContext& ctx, const std::string& session_id, Json& body) {
  if (body["moment_id"].is_string()) {
    const auto doc = load_session_data(ctx.folders.sessions_dir, session_id);
    if (!doc) throw http::HttpError(404, "Session not found");
    const MomentRecord found = find_moment_by_id(*doc, body["moment_id"].get<std::string>());
    if (found.moment == nullptr) throw http::HttpError(404, "No such moment in this session");
    body["video_path"] = text_member(*found.result, "video_path");
    body["list"] = found.speech ? "speech" : "highlights";
    body["timecode"] = text_member(*found.moment, "timecode");
    const std::string end = text_member(*found.moment, "end_timecode");
    if (!end.empty()) body["end_timecode"] = end;
    return;
  }
  if (!body["video_path"].is_string() || !body["timecode"].is_string()) {
    throw http::HttpError(422, "Name the moment: moment_id, or video_path and timecode");
  }
}

// Shared by attaching and detaching, so both answer in one shape. A session without tracks gives
// an empty array, not null; "results" is read unconditionally, so the document has to hold it.
Json tracks_answer(const Json& doc) {
  return Json{{"tracks", doc.contains("tracks") ? doc["tracks"] : Json::array()}, {"results", doc["results"]}};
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
  // The rider picks which camera shows a moment filmed by several.
  router.add({"POST", "/api/sessions/{session_id}/angle", http::RunsOn::kWorker,
              moment_model("AngleRequest", {{"angle_video_path", http::FieldType::kString, true}}),
              {},
              [&ctx](http::Request& req) {
                name_moment_by_id(ctx, session_id_of(req), req.json);
                const AngleChoice choice{req.json["video_path"].get<std::string>(), moment_list(req.json),
                                         req.json["timecode"].get<std::string>(),
                                         req.json["angle_video_path"].get<std::string>(), end_timecode_of(req.json)};
                const auto answer = choose_session_angle(ctx.folders, session_id_of(req), choice);
                if (!answer) throw http::HttpError(404, "Session not found");
                return http::Response::json(*answer);
              }});
  // The rider's crop of a moment for narrow outputs; "crop": null lets it
  // follow the action again.
  router.add({"POST", "/api/sessions/{session_id}/crop", http::RunsOn::kWorker,
              moment_model("CropRequest", {{"crop", http::FieldType::kObject, false, nullptr, true}}),
              {},
              [&ctx](http::Request& req) {
                name_moment_by_id(ctx, session_id_of(req), req.json);
                const std::string list = moment_list(req.json);
                std::optional<CropChoice> crop;
                if (!req.json["crop"].is_null()) {
                  crop = crop_choice_from_json(req.json["crop"]);
                  if (!crop) {
                    throw http::HttpError(422, "crop must be {\"mode\": \"fixed\", \"x\": 0..1} or {\"mode\": \"offset\", \"x\": -1..1}");
                  }
                }
                const auto results = set_moment_crop(ctx.folders, session_id_of(req), req.json["video_path"].get<std::string>(), list,
                                                     req.json["timecode"].get<std::string>(), crop, end_timecode_of(req.json));
                if (!results) throw http::HttpError(404, "Session not found");
                return http::Response::json(Json{{"results", *results}});
              }});
  // The rider's slow motion of a moment: its peak moved, slowing on or off.
  router.add({"POST", "/api/sessions/{session_id}/slow-motion", http::RunsOn::kWorker,
              moment_model("SlowMotionRequest", {{"peak", http::FieldType::kNumber, false, nullptr, true},
                                                 {"slow_motion", http::FieldType::kBoolean, false, nullptr, true}}),
              {},
              [&ctx](http::Request& req) {
                name_moment_by_id(ctx, session_id_of(req), req.json);
                const std::string list = moment_list(req.json);
                SlowMotionChoice choice;
                if (req.json["peak"].is_number()) choice.peak = req.json["peak"].get<double>();
                if (req.json["slow_motion"].is_boolean()) choice.slow_motion = req.json["slow_motion"].get<bool>();
                if (!choice.peak && !choice.slow_motion) throw http::HttpError(422, "Say the peak or slow_motion");
                const auto results = set_moment_slow_motion(ctx.folders, session_id_of(req), req.json["video_path"].get<std::string>(),
                                                            list, req.json["timecode"].get<std::string>(), choice,
                                                            end_timecode_of(req.json));
                if (!results) throw http::HttpError(404, "Session not found");
                return http::Response::json(Json{{"results", *results}});
              }});
  // Clips and tracks that moved: found again in a folder the rider names;
  // the answer says what was found and what was not, and holds the session
  // as it loads now.
  router.add({"POST", "/api/sessions/{session_id}/relink", http::RunsOn::kSlow,
              http::Model{"RelinkRequest", {{"folder", http::FieldType::kString, true}}}, {},
              [&ctx](http::Request& req) {
                const std::string id = session_id_of(req);
                auto answer = relink_session(ctx.tools, ctx.folders, id, req.json["folder"].get<std::string>());
                if (!answer) throw http::HttpError(404, "Session not found");
                const auto doc = load_session(ctx.tools, ctx.folders, id);
                if (!doc) throw http::HttpError(404, "Session not found");
                (*answer)["session"] = *doc;
                return http::Response::json(std::move(*answer));
              }});
  // What the session's exports folder holds, a page at a time, and one of
  // its files to play.
  router.add({"GET", "/api/sessions/{session_id}/exports", http::RunsOn::kWorker, std::nullopt,
              {{"limit", http::FieldType::kInteger, false, static_cast<long long>(kExportsPageSize)},
               {"offset", http::FieldType::kInteger, false, 0}},
              [&ctx](http::Request& req) {
                const long long limit = req.query["limit"].get<long long>();
                const long long offset = req.query["offset"].get<long long>();
                if (limit < 1 || limit > static_cast<long long>(kMaxExportsPageSize)) {
                  throw http::HttpError(422, "limit must be from 1 to " + std::to_string(kMaxExportsPageSize));
                }
                if (offset < 0) throw http::HttpError(422, "offset must not be negative");
                auto answer = session_exports(ctx.index, ctx.folders, session_id_of(req), static_cast<std::size_t>(offset),
                                              static_cast<std::size_t>(limit));
                if (!answer) throw http::HttpError(404, "Session not found");
                return http::Response::json(std::move(*answer));
              }});
  router.add({"GET", "/api/sessions/{session_id}/exports/{name}", http::RunsOn::kWorker, std::nullopt, {},
              [&ctx](http::Request& req) {
                const auto found = session_export_file(ctx.index, ctx.folders, session_id_of(req), req.params["name"]);
                if (!found) throw http::HttpError(404, "No such export");
                return http::Response::send_file(found->file, export_content_type(found->file), found->folder);
              }});
  // The rider's tracks of a stored session: attach (or re-align: an
  // "offset" sets it by hand, none aligns again), detach. Both answer the
  // session's tracks and its results with the milestones merged again.
  router.add({"POST", "/api/sessions/{session_id}/tracks", http::RunsOn::kSlow,
              http::Model{"TrackRequest",
                          {{"path", http::FieldType::kString, true},
                           {"offset", http::FieldType::kNumber, false, nullptr, true}}},
              {},
              [&ctx](http::Request& req) {
                TrackChange change{track_path_of(req.json["path"]), std::nullopt};
                if (req.json["offset"].is_number()) change.offset = req.json["offset"].get<double>();
                std::optional<Json> doc;
                try {
                  doc = within_track_limits([&] { return attach_track(ctx.tools, ctx.folders, session_id_of(req), change); });
                } catch (const TrackError& e) {
                  throw http::HttpError(422, e.what());
                }
                if (!doc) throw http::HttpError(404, "Session not found");
                return http::Response::json(tracks_answer(*doc));
              }});
  router.add({"GET", "/api/sessions/{session_id}/telemetry", http::RunsOn::kSlow, std::nullopt,
              {{"video_path", http::FieldType::kString, true}},
              [&ctx](http::Request& req) {
                const auto samples = within_track_limits([&] {
                  return clip_telemetry_samples(ctx.tools, ctx.folders, session_id_of(req),
                                                req.query["video_path"].get<std::string>());
                });
                if (!samples) throw http::HttpError(404, "No such clip in this session");
                return http::Response::json(*samples);
              }});
  router.add({"DELETE", "/api/sessions/{session_id}/tracks", http::RunsOn::kSlow, std::nullopt,
              {{"path", http::FieldType::kString, true}},
              [&ctx](http::Request& req) {
                const auto doc = within_track_limits([&] {
                  return detach_track(ctx.tools, ctx.folders, session_id_of(req), req.query["path"].get<std::string>());
                });
                if (!doc) throw http::HttpError(404, "Session not found");
                return http::Response::json(tracks_answer(*doc));
              }});
}

}  // namespace zelko
