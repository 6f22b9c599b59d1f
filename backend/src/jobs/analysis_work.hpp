// The analysis job's insides, shared by the files that make it up (not for
// use elsewhere): its clips, their upload slots and the Job itself. The job
// runs in analysis_job.cpp (its life, cancel and skip), works on each clip
// in analysis_clips.cpp (probe, proxies, uploads, analysis, thumbnails),
// puts the ride together in analysis_ride.cpp (telemetry, tracks, sound
// sync, angles) and stores it in analysis_store.cpp.
#pragma once

#include "jobs/analysis_job.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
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
#include "core/plugin.hpp"
#include "core/shutdown.hpp"
#include "core/records.hpp"
#include "core/ride_timeline.hpp"
#include "core/rounding.hpp"
#include "core/sizes.hpp"
#include "core/status_error.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"
#include "jobs/analysis_events.hpp"
#include "sound_sync/sync_helper.hpp"
#include "local_analysis/local_analyzer.hpp"
#include "local_analysis/peaks.hpp"
#include "media/probe.hpp"
#include "media/proxy.hpp"
#include "media/stills.hpp"
#include "store/new_session.hpp"
#include "store/session_index.hpp"
#include "store/session_store.hpp"
#include "telemetry/gpmf_sensors.hpp"
#include "telemetry/hilight_tags.hpp"
#include "telemetry/ride_split.hpp"
#include "telemetry/stationary_filter.hpp"
#include "telemetry/synced_series.hpp"
#include "media/ride_order.hpp"
#include "telemetry/telemetry_milestones.hpp"
#include "telemetry/track.hpp"
#include "telemetry/track_align.hpp"

namespace zelko::analysis_work {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Clip {
  std::string path;
  std::string name;
  Json info;
  double duration = 0;
  // Why the clip could not be read when it was probed (gone, or no longer
  // a regular file); such a clip is recorded as failed and never worked on.
  std::string unreadable;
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
  // Whether clip `i` can still be read; when not, it fails with the reason.
  bool still_readable(size_t i);
  // The clips that belong to the ride now: those stored, none that failed.
  bool has_result(size_t i) const { return done_[i] || (analysed_[i] && !failed_[i]); }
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
  // What the analysis went without (a capability that failed): logged, a
  // `warning` event and the session's "warnings", each sentence once.
  void warn(const std::string& message);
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
  void mark_peaks(const Clip& c, Json& highlights);
  std::vector<FullRecord> own_series(const std::string& path);
  std::optional<double> recorded_at(const Clip& c) const;
  Json tracks_record() const;
  // The clip's own telemetry; a sidecar too large to read is left out with
  // a warning.
  std::vector<FullRecord> own_telemetry(const std::string& path) const;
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
  std::vector<bool> failed_;    // by this job, and failed
  // The continued session's clips that waited to be analysed.
  std::vector<std::string> prior_pending_;

  // The job's records, shared with the thumbnail workers.
  std::mutex records_mu_;
  Json results_ = Json::array();
  // Clips that could not be analysed: {"video_path", "clip", "error"}.
  Json failed_clips_ = Json::array();
  std::vector<Json> usages_;
  WorkInFlight thumbnails_;
  // Telemetry is read while later clips are still being analysed.
  std::map<std::string, std::shared_future<std::vector<FullRecord>>> telemetry_;
  // The rider's tracks, aligned before the analysis starts.
  std::vector<LoadedTrack> tracks_;
  // The sentences of warn(), in order (the job's thread only).
  std::vector<std::string> warnings_;
  // Clips of several cameras lined up by their sound (groups of two or more).
  Json sync_ = nullptr;
  RideTimeline ride_;
  // The proxies' picture: kept from the local analysis, else read once per
  // clip when angles of one level meet.
  std::map<std::string, PictureSignals> pictures_;
  // The local analysis' 10 ms sound levels of the clip being kept, for
  // where its moments peak (the job's thread only).
  std::map<std::string, std::vector<float>> sound_levels_;

  // Every helper thread of the job (transcode, upload, processing waiters,
  // clean-ups, thumbnails). Last member: joined before the rest goes.
  TaskGroup helpers_;
};

}  // namespace zelko::analysis_work
