#include "render/render_pipeline.hpp"

#include <atomic>
#include <cmath>
#include <ctime>
#include <future>
#include <set>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/media_path.hpp"
#include "core/records.hpp"
#include "core/rounding.hpp"
#include "core/sizes.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"
#include "media/cache_file.hpp"
#include "media/probe.hpp"
#include "render/assets.hpp"
#include "render/telemetry_overlay.hpp"
#include "render/title_cards.hpp"
#include "telemetry/series_cache.hpp"
#include "telemetry/synced_series.hpp"
#include "telemetry/track.hpp"
#include "telemetry/track_align.hpp"

namespace zelko {
namespace {

// A clip's speed series joined by the rider's track that covers it (heart
// rate, power and cadence for the overlays; speed and altitude where the
// clip has no GPS). A track that cannot be read leaves the clip's own.
std::vector<SpeedRecord> clip_speeds_with_tracks(std::vector<SpeedRecord> own, const std::string& path,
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
};

double round1(double v) { return round_half_even(v, 1); }

// Shorter windows hold no frame worth showing.
constexpr double kMinWindowSec = 0.1;

std::string tail(const std::string& text, size_t n) { return text.size() > n ? text.substr(text.size() - n) : text; }

std::string joined(const std::vector<std::string>& args) {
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
};

class RenderJob {
 public:
  RenderJob(std::string id, RenderRequest request, const RenderServices& services, const RenderTarget& target,
            const RenderIo& io)
      : id_(std::move(id)), req_(std::move(request)), services_(services), target_(target), io_(io),
        job_dir_(services.folders.render_dir / id_), series_([this](const std::string& path) {
          // A camera without GPS shows the telemetry of one synced with it.
          const std::function<std::vector<SpeedRecord>(const std::string&)> own = [this](const std::string& p) {
            return clip_speeds_with_tracks(extract_speed_data(p, services_.tools.ffmpeg), p, req_.tracks);
          };
          return series_following_sync<SpeedRecord>(own(path), path, 0, req_.ride, own);
        }) {}

  void run() {
    try {
      render();
    } catch (const Cancelled&) {
      std::error_code ec;
      std::filesystem::remove_all(job_dir_, ec);
      io_.send("error", Json{{"message", "Render cancelled"}});
    } catch (const RenderFailed& f) {
      failed(f.message);
    } catch (const std::exception& e) {
      log::error("[render] unhandled exception in run_render: {}", e.what());
      failed(e.what());
    }
  }

 private:
  // A failed render leaves nothing behind: its segments would fill the
  // disk (and a full disk is a common cause). What went wrong goes to the
  // service log.
  void failed(std::string message) {
    const bool full = message.find("No space left on device") != std::string::npos ||
                      message.find("Disk quota exceeded") != std::string::npos;
    if (!last_failure_.empty()) log::error("[render] {} failed: {}\n{}", id_, message, last_failure_);
    std::error_code ec;
    std::filesystem::remove_all(job_dir_, ec);
    if (full && message.rfind("No space left on device", 0) != 0) {
      message = "No space left on device: free some space and export again (" + message + ")";
    }
    io_.send("error", Json{{"message", message}});
  }

  void check_cancel() {
    if (io_.cancelled && io_.cancelled()) throw Cancelled{};
  }

  // Runs FFmpeg; a cancel request kills it at once, whatever it prints.
  // Returns the result.
  RunResult ffmpeg(const std::vector<std::string>& args, RunOptions options = {}) {
    options.stop_when = [this] { return io_.cancelled && io_.cancelled(); };
    const RunResult run = run_process(args, options);
    if (run.cancelled) throw Cancelled{};
    if (!run.ok()) last_failure_ = joined(args) + "\n" + run.err_tail(4000);
    return run;
  }

  void render() {
    if (req_.music_track && !media_path_problem(*req_.music_track)) music_ = req_.music_track;
    std::filesystem::create_directories(job_dir_);
    for (const auto& why : req_.left_out) {
      log::warning("[render] {}", why);
      io_.send("warning", Json{{"message", why}});
    }
    plan();
    started_ = Clock::now();
    if (has_title()) title_card();
    read_overlay_series();
    for (size_t i = 0; i < planned_.size(); ++i) segment(i);
    end_card();
    finish();
  }

