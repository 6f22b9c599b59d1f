/*
 * Renders, lists, looks up and remixes the reels of stored sessions. start_reel_render reads the
 * session document, picks the template's moments, drops those whose clip is out of reach and hands
 * the rest to start_render as a job; reel_moments makes the same picks without rendering. Listing,
 * streaming, rendering and remixing all take their paths from reel_files, so they agree on where a
 * reel lives. A render and a remix of one reel ask for the same output lock, found by the finished
 * path, so that they do not write it at the same time.
 */
#include "jobs/reel_job.hpp"

#include "plan/export_plan.hpp"

#include <chrono>

#include "core/atomic_file.hpp"
#include "core/media_path.hpp"
#include "core/rounding.hpp"
#include "core/sizes.hpp"
#include "jobs/render_job.hpp"
#include "render/music_mix.hpp"
#include "render/output_lock.hpp"
#include "render/reels.hpp"
#include "store/session_paths.hpp"
#include "store/session_store.hpp"

namespace zelko {
namespace {

// The session's document, or nothing for an id that names no stored session.
std::optional<Json> stored_session(const Folders& folders, const std::string& id) {
  if (!is_valid_session_id(id)) return std::nullopt;
  return load_session_data(folders.sessions_dir, id);
}

void save_reel_config(const Folders& folders, const ReelRequest& r) {
  update_session(folders.sessions_dir, r.session_id, [&](Json& doc) {
    // A missing key reads as null through operator[], and null is not an object, so absent and
    // malformed levels are both replaced before use. The setting sits under the template, then the
    // aspect.
    if (!doc.contains("reels_config") || !doc["reels_config"].is_object()) doc["reels_config"] = Json::object();
    Json& per_template = doc["reels_config"][r.template_id];
    if (!per_template.is_object()) per_template = Json::object();
    if (r.music_track) {
      // A label that is null or empty falls back to the file name: "music/song.mp3" is stored with
      // the label "song.mp3".
      const std::string given = r.music_label.is_string() ? r.music_label.get<std::string>() : "";
      per_template[r.aspect] =
          Json{{"music_track", *r.music_track},
               {"music_label", given.empty() ? std::filesystem::path(*r.music_track).filename().string() : given},
               {"mix_ratio", r.mix_ratio}};
    } else {
      per_template.erase(r.aspect);
    }
  });
}

}  // namespace

ReelFiles reel_files(SessionIndex& index, const Folders& folders, const std::string& session_id,
                     const std::string& template_id, const std::string& aspect) {
  const auto session = session_dir(index, folders, session_id);
  const auto reels = session / "reels";
  const std::string name = reel_file_name(template_id, aspect);
  return {reels / name, reels / ".base" / name, session};
}

void check_reel_request(const ReelRequest& r) {
  if (!find_reel_template(r.template_id)) throw ReelError(400, "Unknown template: " + r.template_id);
  if (!is_reel_aspect(r.aspect)) throw ReelError(400, "Unsupported aspect: " + r.aspect);
}

Json reel_listing(SessionIndex& index, const Folders& folders, const std::string& session_id) {
  const auto doc = stored_session(folders, session_id);
  const Json config =
      doc && doc->contains("reels_config") && (*doc)["reels_config"].is_object() ? (*doc)["reels_config"] : Json::object();
  Json reels = Json::array();
  for (const auto& t : reel_templates()) {
    Json entry{{"template_id", t.id}, {"renders", Json::object()}, {"config", Json::object()}};
    for (const auto& aspect : reel_aspects()) {
      if (doc) {
        const ReelFiles files = reel_files(index, folders, session_id, t.id, aspect);
        const auto& file = files.finished;
        std::error_code ec;
        if (contained_regular_file(files.session_folder, file)) {
          // The file clock may count from another epoch, so to_sys comes first; the result is in
          // seconds since the Unix epoch.
          const auto mtime = std::filesystem::last_write_time(file, ec);
          entry["renders"][aspect] =
              Json{{"path", file.string()},
                   {"size_mb", round_half_even(file_megabytes(file), 1)},
                   {"mtime", std::chrono::duration<double>(std::chrono::file_clock::to_sys(mtime).time_since_epoch()).count()}};
        }
      }
      // Read apart from the file check, so a stored setting is listed even when its reel file is
      // missing.
      if (config.contains(t.id) && config[t.id].is_object() && config[t.id].contains(aspect)) {
        entry["config"][aspect] = config[t.id][aspect];
      }
    }
    reels.push_back(entry);
  }
  return Json{{"session_id", session_id}, {"reels", reels}};
}

std::optional<ContainedFile> reel_file_to_stream(SessionIndex& index, const Folders& folders,
                                                 const std::string& session_id, const std::string& template_id,
                                                 const std::string& aspect_slug, bool base) {
  const std::string aspect = reel_aspect_of_slug(aspect_slug);
  // Only names of reels that can exist: nothing else is looked up.
  if (!find_reel_template(template_id) || !is_reel_aspect(aspect) || !stored_session(folders, session_id)) {
    return std::nullopt;
  }
  const ReelFiles files = reel_files(index, folders, session_id, template_id, aspect);
  const auto& file = base ? files.base : files.finished;
  if (!contained_regular_file(files.session_folder, file)) return std::nullopt;
  return ContainedFile{file, files.session_folder};
}

namespace {

// Leaves out moments whose clip is out of reach; their clips' paths, one
// per moment left out.
std::vector<std::string> drop_unreachable(std::vector<ReelMoment>& moments) {
  std::vector<std::string> gone;
  // The predicate records as it removes. It runs once per moment, so two moments of one lost clip
  // put its path in gone twice.
  std::erase_if(moments, [&](const ReelMoment& m) {
    if (!media_path_problem(m.video_path)) return false;
    gone.push_back(m.video_path);
    return true;
  });
  return gone;
}

}  // namespace

Json reel_moments(const Folders& folders, const std::string& session_id, const std::string& template_id) {
  if (!find_reel_template(template_id)) throw ReelError(400, "Unknown template: " + template_id);
  const auto session = stored_session(folders, session_id);
  if (!session) throw ReelError(404, "Session not found");
  Json moments = Json::array();
  auto picked = build_reel_moments(*session, template_id).first;
  // The same picks and the same drop as in start_reel_render keep this preview in line with the
  // render. The lost paths are ignored, and an empty list is a valid answer here.
  drop_unreachable(picked);
  for (const auto& m : picked) {
    moments.push_back(Json{{"video_path", m.video_path}, {"timecode", m.timecode}, {"end_timecode", m.end_timecode}});
  }
  return Json{{"template_id", template_id}, {"moments", std::move(moments)}};
}

StartedReel start_reel_render(JobRegistries& jobs, const RenderServices& services, SessionIndex& index,
                              const ReelRequest& r) {
  check_reel_request(r);
  cleanup_old_renders(services.folders.render_dir);
  const auto session = stored_session(services.folders, r.session_id);
  if (!session) throw ReelError(404, "Session not found");
  auto moments = build_reel_moments(*session, r.template_id).first;
  // Emptiness is tested twice to tell the causes apart: here the session gave no moments, below
  // all the picked clips are out of reach. Since this test has passed, unreachable holds at least
  // one path there.
  if (moments.empty()) {
    throw ReelError(400, "Not enough footage to build " + r.template_id + " reel \u2014 try a different template");
  }
  const auto unreachable = drop_unreachable(moments);
  if (moments.empty()) throw ReelError(400, nothing_reachable_sentence(unreachable, true), FailureCode::kClipMissing);
  ExportOptions options = reel_options(r.aspect);
  options.music_track = r.music_track;
  options.mix_ratio = r.mix_ratio;
  options.beat_sync = r.beat_sync;
  // An unset value takes the template's default, while an explicit false stays false. The pointer
  // cannot be null here, as check_reel_request has found the template.
  options.slow_motion = r.slow_motion.value_or(find_reel_template(r.template_id)->slow_motion);
  RenderRequest render = render_request(plan_reel(moments), options, &*session);
  render.left_out = left_out_sentences(unreachable);

  const ReelFiles files = reel_files(index, services.folders, r.session_id, r.template_id, r.aspect);
  RenderTarget target;
  target.output_override = files.finished;
  // remix_reel asks for its lock by the same path, which is what makes the two wait for each
  // other.
  target.output_lock = output_lock(files.finished);
  // The reel's music setting is stored with its file, under the same lock.
  if (r.music_track && !media_path_problem(*r.music_track)) {
    // folders and r are captured by value: both are reached through references, and the callback
    // may run after this function has returned.
    target.after_output = [folders = services.folders, r] { save_reel_config(folders, r); };
  }
  // These come back from JobRegistries::summaries as session_id and detail, so a reopened page can
  // tell which reel the job makes.
  JobSubject subject{r.session_id, Json{{"template_id", r.template_id}, {"aspect", r.aspect}}};
  const std::string job =
      start_render(jobs, services, std::move(render), std::move(target), JobKind::kReel, std::move(subject));
  return {job, files.finished};
}

std::filesystem::path remix_reel(const FfmpegTools& tools, SessionIndex& index, const Folders& folders,
                                 const ReelRequest& r) {
  check_reel_request(r);
  const char* no_base = "Base reel not found \u2014 regenerate the reel first.";
  // An unknown session gets the same 400 as a missing base, unlike the 404 of start_reel_render.
  // The test also gives reel_files the valid id it requires.
  if (!stored_session(folders, r.session_id)) throw ReelError(400, no_base);
  const ReelFiles files = reel_files(index, folders, r.session_id, r.template_id, r.aspect);
  // What a link put in its place leads to is never mixed or copied into the
  // reel (which is then served).
  if (!contained_regular_file(files.session_folder, files.base)) throw ReelError(400, no_base);
  // Tested before the lock is taken, so a request that must fail does not wait for a render first.
  if (r.music_track && media_path_problem(*r.music_track)) throw ReelError(400, "Music file not found");
  // The render of this reel may be finishing: wait for it.
  const auto lock = output_lock(files.finished);
  // lock is declared before writing and so destroyed after it: the mutex is still held by a
  // pointer when the guard releases it.
  std::lock_guard writing(*lock);
  if (r.music_track) {
    // The mix writes a temporary file and renames it: a failure keeps the earlier reel.
    if (!apply_music_mix(tools, files.base.string(), *r.music_track, files.finished.string(), r.mix_ratio)) {
      throw ReelError(500, "Music mix failed");
    }
  } else {
    copy_file_atomically(files.base, files.finished);
  }
  // Still under the lock: the stored setting always matches the file.
  save_reel_config(folders, r);
  return files.finished;
}

}  // namespace zelko
