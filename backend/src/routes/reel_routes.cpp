#include <chrono>

#include "core/atomic_file.hpp"
#include "core/media_path.hpp"
#include "core/rounding.hpp"
#include "core/timecode.hpp"
#include "jobs/render_job.hpp"
#include "render/assets.hpp"
#include "render/music_mix.hpp"
#include "render/output_lock.hpp"
#include "render/reels.hpp"
#include "routes/route_table.hpp"
#include "store/session_paths.hpp"
#include "store/session_store.hpp"

namespace zelko {
namespace {

const char* const kAspects[] = {"9:16", "16:9"};

bool is_reel_aspect(const std::string& aspect) { return aspect == "9:16" || aspect == "16:9"; }

std::string slug_of(const std::string& aspect) {
  std::string slug = aspect;
  std::replace(slug.begin(), slug.end(), ':', 'x');
  return slug;
}

struct ReelFiles {
  std::filesystem::path finished;
  std::filesystem::path base;
};

// The session's document, or nothing for an id that names no stored session.
std::optional<Json> stored_session(const ServiceContext& ctx, const std::string& id) {
  if (!is_valid_session_id(id)) return std::nullopt;
  return _load_session_data(ctx.folders.sessions_dir, id);
}

ReelFiles reel_files(ServiceContext& ctx, const std::string& session_id, const std::string& template_id,
                     const std::string& aspect) {
  const auto reels = session_dir(ctx.index, ctx.folders, session_id) / "reels";
  const std::string name = template_id + "_" + slug_of(aspect) + ".mp4";
  return {reels / name, reels / ".base" / name};
}

double size_mb(const std::filesystem::path& p) {
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(p, ec);
  return round_half_even(ec ? 0.0 : static_cast<double>(bytes) / 1048576.0, 1);
}

void save_reel_config(const ServiceContext& ctx, const std::string& session_id, const std::string& template_id,
                      const std::string& aspect, const std::optional<std::string>& music, const Json& label,
                      double mix_ratio) {
  update_session(ctx.folders.sessions_dir, session_id, [&](Json& doc) {
    if (!doc.contains("reels_config") || !doc["reels_config"].is_object()) doc["reels_config"] = Json::object();
    Json& per_template = doc["reels_config"][template_id];
    if (!per_template.is_object()) per_template = Json::object();
    if (music) {
      const std::string given = label.is_string() ? label.get<std::string>() : "";
      per_template[aspect] = Json{{"music_track", *music},
                                 {"music_label", given.empty() ? std::filesystem::path(*music).filename().string() : given},
                                 {"mix_ratio", mix_ratio}};
    } else {
      per_template.erase(aspect);
    }
  });
}

struct ReelRequest {
  std::string session_id, template_id, aspect;
  std::optional<std::string> music_track;
  Json music_label;
  double mix_ratio = kDefaultMixRatio;
  std::string beat_sync = "off";
};

ReelRequest parse_reel_request(const Json& body) {
  ReelRequest r;
  r.session_id = body["session_id"].get<std::string>();
  r.template_id = body["template_id"].get<std::string>();
  r.aspect = body["aspect"].get<std::string>();
  if (body["music_track"].is_string()) r.music_track = body["music_track"].get<std::string>();
  r.music_label = body["music_label"];
  r.mix_ratio = body["mix_ratio"].get<double>();
  r.beat_sync = body["beat_sync"].get<std::string>();
  if (!find_reel_template(r.template_id)) throw http::HttpError(400, "Unknown template: " + r.template_id);
  if (!is_reel_aspect(r.aspect)) throw http::HttpError(400, "Unsupported aspect: " + r.aspect);
  return r;
}

http::Model reel_model(const char* name) {
  using http::FieldType;
  return http::Model{name,
                     {{"session_id", FieldType::kString, true},
                      {"template_id", FieldType::kString, true},
                      {"aspect", FieldType::kString, false, "9:16"},
                      {"music_track", FieldType::kString, false, nullptr, true},
                      {"music_label", FieldType::kString, false, nullptr, true},
                      {"mix_ratio", FieldType::kNumber, false, kDefaultMixRatio},
                      {"beat_sync", FieldType::kString, false, "off"}}};
}

http::Response stream_reel(ServiceContext& ctx, http::Request& req, bool base) {
  const char* missing = base ? "Base reel not found" : "Reel not rendered yet";
  const std::string session_id = req.params["session_id"];
  const std::string template_id = req.params["template_id"];
  std::string aspect = req.params["aspect_slug"];
  std::replace(aspect.begin(), aspect.end(), 'x', ':');
  // Only names of reels that can exist: nothing else is looked up.
  if (!find_reel_template(template_id) || !is_reel_aspect(aspect) || !stored_session(ctx, session_id)) {
    throw http::HttpError(404, missing);
  }
  const ReelFiles files = reel_files(ctx, session_id, template_id, aspect);
  const auto& file = base ? files.base : files.finished;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) throw http::HttpError(404, missing);
  return http::Response::send_file(file, "video/mp4");
}

}  // namespace

