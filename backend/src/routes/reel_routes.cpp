/*
 * Serves the reels of a session: the templates, the listing, the finished files, and the two ways
 * of making one. Render and remix take the same body, read by parse_reel_request, but differ in
 * when they answer: a render starts a job and returns its id at once, while a remix does its work
 * inside the request and returns the finished file's size. The streaming routes share stream_reel,
 * which serves either the reel or its base.
 */
#include "core/rounding.hpp"
#include "core/sizes.hpp"
#include "jobs/reel_job.hpp"
#include "render/reels.hpp"
#include "routes/route_table.hpp"

namespace zelko {
namespace {

// Fields are read by type without a check for presence, which relies on reel_model declaring each
// one as required or with a default. The two must change together.
ReelRequest parse_reel_request(const Json& body) {
  ReelRequest r;
  r.session_id = body["session_id"].get<std::string>();
  r.template_id = body["template_id"].get<std::string>();
  r.aspect = body["aspect"].get<std::string>();
  // Null leaves the request's own starting value, which is how a reel without a chosen track is
  // told apart from one with a track.
  if (body["music_track"].is_string()) r.music_track = body["music_track"].get<std::string>();
  r.music_label = body["music_label"];
  r.mix_ratio = body["mix_ratio"].get<double>();
  r.beat_sync = body["beat_sync"].get<std::string>();
  // Null is not the same as false: only a real true or false replaces the value ReelRequest starts
  // with.
  if (body["slow_motion"].is_boolean()) r.slow_motion = body["slow_motion"].get<bool>();
  return r;
}

// One list of fields for both POST routes; only the model's name differs.
http::Model reel_model(const char* name) {
  using http::FieldType;
  return http::Model{name,
                     {{"session_id", FieldType::kString, true},
                      {"template_id", FieldType::kString, true},
                      {"aspect", FieldType::kString, false, "9:16"},
                      {"music_track", FieldType::kString, false, nullptr, true},
                      {"music_label", FieldType::kString, false, nullptr, true},
                      {"mix_ratio", FieldType::kNumber, false, kDefaultMixRatio},
                      {"beat_sync", FieldType::kString, false, "off"},
                      {"slow_motion", FieldType::kBoolean, false, nullptr, true}}};
}

http::Response stream_reel(ServiceContext& ctx, http::Request& req, bool base) {
  // The file is found from the three path parts together. An empty result becomes a 404 whose text
  // says which of the two files is absent.
  const auto file = reel_file_to_stream(ctx.index, ctx.folders, req.params["session_id"], req.params["template_id"],
                                        req.params["aspect_slug"], base);
  if (!file) throw http::HttpError(404, base ? "Base reel not found" : "Reel not rendered yet");
  return http::Response::send_file(file->file, "video/mp4", file->folder);
}

}  // namespace

void register_reel_routes(http::Router& router, ServiceContext& ctx) {
  // This path also fits the {session_id} pattern added next, so it has to win over it for the
  // templates to be reachable.
  router.add({"GET", "/api/reels/templates", http::RunsOn::kWorker, std::nullopt, {}, [](http::Request&) {
                return http::Response::json(Json{{"templates", available_templates()}});
              }});
  router.add({"GET", "/api/reels/{session_id}", http::RunsOn::kWorker, std::nullopt, {}, [&ctx](http::Request& req) {
                return http::Response::json(reel_listing(ctx.index, ctx.folders, req.params["session_id"]));
              }});
  router.add({"GET", "/api/reels/{session_id}/{template_id}/{aspect_slug}/stream", http::RunsOn::kWorker, std::nullopt,
              {}, [&ctx](http::Request& req) { return stream_reel(ctx, req, false); }});
  // The same lookup as the route above with base set, so the two differ only in the file they
  // serve.
  router.add({"GET", "/api/reels/{session_id}/{template_id}/{aspect_slug}/stream_base", http::RunsOn::kWorker,
              std::nullopt, {}, [&ctx](http::Request& req) { return stream_reel(ctx, req, true); }});

  // Which moments a reel shows, for their crops.
  router.add({"GET", "/api/reels/{session_id}/{template_id}/moments", http::RunsOn::kWorker, std::nullopt, {},
              [&ctx](http::Request& req) {
                return http::Response::json(reel_moments(ctx.folders, req.params["session_id"], req.params["template_id"]));
              }});
  router.add({"POST", "/api/reels/render", http::RunsOn::kWorker, reel_model("ReelRenderRequest"), {},
              [&ctx](http::Request& req) {
                const ReelRequest r = parse_reel_request(req.json);
                // Returns before the video is made: output_path says where the reel will be, not
                // that it is there already.
                const StartedReel started = start_reel_render(ctx.jobs, render_services(ctx.tools, ctx.folders), ctx.index, r);
                return http::Response::json(Json{{"job_id", started.job_id}, {"session_id", r.session_id},
                                                 {"template_id", r.template_id}, {"aspect", r.aspect},
                                                 {"output_path", started.output.string()}});
              }});
  // On the slow pool because the whole remix happens before the answer, with no job to follow.
  router.add({"POST", "/api/reels/remix", http::RunsOn::kSlow, reel_model("ReelRemixRequest"), {},
              [&ctx](http::Request& req) {
                const ReelRequest r = parse_reel_request(req.json);
                const auto out = remix_reel(ctx.tools, ctx.index, ctx.folders, r);
                return http::Response::json(Json{{"session_id", r.session_id}, {"template_id", r.template_id},
                                                 {"aspect", r.aspect}, {"output_path", out.string()},
                                                 {"size_mb", round_half_even(file_megabytes(out), 1)}});
              }});
}

}  // namespace zelko
