// The render job's insides, shared by the files that make it up (not for
// use elsewhere). render_pipeline.cpp runs the job and plans it (windows,
// crops, beat sync), render_segments.cpp makes its pieces (cards and
// conformed segments) and render_finish.cpp joins them, mixes the music and
// puts the finished file in place.
#pragma once

#include "render/render_pipeline.hpp"

#include <atomic>
#include <cmath>
#include <ctime>
#include <future>
#include <set>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/held_files.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/media_path.hpp"
#include "core/records.hpp"
#include "core/rounding.hpp"
#include "core/sizes.hpp"
#include "core/status_error.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"
#include "media/cache_file.hpp"
#include "reframe/crop_cache.hpp"
#include "media/probe.hpp"
#include "media/slow_motion.hpp"
#include "render/assets.hpp"
#include "render/drawing_helper.hpp"
#include "render/level_horizon.hpp"
#include "render/telemetry_overlay.hpp"
#include "render/title_cards.hpp"
#include "telemetry/series_cache.hpp"
#include "telemetry/synced_series.hpp"
#include "telemetry/track.hpp"
#include "telemetry/track_align.hpp"

namespace zelko::render_work {

// A clip's speed series joined by the rider's track that covers it (heart
// rate, power and cadence for the overlays; speed and altitude where the
// clip has no GPS). A track that cannot be read leaves the clip's own.
inline std::vector<SpeedRecord> clip_speeds_with_tracks(std::vector<SpeedRecord> own, const std::string& path,
                                                 const std::vector<ClipOnTrack>& tracks) {
  for (const ClipOnTrack& t : tracks) {
    if (t.video_path != path) continue;
    try {
      return merge_track_speeds(own, *read_track_cached(t.track_path), t.start, t.duration);
    } catch (const std::exception& e) {
      log::warning("[render] track {} not used for {}: {}", t.track_path, base_name(path), e.what());
    }
  }
  return own;
}

using Clock = std::chrono::steady_clock;

struct Cancelled {};

struct RenderFailed {
  std::string message;
  FailureCode code = FailureCode::kInternal;
};

inline double round1(double v) { return round_half_even(v, 1); }

// Shorter windows hold no frame worth showing.
inline constexpr double kMinWindowSec = 0.1;

inline std::string tail(const std::string& text, size_t n) { return text.size() > n ? text.substr(text.size() - n) : text; }

inline std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// One moment as planned: its window, and what its source's probe said.
struct Planned {
  RenderMoment moment;
  SegmentWindow window;
  bool probed = false;
  bool has_audio = true;
  std::string clip;  // file name of the source
  Colour colour;     // HDR sources are tone-mapped
  Size size;         // of the source's picture, when probed
  Rate rate;         // of the source, when probed
  // Slowed at its peak: which source frames the output shows.
  std::optional<SpeedRamp> ramp;
  // The furthest its window may reach: what can be read of its clip.
  double limit = 1e300;
  // The window and ramp before beat sync moved its cut (sync starts from
  // them again when a piece before it is left out).
  SegmentWindow unsynced;
  std::optional<SpeedRamp> unsynced_ramp;
  // Its clip vanished while the render ran: not in the output.
  bool left_out = false;
  // Turned level against the camera's roll (at plan time: the window may
  // still move onto a beat; the turn is worked out again when encoded).
  bool levels = false;
  // Seconds of output the segment makes.
  double output_seconds() const { return ramp ? ramp->output_seconds() : window.duration(); }
};

class RenderJob {
 public:
  RenderJob(std::string id, RenderRequest request, const RenderServices& services, const RenderTarget& target,
            const RenderIo& io)
      : id_(std::move(id)), req_(std::move(request)), services_(services), target_(target), io_(io),
        job_dir_(services.folders.render_dir / id_), series_([this](const std::string& path) {
          // A camera without GPS shows the telemetry of one synced with it.
          const std::function<std::vector<SpeedRecord>(const std::string&)> own = [this](const std::string& p) {
            std::vector<SpeedRecord> speeds;
            try {
              speeds = extract_speed_data(p, services_.tools.ffmpeg);
            } catch (const TrackTooLarge& e) {
              // A sidecar past a track's limits: no overlay of its own.
              log::warning("[render] telemetry of {} left out: {}", base_name(p), e.what());
              io_.send("warning", Json{{"message", e.what()}, {"clip", base_name(p)}});
            }
            return clip_speeds_with_tracks(std::move(speeds), p, req_.tracks);
          };
          return series_following_sync<SpeedRecord>(own(path), path, 0, req_.ride, own);
        }) {}

  void run();

 private:
  // A failed render leaves nothing behind: its segments would fill the
  // disk (and a full disk is a common cause). What went wrong goes to the
  // service log.
  void failed(std::string message, FailureCode code);

  void check_cancel();

  // Runs FFmpeg; a cancel request kills it at once, whatever it prints.
  // Returns the result.
  RunResult ffmpeg(const std::vector<std::string>& args, RunOptions options = {});

  void render();

  bool has_title() const { return !trim(req_.title_text).empty(); }
  bool vertical() const { return req_.aspect_ratio == "9:16"; }
  double elapsed() const { return round1(std::chrono::duration<double>(Clock::now() - started_).count()); }

