#include "render/render_pipeline.hpp"

#include <atomic>
#include <cmath>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/media_path.hpp"
#include "core/rounding.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"
#include "media/cache_file.hpp"
#include "media/probe.hpp"
#include "render/assets.hpp"
#include "render/telemetry_overlay.hpp"
#include "render/title_cards.hpp"
#include "telemetry/series_cache.hpp"

namespace zelko {
namespace {

using Clock = std::chrono::steady_clock;

struct Cancelled {};

struct RenderFailed {
  std::string message;
};

double round1(double v) { return round_half_even(v, 1); }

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
};

class RenderJob {
 public:
  RenderJob(std::string id, RenderRequest request, const RenderServices& services, const RenderTarget& target,
            const RenderIo& io)
      : id_(std::move(id)), req_(std::move(request)), services_(services), target_(target), io_(io),
        job_dir_(services.folders.render_dir / id_), series_([&](const std::string& path) {
          return extract_speed_data(path, services_.tools.ffmpeg);
        }) {}

  void run() {
    try {
      render();
    } catch (const Cancelled&) {
      std::error_code ec;
      std::filesystem::remove_all(job_dir_, ec);
      io_.send("error", Json{{"message", "Render cancelled"}});
    } catch (const RenderFailed& f) {
      io_.send("error", Json{{"message", f.message}});
    } catch (const std::exception& e) {
      log::error("[render] unhandled exception in _run_render: {}", e.what());
      io_.send("error", Json{{"message", e.what()}});
    }
  }

 private:
  void check_cancel() {
    if (io_.cancelled && io_.cancelled()) throw Cancelled{};
  }

  // Runs FFmpeg; a cancel request kills it. Returns the result.
  RunResult ffmpeg(const std::vector<std::string>& args, RunOptions options = {}) {
    std::atomic<bool> cancel{false};
    auto user_line = options.on_stdout;
    options.cancel = &cancel;
    options.on_stderr_line = [&](std::string_view) {
      if (io_.cancelled && io_.cancelled()) cancel = true;
    };
    if (user_line) {
      options.on_stdout = [&, user_line](std::string_view chunk) {
        if (io_.cancelled && io_.cancelled()) cancel = true;
        user_line(chunk);
      };
    }
    const RunResult run = run_process(args, options);
    if (cancel) throw Cancelled{};
    return run;
  }

