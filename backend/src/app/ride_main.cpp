// zelko-ride: a folder of a ride's footage to a finished edit, entirely on
// this computer and without any key: the analysis job with the local
// analyzer (proxies, moments, stills, telemetry milestones) stores the
// session where the application finds it, a story is built from its
// strongest moments, and the highlight video and an FCPXML timeline are
// written to the session's exports folder.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "app/batch_media.hpp"
#include "app/cli_progress.hpp"
#include "core/atomic_file.hpp"
#include "core/folders.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/text.hpp"
#include "jobs/analysis_job.hpp"
#include "jobs/job_registry.hpp"
#include "media/cameras.hpp"
#include "media/ffmpeg_tools.hpp"
#include "render/render_pipeline.hpp"
#include "sessions/session_library.hpp"
#include "store/session_index.hpp"
#include "store/session_paths.hpp"
#include "store/session_store.hpp"
#include "story/local_story.hpp"
#include "core/status_error.hpp"
#include "plan/export_plan.hpp"
#include "timeline/editors.hpp"
#include "telemetry/track.hpp"
#include "telemetry/track_align.hpp"
#include "timeline/fcpxml.hpp"

namespace zelko {
namespace {

// Filled by CLI11 in main; a default stands when its option is absent. The checks in main limit
// length, resolution and editor to fixed words, so the code below uses them without testing them
// again.
struct Options {
  std::string folder;
  std::string sport = "action sports";
  std::string name;
  std::string length = "short";
  std::string resolution = "720p";
  std::string editor = "final_cut";
  bool no_video = false;
  bool cut_cameras = false;
  std::vector<std::string> tracks;
};

// The job's events arrive here: posted work runs on the calling thread, in
// order, as the service's event loop would run it.
class EventLoop {
 public:
  // May be called from another thread than the one in run_until: the lock guards the queue, and
  // the notify wakes the loop if it is waiting for work.
  void post(std::function<void()> work) {
    std::lock_guard lock(mu_);
    work_.push_back(std::move(work));
    cv_.notify_one();
  }
  // Tests finished() only between two pieces of work and without the lock. The condition therefore
  // has to be changed by posted work itself: while the queue is empty, nothing but a new post ends
  // the wait.
  void run_until(const std::function<bool()>& finished) {
    while (!finished()) {
      std::function<void()> next;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !work_.empty(); });
        next = std::move(work_.front());
        work_.pop_front();
      }
      // Runs with the lock released, since the work may post again and a std::mutex cannot be
      // locked twice by the same thread.
      next();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
};

// One instance for the whole program, built on first use, so that printed lines and progress
// updates go through the same object.
CliProgress& progress() {
  static CliProgress p;
  return p;
}

void say(const std::string& text) { progress().line(text); }

// Proxies first, then the clips' analyses: how far the job is. Proxies
// are still made while the first clips are analysed; once the analysis has
// begun, its phase is the one shown.
struct AnalysisProgress {
  size_t results = 0;
  double total = 1;  // the clips, as the events that say so tell (a result does not)
  void follow(const JobEvent& e) {
    const Json& p = e.payload;
    if (p.contains("total") && p["total"].is_number()) total = std::max(1.0, p["total"].get<double>());
    if (e.name == "transcode") {
      progress().update("Making proxies", (p.value("index", 0.0) + p.value("percent", 0.0) / 100.0) / total);
    } else if (e.name == "result") {
      ++results;
      progress().update("Analysing clips", static_cast<double>(results) / total);
    } else if (e.name == "analysis") {
      progress().update("Analysing clips", static_cast<double>(results) / total);
    }
  }
};

// "Track: Morning_Ride.gpx (GPX, heart rate, cadence), lined up by
// recording time", or what kept the track out.
std::string track_line(const Json& p) {
  const std::string name = text_member(p, "name");
  if (p.contains("error")) return fmt::format("Track: {} not used: {}", name, text_member(p, "error"));
  std::string what = to_upper_ascii(text_member(p, "format"));
  if (is_truthy(member_or_null(p, "has_heart_rate"))) what += ", heart rate";
  if (is_truthy(member_or_null(p, "has_power"))) what += ", power";
  if (is_truthy(member_or_null(p, "has_cadence"))) what += ", cadence";
  const std::string by = text_member(p, "aligned_by");
  // Anything other than the two constants is reported as lined up by hand.
  const std::string how = by == kAlignedByGpsSpeed        ? "the clips' own GPS speed"
                          : by == kAlignedByRecordingTime ? "recording time"
                                                          : "hand";
  const std::string warning = text_member(p, "warning");
  return fmt::format("Track: {} ({}), lined up by {}{}", name, what, how, warning.empty() ? "" : " — " + warning);
}

void print_event(const JobEvent& e) {
  static std::set<std::string> proxies_said;
  const Json& p = e.payload;
  if (e.name == "transcode" && p.value("percent", -1) == 100 && proxies_said.insert(text_member(p, "clip")).second) {
    say(fmt::format("  proxy ready: {}", text_member(p, "clip")));
  } else if (e.name == "result") {
    if (p.contains("error")) {
      say(fmt::format("  {}: failed ({})", text_member(p, "clip"), text_member(p, "error")));
    } else {
      say(fmt::format("  {}: {}, {}, {}", text_member(p, "clip"), counted(p["highlights"].size(), "moment"),
                      counted(p["speech"].size(), "speech moment"), counted(p["dead_zones"].size(), "dead zone")));
    }
  } else if (e.name == "telemetry_update") {
    say(fmt::format("  {}: GPS telemetry merged", text_member(p, "clip")));
  } else if (e.name == "track") {
    say(track_line(p));
  } else if (e.name == "warning") {
    say(fmt::format("WARNING: {}", text_member(p, "message")));
  } else if (e.name == "error") {
    say(fmt::format("ERROR: {}", text_member(p, "message")));
  }
}

// The analysis job, run to its end; the id of the stored session, or empty.
std::string analyse(const Options& o, const std::vector<std::string>& videos, const FfmpegTools& tools,
                    const Folders& folders) {
  EventLoop loop;
  JobRegistries jobs([&loop](std::function<void()> work) { loop.post(std::move(work)); });
  AnalyzeRequest request;
  request.paths = videos;
  for (const auto& t : o.tracks) request.tracks.push_back(std::filesystem::absolute(t).string());
  // Tracks lying with the clips come with them, as they do when dropped
  // into the window together.
  if (std::filesystem::is_directory(o.folder)) {
    for (const auto& found : scan_tracks({std::filesystem::absolute(o.folder).string()})) {
      if (!found.contains("error")) request.tracks.push_back(text_member(found, "path"));
    }
  }
  request.analyzer = kAnalyzerLocal;
  request.sport = o.sport;
  request.session_name = o.name.empty() ? folder_name(o.folder) : o.name;
  const std::string id = start_analysis(jobs, AnalysisServices{tools, folders, {}}, request);
  const auto follower = jobs.open_analysis_stream(id);
  bool finished = false;
  std::string session_id;
  AnalysisProgress followed;
  std::function<void(JobEvent)> on_event = [&](JobEvent e) {
    followed.follow(e);
    print_event(e);
    if (e.name == "done") session_id = text_member(e.payload, "session_id");
    if (is_terminal_event(e.name)) {
      finished = true;
    } else {
      follower->on_next(on_event);
    }
  };
  follower->on_next(on_event);
  loop.run_until([&] { return finished; });
  jobs.end_analysis_stream(id);
  jobs.join_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  return session_id;
}

// The finished video's path, or nothing when it could not be made.
std::optional<std::string> render_video(const Options& o, const Json& session,
                                        const std::filesystem::path& exports, const FfmpegTools& tools,
                                        const Folders& folders) {
  // The story's pieces as the service plans every export.
  ExportOptions options;
  // Each moment plays from its chosen camera unless asked to cut between them.
  options.switch_angles = o.cut_cameras;
  options.resolution = o.resolution;
  options.title_text = text_member(session, "label");
  ExportPlan plan = plan_story(session, {});
  if (plan.pieces.empty()) return std::nullopt;
  RenderRequest request;
  try {
    request = render_request(std::move(plan), options, &session);
  } catch (const StatusError& e) {
    say(std::string("ERROR: the video could not be made: ") + e.what());
    return std::nullopt;
  }
  RenderTarget target;
  target.exports_dir = exports;
  std::optional<std::string> made;
  RenderIo io;
  io.cancelled = [] { return false; };
  int last_segment = -1;
  io.send = [&](const std::string& name, const Json& p) {
    if (name == "segment") {
      const int index = p.value("index", -1);
      const int total = std::max(1, p.value("total", 1));
      if (index > last_segment) {
        last_segment = index;
        if (index >= 0 && index < total) say(fmt::format("  segment {} of {}", index + 1, total));
      }
      const double within = p.value("percent", 0) / 100.0;
      progress().update("Rendering", std::clamp((std::max(index, 0) + within) / total, 0.0, 1.0));
    } else if (name == "warning") {
      say("  " + text_member(p, "message"));
    } else if (name == "concat") {
      progress().update("Finishing", 0.0);
    } else if (name == "done") {
      made = text_member(p, "output_path");
      progress().clear();
      say(fmt::format("Highlight video: {} ({}, {:.1f} MB)", text_member(p, "output_path"), text_member(p, "duration"),
                      p.value("size_mb", 0.0)));
    } else if (name == "error") {
      progress().clear();
      say("ERROR: the video could not be made: " + text_member(p, "message"));
    }
  };
  run_render("ride", std::move(request), render_services(tools, folders), target, io);
  return made;
}

// The last line: where the rider finds what was made.
std::string done_line(const std::optional<std::string>& video, const std::optional<std::string>& timeline,
                      const std::string& no_video_why) {
  std::string out = "Done: ";
  if (video) out += "the video is " + *video;
  if (!video && !no_video_why.empty()) out += no_video_why;
  if (timeline) out += std::string(out.size() > 6 ? "; " : "") + "the timeline is " + *timeline;
  return out + ".";
}

int run(const Options& o) {
  const FfmpegTools tools = resolve_service_tools(executable_dir());
  Folders folders = Folders::from_environment();
  create_working_folders(folders);
  // The steps' own log lines go to a log file of this program; the console
  // gets the summary below.
  LogOptions log_options;
  log_options.to_stderr = false;
  init_service_log(folders.log_dir / "zelko-ride.log", log_options);
  // Absolute paths, as the job takes them (the session keeps them).
  const std::vector<std::string> videos = find_videos(o.folder);
  say(fmt::format("Analysing {} on this computer...", counted(videos.size(), "clip")));
  const std::string session_id = analyse(o, videos, tools, folders);
  progress().clear();
  if (session_id.empty()) return 1;
  const auto session = load_session_data(folders.sessions_dir, session_id);
  if (!session) {
    say("ERROR: the session " + session_id + " was not stored");
    return 1;
  }
  say(fmt::format("Session: {} ({})", session_id, session_file(folders.sessions_dir, session_id).string()));

  const Json story = generate_local_story((*session)["results"], o.length, member_or_null(*session, "sync"));
  save_story(folders, session_id, story);
  say(fmt::format("Story: {}. {}", counted(story["beats"].size(), "beat"), text_member(story, "summary")));
  // The session as stored with its story: what the video and the timeline are planned from.
  const Json stored = load_session_data(folders.sessions_dir, session_id).value_or(*session);

  SessionIndex index(folders.session_index_file);
  const auto exports = session_dir(index, folders, session_id) / "exports";
  std::filesystem::create_directories(exports);

  // The timeline is the story's cut (every moment marked on its clip when
  // the story has no beats).
  std::optional<std::string> timeline;
  const TimelineEditor* editor = find_timeline_editor(o.editor);
  if (editor == nullptr) throw std::invalid_argument("Unknown editor: " + o.editor);
  FcpxmlOptions options;
  options.title = text_member(stored, "label");
  options.ride = RideTimeline::from_sync(member_or_null(stored, "sync"));
  TimelineOfPlan planned = timeline_of_plan(plan_story(stored, {}), stored, true);
  options.cut = !planned.pieces.empty();
  if (!options.cut) {
    planned.entries.clear();
    for (const auto& r : stored["results"]) {
      if (r.contains("error")) continue;
      planned.entries.push_back({text_member(r, "video_path"), member_or_null(r, "video_info"),
                                 member_or_null(r, "highlights"), member_or_null(r, "speech")});
    }
  }
  if (!planned.entries.empty()) {
    use_probed_video_info(tools, planned.entries);
    options.pieces = std::move(planned.pieces);
    options.padding = 0;
    options.pre_roll = 0;
    const auto file = exports / (sanitize_label(text_member(stored, "label")) + "." + editor->extension);
    write_file_atomically(file, editor->write(planned.entries, options));
    say(std::string("Timeline for ") + editor->label + ": " + file.string());
    timeline = file.string();
  }

  if (o.no_video) {
    say(done_line(std::nullopt, timeline, "no video was asked for"));
    return 0;
  }
  if (story["beats"].empty()) {
    say("No moments were found, so there is no highlight video.");
    say(done_line(std::nullopt, timeline, "no highlight video (no moments)"));
    return 0;
  }
  say("Rendering the highlight video...");
  const auto video = render_video(o, stored, exports, tools, folders);
  if (!video) return 1;
  say(done_line(video, timeline, ""));
  return 0;
}

}  // namespace
}  // namespace zelko

