#include "reframe/subject_path.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numeric>

#include "core/log.hpp"
#include "core/plugin.hpp"
#include "reframe/action_helper.hpp"
#include "reframe/action_plugin.hpp"
#include "core/media_path.hpp"
#include "core/records.hpp"
#include "core/subprocess.hpp"
#include "media/probe.hpp"
#include "media/proxy.hpp"

namespace zelko {
namespace {

constexpr int kGreyWidth = 256;
constexpr double kSmoothSec = 0.4;      // sigma of the lag-free smoothing
constexpr double kLookAheadSec = 0.3;
constexpr double kFollowGain = 2.5;     // per second
constexpr double kSubjectStep = 0.08;   // of the width, between two samples
constexpr size_t kFlickerReach = 2;     // samples to the nearest sighting
constexpr double kPredictSec = 1;       // a subject's path carried on where it was last seen
constexpr double kPredictFromSec = 1;   // its speed taken over this much of it

// A centred Gaussian over the samples: no lag either way.
std::vector<double> smoothed(const std::vector<double>& v, double sigma) {
  // Sigma is in samples, not seconds: 0.4 s at 6 a second is 2.4, so the radius is 8 and the
  // kernel has 17 weights. Zero would divide by zero below.
  if (sigma <= 0 || v.size() < 3) return v;
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> kernel(static_cast<size_t>(2 * radius + 1));
  for (int i = -radius; i <= radius; ++i) kernel[static_cast<size_t>(i + radius)] = std::exp(-0.5 * i * i / (sigma * sigma));
  std::vector<double> out(v.size());
  const auto n = static_cast<int>(v.size());
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    double weight = 0;
    for (int k = -radius; k <= radius; ++k) {
      const int j = i + k;
      if (j < 0 || j >= n) continue;
      sum += kernel[static_cast<size_t>(k + radius)] * v[static_cast<size_t>(j)];
      weight += kernel[static_cast<size_t>(k + radius)];
    }
    // Dividing by the weights really used keeps the ends level: a constant input stays constant
    // although part of the kernel falls outside. The middle weight is 1, so the divisor is never
    // zero.
    out[static_cast<size_t>(i)] = sum / weight;
  }
  return out;
}

}  // namespace

CropPath follow_action(const std::vector<ActionSample>& given, double duration, double width_share) {
  CropPath path;
  // A subject moves on from where it was: a centre far from where it was
  // seen last and next (within a third of a second) is a flicker (the sides of a
  // first-person picture taking turns), not a subject.
  std::vector<ActionSample> samples = given;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!given[i].x) continue;
    bool near = false;
    for (size_t step = 1; step <= kFlickerReach && !near; ++step) {
      for (const size_t j : {i - std::min(i, step), i + step}) {
        if (j == i || j >= given.size() || !given[j].x) continue;
        near = near || std::fabs(*given[j].x - *given[i].x) <= kSubjectStep * static_cast<double>(step);
      }
    }
    if (!near) samples[i].x.reset();
  }
  const size_t n = samples.size();
  const size_t found = static_cast<size_t>(std::count_if(samples.begin(), samples.end(), [](const auto& s) { return s.x.has_value(); }));
  if (n == 0 || width_share >= 1 || static_cast<double>(found) < kSubjectFrameShare * static_cast<double>(n)) return path;
  path.mode = "subject";
  const double rate = n > 1 && samples.back().t > samples.front().t
                          ? static_cast<double>(n - 1) / (samples.back().t - samples.front().t)
                          : kCropSampleRate;
  // Targets: the subject unseen for a while (a fast pan, something in the
  // way) is where its path between the places it was seen takes it; before
  // it is first seen and after it is last seen, where its recent motion
  // takes it for a little while, then held.
  std::vector<double> target(n);
  std::vector<size_t> seen;
  for (size_t i = 0; i < n; ++i) {
    if (samples[i].x) seen.push_back(i);
  }
  // The subject's speed (widths a sample) over the seen samples within a
  // second of the `k`th seen, looking back (way < 0) or on (way > 0).
  const auto speed_at = [&](size_t k, int way) {
    const auto reach = static_cast<size_t>(std::lround(kPredictFromSec * rate));
    size_t m = k;
    if (way < 0) {
      while (m > 0 && seen[k] - seen[m - 1] <= reach) --m;
    } else {
      while (m + 1 < seen.size() && seen[m + 1] - seen[k] <= reach) ++m;
    }
    if (m == k) return 0.0;
    return (*samples[seen[k]].x - *samples[seen[m]].x) / (static_cast<double>(seen[k]) - static_cast<double>(seen[m]));
  };
  const auto predict = static_cast<double>(std::lround(kPredictSec * rate));
  const double head_speed = speed_at(0, 1);
  const double tail_speed = speed_at(seen.size() - 1, -1);
  for (size_t i = 0; i < n; ++i) {
    const auto next = std::lower_bound(seen.begin(), seen.end(), i);
    if (next != seen.end() && *next == i) {
      target[i] = *samples[i].x;
    } else if (next == seen.begin()) {
      const double steps = std::min(predict, static_cast<double>(seen.front() - i));
      target[i] = *samples[seen.front()].x - head_speed * steps;
    } else if (next == seen.end()) {
      const double steps = std::min(predict, static_cast<double>(i - seen.back()));
      target[i] = *samples[seen.back()].x + tail_speed * steps;
    } else {
      const size_t a = *(next - 1);
      const size_t b = *next;
      const double u = static_cast<double>(i - a) / static_cast<double>(b - a);
      target[i] = *samples[a].x + u * (*samples[b].x - *samples[a].x);
    }
  }
  const auto smooth = smoothed(target, kSmoothSec * rate);
  const double lo = width_share / 2;
  const double hi = 1 - width_share / 2;
  const double hold = kCropHoldShare * width_share;
  const auto ahead = static_cast<size_t>(std::lround(kLookAheadSec * rate));
  double centre = std::clamp(smooth[std::min(n - 1, ahead)], lo, hi);
  double speed = 0;
  bool moving = false;
  path.keys.push_back(CropKey{0, centre});
  for (size_t i = 1; i < n; ++i) {
    const double dt = std::max(1e-3, samples[i].t - samples[i - 1].t);
    const double wanted = std::clamp(smooth[std::min(n - 1, i + ahead)], lo, hi);
    const double error = wanted - centre;
    // Hold still near the target; once moving, go on until close.
    if (!moving && std::fabs(error) > hold) moving = true;
    if (moving && std::fabs(error) < hold * 0.3) moving = false;
    const double aim = moving ? std::clamp(kFollowGain * error, -kCropMaxSpeed, kCropMaxSpeed) : 0.0;
    speed += std::clamp(aim - speed, -kCropMaxAccel * dt, kCropMaxAccel * dt);
    centre += speed * dt;
    if (centre < lo || centre > hi) {
      centre = std::clamp(centre, lo, hi);
      speed = 0;
    }
    path.keys.push_back(CropKey{samples[i].t, centre});
  }
  if (duration > path.keys.back().t) path.keys.push_back(CropKey{duration, centre});
  return path;
}

