#include "render/render_pipeline.hpp"

#include "render/render_work.hpp"

namespace zelko::render_work {

void RenderJob::run() {
  try {
    render();
  } catch (const Cancelled&) {
    std::error_code ec;
    std::filesystem::remove_all(job_dir_, ec);
    io_.send("error", Json{{"message", "Render cancelled"}, {"code", failure_code_name(FailureCode::kCancelled)}});
  } catch (const RenderFailed& f) {
    failed(f.message, f.code);
  } catch (const std::exception& e) {
    log::error("[render] unhandled exception in run_render: {}", e.what());
    failed(e.what(), failure_code_of(e));
  }
}

// A failed render leaves nothing behind: its segments would fill the
// disk (and a full disk is a common cause). What went wrong goes to the
// service log.
void RenderJob::failed(std::string message, FailureCode code) {
  // FFmpeg says so in its own words.
  const bool full = message.find("No space left on device") != std::string::npos ||
                    message.find("Disk quota exceeded") != std::string::npos;
  if (!last_failure_.empty()) log::error("[render] {} failed: {}\n{}", id_, message, last_failure_);
  std::error_code ec;
  std::filesystem::remove_all(job_dir_, ec);
  if (full && message.rfind("No space left on device", 0) != 0) {
    message = "No space left on device: free some space and export again (" + message + ")";
  }
  if (full) code = FailureCode::kDiskFull;
  io_.send("error", Json{{"message", message}, {"code", failure_code_name(code)}});
}

// A job without a cancel callback can never be cancelled, so the empty function is tested before
// it is called.
void RenderJob::check_cancel() {
  if (io_.cancelled && io_.cancelled()) throw Cancelled{};
}

// Runs FFmpeg; a cancel request kills it at once, whatever it prints.
// Returns the result.
RunResult RenderJob::ffmpeg(const std::vector<std::string>& args, RunOptions options) {
  // Replaces any stop_when the caller has set. A failed run is returned and not thrown, so callers
  // must test ok(); the command and the tail of its output are kept for failed() to log.
  options.stop_when = [this] { return io_.cancelled && io_.cancelled(); };
  const RunResult run = run_process(args, options);
  if (run.cancelled) throw Cancelled{};
  if (!run.ok()) last_failure_ = joined(args) + "\n" + run.err_tail(4000);
  return run;
}

void RenderJob::render() {
  if (req_.music_track && !media_path_problem(*req_.music_track)) music_ = req_.music_track;
  job_dir_held_.emplace(job_dir_);
  say_left_out(req_.left_out);
  plan();
  started_ = Clock::now();
  if (has_title()) title_card();
  read_overlay_series();
  for (size_t i = 0; i < planned_.size(); ++i) segment(i);
  if (made_ == 0) {
    throw RenderFailed{nothing_reachable_sentence(vanished_, target_.output_override.has_value()), FailureCode::kClipMissing};
  }
  end_card();
  finish();
}

void RenderJob::say_left_out(const std::vector<std::string>& sentences) const {
  for (const auto& why : sentences) {
    log::warning("[render] {}", why);
    io_.send("warning", Json{{"message", why}});
  }
}

// A moment whose window holds no picture (it starts at or past its clip's
// end, or has no length) is left out; the rider hears why.
void RenderJob::skip(size_t index, const RenderMoment& m, std::optional<double> clip_duration, bool cut_short) {
  const std::string clip = std::filesystem::path(m.video_path).filename().string();
  // A start exactly at the end counts as past it: at 12 s of a 12 s clip there is no picture left.
  const bool past_end = clip_duration && timecode_to_seconds(m.timecode) >= *clip_duration;
  const std::string why =
      past_end && cut_short
          ? fmt::format("it starts at {} but {} is cut short and can be read only up to {}", m.timecode, clip,
                        precise_timecode(*clip_duration))
      : past_end ? fmt::format("it starts at {} but {} ends at {}", m.timecode, clip, precise_timecode(*clip_duration))
                 : fmt::format("it has no length ({} to {})", m.timecode, m.end_timecode);
  const std::string message = fmt::format("Moment {} was left out: {}.", index + 1, why);
  log::warning("[render] {}", message);
  // The index is the place in req_.moments after the angle cuts, counted from 0 in the event and
  // from 1 in the sentence.
  io_.send("warning", Json{{"message", message}, {"moment", index}, {"clip", clip}});
}

void RenderJob::plan() {
  // An angle whose file is gone is left out, not the export.
  for (RenderMoment& m : req_.moments) {
    std::erase_if(m.angles, [](const RenderAngle& a) { return media_path_problem(a.video_path).has_value(); });
  }
  const size_t refitted = show_fitting_views(req_.moments, req_.aspect_ratio, [this](const std::string& path) {
    const auto info = get_video_info(services_.tools, path);
    if (!info) return std::optional<Size>();
    const DisplaySize shown = displayed_size(*info);
    return std::optional<Size>(Size{shown.width, shown.height});
  });
  if (refitted > 0) {
    log::info("[render] {} moment(s) shown from another camera whose picture fits the {} output", refitted,
              vertical() ? "vertical" : "landscape");
  }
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
  for (size_t index = 0; index < req_.moments.size(); ++index) {
    const auto& m = req_.moments[index];
    check_cancel();
    Planned p;
    p.moment = m;
    p.clip = std::filesystem::path(m.video_path).filename().string();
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
      p.rate = rates.back();
      rotations.push_back(info->value("rotation", 0LL));
      p.has_audio = info->value("has_audio", true);
      audio.push_back(p.has_audio);
      audio_rates.push_back(info->value("audio_rate", 0LL));
      const DisplaySize shown = displayed_size(*info);
      p.size = {shown.width, shown.height};
      sizes.push_back(p.size);
    }
    p.limit = clip_duration.value_or(1e300);
    planned_.push_back(std::move(p));
  }
  if (planned_.empty()) {
    throw RenderFailed{req_.moments.size() == 1 ? "Nothing to export: the chosen moment lies outside its clip."
                                                : "Nothing to export: every chosen moment lies outside its clip.",
                       FailureCode::kInvalidRequest};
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
  if (req_.slow_motion) plan_slow_motion();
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
  if (req_.level_horizon) {
    for (Planned& p : planned_) p.levels = p.probed && level_of(p, false).turns();
  }
  const bool uniform = distinct(rates) && distinct(rotations) && distinct(audio) && distinct(audio_rates) && distinct(sizes);
  // Segments are joined without another encode, so either all are copied
  // or all are encoded alike: a mix would join streams that differ.
  stream_copy_ = uniform && req_.resolution != "1080p" && req_.resolution != "720p" && !has_title() && !req_.watermark &&
                 !vertical() && !hdr_ && std::all_of(planned_.begin(), planned_.end(), [](const Planned& p) {
                   return !p.moment.upside_down && !p.moment.any_overlay() && !p.colour.hdr() && !p.ramp && !p.levels;
                 });
  for (Planned& p : planned_) {
    p.unsynced = p.window;
    p.unsynced_ramp = p.ramp;
  }
  beat_grid_ = usable_beat_grid(music_, req_.beat_sync);
  if (beat_grid_) music_seconds_ = get_quick_duration(services_.tools, *music_);
  sync_cuts_to_beats(0);
  total_source_ = planned_seconds();
  if (vertical()) plan_crops();
  bitrate_ = target_.output_override ? std::string(kReelBitrate) : render_bitrate(req_.quality, req_.resolution);
}

// Queues one entry per planned segment, wanted or not, so that crop_paths_[i] belongs to
// planned_[i]. A share near 1 leaves no room to move the crop, and a fixed crop needs no path.
void RenderJob::plan_crops() {
  std::vector<CropWork> work;
  for (const auto& p : planned_) {
    const double share = crop_width_share(p.size.width, p.size.height, canvas_.width, canvas_.height);
    const bool fixed = p.moment.crop && p.moment.crop->mode == "fixed";
    work.push_back(CropWork{p.moment.video_path, p.window.start, p.window.end, share,
                            share < 0.999 && !fixed});
  }
  // Sized in full before the worker starts, because both threads then use the elements by index.
  crop_promises_ = std::vector<std::promise<CropPath>>(work.size());
  for (auto& promise : crop_promises_) crop_paths_.push_back(promise.get_future().share());
  // The worker owns its list and does not read planned_. The future is kept in a member, since a
  // discarded std::async future would block right here until the work was done.
  crop_worker_ = std::async(std::launch::async, [this, work = std::move(work)] {
    for (size_t i = 0; i < work.size(); ++i) {
      CropPath path;
      // After a cancel the remaining entries are answered at once with empty paths.
      if (work[i].wanted && !io_.cancelled()) {
        try {
          path = cached_crop_path(services_.tools, services_.folders.cache_root / "crops", work[i].path, work[i].start,
                                  work[i].end, work[i].share);
        } catch (const std::exception& e) {
          log::warning("[render] {}: the action could not be followed ({}); the crop stays at the centre",
                       base_name(work[i].path), e.what());
        }
      }
      // Reached for skipped and failed entries as well. A promise left unset would keep crop_of()
      // waiting.
      crop_promises_[i].set_value(std::move(path));
    }
  });
}

// Where segment i is cropped (waits for its path).
CropPath RenderJob::crop_of(size_t i) {
  const Planned& p = planned_[i];
  const double share = crop_width_share(p.size.width, p.size.height, canvas_.width, canvas_.height);
  // The index test also covers a job for which plan_crops() did not run and crop_paths_ is empty.
  if (share >= 0.999 || i >= crop_paths_.size()) return {};
  // A shared future can be read again for the same segment; the path is copied out of it.
  CropPath path = crop_paths_[i].get();
  if (p.moment.crop) log::info("[render] {}: the rider's crop ({} {:.2f})", p.clip, p.moment.crop->mode, p.moment.crop->x);
  return with_choice(std::move(path), p.moment.crop, share);
}

// Beat sync: the cuts as they fall in the finished video (after the title
// card, with every window's pre-roll and padding) move onto the beats of
// the music as it is laid under it; those after the pieces made so far
// move again when a piece is left out.
void RenderJob::sync_cuts_to_beats(size_t from) {
  if (!beat_grid_) return;
  double lead_in = has_title() ? kCardSeconds : 0.0;
  std::vector<size_t> pieces;
  for (size_t i = 0; i < planned_.size(); ++i) {
    Planned& p = planned_[i];
    if (p.left_out) continue;
    if (i < from) {
      lead_in += p.output_seconds();
      continue;
    }
    // From the plan's cut: one placed again from a moved cut would drift.
    p.window = p.unsynced;
    p.ramp = p.unsynced_ramp;
    pieces.push_back(i);
  }
  if (pieces.empty()) return;
  std::vector<CutSpan> spans;
  for (const size_t i : pieces) {
    const auto& ramp = planned_[i].ramp;
    spans.push_back({planned_[i].window.start, planned_[i].window.end, planned_[i].limit,
                     ramp ? ramp->added_seconds() : 0.0, ramp ? ramp->ramp_out : 0.0});
  }
  const FrameRate rate = parse_frame_rate(rate_);
  const double fps = static_cast<double>(rate.num) / static_cast<double>(rate.den);
  const int moved = snap_cuts_to_beats(spans, beat_grid_->beats, fps, lead_in, 0.0, music_seconds_,
                                       beat_grid_->threshold_sec, kMinMomentSec);
  double shift = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    Planned& p = planned_[pieces[k]];
    SegmentWindow& w = p.window;
    // The other camera goes on from the ride second the cut before it now
    // falls on: its window moves by as much, its length stays.
    shift = p.moment.continues_previous ? std::clamp(shift, -w.start, p.limit - spans[k].end) : 0.0;
    w.start += shift;
    const double change = spans[k].end + shift - w.end;
    w.end = spans[k].end + shift;
    shift = change;
    // The slowed stretch stays where it was in the ride; only the frames
    // after it (or before, for a moved start) change.
    if (p.ramp) p.ramp = ramp_of(p, false);
  }
  if (from == 0) {
    log::info("[render] beat sync ({}, within {:.1f} s): {} of {} cuts moved onto a beat{}", req_.beat_sync,
              beat_grid_->threshold_sec, moved, pieces.size() - 1,
              stream_copy_ ? " (segments are copied, so cuts land on the sources' key frames)" : "");
  } else {
    log::info("[render] beat sync after a piece left out: {} of the {} cuts after it moved onto a beat", moved,
              pieces.size() - 1);
  }
}