  void render() {
    apply_beat_sync_to_request();
    std::filesystem::create_directories(job_dir_);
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

  void apply_beat_sync_to_request() {
    std::optional<std::string> track;
    if (req_.music_track && !media_path_problem(*req_.music_track)) track = req_.music_track;
    music_ = track;
    if (!track) return;
    Json moments = Json::array();
    for (const auto& m : req_.moments) moments.push_back(Json{{"timecode", m.timecode}, {"end_timecode", m.end_timecode}});
    if (apply_beat_sync(moments, track, req_.beat_sync) > 0) {
      for (size_t i = 0; i < req_.moments.size(); ++i) req_.moments[i].end_timecode = moments[i]["end_timecode"];
    }
  }

  void plan() {
    std::vector<FrameRate> rates;
    std::vector<Size> sizes;
    std::vector<long long> rotations;
    std::vector<bool> audio;
    std::vector<long long> audio_rates;
    for (const auto& m : req_.moments) {
      Planned p{m, {}, false, true, std::filesystem::path(m.video_path).filename().string()};
      const auto info = get_video_info(services_.tools, m.video_path);
      if (info) {
        p.probed = true;
        p.window = segment_window(m, info->value("duration", 0.0));
        rates.push_back({info->value("fps_num", 30LL), std::max(1LL, info->value("fps_den", 1LL))});
        rotations.push_back(info->value("rotation", 0LL));
        p.has_audio = info->value("has_audio", true);
        audio.push_back(p.has_audio);
        audio_rates.push_back(info->value("audio_rate", 0LL));
        sizes.push_back({static_cast<int>(info->value("disp_width", info->value("width", 0LL))),
                         static_cast<int>(info->value("disp_height", info->value("height", 0LL)))});
      } else {
        p.window = segment_window(m, std::nullopt);
      }
      planned_.push_back(std::move(p));
    }
    rate_ = pick_target_fps(rates);
    canvas_ = render_canvas(base_size(sizes), req_.resolution, req_.aspect_ratio);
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
                   !vertical() && std::all_of(planned_.begin(), planned_.end(), [](const Planned& p) {
                     return !p.moment.upside_down && !p.moment.any_overlay();
                   });
    std::vector<PlannedSegment> segments;
    for (const auto& p : planned_) {
      total_source_ += p.window.duration();
      segments.push_back({p.window.start, p.window.duration(), p.moment.speech_windows});
    }
    duck_windows_ = compute_duck_windows(segments, has_title());
    bitrate_ = render_bitrate(req_.quality, req_.resolution);
  }

  Json segment_event(long long index, int percent, const std::string& clip, double seg_duration) const {
    return Json{{"index", index}, {"total", planned_.size()}, {"percent", percent}, {"clip", clip},
                {"seg_duration", round1(seg_duration)}, {"total_source_sec", round1(total_source_)}, {"elapsed", elapsed()}};
  }

  std::vector<std::string> card_args(const std::filesystem::path& picture, const std::string& fade,
                                     const std::filesystem::path& out) const {
    std::vector<std::string> args{services_.tools.ffmpeg, "-y", "-loop", "1", "-i", picture.string(), "-f", "lavfi", "-i",
                                  "anullsrc=r=48000:cl=stereo:d=4", "-t", "4", "-vf", fade};
    for (auto& a : shared_output_args(services_.tools, rate_, "5M")) args.push_back(a);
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
      throw RenderFailed{"Title card failed: " + tail(run.err, 800)};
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
      const std::vector<std::string> args{services_.tools.ffmpeg, "-y", "-ss", ffmpeg_seconds(p.window.start), "-to",
                                          ffmpeg_seconds(p.window.end), "-i", ffmpeg_input(p.moment.video_path), "-c:v",
                                          "copy", "-c:a", "copy", "-movflags", "+faststart", out.string()};
      const RunResult run = ffmpeg(args);
      if (!run.ok()) {
        log::error("[render] segment {} stream-copy ffmpeg failed (rc={}).\ncmd={}\nstderr={}", i, run.exit_code,
                   joined(args), run.err);
        throw RenderFailed{fmt::format("FFmpeg failed on segment {}: {}", i, tail(run.err, 200))};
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
    const std::string chain =
        segment_video_chain(canvas_, vertical(), p.moment.upside_down, first && has_title(),
                            last && (has_title() || req_.watermark) ? std::optional<double>(duration) : std::nullopt);
    std::vector<std::string> args{services_.tools.ffmpeg, "-y", "-nostats", "-progress", "pipe:1", "-ss",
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
            canvas_.height, OverlayFlags{p.moment.overlay_speed, p.moment.overlay_altitude, p.moment.overlay_gforce}, 2);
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
        graph += fmt::format(";[{}:v]trim=duration={:.3f},setpts=PTS-STARTPTS,format=rgba[tel];[{}][tel]overlay={}:{}[wTel]",
                             overlay_input, duration, label, overlay->box.x, overlay->box.y);
        label = "wTel";
      }
      if (logo_input >= 0) {
        graph += fmt::format(";[{}:v]scale=-1:{},format=rgba,colorchannelmixer=aa=0.7[logo];[{}][logo]overlay=20:H-h-20[final]",
                             logo_input, std::max(30, static_cast<int>(canvas_.height * 0.072)), label);
        label = "final";
      }
      args.insert(args.end(), {"-filter_complex", graph, "-map", "[" + label + "]", "-map",
                               silent_input >= 0 ? std::to_string(silent_input) + ":a" : "0:a?"});
    } else {
      args.insert(args.end(), {"-vf", chain});
      if (silent_input >= 0) args.insert(args.end(), {"-map", "0:v", "-map", std::to_string(silent_input) + ":a"});
    }
    if (silent_input >= 0) args.emplace_back("-shortest");
    for (auto& a : shared_output_args(services_.tools, rate_, bitrate_)) args.push_back(a);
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
      throw RenderFailed{fmt::format("FFmpeg failed on segment {}: {}", i, tail(run.err, 200))};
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
        log::warning("  End card failed (non-fatal): {}", tail(run.err, 300));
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

    std::string filename;
    std::filesystem::path output;
    const std::string name = has_title() ? _sanitize_filename(req_.title_text)
                                         : "zelko-export-" + local_date();
    if (target_.output_override) {
      output = *target_.output_override;
      std::filesystem::create_directories(output.parent_path());
    } else if (target_.exports_dir) {
      std::filesystem::create_directories(*target_.exports_dir);
      output = unused_output_path(*target_.exports_dir, name);
    } else {
      output = job_dir_ / "output.mp4";
    }
    filename = target_.output_override ? name + ".mp4" : output.filename().string();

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
      return std::vector<std::string>{services_.tools.ffmpeg, "-y", "-f", "concat", "-safe", "0", "-i", concat_list.string(),
                                      "-c", "copy", "-movflags", "+faststart", out};
    }, concat_options);
    if (joined_run.timed_out) throw std::runtime_error("the join ran longer than " + std::to_string(kConcatTimeoutSec) + " s");
    if (!joined_run.ok()) {
      log::error("[render] concat ffmpeg failed (rc={}).\nstderr={}", joined_run.exit_code, joined_run.err);
      throw RenderFailed{"Concat failed: " + tail(joined_run.err, 200)};
    }
    if (target_.output_override) finalize(concat_target);
    check_cancel();
    if (music_) {
      io_.send("concat", Json{{"status", "mixing_music"}});
      if (!_apply_music_mix(services_.tools, concat_target.string(), *music_, output.string(), req_.mix_ratio, io_.send,
                            duck_windows_)) {
        return;  // the mix has sent its error
      }
    } else if (target_.output_override) {
      copy_file_atomically(concat_target, output);
    }

