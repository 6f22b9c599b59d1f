#include "jobs/analysis_job.hpp"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "ai/usage.hpp"
#include "analysis/angles.hpp"
#include "analysis/chunked_analysis.hpp"
#include "analysis/clip_analysis.hpp"
#include "analysis/postprocess.hpp"
#include "analysis/prompts.hpp"
#include "analysis/still_plan.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "core/media_path.hpp"
#include "core/shutdown.hpp"
#include "core/records.hpp"
#include "core/ride_timeline.hpp"
#include "core/rounding.hpp"
#include "core/sizes.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"
#include "jobs/analysis_events.hpp"
#include "local/audio_sync.hpp"
#include "local/local_analyzer.hpp"
#include "media/probe.hpp"
#include "media/proxy.hpp"
#include "media/stills.hpp"
#include "store/new_session.hpp"
#include "store/session_index.hpp"
#include "store/session_store.hpp"
#include "telemetry/hilight_tags.hpp"
#include "telemetry/stationary_filter.hpp"
#include "telemetry/synced_series.hpp"
#include "media/ride_order.hpp"
#include "telemetry/telemetry_milestones.hpp"
#include "telemetry/track.hpp"
#include "telemetry/track_align.hpp"

namespace zelko {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Clip {
  std::string path;
  std::string name;
  Json info;
  double duration = 0;
};

struct LoadedTrack {
  std::string path;
  Track track;
  std::optional<TrackAlignment> alignment;
};

struct Ready {
  std::shared_ptr<AiClient> client;
  AiFileRef file;
};
struct Chunked {
  std::string proxy;
};

// A clip's upload outcome, set once by the upload thread or its waiter and
// read by the job thread after the set.
class ClipSlot {
 public:
  using Value = std::variant<std::monostate, Ready, Chunked, std::string>;
  void put(Value v) {
    std::lock_guard lock(mu_);
    if (set_) return;
    value_ = std::move(v);
    set_ = true;
    cv_.notify_all();
  }
  // Nothing when the limit passed or a stop was requested first.
  std::optional<Value> wait(std::chrono::seconds limit, std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, stop, limit, [this] { return set_; })) return std::nullopt;
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool set_ = false;
  Value value_;
};

class Job : public std::enable_shared_from_this<Job> {
 public:
  Job(std::string id, JobSender sender, JobRegistries& registries, AnalysisServices services, AnalyzeRequest request)
      : id_(std::move(id)),
        sender_(std::move(sender)),
        registries_(registries),
        services_(std::move(services)),
        request_(std::move(request)),
        helpers_("analysis " + id_) {}

  // The job's whole life; every helper thread has ended when it returns.
  void run_safely(std::stop_token stop);

 private:
  void run();
  bool open_ai_access();
  void start_pipeline();
  void analyse_in_order();
  void keep_result(size_t i, const CombinedAnalysis& a);
  void apply_telemetry();
  void sync_by_sound();
  void join_angles();
  double picture_quality(const std::string& path, double start, double end);
  void finish();
  double total_seconds() const;
  bool stopping() const { return stop_ || helpers_.token().stop_requested(); }
  bool cancelled() const { return registries_.cancel_requested(id_); }
  // Clips a skip leaves for later: those after the one being analysed.
  bool skipped(size_t i) const { return i > current_.load() && registries_.skip_requested(id_); }
  void watch_for_cancel();
  void load_prior();
  void end_cancelled();
  Json pending_clips() const;
  void probe_clips();
  // Stores the session under `wanted_id` or, when that is taken, a free
  // name beside it (or, continuing one, that session); returns its id.
  std::string store_session(const std::string& wanted_id, const Json& token_usage, const Json& pending);
  std::string store_continued(const AnalysedSession& session, const Json& pending);
  void store_late_thumbnails(const std::string& session_id);
  void send(const char* name, Json payload) const { sender_.send(name, std::move(payload)); }
  void send_analysis(size_t i, const char* phase, Json extra = Json::object()) const;
  void send_failure(size_t i, const std::string& error, bool analysis_failed);
  void transcode_all();
  void upload_all();
  CombinedAnalysis analyze_one(size_t i, const Ready& ready, const std::string& selectivity);
  CombinedAnalysis analyze_long(size_t i, const std::string& proxy, const std::string& selectivity);
  CombinedAnalysis analyze_locally(size_t i);
  bool local() const { return request_.analyzer == kAnalyzerLocal; }
  void start_thumbnails(size_t result_index);
  void merge_telemetry(std::map<std::string, std::vector<FullRecord>>& series);
  void load_tracks();
  std::vector<FullRecord> clip_series(const std::string& path);
  std::vector<FullRecord> own_series(const std::string& path);
  std::optional<double> recorded_at(const Clip& c) const;
  Json tracks_record() const;
  void read_telemetry_later(const std::string& path);
  void cleanup_later(std::shared_ptr<AiClient> client, AiFileRef file);
  std::string token() const { return request_.auth_token.value_or(""); }
  std::string session_for_ai() const { return request_.session_id.value_or(""); }

