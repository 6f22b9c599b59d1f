/*
 * Makes small copies of clips with FFmpeg, at one picture a second and with reduced audio, and
 * returns the path to use: the proxy, or the source when it is low enough already or the transcode
 * fails. Both entry points derive the proxy's name from the source's path, reuse an earlier proxy
 * where it still serves, and choose between decoding key frames and every frame. The one with
 * progress can also be stopped, may read the camera's low-resolution copy instead, and tries again
 * with every frame when key frames gave no video.
 */
#include "media/proxy.hpp"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "core/media_path.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/sizes.hpp"
#include "core/text.hpp"
#include "media/cache_file.hpp"
#include "media/colour.hpp"
#include "media/probe.hpp"

namespace zelko {
namespace {

// Written into the proxy's comment tag and compared as a whole by reusable: changing the text of
// kFromEveryFrame causes existing proxies of sources with sparse key frames to be made again.
constexpr const char* kFromKeyFrames = "zelko proxy: key frames";
constexpr const char* kFromEveryFrame = "zelko proxy: every frame";

// False when either time cannot be read, and also when the two are equal, so a proxy in doubt is
// made again rather than reused.
bool newer_than(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec1, ec2;
  const auto ta = std::filesystem::last_write_time(a, ec1);
  const auto tb = std::filesystem::last_write_time(b, ec2);
  return !ec1 && !ec2 && ta > tb;
}

// Decoding key frames only is much faster where they are dense enough
// (proxy_from_key_frames); a source with too few key frames gives no video
// that way and is transcoded again with every frame. The proxy says in its
// comment which it was made from, so that one made from sparse key frames
// (by an older version) is not reused.
// The AI service hears speech at 16 kHz mono: more audio than that is only
// bytes to encode and upload. A low-resolution input is never scaled up.
std::vector<std::string> proxy_args(const FfmpegTools& tools, const std::string& source,
                                    int height, bool allow_sw, bool key_frames_only, const std::string& out) {
  // Progress comes from the statistics lines (no "-nostats").
  std::vector<std::string> args{tools.ffmpeg, "-hide_banner", "-y"};
  for (auto& a : hw_decode_args(tools)) args.push_back(a);
  // An option for the decoder of the input, so it has to stand before "-i".
  if (key_frames_only) args.insert(args.end(), {"-skip_frame", "nokey"});
  // HDR pictures are tone-mapped: the AI service sees what the rider sees.
  // One picture a second is picked before scaling, so that only those are scaled.
  args.insert(args.end(), {"-i", ffmpeg_input(source), "-vf",
                           then_sdr("fps=1,scale=-2:'min(" + std::to_string(height) + ",ih)'",
                                    probe_colour(tools, source)),
                           "-metadata", std::string("comment=") + (key_frames_only ? kFromKeyFrames : kFromEveryFrame)});
  for (auto& a : h264_encoder_args(tools, "200k", allow_sw)) args.push_back(a);
  // "+faststart" moves the index to the front of the finished file, so that a reader can start
  // before it has the whole of it. The output path comes last because FFmpeg applies the options
  // before it to that output.
  args.insert(args.end(), {"-c:a", "aac", "-ac", std::to_string(kProxyAudioChannels), "-ar",
                           std::to_string(kProxyAudioRate), "-b:a", kProxyAudioBitrate, "-movflags", "+faststart",
                           out});
  return args;
}

// A proxy already made serves while newer than its source and, for a source
// whose key frames are too sparse, when it was made from every frame.
bool reusable(const FfmpegTools& tools, const std::filesystem::path& proxy, const std::string& source,
              bool from_key_frames) {
  if (!std::filesystem::exists(proxy) || !newer_than(proxy, source)) return false;
  // With dense key frames either kind of proxy serves, so FFprobe is started only for a sparse
  // source.
  if (from_key_frames) return true;
  RunOptions options;
  options.timeout = PROBE_TIME_LIMIT;
  try {
    const RunResult run = run_process({tools.ffprobe, "-v", "quiet", "-show_entries", "format_tags=comment", "-of",
                                       "default=nw=1:nk=1", ffmpeg_input(proxy.string())},
                                      options);
    // The "nw=1:nk=1" format prints the bare value, and trim removes the line end. A proxy without
    // the comment does not match and is made again.
    return run.ok() && trim(run.out) == kFromEveryFrame;
  } catch (const ProcessStartError&) {
    return false;
  }
}

// An unreadable duration arrives as 0 and matches nothing, not even another 0.
bool same_duration(double a, double b) { return a > 0 && b > 0 && std::abs(a - b) <= kCompanionDurationTolerance; }

}  // namespace

// An unknown interval counts as too far apart: decoding every frame is slower but does not depend
// on key frames.
bool proxy_from_key_frames(std::optional<double> keyframe_interval) {
  return keyframe_interval && *keyframe_interval <= kKeyFrameProxyMaxGapSec;
}

// The digest of the absolute, normalised path keeps apart clips of the same name in different
// folders, while /a/x/../ride.mp4 and /a/ride.mp4 share one proxy. At height 480 the name is
// "ride_", eight hex digits, then "_proxy480p_1fps_mono16k.mp4". Changing this format means that
// proxies made before are no longer found.
std::string proxy_file_name(const std::string& source, int height) {
  const std::filesystem::path p(source);
  const std::string digest = md5_hex(std::filesystem::absolute(p).lexically_normal().string()).substr(0, 8);
  return fmt::format("{}_{}_proxy{}p_1fps_mono16k.mp4", p.stem().string(), digest, height);
}

// Goes by the name and by whether media_path_problem objects to the file. Whether it holds the
// same recording is left to the caller, which compares durations.
std::optional<std::filesystem::path> gopro_low_res_companion(const std::string& source) {
  const std::filesystem::path p(source);
  std::string stem = p.stem().string();
  std::string ext = p.extension().string();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes outside ASCII can be.
  for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (ext != ".MP4") return std::nullopt;
  // GX010123 / GH010123 -> GL010123; GOPR0123 keeps its name.
  if (stem.size() == 8 && (stem.rfind("GX", 0) == 0 || stem.rfind("GH", 0) == 0)) {
    stem = "GL" + stem.substr(2);
  } else if (!(stem.size() == 8 && stem.rfind("GOPR", 0) == 0)) {
    return std::nullopt;
  }
  // Both spellings are tried, since they are different files on a case-sensitive file system.
  for (const char* lrv : {".LRV", ".lrv"}) {
    const auto candidate = p.parent_path() / (stem + lrv);
    if (!media_path_problem(candidate.string())) return candidate;
  }
  return std::nullopt;
}

// Uses the default height of proxy_file_name, so a proxy that downrez_video made at another height
// is not found through this path.
std::filesystem::path proxy_path_for(const std::filesystem::path& proxy_dir, const std::string& source) {
  return proxy_dir / proxy_file_name(source);
}

// Tells only that the file is there; unlike reusable, it checks neither its age nor how it was
// made.
std::optional<std::filesystem::path> existing_proxy(const std::filesystem::path& proxy_dir,
                                                    const std::string& source) {
  const auto p = proxy_path_for(proxy_dir, source);
  std::error_code ec;
  if (std::filesystem::is_regular_file(p, ec)) return p;
  return std::nullopt;
}

// Takes the position from an FFmpeg statistics line: "time=00:01:30.50 bitrate=..." gives 0 * 3600
// + 1 * 60 + 30.5 = 90.5 seconds. Before the first output FFmpeg may print "time=N/A", which gives
// nothing.
std::optional<double> ffmpeg_progress_seconds(std::string_view line) {
  const size_t at = line.find("time=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + 5);
  const size_t end = rest.find_first_of(" \t");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    const size_t colon = rest.find(':');
    // A colon must follow the first two parts and must not follow the third, so "01:30" and
    // "00:00:01:02" are both refused.
    if ((colon == std::string_view::npos) != (i == 2)) return std::nullopt;
    const auto v = parse_number(rest.substr(0, colon));
    if (!v) return std::nullopt;
    parts[i] = *v;
    if (colon != std::string_view::npos) rest.remove_prefix(colon + 1);
  }
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

std::string downrez_with_progress(const FfmpegTools& tools, const std::filesystem::path& proxy_dir,
                                   const std::string& source, const Json& video_info,
                                   const std::function<void(int)>& progress, const std::function<bool()>& stop) {
  // FFmpeg turns the picture upright as it decodes: the proxy's height is
  // that of the picture as shown.
  const auto [width, height] = displayed_size(video_info);
  log::info("[transcode] {}: {}x{}", std::filesystem::path(source).filename().string(), width, height);
  // A low HDR clip still goes through the transcode, because that is where it is tone-mapped.
  if (height <= kProxyHeight && !colour_of_info(video_info).hdr()) {
    log::info("[transcode] Skipping downrez \u2014 already {}p", height);
    return source;
  }
  const auto proxy = proxy_path_for(proxy_dir, source);
  const bool source_key_frames = proxy_from_key_frames(keyframe_interval(tools, source, video_info));
  if (reusable(tools, proxy, source, source_key_frames)) return proxy.string();

  const double duration = video_info.value("duration", 0.0);
  // Written as a negation so that NaN is refused too; the progress below divides by this value.
  // Coming after the reuse check, it does not stop an existing proxy from serving a clip of
  // unknown duration.
  if (!(duration > 0.0)) {
    throw std::runtime_error("cannot follow the transcode of a clip of duration 0");
  }
  // The camera's own low-resolution copy is much less to decode.
  std::string input = source;
  if (const auto lrv = gopro_low_res_companion(source)) {
    // A companion that cannot be read has duration 0 and fails the comparison, which leaves the
    // source as the input.
    if (same_duration(get_quick_duration(tools, lrv->string()), duration)) {
      input = lrv->string();
      log::info("[transcode] {}: using the camera's low-resolution copy {}", std::filesystem::path(source).filename().string(),
                lrv->filename().string());
    }
  }
  // The companion has key frames of its own. The empty record makes keyframe_interval look at that
  // file instead of taking the source's value.
  const bool key_frames = input == source ? source_key_frames
                                           : proxy_from_key_frames(keyframe_interval(tools, input, Json::object()));
  if (!key_frames) {
    log::info("[transcode] {}: key frames too far apart, decoding every frame",
              std::filesystem::path(source).filename().string());
  }
  RunOptions options;
  options.stop_when = stop;
  options.on_stderr_line = [&](std::string_view line) {
    const auto pos = ffmpeg_progress_seconds(line);
    if (!pos || !progress) return;
    // For a clip of 200 seconds, position 51 gives 25.5 and is reported as 25; a position past the
    // end is held at 100.
    const double pct = std::trunc(std::min(100.0, *pos / duration * 100.0));
    // The lower bound keeps the value within int, as converting a double outside that range is
    // undefined.
    progress(static_cast<int>(std::max(pct, -1e9)));
  };
  bool no_video = false;
  // The finding is also kept in no_video, which tells an output without pictures from other
  // failures further down.
  const OutputCheck has_video = [&](const std::string& out) {
    no_video = video_frame_count(tools, out) == 0;
    return !no_video;
  };
  RunResult run = run_ffmpeg_into(
      proxy, [&](const std::string& out) { return proxy_args(tools, input, kProxyHeight, true, key_frames, out); },
      options, has_video);
  // Checked before the retry, so that a stop does not lead to a second transcode; the same check
  // below covers a stop during that one.
  if (run.cancelled) throw std::runtime_error("transcode cancelled");
  // A run that already decoded every frame is not repeated, as the same arguments would be used
  // again.
  if (no_video && key_frames) {
    log::info("[transcode] {}: no proxy from key frames alone, decoding every frame", source);
    run = run_ffmpeg_into(
        proxy, [&](const std::string& out) { return proxy_args(tools, input, kProxyHeight, true, false, out); },
        options, has_video);
  }
  if (run.cancelled) throw std::runtime_error("transcode cancelled");
  // Unlike a cancellation, a failed transcode does not throw: the caller gets the source's path
  // back.
  if (!run.ok()) {
    log::warning("[transcode] proxy of {} failed, uploading the source: {}", source, run.err_tail(300));
    return source;
  }
  return proxy.string();
}

// The plain variant: it probes the clip itself, accepts any height limit and blocks until FFmpeg
// ends, with no progress or stop. It decodes the source itself, never a companion.
std::string downrez_video(const FfmpegTools& tools, const std::filesystem::path& proxy_dir, const std::string& source,
                          int max_height) {
  const auto info = get_video_info(tools, source);
  if (!info) {
    log::warning("[transcode] could not read video info of {}, skipping downrez", source);
    return source;
  }
  const auto [width, height] = displayed_size(*info);
  if (height <= max_height) {
    log::info("[transcode] {} is already {}p, no downrez needed", source, height);
    return source;
  }
  std::error_code made;
  std::filesystem::create_directories(proxy_dir, made);
  const auto proxy = proxy_dir / proxy_file_name(source, max_height);
  const bool key_frames = proxy_from_key_frames(keyframe_interval(tools, source, *info));
  if (reusable(tools, proxy, source, key_frames)) {
    log::info("[transcode] using existing proxy {} ({:.0f}MB)", proxy.string(), file_megabytes(proxy));
    return proxy.string();
  }
  const double source_mb = file_megabytes(source);
  log::info("[transcode] {}x{} -> {}p 1fps proxy ({:.0f}MB source)", width, height, max_height, source_mb);
  // The steady clock is used because a change of the system time does not affect it.
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = run_ffmpeg_into(
      proxy, [&](const std::string& out) { return proxy_args(tools, source, max_height, false, key_frames, out); });
  if (!run.ok()) {
    log::warning("[transcode] failed, using the original file: {}", run.err_tail(300));
    return source;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double proxy_mb = file_megabytes(proxy);
  // 2000 MB down to 40 MB is logged as 2%; a source size of 0 is logged as 0% instead of dividing
  // by it.
  log::info("[transcode] complete in {:.0f}s \u2014 {:.0f}MB -> {:.1f}MB ({:.0f}%)", secs, source_mb, proxy_mb,
            source_mb > 0 ? proxy_mb / source_mb * 100.0 : 0.0);
  return proxy.string();
}

}  // namespace zelko