  bool has_title() const { return !trim(req_.title_text).empty(); }
  bool vertical() const { return req_.aspect_ratio == "9:16"; }
  double elapsed() const { return round1(std::chrono::duration<double>(Clock::now() - started_).count()); }

  // A moment whose window holds no picture (it starts at or past its clip's
  // end, or has no length) is left out; the rider hears why.
  void skip(size_t index, const RenderMoment& m, std::optional<double> clip_duration, bool cut_short) {
    const std::string clip = std::filesystem::path(m.video_path).filename().string();
    const bool past_end = clip_duration && timecode_to_seconds(m.timecode) >= *clip_duration;
    const std::string why =
        past_end && cut_short
            ? fmt::format("it starts at {} but {} is cut short and can be read only up to {}", m.timecode, clip,
                          precise_timecode(*clip_duration))
        : past_end ? fmt::format("it starts at {} but {} ends at {}", m.timecode, clip, precise_timecode(*clip_duration))
                   : fmt::format("it has no length ({} to {})", m.timecode, m.end_timecode);
    const std::string message = fmt::format("Moment {} was left out: {}.", index + 1, why);
    log::warning("[render] {}", message);
    io_.send("warning", Json{{"message", message}, {"moment", index}, {"clip", clip}});
  }

  void plan() {
    if (req_.switch_angles) {
      const size_t before = req_.moments.size();
      req_.moments = with_angle_cuts(req_.moments);
      if (req_.moments.size() > before) {
        log::info("[render] {} long moment(s) switch to another camera halfway", req_.moments.size() - before);
      }
    }
    std::vector<FrameRate> rates;
    std::vector<Size> sizes;
    std::vector<long long> rotations;
    std::vector<bool> audio;
    std::vector<long long> audio_rates;
    std::vector<double> limits;
    for (size_t index = 0; index < req_.moments.size(); ++index) {
      const auto& m = req_.moments[index];
      check_cancel();
      Planned p{m, {}, false, true, std::filesystem::path(m.video_path).filename().string(), {}, {}};
      const auto info = get_video_info(services_.tools, m.video_path);
      std::optional<double> clip_duration;
      if (info && info->value("duration", 0.0) > 0) clip_duration = info->value("duration", 0.0);
      // A clip cut short plays only what can be read of it.
      bool cut_short = false;
      if (clip_duration) {
        auto known = readable_.find(m.video_path);
        if (known == readable_.end()) {
          known = readable_.emplace(m.video_path, readable_length(services_.tools, m.video_path, *clip_duration)).first;
        }
        if (known->second) {
          clip_duration = *known->second;
          cut_short = true;
        }
      }
      p.window = segment_window(m, clip_duration);
      if (p.window.duration() < kMinWindowSec) {
        skip(index, m, clip_duration, cut_short);
        continue;
      }
      if (info) {
        p.probed = true;
        p.colour = colour_of_info(*info);
        if (p.colour.hdr()) {
          log::info("[render] {} is {} HDR ({}-bit): tone-mapped to SDR BT.709", p.clip,
                    to_upper_ascii(p.colour.dynamic_range()), p.colour.bit_depth);
        }
        rates.push_back({info->value("fps_num", 30LL), std::max(1LL, info->value("fps_den", 1LL))});
        rotations.push_back(info->value("rotation", 0LL));
        p.has_audio = info->value("has_audio", true);
        audio.push_back(p.has_audio);
        audio_rates.push_back(info->value("audio_rate", 0LL));
        p.size = {static_cast<int>(info->value("disp_width", info->value("width", 0LL))),
                  static_cast<int>(info->value("disp_height", info->value("height", 0LL)))};
        sizes.push_back(p.size);
      }
      limits.push_back(clip_duration.value_or(1e300));
      planned_.push_back(std::move(p));
    }
    if (planned_.empty()) {
      throw RenderFailed{req_.moments.size() == 1
                             ? "Nothing to export: the chosen moment lies outside its clip."
                             : "Nothing to export: every chosen moment lies outside its clip."};
    }
    std::vector<Colour> colours;
    for (const auto& p : planned_) colours.push_back(p.colour);
    hdr_ = hdr_target(req_.dynamic_range, colours);
    if (hdr_) {
      log::info("[render] HDR export: HEVC Main 10, BT.2020 {}", to_upper_ascii(hdr_->dynamic_range()));
    } else if (req_.dynamic_range == "hdr") {
      log::info("[render] HDR asked for, but no clip is HDR: SDR export");
    }
    rate_ = pick_target_fps(rates);
    canvas_ = draft_canvas(render_canvas(base_size(sizes), req_.resolution, req_.aspect_ratio), services_.draft_divisor);
    const auto distinct = [](const auto& v) { return std::set(v.begin(), v.end()).size() <= 1; };
    if (!distinct(sizes)) {
      std::set<std::string> names;
      for (const auto& s : sizes) names.insert(fmt::format("{}x{}", s.width, s.height));
      log::info("[render] mixed source geometries {} \u2014 conforming all segments to {}x{}", joined({names.begin(), names.end()}),
                canvas_.width, canvas_.height);
    }
    if (!distinct(rates)) {
      std::set<std::string> names;
      for (const auto& r : rates) names.insert(r.text());
      log::info("[render] mixed source frame rates {} \u2014 conforming all segments to {}", joined({names.begin(), names.end()}),
                rate_);
    }
    const bool uniform = distinct(rates) && distinct(rotations) && distinct(audio) && distinct(audio_rates) && distinct(sizes);
    // Segments are joined without another encode, so either all are copied
    // or all are encoded alike: a mix would join streams that differ.
    stream_copy_ = uniform && req_.resolution != "1080p" && req_.resolution != "720p" && !has_title() && !req_.watermark &&
                   !vertical() && !hdr_ && std::all_of(planned_.begin(), planned_.end(), [](const Planned& p) {
                     return !p.moment.upside_down && !p.moment.any_overlay() && !p.colour.hdr();
                   });
    sync_cuts_to_beats(limits);
    std::vector<PlannedSegment> segments;
    for (const auto& p : planned_) {
      total_source_ += p.window.duration();
      segments.push_back({p.window.start, p.window.duration(), p.moment.speech_windows});
    }
    duck_windows_ = compute_duck_windows(segments, has_title());
    if (vertical()) plan_crops();
    bitrate_ = target_.output_override ? std::string(kReelBitrate) : render_bitrate(req_.quality, req_.resolution);
  }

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
  void plan_crops() {
    std::vector<CropWork> work;
    for (const auto& p : planned_) {
      const double share = crop_width_share(p.size.width, p.size.height, canvas_.width, canvas_.height);
      const bool fixed = p.moment.crop && p.moment.crop->mode == "fixed";
      work.push_back(CropWork{p.moment.video_path, p.window.start, p.window.end, share,
                              share < 0.999 && !fixed && static_cast<bool>(services_.crop_path)});
    }
    crop_promises_ = std::vector<std::promise<CropPath>>(work.size());
    for (auto& promise : crop_promises_) crop_paths_.push_back(promise.get_future().share());
    crop_worker_ = std::async(std::launch::async, [this, work = std::move(work)] {
      for (size_t i = 0; i < work.size(); ++i) {
        CropPath path;
        if (work[i].wanted && !io_.cancelled()) {
          try {
            path = services_.crop_path(work[i].path, work[i].start, work[i].end, work[i].share);
          } catch (const std::exception& e) {
            log::warning("[render] {}: the action could not be followed ({}); the crop stays at the centre",
                         base_name(work[i].path), e.what());
          }
        }
        crop_promises_[i].set_value(std::move(path));
      }
    });
  }