GreyFrames decode_grey_frames(const FfmpegTools& tools, const std::string& source, double start, double seconds) {
  GreyFrames out;
  if (media_path_problem(source) || seconds <= 0) return out;
  // A camera's low-resolution copy of the same recording (GoPro's LRV) is
  // much quicker to decode, and the crop only needs a small picture.
  const auto companion = gopro_low_res_companion(source);
  // Size and decoding both use the file picked here, so the probed shape matches the frames that
  // come out.
  const std::string path = companion ? companion->string() : source;
  // Probed once per file: a render asks for many segments of one clip.
  const auto info = get_video_info(tools, path);
  if (!info) return out;
  const DisplaySize shown = displayed_size(*info);
  const double w = shown.width;
  const double h = shown.height;
  if (w <= 0 || h <= 0) return out;
  out.width = kGreyWidth;
  // Keeps the displayed shape with an even height of at least 2: 16:9 gives 144, 4:3 gives 192.
  out.height = std::max(2, 2 * static_cast<int>(std::lround(kGreyWidth * h / w / 2)));
  std::vector<std::string> args{tools.ffmpeg, "-hide_banner", "-nostdin", "-v", "error"};
  // The decoding options have to come before -i, since FFmpeg applies options to the input or
  // output that follows them.
  for (auto& a : hw_decode_args(tools)) args.push_back(a);
  // B-frames are left undecoded: nothing refers to them but other B-frames,
  // and the I- and P-frames alone come more often than the samples taken.
  args.insert(args.end(), {"-skip_frame", "bidir", "-skip_loop_filter", "all", "-flags2", "fast", "-ss", fmt::format("{:.3f}", start), "-t",
                           fmt::format("{:.3f}", seconds), "-i", ffmpeg_input(path), "-an", "-sn", "-dn", "-vf",
                           fmt::format("fps={},scale={}:{}:flags=fast_bilinear,format=gray", kCropSampleRate, out.width,
                                       out.height),
                           "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  RunOptions options;
  options.timeout = std::chrono::minutes(10);
  std::string bytes;
  try {
    RunResult run = run_process(args, options);
    // A failed run returns a new, empty result, because out already carries a width and height.
    if (!run.ok()) return GreyFrames{};
    bytes = std::move(run.out);
  } catch (const ProcessStartError&) {
    return GreyFrames{};
  }
  const size_t size = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
  // The raw output has no headers, one byte a pixel, so frames are cut by size alone: 36864 bytes
  // at 256x144. An incomplete frame at the end is dropped.
  for (size_t at = 0; at + size <= bytes.size(); at += size) {
    out.frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return out;
}

std::vector<ActionSample> find_action(const GreyFrames& frames, double width_share) {
  // The detection is reached through the plugin's function table, so this file needs no OpenCV.
  return plugin<ReframePlugin>("reframe", "Following the action").find_action(frames, width_share);
}

void with_camera_faces(std::vector<ActionSample>& samples, const std::vector<FaceHold>& faces, double start) {
  for (auto& s : samples) {
    const double t = start + s.t;
    for (const auto& f : faces) {
      if (t < f.start || t > f.end) continue;
      s.x = f.x;
      s.weight = 1.0;
      break;
    }
  }
}

CropPath analyse_crop_path(const FfmpegTools& tools, const std::string& path, double start, double end,
                           double width_share) {
  const auto began = std::chrono::steady_clock::now();
  auto samples = find_action_apart(tools, path, start, end - start, width_share);
  with_camera_faces(samples, faces_to_camera(read_camera_sensors(path).faces), start);
  CropPath crop = follow_action(samples, end - start, width_share);
  const size_t found = static_cast<size_t>(std::count_if(samples.begin(), samples.end(), [](const auto& s) { return s.x.has_value(); }));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (crop.mode == "subject") {
    log::info("[reframe] {} {:.1f}-{:.1f} s: following the action (action seen in {} of {} frames), {:.2f} s", base_name(path),
              start, end, found, samples.size(), took);
  } else {
    log::info("[reframe] {} {:.1f}-{:.1f} s: no steady subject (first-person footage; action seen in {} of {} frames): crop kept at the centre, "
              "{:.2f} s",
              base_name(path), start, end, found, samples.size(), took);
  }
  return crop;
}

}  // namespace zelko
