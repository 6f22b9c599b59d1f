/*
 * Answers requests for a video editor's timeline file. Both POST routes pick an editor by name and
 * end in timeline_file, which takes the cut either from the service's own export plan (story or
 * moment_ids) or from clip entries spelled out in the body. Both ways fill the same entries and
 * options, whose clip facts are then probed from the files before the editor writes its text. The
 * handler reads body fields by type straight away, so it leans on the model built by
 * timeline_model to declare each of them with a default. A GET route lists the editors that can be
 * named.
 */
#include <tuple>

#include "core/records.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "routes/export_request.hpp"
#include "routes/route_checks.hpp"
#include "routes/route_table.hpp"
#include "store/session_store.hpp"
#include "timeline/editors.hpp"
#include "timeline/fcpxml.hpp"

namespace zelko {

namespace {

// An editor's file of a body: the cut the body asks for, as `editor` writes it.
http::Response timeline_file(ServiceContext& ctx, const Json& body, const TimelineEditor& editor) {
  const std::string mode = body["mode"].get<std::string>();
  if (mode != "markers" && mode != "cut") throw http::HttpError(422, "mode must be \"markers\" or \"cut\"");
  // Used for both "entries" and "angle_clips", so the same rules hold for the two lists. One bad
  // entry refuses the whole request; none is skipped.
  const auto read_entries = [](const Json& list) {
    std::vector<FcpxmlEntry> entries;
    for (const auto& e : list) {
      if (!e.is_object() || !e.contains("video_path") || !e["video_path"].is_string() || !e.contains("video_info") ||
          !e["video_info"].is_object()) {
        throw http::HttpError(422, "Each entry needs video_path and video_info");
      }
      // Numbers a timeline can hold: frames and seconds stay within a long long.
      for (const auto& [key, low, high] : {std::tuple{"fps_num", 1.0, 1e6}, std::tuple{"fps_den", 1.0, 1e6},
                                           std::tuple{"duration", 0.0, 1e7}, std::tuple{"start_frames", 0.0, 1e12}}) {
        // A missing key and an explicit null both pass as "not given". The key is looked for first
        // because a const Json must not be indexed by a key it lacks.
        const Json& v = e["video_info"].contains(key) ? e["video_info"][key] : Json();
        // Written as a negated range so that a NaN, which fails both comparisons, is refused as
        // well. The bounds themselves pass: a start_frames of 0 is fine, while an fps_den of 0 is
        // below its low of 1 and gives a 422, which keeps a zero divisor out of the frame rate.
        if (!v.is_null() && (!v.is_number() || !(v.get<double>() >= low && v.get<double>() <= high))) {
          throw http::HttpError(422, std::string("video_info.") + key + " is out of range");
        }
      }
      // Markers and speech are optional: a value that is missing or not a list becomes an empty
      // list, not an error.
      entries.push_back({e["video_path"].get<std::string>(), e["video_info"],
                         e.contains("highlights") && e["highlights"].is_array() ? e["highlights"] : Json::array(),
                         e.contains("speech") && e["speech"].is_array() ? e["speech"] : Json::array()});
    }
    return entries;
  };
  require_title_length(body["title"].get<std::string>());
  // Checked whichever way the cut is chosen, so a padding of 700 is refused even with a story,
  // where the value would not be used.
  for (const char* key : {"padding", "pre_roll"}) {
    const double v = body[key].get<double>();
    if (!(v >= 0 && v <= 600)) throw http::HttpError(422, std::string(key) + " must be between 0 and 600 seconds");
  }
  FcpxmlOptions options;
  // Whole clips with markers are Final Cut's and Resolve's; every other
  // editor gets the cut.
  options.cut = mode == "cut" || std::string_view(editor.extension) != "fcpxml";
  options.slow_motion = body["slow_motion"].get<bool>();
  options.title = body["title"].get<std::string>();
  const auto units = units_named(body["units"].get<std::string>());
  if (!units) throw http::HttpError(422, "units must be \"imperial\" or \"metric\"");
  options.units = *units;
  std::vector<FcpxmlEntry> entries;
  // An empty moment_ids list also counts as a choice and comes this way; only a missing or null
  // one leads to "entries".
  if (body["story"].get<bool>() || body["moment_ids"].is_array()) {
    // The cut as the service plans every export: the story, or
    // the moments named, each piece its exact window.
    PlannedExport planned = plan_export_request(ctx, body);
    // The session is there: plan_export_request throws for a story or moment_ids body without a
    // stored one. This is a reference into planned, which therefore has to live until the last use
    // of session.
    const Json& session = *planned.session;
    TimelineOfPlan timeline = timeline_of_plan(planned.plan, session, options.cut);
    entries = std::move(timeline.entries);
    options.pieces = std::move(timeline.pieces);
    // The windows are exact already, so padding or pre-roll from the body would widen them a
    // second time.
    options.padding = 0;
    options.pre_roll = 0;
    options.ride = RideTimeline::from_sync(member_or_null(session, "sync"));
    // The session's other footage, offered as angles: a result counts only with a video_info
    // object and a non-empty path, and carries no highlights or speech of its own.
    for (const auto& r : member_or_null(session, "results")) {
      if (r.is_object() && member_or_null(r, "video_info").is_object() && !text_member(r, "video_path").empty()) {
        options.angle_clips.push_back({text_member(r, "video_path"), r["video_info"], Json::array(), Json::array()});
      }
    }
    // A title of nothing but spaces counts as none.
    if (trim(options.title).empty()) options.title = text_member(session, "label");
  } else {
    if (!body["entries"].is_array()) throw http::HttpError(422, "Say what to export: story, moment_ids or entries");
    entries = read_entries(body["entries"]);
    options.padding = body["padding"].get<double>();
    options.pre_roll = body["pre_roll"].get<double>();
    // Clips of several cameras line up on the ride's time.
    options.ride = RideTimeline::from_sync(body["sync"]);
    if (body["angle_clips"].is_array()) options.angle_clips = read_entries(body["angle_clips"]);
    // The timeline is named for the ride: the title asked for, else
    // the stored session's label (none for a session not stored).
    if (body["session_id"].is_string()) require_valid_session_id(body["session_id"].get<std::string>());
    if (trim(options.title).empty() && body["session_id"].is_string()) {
      if (const auto stored = load_session_data(ctx.folders.sessions_dir, body["session_id"].get<std::string>())) {
        options.title = text_member(*stored, "label");
      }
    }
  }
  // Stands after both branches, so a plan without pieces and an empty "entries" list get the same
  // answer, and before the probing, which would have nothing to do.
  if (entries.empty()) throw http::HttpError(400, "No clips to export");
  // The files' own sizes, lengths and sound, not the copies the request carries.
  use_probed_video_info(ctx.tools, entries);
  // Angle clips come from the stored session or the request too, so their facts are refreshed in
  // the same way before the editor sees them.
  use_probed_video_info(ctx.tools, options.angle_clips);
  http::Response res = http::Response::text(200, editor.write(entries, options));
  res.content_type = editor.content_type;
  return res;
}

// The body both POST routes share; `which` is the one field that tells them apart, "target" or
// "editor". The choice fields are appended from the list the MP4 export uses, so a name added
// there must not repeat one listed here.
http::Model timeline_model(const char* name, http::Field which) {
  using http::FieldType;
  http::Model model{name,
                    {{"entries", FieldType::kList, false, nullptr, true},
                     {"mode", FieldType::kString, false, "markers"},
                     {"padding", FieldType::kNumber, false, 2.0},
                     {"pre_roll", FieldType::kNumber, false, 0.0},
                     {"sync", FieldType::kObject, false, nullptr, true},
                     {"angle_clips", FieldType::kList, false, nullptr, true},
                     {"slow_motion", FieldType::kBoolean, false, false},
                     {"title", FieldType::kString, false, ""}}};
  model.fields.push_back(std::move(which));
  for (auto& f : export_choice_fields()) model.fields.push_back(std::move(f));
  return model;
}

}  // namespace

// The handlers hold ctx by reference, so the context has to outlive the router.
void register_fcpxml_route(http::Router& router, ServiceContext& ctx) {
  using http::FieldType;
  router.add({"POST",
              "/api/fcpxml",
              http::RunsOn::kWorker,
              timeline_model("FcpxmlRequest", {"target", FieldType::kString, false, "final_cut"}),
              {},
              [&ctx](http::Request& req) {
                const std::string target = req.json["target"].get<std::string>();
                if (target != "final_cut" && target != "resolve") {
                  throw http::HttpError(422, "target must be \"final_cut\" or \"resolve\"");
                }
                // The pointer is used directly, so both names accepted above must remain ids that
                // find_timeline_editor knows.
                return timeline_file(ctx, req.json, *find_timeline_editor(target));
              }});
  // Every editor's file by its name ("kdenlive", "edl", ...): the same cut.
  router.add({"POST",
              "/api/timeline",
              http::RunsOn::kWorker,
              timeline_model("TimelineRequest", {"editor", FieldType::kString, true}),
              {},
              [&ctx](http::Request& req) {
                const std::string id = req.json["editor"].get<std::string>();
                const TimelineEditor* editor = find_timeline_editor(id);
                // Here the name is free text, so the lookup itself is the check, and the message
                // lists the ids from the table: a new editor appears in it without a change here.
                if (editor == nullptr) {
                  std::string known;
                  for (const auto& e : timeline_editors()) known += std::string(known.empty() ? "" : ", ") + e.id;
                  throw http::HttpError(422, "editor must be one of: " + known);
                }
                return timeline_file(ctx, req.json, *editor);
              }});
  router.add({"GET", "/api/timeline/editors", http::RunsOn::kWorker, std::nullopt, {}, [](http::Request&) {
                Json editors = Json::array();
                for (const auto& e : timeline_editors()) {
                  editors.push_back(Json{{"id", e.id}, {"label", e.label}, {"extension", e.extension}});
                }
                return http::Response::json(Json{{"editors", std::move(editors)}});
              }});
}

}  // namespace zelko