double RenderJob::planned_seconds() const {
  double seconds = 0;
  for (const auto& p : planned_) {
    if (!p.left_out) seconds += p.output_seconds();
  }
  return seconds;
}

void RenderJob::leave_out_vanished(size_t i, const std::filesystem::path& out) {
  std::error_code ec;
  std::filesystem::remove(out, ec);
  const std::string path = planned_[i].moment.video_path;
  std::vector<std::string> gone;
  for (size_t j = i; j < planned_.size(); ++j) {
    if (planned_[j].left_out || planned_[j].moment.video_path != path) continue;
    planned_[j].left_out = true;
    gone.push_back(path);
  }
  vanished_.push_back(path);
  log::warning("[render] {} vanished while the render ran", path);
  say_left_out(left_out_sentences(gone));
  sync_cuts_to_beats(i + 1);
  total_source_ = planned_seconds();
}

const CameraSensors& RenderJob::sensors_of(const std::string& path) {
  auto known = sensors_.find(path);
  if (known == sensors_.end()) known = sensors_.emplace(path, read_camera_sensors(path)).first;
  return known->second;
}

LevelPlan RenderJob::level_of(const Planned& p, bool say) {
  if (!req_.level_horizon || !p.probed) return {};
  LevelPlan level = plan_level(sensors_of(p.moment.video_path), p.window.start, p.window.end, p.size.width, p.size.height,
                               p.moment.upside_down);
  if (!say || !level.turns()) return level;
  if (level.limited()) {
    log::info("[render] {} at {}: the camera rolled up to {:.1f}\u00b0; levelled as far as the {:.2f}x zoom limit allows "
              "({:.1f}\u00b0)", p.clip, p.moment.timecode, level.largest_roll_deg, kMaxLevelZoom, level.limit_deg);
  } else {
    log::info("[render] {} at {}: levelled against a roll of up to {:.1f}\u00b0 (zoom {:.2f}x)", p.clip, p.moment.timecode,
              level.largest_roll_deg, level.zoom);
  }
  return level;
}

