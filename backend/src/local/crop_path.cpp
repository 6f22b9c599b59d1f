/*
 * Works out where a narrower crop should sit across a clip. Small grey frames are decoded with
 * ffmpeg, each frame is searched for motion against the camera and at intervals for faces and
 * people, and a virtual camera then follows the centres found with limited speed and acceleration.
 * analyse_crop_path runs these stages in that order: decode_grey_frames, find_action,
 * follow_action. Positions are shares of the picture's width from 0 to 1, so the path does not
 * depend on the decoded size. A failed decode yields no frames, hence no samples and a path
 * without keys.
 */
#include "local/crop_path.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numeric>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/video/tracking.hpp>

#include "core/log.hpp"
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
constexpr double kMinActionShare = 0.002;  // of the pixels
// Action spread wider than this is treated as no action, since a crop could not hold it.
constexpr double kCompactShare = 0.6;   // of the action within a crop's width
constexpr int kFacesEvery = 6;          // frames (once a second)
constexpr int kPeopleEvery = 12;        // frames (every other second)
// The largest jump between neighbouring samples that still counts as the same subject.
constexpr double kSubjectStep = 0.08;   // of the width, between two samples
constexpr const char* kFaceCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

// Reorders its argument, so callers pass scratch data. An even count gives the upper middle value:
// four values give the third smallest. Empty input gives 0.
double median_of(std::vector<float>& v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// The centre of what moves against the camera between two frames, and how
// compact it is; nothing when little moves or it is spread over the frame.
std::optional<std::pair<double, double>> action_between(const cv::Mat& prev, const cv::Mat& cur, double width_share) {
  cv::Mat flow;
  cv::calcOpticalFlowFarneback(prev, cur, flow, 0.5, 3, 13, 2, 5, 1.1, 0);
  std::vector<float> dx;
  std::vector<float> dy;
  // Every second pixel in both directions is enough for a median, so a quarter of the flow is
  // sampled.
  dx.reserve(static_cast<size_t>(flow.total() / 4 + 1));
  dy.reserve(dx.capacity());
  for (int y = 0; y < flow.rows; y += 2) {
    const auto* row = flow.ptr<cv::Point2f>(y);
    for (int x = 0; x < flow.cols; x += 2) {
      dx.push_back(row[x].x);
      dy.push_back(row[x].y);
    }
  }
  // The median flow on each axis stands for the camera's own movement. A subject covering a
  // minority of the picture hardly shifts it, where a mean would be pulled along.
  const double cam_x = median_of(dx);
  const double cam_y = median_of(dy);
  std::vector<float> residual(flow.total());
  size_t at = 0;
  for (int y = 0; y < flow.rows; ++y) {
    const auto* row = flow.ptr<cv::Point2f>(y);
    for (int x = 0; x < flow.cols; ++x) {
      residual[at++] = static_cast<float>(std::hypot(row[x].x - cam_x, row[x].y - cam_y));
    }
  }
  // A copy is sorted because the residuals are looked up by pixel position further down.
  std::vector<float> sorted = residual;
  const double typical = median_of(sorted);
  // Parallax and noise raise the bar with them: a typical residual of 0.4 pixels gives a threshold
  // of 1.2, while 0.1 gives the floor of 0.5.
  const double threshold = std::max(0.5, 3 * typical);
  std::vector<double> columns(static_cast<size_t>(flow.cols), 0.0);
  size_t moving = 0;
  for (int y = 0; y < flow.rows; ++y) {
    for (int x = 0; x < flow.cols; ++x) {
      const double r = residual[static_cast<size_t>(y * flow.cols + x)];
      if (r <= threshold) continue;
      ++moving;
      // Columns gather just the excess over the threshold, so pixels barely past it have little
      // pull on the centre.
      columns[static_cast<size_t>(x)] += r - threshold;
    }
  }
  // A 256x144 picture has 36864 pixels, so at least 74 must move.
  if (static_cast<double>(moving) < kMinActionShare * static_cast<double>(flow.total())) return std::nullopt;
  const double total = std::accumulate(columns.begin(), columns.end(), 0.0);
  if (total <= 0) return std::nullopt;
  double centre = 0;
  for (size_t x = 0; x < columns.size(); ++x) centre += (static_cast<double>(x) + 0.5) * columns[x];
  centre /= total;
  // Half the crop's width in columns: a width share of 0.5 on 256 columns reaches 64 to either
  // side of the centre.
  const double half = width_share * flow.cols / 2;
  double near = 0;
  for (size_t x = 0; x < columns.size(); ++x) {
    if (std::fabs(static_cast<double>(x) + 0.5 - centre) <= half) near += columns[x];
  }
  const double compact = near / total;
  if (compact < kCompactShare) return std::nullopt;
  return std::make_pair(centre / flow.cols, compact);
}

// People and faces in a frame: the centre of the biggest, as a share of
// the width.
std::optional<double> detected_subject(const cv::Mat& grey, bool people_too) {
  // Both detectors are set up once per thread and kept, which saves the set-up on later frames and
  // means threads do not share one.
  thread_local cv::CascadeClassifier faces = [] {
    cv::CascadeClassifier c;
    // Without the cascade file the classifier stays empty and the face search below is skipped;
    // people can still be found.
    if (std::filesystem::exists(kFaceCascade)) c.load(kFaceCascade);
    return c;
  }();
  thread_local cv::HOGDescriptor people = [] {
    cv::HOGDescriptor h;
    h.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
    return h;
  }();
  std::vector<cv::Rect> found;
  if (!faces.empty()) faces.detectMultiScale(grey, found, 1.15, 4, 0, cv::Size(14, 14));
  if (people_too) {
    // People are looked for at twice the size (the detector's window is 64x128).
    cv::Mat larger;
    cv::resize(grey, larger, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
    std::vector<cv::Rect> bodies;
    std::vector<double> weights;
    people.detectMultiScale(larger, bodies, weights, 0.3, cv::Size(8, 8), cv::Size(0, 0), 1.2);
    for (size_t i = 0; i < bodies.size(); ++i) {
      // Weak matches are dropped, as a false body would outrank a real but smaller face.
      if (weights[i] < 0.5) continue;
      const cv::Rect& b = bodies[i];
      // Halved to bring the box back from the enlarged picture to the coordinates of the faces.
      found.emplace_back(b.x / 2, b.y / 2, b.width / 2, b.height / 2);
    }
  }
  if (found.empty()) return std::nullopt;
  // Faces and bodies compete by area alone; on a tie the earlier entry wins, and faces come first.
  const auto biggest = std::max_element(found.begin(), found.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
  return (biggest->x + biggest->width / 2.0) / grey.cols;
}

// A centred Gaussian over the samples: no lag either way.
std::vector<double> smoothed(const std::vector<double>& v, double sigma) {
  // Sigma is counted in samples, not seconds. Lists under three samples come back unchanged.
  if (sigma <= 0 || v.size() < 3) return v;
  // Weights beyond three sigma are negligible. A sigma of 2.4 gives a radius of 8 and 17 weights.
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
    // Dividing by the weight actually used keeps the ends level; otherwise samples missing past
    // either end would pull the values there towards zero.
    out[static_cast<size_t>(i)] = sum / weight;
  }
  return out;
}

}  // namespace

// Turns samples into crop centres over time: lone centres are dropped, gaps filled, the targets
// smoothed, and a camera with inertia is stepped along them. The path comes back without keys when
// there are no samples, the crop is as wide as the picture, or too few samples hold a centre.
CropPath follow_action(const std::vector<ActionSample>& given, double duration, double width_share) {
  CropPath path;
  // A subject moves on from where it was: a centre far from both of its
  // neighbours' is a flicker (the sides of a first-person picture taking
  // turns), not a subject.
  std::vector<ActionSample> samples = given;
  // Neighbours are read from the untouched input, so dropping one centre cannot cost the next its
  // support. In 0.30, 0.32, 0.80, 0.33, 0.34 just the 0.80 goes. A neighbour without a centre
  // gives no support.
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!given[i].x) continue;
    const auto near = [&](size_t j) { return given[j].x && std::fabs(*given[j].x - *given[i].x) <= kSubjectStep; };
    if (!((i > 0 && near(i - 1)) || (i + 1 < given.size() && near(i + 1)))) samples[i].x.reset();
  }
  const size_t n = samples.size();
  const size_t found = static_cast<size_t>(std::count_if(samples.begin(), samples.end(), [](const auto& s) { return s.x.has_value(); }));
  if (n == 0 || width_share >= 1 || static_cast<double>(found) < kSubjectFrameShare * static_cast<double>(n)) return path;
  path.mode = "subject";
  // Targets: gaps hold the last centre seen (the first one seen before it).
  std::vector<double> target(n);
  // The share check above ensures a centre exists here as long as kSubjectFrameShare is above
  // zero; the dereference below relies on it.
  const auto first = std::find_if(samples.begin(), samples.end(), [](const auto& s) { return s.x.has_value(); });
  double last = *first->x;
  for (size_t i = 0; i < n; ++i) {
    if (samples[i].x) last = *samples[i].x;
    target[i] = last;
  }
  // n samples span n-1 intervals, so 13 samples over 2 s give 6 a second. A single sample has no
  // spacing and takes the nominal rate.
  const double rate = n > 1 && samples.back().t > samples.front().t
                          ? static_cast<double>(n - 1) / (samples.back().t - samples.front().t)
                          : kCropSampleRate;
  const auto smooth = smoothed(target, kSmoothSec * rate);
  // These limits keep the whole crop inside the picture: a width share of 0.4 allows centres from
  // 0.2 to 0.8.
  const double lo = width_share / 2;
  const double hi = 1 - width_share / 2;
  const double hold = kCropHoldShare * width_share;
  const auto ahead = static_cast<size_t>(std::lround(kLookAheadSec * rate));
  // The crop starts on its first look-ahead target, so the clip does not open with a catch-up pan.
  double centre = std::clamp(smooth[std::min(n - 1, ahead)], lo, hi);
  double speed = 0;
  bool moving = false;
  path.keys.push_back(CropKey{0, centre});
  for (size_t i = 1; i < n; ++i) {
    // The floor keeps time moving forward if two samples share a timestamp.
    const double dt = std::max(1e-3, samples[i].t - samples[i - 1].t);
    const double wanted = std::clamp(smooth[std::min(n - 1, i + ahead)], lo, hi);
    const double error = wanted - centre;
    // Hold still near the target; once moving, go on until close.
    if (!moving && std::fabs(error) > hold) moving = true;
    // Stopping needs a much smaller error than starting, which prevents jitter around one limit:
    // with a hold of 0.05, movement starts above 0.05 and ends below 0.015.
    if (moving && std::fabs(error) < hold * 0.3) moving = false;
    // An aim of zero does not halt the crop at once; the acceleration limit below lets it glide to
    // a stop.
    const double aim = moving ? std::clamp(kFollowGain * error, -kCropMaxSpeed, kCropMaxSpeed) : 0.0;
    speed += std::clamp(aim - speed, -kCropMaxAccel * dt, kCropMaxAccel * dt);
    centre += speed * dt;
    // Speed is cleared at the edge, otherwise the crop would have to shed it before it could turn
    // back.
    if (centre < lo || centre > hi) {
      centre = std::clamp(centre, lo, hi);
      speed = 0;
    }
    path.keys.push_back(CropKey{samples[i].t, centre});
  }
  // The last centre is held to the end of the clip, since samples stop short of it.
  if (duration > path.keys.back().t) path.keys.push_back(CropKey{duration, centre});
  return path;
}