int main(int argc, char** argv) {
  using namespace zelko;
  Options o;
  CLI::App app{"A ride's footage to a session, a highlight video and an FCPXML timeline, on this computer"};
  app.add_option("folder", o.folder, "Folder of the ride's clips (or one clip)")->required();
  app.add_option("--sport", o.sport, "Sport of the ride");
  app.add_option("--name", o.name, "Session name (default: the folder's name)");
  app.add_option("--length", o.length, "Story length: short, standard or extended")
      ->check(CLI::IsMember({"short", "standard", "extended"}));
  app.add_option("--resolution", o.resolution, "Video resolution: 720p, 1080p or 4k")
      ->check(CLI::IsMember({"720p", "1080p", "4k"}));
  std::vector<std::string> editor_ids;
  std::string editor_help = "The timeline's editor:";
  for (const auto& e : timeline_editors()) {
    editor_ids.push_back(e.id);
    editor_help += std::string(" ") + e.id + " (" + e.label + ", ." + e.extension + ")";
  }
  app.add_option("--editor", o.editor, editor_help)->check(CLI::IsMember(editor_ids));
  // The older name of the choice, for the two FCPXML editors.
  app.add_option("--fcpxml-target", o.editor, "The same as --editor, for final_cut or resolve")
      ->check(CLI::IsMember({"final_cut", "resolve"}));
  app.add_option("--track", o.tracks, "The ride's track from a watch or bike computer (GPX, TCX, FIT; repeatable)")
      ->check(CLI::ExistingFile);
  app.add_flag("--no-video", o.no_video, "Stop after the session and the FCPXML");
  app.add_flag("--cut-between-cameras", o.cut_cameras,
               "Long moments filmed by several cameras cut to another camera halfway");
  CLI11_PARSE(app, argc, argv);
  try {
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR: %s\n", e.what());
    return 1;
  }
}