  // Where segment i is cropped (waits for its path).
  CropPath crop_of(size_t i) {
    const Planned& p = planned_[i];
    const double share = crop_width_share(p.size.width, p.size.height, canvas_.width, canvas_.height);
    if (share >= 0.999 || i >= crop_paths_.size()) return {};
    CropPath path = crop_paths_[i].get();
    if (p.moment.crop) log::info("[render] {}: the rider's crop ({} {:.2f})", p.clip, p.moment.crop->mode, p.moment.crop->x);
    return with_choice(std::move(path), p.moment.crop, share);
  }

  // Beat sync: the cuts as they fall in the finished video (after the title
  // card, with every window's pre-roll and padding) move onto the beats of
  // the music as it is laid under it.
  void sync_cuts_to_beats(const std::vector<double>& limits) {
    const auto grid = usable_beat_grid(music_, req_.beat_sync);
    if (!grid) return;
    std::vector<CutSpan> spans;
    for (size_t i = 0; i < planned_.size(); ++i) spans.push_back({planned_[i].window.start, planned_[i].window.end, limits[i]});
    const FrameRate rate = parse_rate(rate_);
    const double fps = static_cast<double>(rate.num) / static_cast<double>(rate.den);
    const double track = get_quick_duration(services_.tools, *music_);
    const int moved = snap_cuts_to_beats(spans, grid->beats, fps, has_title() ? kCardSeconds : 0.0, 0.0, track,
                                         grid->threshold_sec, kMinMomentSec);
    double shift = 0;
    for (size_t i = 0; i < planned_.size(); ++i) {
      SegmentWindow& w = planned_[i].window;
      // The other camera goes on from the ride second the cut before it now
      // falls on: its window moves by as much, its length stays.
      shift = planned_[i].moment.continues_previous ? std::clamp(shift, -w.start, limits[i] - spans[i].end) : 0.0;
      w.start += shift;
      const double change = spans[i].end + shift - w.end;
      w.end = spans[i].end + shift;
      shift = change;
    }
    log::info("[render] beat sync ({}, within {:.1f} s): {} of {} cuts moved onto a beat{}", req_.beat_sync,
              grid->threshold_sec, moved, planned_.size() - 1,
              stream_copy_ ? " (segments are copied, so cuts land on the sources' key frames)" : "");
  }

