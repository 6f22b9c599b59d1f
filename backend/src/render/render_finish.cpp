// The render's end: the pieces joined without another encode, the music
// mixed in, the finished file put in place and the work files removed.
#include "render/render_work.hpp"

namespace zelko::render_work {

void RenderJob::finish() {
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
    // Where people speak in the pieces made (the music ducks there).
    std::vector<PlannedSegment> segments;
    for (const auto& p : planned_) {
      if (!p.left_out) segments.push_back({p.window.start, p.window.duration(), p.moment.speech_windows, p.ramp ? &*p.ramp : nullptr});
    }
    std::string mix_error;
    const auto keep_error = [&](const std::string&, const Json& p) { mix_error = p.value("message", std::string()); };
    if (!apply_music_mix(services_.tools, concat_target.string(), *music_, output.string(), req_.mix_ratio, keep_error,
                          compute_duck_windows(segments, has_title()), kDuckDb, placed)) {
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
void RenderJob::remove_work_files(const std::filesystem::path& output) const {
  std::error_code ec;
  if (output.parent_path() != job_dir_) {
    std::filesystem::remove_all(job_dir_, ec);
    return;
  }
  // Each entry has its own error code, so one that cannot be removed does not end the loop.
  for (std::filesystem::directory_iterator it(job_dir_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->path() != output) std::filesystem::remove_all(it->path(), e2);
  }
}

// Reads the container's duration, which ffprobe prints as text such as "12.480000". Anything
// unreadable gives 0, shown as "unknown", since the finished file is already in place.
double RenderJob::output_duration(const std::filesystem::path& output) const {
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

std::string RenderJob::local_date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace zelko::render_work