  const std::string id_;
  const JobSender sender_;
  JobRegistries& registries_;
  const AnalysisServices services_;
  const AnalyzeRequest request_;
  std::string api_key_;
  std::shared_ptr<AiClient> client_;
  std::vector<Clip> clips_;
  std::vector<std::unique_ptr<ClipSlot>> slots_;
  std::vector<std::promise<std::string>> proxy_promises_;
  std::vector<std::shared_future<std::string>> proxies_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<size_t> current_{0};  // the clip being analysed
  // A continued session: its document, and which clips it had analysed.
  std::optional<Json> prior_;
  std::vector<bool> done_;
  std::vector<bool> analysed_;  // by this job (failed ones included)

  // The job's records, shared with the thumbnail workers.
  std::mutex records_mu_;
  Json results_ = Json::array();
  std::vector<Json> usages_;
  WorkInFlight thumbnails_;
  // Telemetry is read while later clips are still being analysed.
  std::map<std::string, std::shared_future<std::vector<FullRecord>>> telemetry_;
  // The rider's tracks, aligned before the analysis starts.
  std::vector<LoadedTrack> tracks_;
  // Clips of several cameras lined up by their sound (groups of two or more).
  Json sync_ = nullptr;
  RideTimeline ride_;
  // The proxies' picture, read once per clip when angles of one level meet.
  std::map<std::string, PictureSignals> pictures_;

  // Every helper thread of the job (transcode, upload, processing waiters,
  // clean-ups, thumbnails). Last member: joined before the rest goes.
  TaskGroup helpers_;
};

void Job::read_telemetry_later(const std::string& path) {
  if (telemetry_.count(path) > 0) return;
  telemetry_[path] = std::async(std::launch::async, [path] { return extract_full_telemetry(path); }).share();
}

std::optional<double> Job::recorded_at(const Clip& c) const {
  const Json& when = member_or_null(c.info, "recorded_at");
  return when.is_string() ? parse_utc_time(when.get<std::string>()) : std::nullopt;
}

// Tracks: read each, then find its offset against the clips' clocks. A
// track that cannot be read or meets no clip is reported and left out.
void Job::load_tracks() {
  if (request_.tracks.empty()) return;
  std::vector<ClipClock> clocks;
  for (const Clip& c : clips_) {
    const auto when = recorded_at(c);
    if (!when) continue;
    read_telemetry_later(c.path);
    clocks.push_back(ClipClock{*when, c.duration, {}});
  }
  size_t k = 0;
  for (const Clip& c : clips_) {
    if (!recorded_at(c)) continue;
    try {
      clocks[k].gps = telemetry_.at(c.path).get();
    } catch (const std::exception& e) {
      log::warning("[tracks] {} telemetry unreadable: {}", c.name, e.what());
    }
    ++k;
  }
  // The same track named twice is one track.
  for (const auto& path : without_repeated_paths(request_.tracks)) {
    if (stopping()) return;
    Json event{{"path", path}, {"name", base_name(path)}};
    try {
      LoadedTrack loaded{path, *read_track_cached(path), std::nullopt};
      loaded.alignment = align_track(loaded.track, clocks);
      event = track_record(path, loaded.track, loaded.alignment);
      event["name"] = base_name(path);
      if (loaded.alignment) {
        log::info("[tracks] {} ({}, {} points) aligned by {}: offset {:.2f}s", base_name(path), loaded.track.format,
                  loaded.track.points.size(), loaded.alignment->aligned_by, loaded.alignment->offset);
      } else {
        event["error"] = "The track does not cover the time of any clip";
        log::warning("[tracks] {} covers none of the clips' times", base_name(path));
      }
      tracks_.push_back(std::move(loaded));
    } catch (const std::exception& e) {
      log::warning("[tracks] {} not read: {}", base_name(path), e.what());
      event["error"] = e.what();
    }
    send("track", std::move(event));
  }
}

// A clip's telemetry: its own GPS, joined by the first aligned track that
// covers it (the track's speed and position where the clip has no GPS,
// heart rate, power and cadence in any case).
// A clip's telemetry: its own joined by the rider's tracks, or, for a clip
// without any, that of a clip of another camera synced with it.
std::vector<FullRecord> Job::clip_series(const std::string& path) {
  double duration = 0;
  for (const Clip& c : clips_) {
    if (c.path == path) duration = c.duration;
  }
  return series_following_sync<FullRecord>(own_series(path), path, duration, ride_,
                                           [this](const std::string& p) { return own_series(p); });
}

std::vector<FullRecord> Job::own_series(const std::string& path) {
  auto pending = telemetry_.find(path);
  std::vector<FullRecord> own = pending != telemetry_.end() ? pending->second.get() : extract_full_telemetry(path);
  if (tracks_.empty()) return own;
  std::vector<AlignedTrack> aligned;
  for (const LoadedTrack& t : tracks_) {
    if (t.alignment) aligned.push_back(AlignedTrack{&t.track, t.alignment->offset});
  }
  for (const Clip& c : clips_) {
    if (c.path == path) return join_tracks(own, recorded_at(c), c.duration, aligned);
  }
  return own;
}