  static FrameRate parse_rate(const std::string& text) {
    const auto slash = text.find('/');
    const auto num = parse_integer(text.substr(0, slash));
    const auto den = slash == std::string::npos ? std::optional<long long>(1) : parse_integer(text.substr(slash + 1));
    if (!num || !den || *num <= 0 || *den <= 0) return {30, 1};
    return {*num, *den};
  }

  Json segment_event(long long index, int percent, const std::string& clip, double seg_duration) const {
    return Json{{"index", index}, {"total", planned_.size()}, {"percent", percent}, {"clip", clip},
                {"seg_duration", round1(seg_duration)}, {"total_source_sec", round1(total_source_)}, {"elapsed", elapsed()}};
  }

  // SDR graphics over HDR pictures: white at the reference white, and the
  // pictures kept at 10 bits where they are laid on.
  std::string graphics_dimming() const {
    if (!hdr_) return "";
    const double level = graphics_level(hdr_);
    return fmt::format(",lutrgb=r=val*{0:.2f}:g=val*{0:.2f}:b=val*{0:.2f}", level);
  }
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

  void title_card() {
    check_cancel();
    io_.send("segment", segment_event(-1, 0, "Title card", kCardSeconds));
    const auto picture = job_dir_ / "title.png";
    render_title_card(std::string(trim(req_.title_text)), canvas_.width, canvas_.height, picture);
    const auto out = job_dir_ / "title.mp4";
    const auto args = card_args(picture, "fade=t=in:st=0:d=1,fade=t=out:st=3:d=1", out);
    const RunResult run = ffmpeg(args);
    if (!run.ok()) {
      log::error("[render] title card ffmpeg failed. cmd={}\nstderr={}", joined(args), run.err);
      throw RenderFailed{"Title card failed: " + ffmpeg_failure(run.err, run.exit_code)};
    }
    pieces_.push_back(out);
    io_.send("segment", segment_event(-1, 100, "Title card", kCardSeconds));
  }