    std::error_code ec;
    const auto bytes = std::filesystem::file_size(output, ec);
    const double seconds = output_duration(output);
    io_.send("done", Json{{"filename", filename},
                          {"size_mb", round1(ec ? 0.0 : static_cast<double>(bytes) / 1048576.0)},
                          {"duration", seconds > 0 ? format_duration(seconds) : "unknown"},
                          {"output_path", output.string()}});
  }

  void finalize(const std::filesystem::path& base) {
    io_.send("concat", Json{{"status", "finalizing"}});
    RunOptions options;
    options.timeout = std::chrono::seconds(600);
    const RunResult run = run_ffmpeg_into(base, [&](const std::string& out) {
      std::vector<std::string> args{services_.tools.ffmpeg, "-y", "-i", base.string()};
      for (auto& a : h264_encoder_args(services_.tools, "10M")) args.push_back(a);
      args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", out});
      return args;
    }, options);
    if (run.timed_out) throw std::runtime_error("the finishing pass ran longer than 600 s");
    if (!run.ok()) {
      log::error("[render] reel finalize ffmpeg failed (rc={}).\nstderr={}", run.exit_code, run.err);
      throw RenderFailed{"Finalize failed: " + tail(run.err, 200)};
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
  std::optional<OverlayPainter> painter_;
  std::optional<std::string> music_;
  std::vector<Planned> planned_;
  std::string rate_ = "30/1";
  Size canvas_;
  std::string bitrate_;
  bool stream_copy_ = false;
  double total_source_ = 0;
  double done_sec_ = 0;
  std::vector<DuckWindow> duck_windows_;
  std::vector<std::filesystem::path> pieces_;
  Clock::time_point started_ = Clock::now();
};

}  // namespace

void _run_render(const std::string& job_id, RenderRequest request, const RenderServices& services,
                 const RenderTarget& target, const RenderIo& io) {
  RenderJob(job_id, std::move(request), services, target, io).run();
}

void _cleanup_old_renders(const std::filesystem::path& render_dir, std::chrono::seconds max_age) {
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