Json Job::tracks_record() const {
  Json out = Json::array();
  for (const LoadedTrack& t : tracks_) out.push_back(track_record(t.path, t.track, t.alignment));
  return out;
}

void Job::send_analysis(size_t i, const char* phase, Json extra) const {
  send("analysis", analysis_phase_event(clips_[i].name, i, clips_.size(), phase, extra));
}

void Job::send_failure(size_t i, const std::string& error, bool analysis_failed) {
  analysed_[i] = true;
  send("result", failed_result_event(clips_[i].name, i, clips_[i].path, clips_[i].info, error, analysis_failed));
}

void Job::cleanup_later(std::shared_ptr<AiClient> client, AiFileRef file) {
  helpers_.spawn("clean-up", [client = std::move(client), file = std::move(file)](std::stop_token) {
    cleanup(*client, file);
  });
}

void Job::transcode_all() {
  for (size_t i = 0; i < clips_.size(); ++i) {
    if (done_[i]) {
      proxy_promises_[i].set_value(clips_[i].path);  // analysed before: only its sound may be read
      continue;
    }
    if (stopping() || skipped(i)) {
      proxy_promises_[i].set_exception(std::make_exception_ptr(std::runtime_error("transcode cancelled")));
      continue;
    }
    const Clip& c = clips_[i];
    try {
      auto progress = [&](int percent) {
        send("transcode", Json{{"clip", c.name}, {"index", i}, {"percent", percent}, {"total", clips_.size()}});
      };
      progress(0);
      const auto start = Clock::now();
      const std::string proxy = downrez_with_progress(services_.tools, services_.folders.proxy_dir, c.path, c.info,
                                                      progress, [this, i] { return stopping() || skipped(i); });
      const double took = seconds_since(start);
      const double mb = round_half_even(file_megabytes(proxy), 1);
      if (proxy != c.path && took < 1.0) {
        log::info("[transcode] {} CACHED ({:.1f} MB)", c.name, mb);
      } else {
        log::info("[transcode] {} done in {:.1f}s ({:.1f} MB)", c.name, took, mb);
      }
      send("transcode",
           Json{{"clip", c.name}, {"index", i}, {"percent", 100}, {"total", clips_.size()}, {"proxy_mb", mb}});
      proxy_promises_[i].set_value(proxy);
    } catch (...) {
      proxy_promises_[i].set_exception(std::current_exception());
    }
  }
}

void Job::upload_all() {
  const AbortTransfersOn abort(helpers_.token());
  for (size_t i = 0; i < clips_.size() && !stopping(); ++i) {
    if (done_[i]) continue;
    if (skipped(i)) break;
    const Clip& c = clips_[i];
    try {
      const std::string proxy = proxies_[i].get();
      if (c.duration > CHUNK_THRESHOLD_SEC) {
        log::info("[chunking] {} is {:.1f} min, will chunk during analysis", c.name, c.duration / 60.0);
        slots_[i]->put(Chunked{proxy});
        continue;
      }
      log::info("[upload] {} starting ({:.1f} MB)", c.name, round_half_even(file_megabytes(proxy), 1));
      const auto start = Clock::now();
      auto [client, file] = upload_bytes_only(api_key_, proxy, token(), session_for_ai());
      log::info("[upload] {} uploaded in {:.1f}s", c.name, seconds_since(start));
      helpers_.spawn("processing wait", [this, i, client = std::move(client), file = std::move(file)](std::stop_token) {
        const AbortTransfersOn abort_wait(helpers_.token());
        try {
          const auto waited = Clock::now();
          AiFileRef ready = wait_for_active(*client, file, {}, services_.timing);
          log::info("[upload] {} processed in {:.1f}s", clips_[i].name, seconds_since(waited));
          slots_[i]->put(Ready{client, std::move(ready)});
        } catch (const std::exception& e) {
          log::error("[upload] {} processing failed: {}", clips_[i].name, e.what());
          slots_[i]->put(std::string(e.what()));
          cleanup_later(client, file);
        } catch (...) {
          slots_[i]->put(std::string("processing wait failed"));
        }
      });
    } catch (const std::exception& e) {
      log::error("[upload] {} failed: {}", c.name, e.what());
      slots_[i]->put(std::string(e.what()));
    }
  }
  log::info("Upload thread finished all clips");
}

CombinedAnalysis Job::analyze_one(size_t i, const Ready& ready, const std::string& selectivity) {
  send_analysis(i, "analyzing", Json{{"elapsed", 0}});
  CombinedAnalysis a = analyze_video_combined(
      *client_, ready.file, request_.sport, true, selectivity,
      [this, i](int elapsed) { send_analysis(i, "analyzing", Json{{"elapsed", elapsed}}); }, clips_[i].duration,
      services_.timing);
  cleanup_later(ready.client, ready.file);
  return a;
}