  void read_overlay_series() {
    for (const auto& p : planned_) {
      if (!p.moment.any_overlay()) continue;
      const auto s = series_.series(p.moment.video_path);
      if (logged_series_.insert(p.moment.video_path).second) {
        log::info("  [{}] extracted {} GPS speed samples for overlay", p.clip, s->size());
      }
    }
  }

  void segment(size_t i) {
    check_cancel();
    const Planned& p = planned_[i];
    const double duration = p.window.duration();
    io_.send("segment", segment_event(static_cast<long long>(i), 0, p.clip, duration));
    const auto out = job_dir_ / fmt::format("seg_{:04d}.mp4", i);
    if (stream_copy_) {
      const std::vector<std::string> args{services_.tools.ffmpeg, "-hide_banner", "-nostats", "-y", "-ss", ffmpeg_seconds(p.window.start), "-to",
                                          ffmpeg_seconds(p.window.end), "-i", ffmpeg_input(p.moment.video_path), "-c:v",
                                          "copy", "-c:a", "copy", "-movflags", "+faststart", out.string()};
      const RunResult run = ffmpeg(args);
      if (!run.ok()) {
        log::error("[render] segment {} stream-copy ffmpeg failed (rc={}).\ncmd={}\nstderr={}", i, run.exit_code,
                   joined(args), run.err);
        throw RenderFailed{fmt::format("FFmpeg failed on segment {} ({}): {}", i + 1, p.clip, ffmpeg_failure(run.err, run.exit_code))};
      }
      done_sec_ += duration;
      Json e = segment_event(static_cast<long long>(i), 100, p.clip, duration);
      e["done_sec"] = round1(done_sec_);
      io_.send("segment", e);
    } else {
      reencode(i, out);
      done_sec_ += duration;
    }
    pieces_.push_back(out);
    io_.send("segment", Json{{"index", i}, {"total", planned_.size()}, {"percent", 100}});
  }