// Returns grey frames taken at kCropSampleRate. A rejected path, an empty range, a failed probe, a
// failed ffmpeg run or an ffmpeg that cannot start all give a result without frames, which the
// later stages accept.
GreyFrames decode_grey_frames(const FfmpegTools& tools, const std::string& source, double start, double seconds) {
  GreyFrames out;
  if (media_path_problem(source) || seconds <= 0) return out;
  // A camera's low-resolution copy of the same recording (GoPro's LRV) is
  // much quicker to decode, and the crop only needs a small picture.
  const auto companion = gopro_low_res_companion(source);
  const std::string path = companion ? companion->string() : source;
  // Probed once per file: a render asks for many segments of one clip.
  const auto info = cached_video_info(tools, path);
  if (!info) return out;
  // The display size comes first, so the small picture keeps the proportions seen on screen.
  const double w = info->value("disp_width", info->value("width", 0LL));
  const double h = info->value("disp_height", info->value("height", 0LL));
  if (w <= 0 || h <= 0) return out;
  out.width = kGreyWidth;
  // Height follows the picture's proportions, rounded to an even number: 1920x1080 gives 144.
  out.height = std::max(2, 2 * static_cast<int>(std::lround(kGreyWidth * h / w / 2)));
  std::vector<std::string> args{tools.ffmpeg, "-hide_banner", "-nostdin", "-v", "error"};
  // Decoder options apply to the input that follows them, so they must come before -i.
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
    if (!run.ok()) return GreyFrames{};
    bytes = std::move(run.out);
  } catch (const ProcessStartError&) {
    return GreyFrames{};
  }
  const size_t size = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
  // Raw video has no frame markers, so frames are cut by size alone; an incomplete one at the end
  // is ignored.
  for (size_t at = 0; at + size <= bytes.size(); at += size) {
    out.frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return out;
}