CombinedAnalysis Job::analyze_long(size_t i, const std::string& proxy, const std::string& selectivity) {
  ChunkedAnalysisRequest chunked{clips_[i].name, services_.tools,   services_.timing, api_key_,
                                 token(),        session_for_ai(),  request_.sport,   selectivity};
  return analyze_in_chunks(
      chunked, proxy, clips_[i].duration, [this, i](const char* phase, const Json& extra) { send_analysis(i, phase, extra); },
      [this](std::shared_ptr<AiClient> client, AiFileRef file) { cleanup_later(std::move(client), std::move(file)); });
}

CombinedAnalysis Job::analyze_locally(size_t i) {
  const Clip& c = clips_[i];
  // The proxy is quicker to decode; the source serves when none could be made.
  std::string media = c.path;
  try {
    media = proxies_[i].get();
  } catch (const std::exception& e) {
    log::warning("[analysis] {} has no proxy ({}); analysing the source", c.name, e.what());
  }
  send_analysis(i, "analyzing", Json{{"elapsed", 0}});
  read_telemetry_later(c.path);
  LocalClip clip;
  clip.media = media;
  clip.duration = c.duration;
  clip.has_audio = is_truthy(member_or_null(c.info, "has_audio"));
  try {
    clip.telemetry = clip_series(c.path);
  } catch (const std::exception& e) {
    log::warning("[analysis] {} telemetry unreadable: {}", c.name, e.what());
  }
  std::atomic<bool> cancel{false};
  std::stop_callback on_stop(helpers_.token(), [&cancel] { cancel = true; });
  return analyze_clip_locally(services_.tools, clip, &cancel);
}

void Job::start_thumbnails(size_t result_index) {
  // Moments first, then fillers; each still goes into the record and out as an event.
  ClipStills stills;
  std::vector<StillSpot> spots;
  {
    std::lock_guard lock(records_mu_);
    const Json& r = results_[result_index];
    stills.source = text_member(r, "video_path");
    stills.clip_name = clip_name_of(r);
    stills.flip = is_truthy(member_or_null(r, "upside_down"));
    spots = still_spots(r);
  }
  for (const auto& spot : spots) stills.timecodes.push_back(spot.position);
  const std::string clip = stills.clip_name;
  extract_stills_in_background(
      helpers_, thumbnails_, services_.tools, services_.folders, std::move(stills),
      [this, result_index, clip, spots = std::move(spots)](size_t t, const std::string& name) {
        const StillSpot& spot = spots[t];
        {
          std::lock_guard lock(records_mu_);
          // Milestones and angles may have moved the entry since.
          Json& list = results_[result_index][spot.list];
          if (spot.index < list.size() && (spot.is_filler() || text_member(list[spot.index], "timecode") == spot.key)) {
            list[spot.index]["thumbnail"] = name;
          }
        }
        send("thumbnail", thumbnail_event(clip, spot.is_filler() ? spot.key : spot.position, spot.list, name));
      });
}

void Job::merge_telemetry(std::map<std::string, std::vector<FullRecord>>& series) {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(records_mu_);
    for (const auto& r : results_) paths.push_back(text_member(r, "video_path"));
  }
  ClipTelemetry with_gps;
  for (const auto& p : paths) {
    if (series.count(p) == 0) series[p] = clip_series(p);
    if (!series[p].empty()) with_gps.emplace_back(p, series[p]);
  }
  if (with_gps.empty()) return;
  const Json milestones = detect_milestones(with_gps);
  std::vector<Json> updates;
  {
    std::lock_guard lock(records_mu_);
    if (!milestones.empty()) {
      merge_telemetry_into_highlights(results_, milestones);
      log::info("Telemetry milestones: {} events across {} clips with GPS", milestones.size(), with_gps.size());
    }
    for (const auto& r : results_) {
      const std::string p = text_member(r, "video_path");
      if (series[p].empty()) continue;
      updates.push_back(telemetry_update_event(clip_name_of(r), p, r["highlights"]));
    }
  }
  for (auto& u : updates) send("telemetry_update", std::move(u));
}

void Job::run() {
  if (!open_ai_access()) return;
  helpers_.spawn("cancel watch", [this](std::stop_token) { watch_for_cancel(); });
  if (request_.continue_session) {
    load_prior();
    if (!prior_) return;
  }
  probe_clips();
  if (stopping()) return end_cancelled();
  if (clips_.empty()) {
    send("error", error_event("No valid video files found", "config", false));
    return;
  }
  load_tracks();
  if (stopping()) return end_cancelled();
  start_pipeline();
  analyse_in_order();
  stop_ = true;  // no more transcodes or uploads start
  if (helpers_.token().stop_requested()) return end_cancelled();
  sync_by_sound();
  {
    // The session lists its clips as they were filmed, across cameras.
    std::lock_guard lock(records_mu_);
    sort_in_ride_order(results_, ride_);
    mark_recordings(results_);
  }
  apply_telemetry();
  join_angles();
  finish();
}