void register_reel_routes(http::Router& router, ServiceContext& ctx) {
  router.add({"GET", "/api/reels/templates", http::RunsOn::kWorker, std::nullopt, {}, [](http::Request&) {
                return http::Response::json(Json{{"templates", available_templates()}});
              }});
  router.add({"GET", "/api/reels/{session_id}", http::RunsOn::kWorker, std::nullopt, {}, [&ctx](http::Request& req) {
                const std::string id = req.params["session_id"];
                const auto doc = stored_session(ctx, id);
                const Json config = doc && doc->contains("reels_config") && (*doc)["reels_config"].is_object()
                                        ? (*doc)["reels_config"]
                                        : Json::object();
                Json reels = Json::array();
                for (const auto& t : reel_templates()) {
                  Json entry{{"template_id", t.id}, {"renders", Json::object()}, {"config", Json::object()}};
                  for (const char* aspect : kAspects) {
                    if (doc) {
                      const auto file = reel_files(ctx, id, t.id, aspect).finished;
                      std::error_code ec;
                      if (std::filesystem::is_regular_file(file, ec)) {
                        const auto mtime = std::filesystem::last_write_time(file, ec);
                        entry["renders"][aspect] = Json{
                            {"path", file.string()}, {"size_mb", size_mb(file)},
                            {"mtime", std::chrono::duration<double>(
                                          std::chrono::file_clock::to_sys(mtime).time_since_epoch()).count()}};
                      }
                    }
                    if (config.contains(t.id) && config[t.id].is_object() && config[t.id].contains(aspect)) {
                      entry["config"][aspect] = config[t.id][aspect];
                    }
                  }
                  reels.push_back(entry);
                }
                return http::Response::json(Json{{"session_id", id}, {"reels", reels}});
              }});
  router.add({"GET", "/api/reels/{session_id}/{template_id}/{aspect_slug}/stream", http::RunsOn::kWorker, std::nullopt,
              {}, [&ctx](http::Request& req) { return stream_reel(ctx, req, false); }});
  router.add({"GET", "/api/reels/{session_id}/{template_id}/{aspect_slug}/stream_base", http::RunsOn::kWorker,
              std::nullopt, {}, [&ctx](http::Request& req) { return stream_reel(ctx, req, true); }});

  router.add({"POST", "/api/reels/render", http::RunsOn::kWorker, reel_model("ReelRenderRequest"), {},
              [&ctx](http::Request& req) {
                _cleanup_old_renders(ctx.folders.render_dir);
                const ReelRequest r = parse_reel_request(req.json);
                const auto session = stored_session(ctx, r.session_id);
                if (!session) throw http::HttpError(404, "Session not found");
                const auto [moments, title] = build_reel_moments(*session, r.template_id);
                if (moments.empty()) {
                  throw http::HttpError(400, "Not enough footage to build " + r.template_id +
                                                 " reel \u2014 try a different template");
                }
                RenderRequest render;
                for (const auto& m : moments) {
                  if (media_path_problem(m.video_path)) continue;
                  const double start = reel_timecode_seconds(m.timecode);
                  double end = reel_timecode_seconds(m.end_timecode);
                  if (m.max_duration && end - start > *m.max_duration) end = start + *m.max_duration;
                  RenderMoment rm;
                  rm.video_path = m.video_path;
                  rm.timecode = precise_timecode(start);
                  rm.end_timecode = precise_timecode(end);
                  rm.padding = 0;
                  rm.pre_roll = 0;
                  render.moments.push_back(rm);
                }
                if (render.moments.empty()) throw http::HttpError(400, "No reachable clips for this reel");
                const ReelFiles files = reel_files(ctx, r.session_id, r.template_id, r.aspect);
                render.resolution = "1080p";
                render.quality = "medium";
                render.watermark = true;
                render.aspect_ratio = r.aspect;
                render.music_track = r.music_track;
                render.mix_ratio = r.mix_ratio;
                render.beat_sync = r.beat_sync;
                RenderTarget target;
                target.output_override = files.finished;
                target.output_lock = output_lock(files.finished);
                // The reel's music setting is stored with its file, under the same lock.
                if (r.music_track && !media_path_problem(*r.music_track)) {
                  target.after_output = [&ctx, r] {
                    save_reel_config(ctx, r.session_id, r.template_id, r.aspect, r.music_track, r.music_label, r.mix_ratio);
                  };
                }
                const std::string job = start_render(ctx.jobs, RenderServices{ctx.tools, ctx.folders, assets_dir()},
                                                     std::move(render), std::move(target), JobKind::kReel);
                return http::Response::json(Json{{"job_id", job}, {"session_id", r.session_id}, {"template_id", r.template_id},
                                                 {"aspect", r.aspect}, {"output_path", files.finished.string()}});
              }});

  router.add({"POST", "/api/reels/remix", http::RunsOn::kSlow, reel_model("ReelRemixRequest"), {},
              [&ctx](http::Request& req) {
                const ReelRequest r = parse_reel_request(req.json);
                const char* no_base = "Base reel not found \u2014 regenerate the reel first.";
                if (!stored_session(ctx, r.session_id)) throw http::HttpError(400, no_base);
                const ReelFiles files = reel_files(ctx, r.session_id, r.template_id, r.aspect);
                std::error_code ec;
                if (!std::filesystem::is_regular_file(files.base, ec)) throw http::HttpError(400, no_base);
                if (r.music_track && media_path_problem(*r.music_track)) throw http::HttpError(400, "Music file not found");
                {
                  // The render of this reel may be finishing: wait for it.
                  const auto lock = output_lock(files.finished);
                  std::lock_guard writing(*lock);
                  if (r.music_track) {
                    // The mix writes a temporary file and renames it: a failure keeps the earlier reel.
                    if (!_apply_music_mix(ctx.tools, files.base.string(), *r.music_track, files.finished.string(), r.mix_ratio)) {
                      throw http::HttpError(500, "Music mix failed");
                    }
                  } else {
                    copy_file_atomically(files.base, files.finished);
                  }
                  // Still under the lock: the stored setting always matches the file.
                  save_reel_config(ctx, r.session_id, r.template_id, r.aspect, r.music_track, r.music_label, r.mix_ratio);
                }
                return http::Response::json(Json{{"session_id", r.session_id}, {"template_id", r.template_id},
                                                 {"aspect", r.aspect}, {"output_path", files.finished.string()},
                                                 {"size_mb", size_mb(files.finished)}});
              }});
}

}  // namespace zelko