void RenderJob::plan_slow_motion() {
  const Rate common = parse_frame_rate(rate_);
  const Rate output = slow_motion_output_rate(common);
  rate_ = output.text();
  if (output != common) {
    log::info("[render] slow motion: the {} fps footage is exported at {} fps", common.text(), rate_);
  }
  int slowed = 0;
  for (auto& p : planned_) {
    p.ramp = ramp_of(p, true);
    if (p.ramp) ++slowed;
  }
  log::info("[render] slow motion: {} of {} moment(s) slowed at their peak", slowed, planned_.size());
}

std::optional<SpeedRamp> RenderJob::ramp_of(const Planned& p, bool say) const {
  const std::string moment = fmt::format("{} at {}", p.clip, p.moment.timecode);
  if (!p.probed) {
    if (say) log::info("[render] {} is not slowed: its frame rate is not known", moment);
    return std::nullopt;
  }
  SlowMoment m{p.window.start, p.window.end, timecode_to_seconds(p.moment.timecode),
               timecode_to_seconds(p.moment.end_timecode), p.moment.peak, p.moment.slow_motion, {}};
  const Json& speech = p.moment.speech_windows;
  for (const auto& w : speech.is_array() ? speech : Json::array()) {
    if (w.is_array() && w.size() >= 2 && w[0].is_string() && w[1].is_string()) {
      m.speech.emplace_back(timecode_to_seconds(w[0].get<std::string>()), timecode_to_seconds(w[1].get<std::string>()));
    }
  }
  SlowMotionPlan plan = plan_moment_slow_motion(m, p.rate, parse_frame_rate(rate_));
  if (!say) return plan.ramp;
  if (!plan.ramp) {
    log::info("[render] {} is not slowed: {}", moment, plan.why_not);
  } else {
    log::info("[render] {} is slowed to 1/{:.0f} speed from {:.2f} to {:.2f} s of its clip: {:.1f} s longer", moment,
              plan.ramp->factor, p.window.start + plan.ramp->slow_start, p.window.start + plan.ramp->slow_end,
              plan.ramp->added_seconds());
  }
  return plan.ramp;
}

// The total counts planned segments only, without the title and end cards, and total_source_ is
// meaningful only after plan().
Json RenderJob::segment_event(long long index, int percent, const std::string& clip, double seg_duration) const {
  return Json{{"index", index}, {"total", planned_.size()}, {"percent", percent}, {"clip", clip},
              {"seg_duration", round1(seg_duration)}, {"total_source_sec", round1(total_source_)}, {"elapsed", elapsed()}};
}

}  // namespace zelko::render_work

namespace zelko {

using render_work::RenderJob;

RenderServices render_services(const FfmpegTools& tools, const Folders& folders) {
  RenderServices services{tools, folders, assets_dir(), 1};
  if (const char* divisor = std::getenv("ZELKO_DRAFT_DIVISOR"); divisor != nullptr) {
    // Only a whole number is taken: "4" divides both sides of the canvas by four, while "2.5", "9"
    // or plain text leaves full size.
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
  remove_unheld_folders(render_dir, max_age);
}

}  // namespace zelko