// A cancel stops every helper at once: FFmpeg runs are killed, AI requests
// end (AbortTransfersOn), waits return.
void Job::watch_for_cancel() {
  while (!ended_ && !helpers_.token().stop_requested()) {
    if (cancelled()) {
      log::info("Analysis job {} cancelled", id_);
      helpers_.request_stop();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// After a cancel: what finished is stored, with the rest pending; with
// nothing finished, nothing is stored and the job ends with an error that
// says so. (A stop of the service says nothing.)
void Job::end_cancelled() {
  if (!cancelled()) return;
  size_t finished = 0;
  for (size_t i = 0; i < analysed_.size(); ++i) finished += analysed_[i] && !done_[i];
  size_t kept = 0;
  {
    std::lock_guard lock(records_mu_);
    kept = results_.size();
  }
  if (finished == 0 || kept == 0) {
    const std::string message = prior_ ? "Analysis cancelled before another clip finished: the session is as it was."
                                       : "Analysis cancelled before any clip finished: nothing was stored.";
    send("error", error_event(message, "cancelled", false));
    return;
  }
  finish();
}

// The clips this session has not analysed yet (skipped, cancelled).
Json Job::pending_clips() const {
  Json out = Json::array();
  for (size_t i = 0; i < clips_.size(); ++i) {
    if (!done_[i] && !analysed_[i]) out.push_back(clips_[i].path);
  }
  return out;
}

// A continued session: its results are this job's first results (milestones
// taken out, to be merged again over every clip), its clips count as done.
void Job::load_prior() {
  prior_ = load_session_data(services_.folders.sessions_dir, *request_.continue_session);
  if (!prior_ || !prior_->is_object()) {
    prior_.reset();
    send("error", error_event("Session not found", "config", false));
    return;
  }
  Json results = member_or_null(*prior_, "results");
  if (!results.is_array()) results = Json::array();
  remove_telemetry_milestones(results);
  for (const auto& r : results) {
    const std::string path = text_member(r, "video_path");
    const Json& info = member_or_null(r, "video_info");
    const Json& duration = member_or_null(info, "duration");
    clips_.push_back(Clip{path, clip_name_of(r), info.is_object() ? info : Json::object(),
                          duration.is_number() ? duration.get<double>() : 0.0});
    done_.push_back(true);
    analysed_.push_back(false);
  }
  std::lock_guard lock(records_mu_);
  results_ = std::move(results);
}

// Access: the AI service may be used for this request, and the job's client.
bool Job::open_ai_access() {
  if (local()) return true;
  api_key_ = gemini_api_key();
  if (auto problem = check_ai_access(request_.auth_token)) {
    send("error", error_event(analysis_access_message(*problem), "config", false));
    return false;
  }
  try {
    client_ = make_gemini_client(api_key_, token(), session_for_ai());
  } catch (const std::exception& e) {
    send("error", error_event(std::string("Could not initialize Gemini client: ") + e.what(), "config", false));
    return false;
  }
  return true;
}

// Pipeline: one transcode worker and one upload thread, both ahead of the analysis.
void Job::start_pipeline() {
  for (size_t i = 0; i < clips_.size(); ++i) {
    slots_.push_back(std::make_unique<ClipSlot>());
    proxy_promises_.emplace_back();
    proxies_.push_back(proxy_promises_.back().get_future().share());
  }
  helpers_.spawn("transcode", [this](std::stop_token) { transcode_all(); });
  if (!local()) helpers_.spawn("upload", [this](std::stop_token) { upload_all(); });
}

double Job::total_seconds() const {
  double total = 0;
  for (const auto& c : clips_) total += c.duration;
  return total;
}

// Analysis: clip by clip, in order; a failing clip fails alone.
void Job::analyse_in_order() {
  const double total_minutes = total_seconds() / 60.0;
  for (size_t i = 0; i < clips_.size() && !stopping(); ++i) {
    if (done_[i]) continue;
    current_ = i;
    const Clip& c = clips_[i];
    if (local()) {
      try {
        const auto start = Clock::now();
        const CombinedAnalysis a = analyze_locally(i);
        if (stopping()) break;
        log::info("[analysis] {} analysed locally in {:.1f}s: {} highlights, {} speech, {} dead zones", c.name,
                  seconds_since(start), a.highlights.size(), a.speech.size(), a.dead_zones.size());
        keep_result(i, a);
      } catch (const std::exception& e) {
        if (stopping()) break;
        log::error("{} local analysis failed: {} \u2014 skipping clip", c.name, e.what());
        send_failure(i, e.what(), true);
      }
      if (registries_.take_skip(id_)) {
        send_analysis(i, "skipping");
        stop_ = true;  // proxies being made ahead stop too
        break;
      }
      continue;
    }
    log::info("[analysis] {} waiting for its upload (up to {}s)", c.name, services_.upload_timeout.count());
    const auto slot = slots_[i]->wait(services_.upload_timeout, helpers_.token());
    if (stopping()) break;
    if (!slot) {
      log::warning("[analysis] {} upload timed out \u2014 skipping clip", c.name);
      send_failure(i, "Upload timed out", false);
    } else if (const auto* error = std::get_if<std::string>(&*slot)) {
      log::warning("[analysis] {} upload failed: {}", c.name, *error);
      send_failure(i, *error, false);
    } else {
      const std::string selectivity =
          build_selectivity_guidance(c.duration, request_.target_minutes, total_minutes, static_cast<int>(clips_.size()));
      try {
        const auto start = Clock::now();
        const CombinedAnalysis a = std::holds_alternative<Chunked>(*slot)
                                       ? analyze_long(i, std::get<Chunked>(*slot).proxy, selectivity)
                                       : analyze_one(i, std::get<Ready>(*slot), selectivity);
        log::info("[analysis] {} analysed in {:.1f}s: {} highlights, {} speech, {} dead zones", c.name,
                  seconds_since(start), a.highlights.size(), a.speech.size(), a.dead_zones.size());
        keep_result(i, a);
      } catch (const std::exception& e) {
        log::error("{} analysis failed: {} \u2014 skipping clip", c.name, e.what());
        send_failure(i, e.what(), true);
      }
    }
    if (registries_.take_skip(id_)) {
      send_analysis(i, "skipping");
      stop_ = true;  // uploads and proxies ahead stop too
      break;
    }
  }
}

// A clip's analysis after the rules: its `result` event, its record, its
// stills and its telemetry under way.
void Job::keep_result(size_t i, const CombinedAnalysis& a) {
  const Clip& c = clips_[i];
  // The rider's own marks (the camera's HiLight button) first: the rules
  // below treat them like any other highlight.
  Json marked = a.highlights;
  if (const int added = merge_rider_marks(marked, read_hilight_tags(c.path), c.duration); added > 0) {
    log::info("[analysis] {}: {} rider-marked moment(s) from the camera's HiLight tags", c.name, added);
  }
  Json highlights = boost_cascade_triggers(marked);
  const Json fillers = compute_filler_ranges(c.duration, highlights, a.speech, a.dead_zones);
  for (auto& h : highlights) strip_internal_keys(h);
  Json result = Json::object();
  result["video_path"] = c.path;
  result["video_info"] = c.info;
  result["highlights"] = highlights;
  result["speech"] = a.speech;
  result["dead_zones"] = a.dead_zones;
  result["filler_ranges"] = fillers;
  result["upside_down"] = a.upside_down;
  send("result", result_event(c.name, i, result));
  analysed_[i] = true;
  size_t index = 0;
  {
    std::lock_guard lock(records_mu_);
    results_.push_back(std::move(result));
    index = results_.size() - 1;
    if (a.usage) usages_.push_back(*a.usage);
  }
  start_thumbnails(index);
  read_telemetry_later(c.path);
}

// Several cameras of one ride: clips whose recording times meet (or, in a
// small session, any two clips with sound) are lined up by their sound; the
// groups found are kept with the session and said in a `sync` event.
void Job::sync_by_sound() {
  if (clips_.size() < 2) return;
  std::vector<SyncInput> inputs;
  const AbortTransfersOn abort(helpers_.token());
  for (size_t i = 0; i < clips_.size(); ++i) {
    if (!done_[i] && !analysed_[i]) continue;  // left for later
    SyncInput in{clips_[i].path, clips_[i].path, recorded_at(clips_[i]), clips_[i].duration,
                 is_truthy(member_or_null(clips_[i].info, "has_audio"))};
    // The proxy's sound is already 16 kHz mono: quicker to decode.
    try {
      if (in.has_audio) in.media = proxies_[i].get();
    } catch (const std::exception&) {
    }
    inputs.push_back(std::move(in));
  }
  sync_ = sync_clips_by_sound(services_.tools, inputs, [this] { return helpers_.token().stop_requested(); });
  if (!sync_.is_object()) return;
  ride_ = RideTimeline::from_sync(sync_);
  size_t synced = 0;
  for (const auto& g : sync_["groups"]) synced += g["clips"].size();
  log::info("[sync] {} of {} clips lined up by their sound in {} group(s)", synced, clips_.size(),
            sync_["groups"].size());
  send("sync", sync_);
}

// Moments filmed by several synced cameras become one moment with angles;
// the clips whose lists changed are sent again in an `angles` event. The
// stills already on their way are awaited, so that angles keep theirs.
void Job::join_angles() {
  if (ride_.empty()) return;
  thumbnails_.wait_for(std::chrono::seconds(30));
  Json results;
  {
    std::lock_guard lock(records_mu_);
    results = results_;
  }
  const size_t joined = merge_angles(results, ride_, [this](const std::string& path, double start, double end) {
    return picture_quality(path, start, end);
  });
  if (joined == 0) return;
  Json clips = Json::array();
  {
    std::lock_guard lock(records_mu_);
    results_ = results;
    for (const auto& r : results_) {
      const std::string path = text_member(r, "video_path");
      if (!ride_.place(path)) continue;
      clips.push_back(Json{{"clip", clip_name_of(r)},
                           {"video_path", path},
                           {"highlights", member_or_null(r, "highlights")},
                           {"speech", member_or_null(r, "speech")}});
    }
  }
  send("angles", Json{{"moments", joined}, {"clips", std::move(clips)}});
}

// The share of a stretch whose picture is neither black nor frozen, less
// what the analysis called unusable there.
double Job::picture_quality(const std::string& path, double start, double end) {
  size_t i = 0;
  while (i < clips_.size() && clips_[i].path != path) ++i;
  if (i == clips_.size()) return 1.0;
  if (pictures_.count(path) == 0) {
    std::string media = path;
    try {
      media = proxies_[i].get();
    } catch (const std::exception&) {
    }
    try {
      pictures_[path] = read_picture_signals(services_.tools, media);
    } catch (const std::exception& e) {
      log::warning("[angles] picture of {} not read: {}", clips_[i].name, e.what());
      pictures_[path] = PictureSignals{};
    }
  }
  Json dead = Json::array();
  {
    std::lock_guard lock(records_mu_);
    for (const auto& r : results_) {
      if (text_member(r, "video_path") == path) dead = member_or_null(r, "dead_zones");
    }
  }
  return usable_picture_share(pictures_[path], dead, start, end);
}

// Telemetry: read once per clip, for milestones and the stationary filter.
void Job::apply_telemetry() {
  std::map<std::string, std::vector<FullRecord>> series;
  try {
    merge_telemetry(series);
  } catch (const std::exception& e) {
    log::warning("Telemetry milestone detection failed: {}", e.what());
  }
  try {
    const SpeedSource speeds = [&series](const std::string& path) {
      if (series.count(path) == 0) series[path] = extract_full_telemetry(path);
      std::vector<SpeedRecord> out;
      for (const auto& r : series[path]) out.push_back({r.time, r.mph, r.feet, r.g});
      return out;
    };
    std::lock_guard lock(records_mu_);
    filter_stationary_highlights(results_, DEFAULT_THRESHOLD_MPH, speeds);
  } catch (const std::exception& e) {
    log::warning("Stationary filter failed: {}", e.what());
  }
}

// Finish: totals, the stored session, `done`, and stills that came late.
void Job::finish() {
  UsageTotals sums;
  size_t stored = 0;
  {
    std::lock_guard lock(records_mu_);
    sums = sum_usage(usages_);
    stored = results_.size();
  }
  const auto [prompt, output, thinking, total, cost] = sums;
  const double source_seconds = round_half_even(total_seconds(), 1);
  Json token_usage = Json::object();
  token_usage["prompt_tokens"] = prompt;
  token_usage["output_tokens"] = output;
  token_usage["thinking_tokens"] = thinking;
  token_usage["total_tokens"] = total;
  token_usage["source_duration_sec"] = source_seconds;
  log::info("SESSION COMPLETE: {} clips, {} tokens, ${:.4f}", stored, with_thousands(total), cost);

  // The stored session first: `done` promises that it is there.
  // Thumbnails still running are added to it when they finish.
  const Json pending = pending_clips();
  const std::string session_id = store_session(request_.session_id.value_or(local_session_id()), token_usage, pending);
  log::info("DONE EVENT session={} clips={} source_duration_sec={} ({:.1f} min)", session_id, clips_.size(),
            format_json_float(source_seconds), total_seconds() / 60.0);
  Json done_usage = token_usage;
  done_usage["clip_count"] = clips_.size();
  done_usage["sport"] = request_.sport;
  Json done{{"total_clips", clips_.size()},
            {"total_tokens", total},
            {"cost", round_half_even(cost, 4)},
            {"session_id", session_id},
            {"story", nullptr},
            {"story_previews", Json::object()},
            {"token_usage", done_usage}};
  // Clips left for later (a skip, a cancel): the session says which.
  if (!pending.empty()) done["pending_clips"] = pending.size();
  if (cancelled()) done["cancelled"] = true;
  send("done", std::move(done));
  store_late_thumbnails(session_id);
}

void Job::probe_clips() {
  std::set<std::string> seen;
  for (const auto& path : request_.paths) {
    if (stopping()) return;
    // Only local files reach the tools ("http://...", "concat:..." and FIFOs do not).
    if (const auto problem = media_path_problem(path)) {
      log::warning("[probe] skipping {}: {}", repair_utf8(path), describe(*problem));
      continue;
    }
    // The same clip named twice is one clip (its telemetry would count twice).
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(path, ec);
    if (!seen.insert(ec ? path : canonical.string()).second) {
      log::info("[probe] {} is listed more than once; analysing it once", base_name(path));
      continue;
    }
    if (std::any_of(clips_.begin(), clips_.end(), [&](const Clip& c) { return c.path == path; })) continue;
    auto info = get_video_info(services_.tools, path);
    if (!info) continue;
    double duration = (*info)["duration"].get<double>();
    // A clip cut short is analysed for what can be read of it.
    if (const auto readable = readable_length(services_.tools, path, duration)) {
      log::warning("[probe] {} is cut short: only {:.1f} of {:.1f} s can be read", base_name(path), *readable, duration);
      (*info)["cut_short_from"] = duration;
      (*info)["duration"] = *readable;
      duration = *readable;
    }
    clips_.push_back(Clip{path, base_name(path), std::move(*info), duration});
    done_.push_back(false);
    analysed_.push_back(false);  // one entry per clip, even when a cancel ends the probing early
  }
}

std::string Job::store_session(const std::string& wanted_id, const Json& token_usage, const Json& pending) {
  const size_t analysed = clips_.size() - pending.size();
  AnalysedSession session{wanted_id, request_.session_name, request_.sport, request_.analyzer, analysed};
  session.token_usage = token_usage;
  session.tracks = tracks_record();
  session.sync = sync_;
  {
    std::lock_guard lock(records_mu_);
    session.results = results_;
  }
  if (prior_) return store_continued(session, pending);
  try {
    std::filesystem::create_directories(services_.folders.sessions_dir);
    Json doc = new_session_document(session);
    set_clip_counts(doc, analysed, clips_.size());
    if (!pending.empty()) doc["pending_clips"] = pending;
    // Analyses finishing in the same second (here or in another program of
    // ours) each keep their own session: a name in use gets a suffix.
    session.id = write_new_session(services_.folders.sessions_dir, wanted_id, std::move(doc),
                                   [this](const std::string& id) {
                                     return is_indexed(services_.folders.session_index_file, id);
                                   });
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Could not save the session: ") + e.what());
  }
  log::info("Session {} saved", session.id);
  return session.id;
}

// The continued session takes every result, the clips still pending, the
// sync found now and the usage of both runs; the rest of it (story, the
// rider's tracks, name) stays.
std::string Job::store_continued(const AnalysedSession& session, const Json& pending) {
  const std::string id = *request_.continue_session;
  const bool found = update_session(services_.folders.sessions_dir, id, [&](Json& doc) {
    doc["results"] = session.results;
    set_clip_counts(doc, session.clip_count, clips_.size());
    if (pending.empty()) {
      doc.erase("pending_clips");
    } else {
      doc["pending_clips"] = pending;
    }
    if (session.sync.is_object()) {
      doc["sync"] = session.sync;
    } else {
      doc.erase("sync");
    }
    if (session.tracks.is_array() && !session.tracks.empty()) doc["tracks"] = session.tracks;
    Json& usage = doc["token_usage"];
    if (!usage.is_object()) usage = Json::object();
    for (const auto& [key, value] : session.token_usage.items()) {
      const Json& before = member_or_null(usage, key.c_str());
      if (before.is_number_integer() && value.is_number_integer()) {
        usage[key] = before.get<long long>() + value.get<long long>();
      } else if (before.is_number() && value.is_number()) {
        usage[key] = before.get<double>() + value.get<double>();
      } else {
        usage[key] = value;
      }
    }
  });
  if (!found) throw std::runtime_error("Could not save the session: it is no longer there");
  log::info("Session {} completed by another {} clip(s)", id, session.results.size());
  return id;
}

void Job::store_late_thumbnails(const std::string& session_id) {
  thumbnails_.wait_for(std::chrono::seconds(30));
  Json results;
  {
    std::lock_guard lock(records_mu_);
    results = results_;
  }
  try {
    update_session(services_.folders.sessions_dir, session_id,
                   [&](Json& doc) { copy_thumbnails(results, doc["results"]); });
  } catch (const std::exception& e) {
    log::warning("Session {}: late thumbnails not stored: {}", session_id, e.what());
  }
}

void Job::run_safely(std::stop_token stop) {
  // A stop of the service reaches every helper of the job.
  std::stop_callback forward(stop, [this] { helpers_.request_stop(); });
  const AbortTransfersOn abort(helpers_.token());
  try {
    run();
  } catch (const ShutdownError&) {
    log::info("Analysis job {} stopped: the service is shutting down", id_);
  } catch (const std::exception& e) {
    log::error("ANALYSIS CRASHED job={}: {}", id_, e.what());
    const std::string message = utf8_prefix(repair_utf8(e.what()), 500);
    send("error", error_event(message, crash_category(message), true));
  } catch (...) {
    log::error("ANALYSIS CRASHED job={}: unknown error", id_);
    send("error", error_event("unknown error", "unknown", true));
  }
  stop_ = true;
  ended_ = true;
  helpers_.join();
}

}  // namespace

std::string analysis_access_message(AiAccessProblem problem) {
  std::string message = ai_access_message(problem);
  if (problem == AiAccessProblem::kNotConfigured) {
    message += " Local analysis (\"analyzer\": \"local\") works on this computer without any AI service.";
  }
  return message;
}

std::string crash_category(const std::string& message) {
  const std::string m = to_lower_ascii(message);
  auto has = [&](const char* s) { return m.find(s) != std::string::npos; };
  if (has("safety") || has("blocked")) return "safety_block";
  if (has("timeout") || has("timed out")) return "upload_timeout";
  if (has("gemini") || has("generativelanguage")) return "gemini_api";
  return "unknown";
}

std::string start_analysis(JobRegistries& jobs, const AnalysisServices& services, AnalyzeRequest request) {
  auto [id, sender] = jobs.register_job(JobKind::kAnalysis, JobSubject{request.continue_session.value_or(request.session_id.value_or("")), Json::object()});
  auto job = std::make_shared<Job>(id, sender, jobs, services, std::move(request));
  jobs.start(id, [job](std::stop_token stop) { job->run_safely(stop); });
  return id;
}

}  // namespace zelko