  void reencode(size_t i, const std::filesystem::path& out) {
    const Planned& p = planned_[i];
    const double duration = p.window.duration();
    const bool first = i == 0;
    const bool last = i + 1 == planned_.size();
    std::string crop_x;
    if (vertical()) {
      const CropPath crop = crop_of(i);
      if (!crop.keys.empty()) crop_x = crop_x_expression(crop, p.moment.upside_down);
    }
    const std::string chain =
        segment_video_chain(canvas_, vertical(), p.moment.upside_down, first && has_title(),
                            last && (has_title() || req_.watermark) ? std::optional<double>(duration) : std::nullopt,
                            source_colour_filters(p.colour, hdr_),
                            crop_x);
    std::vector<std::string> args{services_.tools.ffmpeg, "-hide_banner", "-y", "-nostats", "-progress", "pipe:1", "-ss",
                                  ffmpeg_seconds(p.window.start), "-to", ffmpeg_seconds(p.window.end), "-i",
                                  ffmpeg_input(p.moment.video_path)};
    int next_input = 1;
    std::optional<OverlaySequence> overlay;
    if (p.moment.any_overlay()) {
      const auto s = series_.series(p.moment.video_path);
      if (!s->empty()) {
        if (!painter_) painter_.emplace();
        overlay = generate_telemetry_overlay_sequence(
            *painter_, *s, p.window.start, p.window.end, job_dir_ / fmt::format("telemetry_{:04d}", i), canvas_.width,
            canvas_.height,
            OverlayFlags{p.moment.overlay_speed, p.moment.overlay_altitude, p.moment.overlay_gforce,
                         p.moment.overlay_heart_rate, p.moment.overlay_power, p.moment.overlay_cadence},
            2);
      }
    }
    int overlay_input = -1;
    int logo_input = -1;
    int silent_input = -1;
    if (overlay) {
      args.insert(args.end(), {"-framerate", "2", "-i", overlay->pattern});
      overlay_input = next_input++;
    }
    const auto logo = services_.assets_dir / kLogoFile;
    std::error_code ec;
    if (req_.watermark && std::filesystem::is_regular_file(logo, ec)) {
      args.insert(args.end(), {"-i", logo.string()});
      logo_input = next_input++;
    }
    if (!p.has_audio) {
      args.insert(args.end(), {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"});
      silent_input = next_input++;
    }
    if (overlay_input >= 0 || logo_input >= 0) {
      std::string graph = "[0:v]" + chain + "[main]";
      std::string label = "main";
      if (overlay_input >= 0) {
        graph += fmt::format(";[{}:v]trim=duration={:.3f},setpts=PTS-STARTPTS,format=rgba{}[tel];[{}][tel]overlay={}:{}{}[wTel]",
                             overlay_input, duration, graphics_dimming(), label, overlay->box.x, overlay->box.y,
                             overlay_format());
        label = "wTel";
      }
      if (logo_input >= 0) {
        // The logo over a soft dark shadow of itself: legible on snow, sand
        // and sky as well as on dark footage.
        const int pad = 12;
        graph += fmt::format(
            ";[{}:v]scale=-1:{},format=rgba,pad=iw+{}:ih+{}:{}:{}:color=black@0,split[logoA][logoB]"
            ";[logoB]colorchannelmixer=rr=0:gg=0:bb=0:aa=1,boxblur=luma_radius=3:alpha_radius=3:alpha_power=2,colorchannelmixer=aa=1.8[shade]"
            ";[logoA]colorchannelmixer=aa=0.8{}[logo]"
            ";[{}][shade]overlay={}:H-h-{}{}[shaded];[shaded][logo]overlay={}:H-h-{}{}[final]",
            logo_input, std::max(30, static_cast<int>(canvas_.height * 0.072)), 2 * pad, 2 * pad, pad, pad,
            graphics_dimming(), label, 20 - pad + 2, 20 - pad - 2, overlay_format(), 20 - pad,
            20 - pad, overlay_format());
        label = "final";
      }
      args.insert(args.end(), {"-filter_complex", graph, "-map", "[" + label + "]", "-map",
                               silent_input >= 0 ? std::to_string(silent_input) + ":a" : "0:a?"});
    } else {
      args.insert(args.end(), {"-vf", chain});
      if (silent_input >= 0) args.insert(args.end(), {"-map", "0:v", "-map", std::to_string(silent_input) + ":a"});
    }
    if (silent_input >= 0) args.emplace_back("-shortest");
    for (auto& a : shared_output_args(services_.tools, rate_, bitrate_, hdr_)) args.push_back(a);
    args.insert(args.end(), {"-movflags", "+faststart", out.string()});

    // Progress: FFmpeg's "-progress" key=value lines on standard output.
    std::string pending;
    auto last_sent = Clock::now() - std::chrono::seconds(1);
    RunOptions options;
    options.on_stdout = [&](std::string_view chunk) {
      pending.append(chunk);
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (line.rfind("out_time_us=", 0) != 0 || duration <= 0) continue;
        const auto us = parse_integer(std::string_view(line).substr(12));
        if (!us || *us < 0) continue;
        const double current = static_cast<double>(*us) / 1e6;
        const int percent = std::min(99, static_cast<int>(current / duration * 100));
        if (Clock::now() - last_sent < std::chrono::milliseconds(500) && percent != 99) continue;
        last_sent = Clock::now();
        Json e = segment_event(static_cast<long long>(i), percent, p.clip, duration);
        e["done_sec"] = round1(done_sec_ + current);
        io_.send("segment", e);
      }
    };
    const RunResult run = ffmpeg(args, options);
    if (!run.ok()) {
      log::error("[render] segment {} re-encode ffmpeg failed (rc={}).\ncmd={}\nstderr_tail={}", i, run.exit_code,
                 joined(args), tail(run.err, 2000));
      throw RenderFailed{fmt::format("FFmpeg failed on segment {} ({}): {}", i + 1, p.clip, ffmpeg_failure(run.err, run.exit_code))};
    }
  }

  void end_card() {
    check_cancel();
    std::error_code ec;
    if (!req_.watermark || !std::filesystem::is_regular_file(services_.assets_dir / kSiteLogoFile, ec)) return;
    const auto total = static_cast<long long>(planned_.size());
    io_.send("segment", segment_event(total, 0, "End card", kCardSeconds));
    try {
      const auto picture = job_dir_ / "endcard.png";
      render_branded_end_card(canvas_.width, canvas_.height, picture, services_.assets_dir);
      const auto out = job_dir_ / "endcard.mp4";
      const RunResult run = ffmpeg(card_args(picture, "fade=t=in:st=0:d=1,fade=t=out:st=2.5:d=1", out));
      if (run.ok()) {
        pieces_.push_back(out);
      } else {
        log::warning("  End card failed (non-fatal): {}", ffmpeg_failure(run.err, run.exit_code, 300));
      }
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      log::warning("  End card failed (non-fatal): {}", e.what());
    }
    io_.send("segment", segment_event(total, 100, "End card", kCardSeconds));
  }

  void finish() {
    check_cancel();
    io_.send("concat", Json{{"status", "concatenating"}});
    std::string list;
    for (const auto& piece : pieces_) list += concat_line(piece) + "\n";
    const auto concat_list = job_dir_ / "concat.txt";
    write_file_atomically(concat_list, list);

    const std::string name = has_title() ? sanitize_filename(req_.title_text) : "zelko-export-" + local_date();
    // Where the finished file goes. A session's exports never replace an
    // earlier export: the name is taken only when the file is placed.
    std::filesystem::path output;
    if (target_.output_override) {
      output = *target_.output_override;
      std::filesystem::create_directories(output.parent_path());
    } else if (target_.exports_dir) {
      std::filesystem::create_directories(*target_.exports_dir);
      output = *target_.exports_dir / (name + ".mp4");
    } else {
      output = job_dir_ / (name + ".mp4");
    }
    std::filesystem::path* placed = target_.output_override ? nullptr : &output;

    std::unique_lock<std::mutex> writing;
    if (target_.output_lock) writing = std::unique_lock(*target_.output_lock);
    std::filesystem::path concat_target = output;
    if (target_.output_override) {
      const auto base_dir = output.parent_path() / ".base";
      std::filesystem::create_directories(base_dir);
      concat_target = base_dir / output.filename();
    } else if (music_) {
      concat_target = job_dir_ / "concat_intermediate.mp4";
    }
    RunOptions concat_options;
    concat_options.timeout = std::chrono::seconds(kConcatTimeoutSec);
    const RunResult joined_run = run_ffmpeg_into(concat_target, [&](const std::string& out) {
      return std::vector<std::string>{services_.tools.ffmpeg, "-hide_banner", "-nostats", "-y", "-f", "concat", "-safe", "0",
                                      "-i", concat_list.string(), "-c", "copy", "-movflags", "+faststart", out};
    }, concat_options, {}, concat_target == output ? placed : nullptr);
    if (joined_run.timed_out) throw std::runtime_error("the join ran longer than " + std::to_string(kConcatTimeoutSec) + " s");
    if (!joined_run.ok()) {
      last_failure_ = joined_run.err_tail(4000);
      log::error("[render] concat ffmpeg failed (rc={}).\nstderr={}", joined_run.exit_code, joined_run.err);
      throw RenderFailed{"Joining the segments failed: " + ffmpeg_failure(joined_run.err, joined_run.exit_code)};
    }
    check_cancel();
    if (music_) {
      io_.send("concat", Json{{"status", "mixing_music"}});
      std::string mix_error;
      const auto keep_error = [&](const std::string&, const Json& p) { mix_error = p.value("message", std::string()); };
      if (!apply_music_mix(services_.tools, concat_target.string(), *music_, output.string(), req_.mix_ratio, keep_error,
                            duck_windows_, kDuckDb, placed)) {
        throw RenderFailed{mix_error.empty() ? std::string("Music mix failed") : mix_error};
      }
    } else if (target_.output_override) {
      copy_file_atomically(concat_target, output);
    }
    if (io_.cancelled && io_.cancelled() && !target_.output_override) {
      std::error_code gone;
      std::filesystem::remove(output, gone);  // cancelled while the file was placed: it never appears
      throw Cancelled{};
    }
    if (target_.after_output) target_.after_output();
    if (writing.owns_lock()) writing.unlock();

    const double seconds = output_duration(output);
    if (!target_.output_override && !target_.exports_dir) {
      ::chmod(output.c_str(), 0600);
    }
    remove_work_files(output);
    const std::string encoder = stream_copy_ ? "copy" : hdr_ ? "libx265" : h264_encoder_name(services_.tools);
    log::info("[render] {} written with {}", output.filename().string(), encoder);
    io_.send("done", Json{{"filename", output.filename().string()},
                          {"size_mb", round1(file_megabytes(output))},
                          {"duration", seconds > 0 ? format_duration(seconds) : "unknown"},
                          {"output_path", output.string()},
                          {"encoder", encoder},
                          {"dynamic_range", hdr_ ? "hdr" : "sdr"}});
  }

  // A finished render needs its job folder no more; a render without a
  // session keeps only its finished file there (for the page to download
  // until old job folders are swept).
  void remove_work_files(const std::filesystem::path& output) const {
    std::error_code ec;
    if (output.parent_path() != job_dir_) {
      std::filesystem::remove_all(job_dir_, ec);
      return;
    }
    for (std::filesystem::directory_iterator it(job_dir_, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (it->path() != output) std::filesystem::remove_all(it->path(), e2);
    }
  }

  double output_duration(const std::filesystem::path& output) const {
    const RunResult run = run_process({services_.tools.ffprobe, "-v", "quiet", "-print_format", "json", "-show_format",
                                       ffmpeg_input(output.string())});
    try {
      const Json doc = parse_json(run.out);
      const Json& d = doc.at("format").at("duration");
      if (d.is_string()) return parse_number(d.get<std::string>()).value_or(0);
      if (d.is_number()) return d.get<double>();
    } catch (const std::exception&) {
    }
    return 0;
  }

  static std::string local_date() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
  }

  const std::string id_;
  RenderRequest req_;
  const RenderServices& services_;
  const RenderTarget& target_;
  const RenderIo& io_;
  const std::filesystem::path job_dir_;
  SpeedSeriesCache series_;
  std::set<std::string> logged_series_;
  // Crop paths of a narrow output, found in the background (the worker is
  // waited for before the promises go).
  std::vector<std::promise<CropPath>> crop_promises_;
  std::vector<std::shared_future<CropPath>> crop_paths_;
  std::future<void> crop_worker_;
  std::optional<OverlayPainter> painter_;
  std::optional<std::string> music_;
  std::vector<Planned> planned_;
  // What can be read of each clip cut short (nothing: the whole clip).
  std::map<std::string, std::optional<double>> readable_;
  std::string rate_ = "30/1";
  Size canvas_;
  std::string bitrate_;
  bool stream_copy_ = false;
  std::optional<Colour> hdr_;  // set: an HDR export in this colour
  double total_source_ = 0;
  double done_sec_ = 0;
  std::vector<DuckWindow> duck_windows_;
  std::vector<std::filesystem::path> pieces_;
  std::string last_failure_;
  Clock::time_point started_ = Clock::now();
};

}  // namespace

RenderServices render_services(const FfmpegTools& tools, const Folders& folders) {
  RenderServices services{tools, folders, assets_dir(), 1, nullptr};
  if (const char* divisor = std::getenv("ZELKO_DRAFT_DIVISOR"); divisor != nullptr) {
    const auto n = parse_number(divisor);
    if (n && *n >= 2 && *n <= 8 && *n == std::floor(*n)) services.draft_divisor = static_cast<int>(*n);
  }
  return services;
}

void run_render(const std::string& job_id, RenderRequest request, const RenderServices& services,
                 const RenderTarget& target, const RenderIo& io) {
  RenderJob(job_id, std::move(request), services, target, io).run();
}

void cleanup_old_renders(const std::filesystem::path& render_dir, std::chrono::seconds max_age) {
  std::error_code ec;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (std::filesystem::directory_iterator it(render_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_directory(e2) || it->is_symlink(e2)) continue;
    const auto mtime = it->last_write_time(e2);
    if (!e2 && now - mtime > max_age) std::filesystem::remove_all(it->path(), e2);
  }
}

}  // namespace zelko