// Gives one sample per frame, with no centre where nothing was found. The first frame has no
// predecessor, so just a face or a person can place it.
std::vector<ActionSample> find_action(const GreyFrames& frames, double width_share) {
  std::vector<ActionSample> out;
  cv::Mat prev;
  for (size_t i = 0; i < frames.frames.size(); ++i) {
    // The bytes are only read.
    const cv::Mat cur(frames.height, frames.width, CV_8UC1, const_cast<unsigned char*>(frames.frames[i].data()));
    ActionSample s;
    s.t = static_cast<double>(i) / frames.rate;
    if (!prev.empty()) {
      if (const auto action = action_between(prev, cur, width_share)) {
        s.x = action->first;
        s.weight = action->second;
      }
    }
    // Frames 0, 6, 12 and so on are searched for faces, and every other one of those for people as
    // well, because detection costs far more than a sample needs each time.
    if (i % kFacesEvery == 0) {
      // With a person at 0.50 and a width share of 0.4, motion at 0.60 is near enough to blend:
      // 0.7 * 0.50 + 0.3 * 0.60 = 0.53. Motion at 0.80 is ignored and the centre stays 0.50.
      if (const auto person = detected_subject(cur, i % kPeopleEvery == 0)) {
        // Someone in the picture leads; motion near them agrees.
        s.x = s.x && std::fabs(*s.x - *person) < width_share / 2 ? 0.7 * *person + 0.3 * *s.x : *person;
        s.weight = 1;
      }
    }
    out.push_back(s);
    // The matrix copy shares the bytes held by `frames`, which outlives the loop.
    prev = cur;
  }
  return out;
}

// Sample times, and so the keys, count from `start` rather than from the beginning of the file.
CropPath analyse_crop_path(const FfmpegTools& tools, const std::string& path, double start, double end,
                           double width_share) {
  const auto began = std::chrono::steady_clock::now();
  const GreyFrames frames = decode_grey_frames(tools, path, start, end - start);
  const auto samples = find_action(frames, width_share);
  CropPath crop = follow_action(samples, end - start, width_share);
  // Counted before follow_action drops lone centres, so the log can show many sightings for a crop
  // that stays centred.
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