  // A moment whose window holds no picture (it starts at or past its clip's
  // end, or has no length) is left out; the rider hears why.
  void skip(size_t index, const RenderMoment& m, std::optional<double> clip_duration, bool cut_short);

  void plan();

  // A canvas narrower than the footage: each segment's crop follows the
  // action (or the rider's choice) instead of keeping to the middle. The
  // paths are worked out one after the other in the background while the
  // segments before them encode.
  struct CropWork {
    std::string path;
    double start = 0;
    double end = 0;
    double share = 1;
    bool wanted = false;
  };
  void plan_crops();

  // Where segment i is cropped (waits for its path).
  CropPath crop_of(size_t i);

  // Beat sync: the cuts as they fall in the finished video (after the title
  // card, with every window's pre-roll and padding) move onto the beats of
  // the music as it is laid under it. From piece `from` on (those before it
  // are made): their cuts are placed again from the plan's windows.
  void sync_cuts_to_beats(size_t from);

  // Seconds of output the pieces still in it make (cards aside).
  double planned_seconds() const;

  // The rider hears which clips could not be found, and what was left out.
  void say_left_out(const std::vector<std::string>& sentences) const;

  // Piece i's clip vanished while the render ran: it is left out, with
  // every later piece of that clip, as if the clip had been missing at
  // the start; the cuts after it move onto the beats again.
  void leave_out_vanished(size_t i, const std::filesystem::path& out);

  // The camera's sensors of a clip, read once per render.
  const CameraSensors& sensors_of(const std::string& path);
  // How segment i is turned level (no keys: not at all; `say`: log it).
  LevelPlan level_of(const Planned& p, bool say);

  // Slow motion: the export at a rate the fast footage divides, and each
  // moment's ramp (`say`: log why a moment is or is not slowed).
  void plan_slow_motion();
  std::optional<SpeedRamp> ramp_of(const Planned& p, bool say) const;


  Json segment_event(long long index, int percent, const std::string& clip, double seg_duration) const;

  // SDR graphics over HDR pictures: white at the reference white, and the
  // pictures kept at 10 bits where they are laid on.
  std::string graphics_dimming() const;
  std::string overlay_format() const { return hdr_ ? ":format=yuv420p10" : ""; }

  std::vector<std::string> card_args(const std::filesystem::path& picture, const std::string& fade,
                                     const std::filesystem::path& out) const {
    const std::string chain = hdr_ ? to_hdr_filters(*hdr_) + "," + fade : fade;
    std::vector<std::string> args{services_.tools.ffmpeg, "-hide_banner", "-nostats", "-y", "-loop", "1", "-i", picture.string(), "-f", "lavfi", "-i",
                                  "anullsrc=r=48000:cl=stereo:d=4", "-t", "4", "-vf", chain};
    for (auto& a : shared_output_args(services_.tools, rate_, "5M", hdr_)) args.push_back(a);
    args.push_back(out.string());
    return args;
  }

  void title_card();

  void read_overlay_series();

  void segment(size_t i);

  // Encodes piece i into `out`; the FFmpeg run's result.
  RunResult reencode(size_t i, const std::filesystem::path& out);

  // No piece after i stays in the output.
  bool last_kept(size_t i) const;

  void end_card();

  void finish();

  // A finished render needs its job folder no more; a render without a
  // session keeps only its finished file there (for the page to download
  // until old job folders are swept).
  void remove_work_files(const std::filesystem::path& output) const;

  double output_duration(const std::filesystem::path& output) const;

  static std::string local_date();

  const std::string id_;
  RenderRequest req_;
  const RenderServices& services_;
  const RenderTarget& target_;
  const RenderIo& io_;
  const std::filesystem::path job_dir_;
  // Held while the job runs: clean-ups in any process leave it alone.
  std::optional<HeldFolder> job_dir_held_;
  SpeedSeriesCache series_;
  std::set<std::string> logged_series_;
  // Crop paths of a narrow output, found in the background (the worker is
  // waited for before the promises go).
  std::vector<std::promise<CropPath>> crop_promises_;
  std::vector<std::shared_future<CropPath>> crop_paths_;
  std::future<void> crop_worker_;
  std::optional<std::string> music_;
  std::vector<Planned> planned_;
  // What can be read of each clip cut short (nothing: the whole clip).
  std::map<std::string, std::optional<double>> readable_;
  std::map<std::string, CameraSensors> sensors_;
  std::string rate_ = "30/1";
  Size canvas_;
  std::string bitrate_;
  bool stream_copy_ = false;
  std::optional<Colour> hdr_;  // set: an HDR export in this colour
  double total_source_ = 0;
  double done_sec_ = 0;
  // The beats cuts move onto, and the length of the track they belong to.
  std::optional<SnapGrid> beat_grid_;
  double music_seconds_ = 0;
  std::vector<std::filesystem::path> pieces_;
  size_t made_ = 0;                    // moments' pieces made so far
  std::vector<std::string> vanished_;  // clips that vanished while it ran
  std::string last_failure_;
  Clock::time_point started_ = Clock::now();
};

}  // namespace zelko::render_work
