// The render's pieces: the title and end cards, and each moment cut from
// its source and conformed to the canvas (crop, colour, overlays, sound).
#include "render/render_work.hpp"

namespace zelko::render_work {

// SDR graphics over HDR pictures: white at the reference white, and the
// pictures kept at 10 bits where they are laid on.
std::string RenderJob::graphics_dimming() const {
  // Empty for an SDR export, so the overlay graphs can append this unconditionally.
  if (!hdr_) return "";
  const double level = graphics_level(hdr_);
  // The leading comma lets the result follow another filter directly. One level scales red, green
  // and blue alike and leaves alpha alone, so transparency is unchanged.
  return fmt::format(",lutrgb=r=val*{0:.2f}:g=val*{0:.2f}:b=val*{0:.2f}", level);
}

// Index -1 marks the card as coming before segment 0. Unlike the end card, a failure here ends the
// render.
void RenderJob::title_card() {
  check_cancel();
  io_.send("segment", segment_event(-1, 0, "Title card", kCardSeconds));
  const auto picture = job_dir_ / "title.png";
  draw_title_card_apart(std::string(trim(req_.title_text)), canvas_.width, canvas_.height, picture);
  const auto out = job_dir_ / "title.mp4";
  // The picture is looped for 4 seconds, so a fade out starting at 3 and lasting 1 reaches black
  // on the last frame.
  const auto args = card_args(picture, "fade=t=in:st=0:d=1,fade=t=out:st=3:d=1", out);
  const RunResult run = ffmpeg(args);
  if (!run.ok()) {
    log::error("[render] title card ffmpeg failed. cmd={}\nstderr={}", joined(args), run.err);
    throw RenderFailed{"Title card failed: " + ffmpeg_failure(run.err, run.exit_code)};
  }
  pieces_.push_back(out);
  io_.send("segment", segment_event(-1, 100, "Title card", kCardSeconds));
}

// Asks for each overlaid clip's series before encoding; reencode asks the same series_ again.
// Several moments of one clip log a single line, because insert reports only the first.
void RenderJob::read_overlay_series() {
  for (const auto& p : planned_) {
    if (!p.moment.any_overlay()) continue;
    const auto s = series_.series(p.moment.video_path);
    if (logged_series_.insert(p.moment.video_path).second) {
      log::info("  [{}] extracted {} GPS speed samples for overlay", p.clip, s->size());
    }
  }
}

// Makes piece i, or nothing when its clip has already been left out. The piece joins pieces_ and
// counts in made_ only after FFmpeg succeeds, which reencode relies on to find the first piece.
void RenderJob::segment(size_t i) {
  check_cancel();
  const Planned& p = planned_[i];
  if (p.left_out) return;
  const double duration = p.window.duration();
  io_.send("segment", segment_event(static_cast<long long>(i), 0, p.clip, duration));
  const auto out = job_dir_ / fmt::format("seg_{:04d}.mp4", i);
  RunResult run;
  if (stream_copy_) {
    // Both -ss and -to stand before -i, so both are positions in the source clip, not lengths of
    // output.
    run = ffmpeg({services_.tools.ffmpeg, "-hide_banner", "-nostats", "-y", "-ss", ffmpeg_seconds(p.window.start), "-to",
                  ffmpeg_seconds(p.window.end), "-i", ffmpeg_input(p.moment.video_path), "-c:v", "copy", "-c:a", "copy",
                  "-movflags", "+faststart", out.string()});
  } else {
    run = reencode(i, out);
  }
  if (!run.ok()) {
    // A clip deleted or unplugged since the render began: the rest goes on.
    if (media_path_problem(p.moment.video_path) == MediaPathProblem::kMissing) {
      // Returning here skips made_, so if no piece has been made yet, the next one still counts as
      // the first and gets the fade after the title card.
      leave_out_vanished(i, out);
      return;
    }
    throw RenderFailed{fmt::format("FFmpeg failed on segment {} ({}): {}", i + 1, p.clip, ffmpeg_failure(run.err, run.exit_code))};
  }
  done_sec_ += duration;
  // A stream copy has no progress callback, so its only event with done_sec is sent here.
  if (stream_copy_) {
    Json e = segment_event(static_cast<long long>(i), 100, p.clip, duration);
    e["done_sec"] = round1(done_sec_);
    io_.send("segment", e);
  }
  pieces_.push_back(out);
  ++made_;
  io_.send("segment", Json{{"index", i}, {"total", planned_.size()}, {"percent", 100}});
}

// For the last index the range is empty and the answer is true. Pieces flagged left_out are passed
// over, so with pieces 0 to 3 and 3 left out, piece 2 is the last kept.
bool RenderJob::last_kept(size_t i) const {
  return std::none_of(planned_.begin() + static_cast<std::ptrdiff_t>(i) + 1, planned_.end(),
                      [](const Planned& p) { return !p.left_out; });
}

RunResult RenderJob::reencode(size_t i, const std::filesystem::path& out) {
  const Planned& p = planned_[i];
  // Seconds of output, not of source: a ramp makes the two differ. The fade out, the overlay
  // length and the percentage below are all measured on this clock.
  const double duration = p.output_seconds();
  // Next to the cards: the first and last pieces the output keeps.
  const bool first = made_ == 0;
  const bool last = last_kept(i);
  // Level first, on the source's own time (before any retime), then crop.
  const LevelPlan level = level_of(p, true);
  std::string crop_x;
  if (vertical()) {
    CropPath crop = crop_of(i);
    // The zoom moves what the path follows away from the middle.
    for (auto& k : crop.keys) k.x = 0.5 + (k.x - 0.5) * level.zoom;
    // With no keys crop_x stays empty, which crops at the centre.
    if (!crop.keys.empty()) crop_x = crop_x_expression(crop, p.moment.upside_down);
  }
  const std::string conformed =
      segment_video_chain(canvas_, vertical(), p.moment.upside_down, first && has_title(),
                          last && (has_title() || req_.watermark) ? std::optional<double>(duration) : std::nullopt,
                          source_colour_filters(p.colour, hdr_),
                          crop_x);
  // Slowed: exactly the ramp's frames, one per output frame.
  std::string chain = p.ramp ? retime_filters(*p.ramp) + "," + conformed : conformed;
  // Put in front last so that it runs first: level, then retime, then crop and scale.
  if (level.turns()) chain = level_filter(level) + "," + chain;
  std::vector<std::string> args{services_.tools.ffmpeg, "-hide_banner", "-y", "-nostats", "-progress", "pipe:1", "-ss",
                                ffmpeg_seconds(p.window.start), "-to", ffmpeg_seconds(p.window.end), "-i",
                                ffmpeg_input(p.moment.video_path)};
  // Input 0 is the clip. The optional inputs take the next numbers in the order they are added, so
  // each -i must go with one increment or the graph's labels point at the wrong stream.
  int next_input = 1;
  std::optional<OverlaySequence> overlay;
  if (p.moment.any_overlay()) {
    const auto s = series_.series(p.moment.video_path);
    if (!s->empty()) {
      // Each overlay frame shows the values of the source second under it.
      std::vector<double> times;
      for (const double t : overlay_frame_times(0, duration, kOverlayRate)) {
        // The ramp counts from the window's start, so that start is added back. Without a ramp, a
        // window starting at 12 shows the values of 12.5 at output second 0.5.
        times.push_back(p.window.start + (p.ramp ? p.ramp->to_source(t) : t));
      }
      overlay = draw_overlays_apart(
          *s, times, job_dir_ / fmt::format("telemetry_{:04d}", i), canvas_.width, canvas_.height,
          OverlayFlags{p.moment.overlay_speed, p.moment.overlay_altitude, p.moment.overlay_gforce,
                       p.moment.overlay_heart_rate, p.moment.overlay_power, p.moment.overlay_cadence,
                       p.moment.overlay_units});
    }
  }
  int overlay_input = -1;
  int logo_input = -1;
  int silent_input = -1;
  if (overlay) {
    args.insert(args.end(), {"-framerate", fmt::format("{:g}", kOverlayRate), "-i", overlay->pattern});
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
  // Slowed with its own sound: the sound before the ramp, silence while the
  // picture is slowed (music goes on under it), then the sound after it.
  const bool mute_stretch = p.ramp && silent_input < 0;
  if (overlay_input >= 0 || logo_input >= 0 || mute_stretch) {
    std::string graph = "[0:v]" + chain + "[main]";
    std::string label = "main";
    if (overlay_input >= 0) {
      // The overlay frames are trimmed to the segment's length and restarted at zero to line up
      // with the picture, and kept as rgba so their transparency survives.
      graph += fmt::format(";[{}:v]trim=duration={:.3f},setpts=PTS-STARTPTS,format=rgba{}[tel];[{}][tel]overlay={}:{}{}[wTel]",
                           overlay_input, duration, graphics_dimming(), label, overlay->box.x, overlay->box.y,
                           overlay_format());
      label = "wTel";
    }
    if (logo_input >= 0) {
      // The logo over a soft dark shadow of itself: legible on snow, sand
      // and sky as well as on dark footage.
      const int pad = 12;
      // The padding gives the blur room to spread. The logo is laid at 20 - 12 = 8, which puts its
      // visible edge 20 pixels from the left and bottom; the shadow, at 10 and 6, falls 2 pixels
      // right and down. On a 1080-high canvas the logo is 77 pixels tall, and never under 30.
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
    // The question mark makes the clip's sound optional, so a source without an audio stream does
    // not fail the mapping.
    std::string audio = silent_input >= 0 ? std::to_string(silent_input) + ":a" : "0:a?";
    if (mute_stretch) {
      graph += muted_stretch_audio(*p.ramp, "0:a", "sound");
      audio = "[sound]";
    }
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[" + label + "]", "-map", audio});
  } else {
    args.insert(args.end(), {"-vf", chain});
    // Naming both streams replaces FFmpeg's own choice, so the sound comes from the silent input.
    if (silent_input >= 0) args.insert(args.end(), {"-map", "0:v", "-map", std::to_string(silent_input) + ":a"});
  }
  // The generated silence has no end of its own; this stops the output with the picture.
  if (silent_input >= 0) args.emplace_back("-shortest");
  for (auto& a : shared_output_args(services_.tools, rate_, bitrate_, hdr_, render_crf(req_.quality))) args.push_back(a);
  args.insert(args.end(), {"-movflags", "+faststart", out.string()});

  // Progress: FFmpeg's "-progress" key=value lines on standard output.
  std::string pending;
  // Set a second back so that the first progress line is sent without waiting for the 500 ms gap.
  auto last_sent = Clock::now() - std::chrono::seconds(1);
  RunOptions options;
  options.on_stdout = [&](std::string_view chunk) {
    pending.append(chunk);
    size_t nl;
    // A chunk may end in the middle of a line; the unfinished rest stays in pending until its
    // newline arrives.
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line.rfind("out_time_us=", 0) != 0 || duration <= 0) continue;
      const auto us = parse_integer(std::string_view(line).substr(12));
      if (!us || *us < 0) continue;
      const double current = static_cast<double>(*us) / 1e6;
      // Held at 99 because segment sends 100 once the piece is kept. For example, 3 seconds of 8
      // gives 37.
      const int percent = std::min(99, static_cast<int>(current / duration * 100));
      if (Clock::now() - last_sent < std::chrono::milliseconds(500) && percent != 99) continue;
      last_sent = Clock::now();
      Json e = segment_event(static_cast<long long>(i), percent, p.clip, duration);
      e["done_sec"] = round1(done_sec_ + current);
      io_.send("segment", e);
    }
  };
  return ffmpeg(args, options);
}

void RenderJob::end_card() {
  check_cancel();
  std::error_code ec;
  // Needs both the watermark option and the logo file; without either, no event is sent.
  if (!req_.watermark || !std::filesystem::is_regular_file(services_.assets_dir / kSiteLogoFile, ec)) return;
  // One past the last segment's index, so the card's events do not collide with a moment's.
  const auto total = static_cast<long long>(planned_.size());
  io_.send("segment", segment_event(total, 0, "End card", kCardSeconds));
  try {
    const auto picture = job_dir_ / "endcard.png";
    draw_end_card_apart(canvas_.width, canvas_.height, picture, services_.assets_dir);
    const auto out = job_dir_ / "endcard.mp4";
    const RunResult run = ffmpeg(card_args(picture, "fade=t=in:st=0:d=1,fade=t=out:st=2.5:d=1", out));
    if (run.ok()) {
      pieces_.push_back(out);
    } else {
      log::warning("  End card failed (non-fatal): {}", ffmpeg_failure(run.err, run.exit_code, 300));
    }
  } catch (const Cancelled&) {
    // A cancel must end the whole render, not pass as a card that failed.
    throw;
  } catch (const std::exception& e) {
    log::warning("  End card failed (non-fatal): {}", e.what());
    io_.send("warning", Json{{"message", std::string("The end card was left out: ") + e.what()}});
  }
  // Sent even when the card was left out, so its progress still completes.
  io_.send("segment", segment_event(total, 100, "End card", kCardSeconds));
}

}  // namespace zelko::render_work
