// The reframe plugin (zelko-reframe.so): where the action is in sampled
// frames, by OpenCV (optical flow, faces, people). Only this file includes
// OpenCV, and only the plugin links it.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <tuple>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/video/tracking.hpp>

#include "reframe/action_plugin.hpp"

namespace zelko {
namespace {

constexpr double kMinActionShare = 0.002;  // of the pixels
constexpr double kCompactShare = 0.6;   // of the action within a crop's width
constexpr int kFacesEvery = 6;          // frames (once a second)
constexpr int kPeopleEvery = 12;        // frames (every other second)
constexpr const char* kFaceCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

double median_of(std::vector<float>& v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// A connected region that moves against the camera in one sampled frame:
// its centre (shares of the width and height), its area (share of the
// picture) and its mean motion across (pixels).
struct Region {
  double x = 0;
  double y = 0;
  double area = 0;
  double dx = 0;
};

// The regions of the moving pixels that can be a subject: not the thin
// (a line, a wire), not those reaching a side of the picture (the edges of
// first-person footage flowing outwards), not specks.
std::vector<Region> moving_regions(const cv::Mat& moving, const cv::Mat& flow, double cam_x) {
  cv::Mat opened;
  cv::morphologyEx(moving, opened, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(opened, labels, stats, centroids, 8, CV_32S);
  std::vector<Region> out;
  const double total = static_cast<double>(moving.total());
  for (int i = 1; i < count; ++i) {
    const int left = stats.at<int>(i, cv::CC_STAT_LEFT);
    const int width = stats.at<int>(i, cv::CC_STAT_WIDTH);
    const int height = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    const int area = stats.at<int>(i, cv::CC_STAT_AREA);
    if (area < kMinActionShare * total || left == 0 || left + width >= moving.cols) continue;
    if (width * 5 < height || height * 5 < width) continue;
    double dx = 0;
    for (int y = stats.at<int>(i, cv::CC_STAT_TOP); y < stats.at<int>(i, cv::CC_STAT_TOP) + height; ++y) {
      const int* row = labels.ptr<int>(y);
      const auto* f = flow.ptr<cv::Point2f>(y);
      for (int x = left; x < left + width; ++x) {
        if (row[x] == i) dx += f[x].x - cam_x;
      }
    }
    out.push_back(Region{centroids.at<double>(i, 0) / moving.cols, centroids.at<double>(i, 1) / moving.rows, area / total,
                         dx / area});
  }
  return out;
}

struct Motion {
  // The centre of all that moves and how compact it is, when it is.
  std::optional<std::pair<double, double>> action;
  std::vector<Region> regions;
};

// The centre of what moves against the camera between two frames, and how
// compact it is; nothing when little moves or it is spread over the frame.
// With it, the regions that move, for following one among other motion.
Motion action_between(const cv::Mat& prev, const cv::Mat& cur, double width_share) {
  cv::Mat flow;
  cv::calcOpticalFlowFarneback(prev, cur, flow, 0.5, 3, 13, 2, 5, 1.1, 0);
  std::vector<float> dx;
  std::vector<float> dy;
  dx.reserve(static_cast<size_t>(flow.total() / 4 + 1));
  dy.reserve(dx.capacity());
  for (int y = 0; y < flow.rows; y += 2) {
    const auto* row = flow.ptr<cv::Point2f>(y);
    for (int x = 0; x < flow.cols; x += 2) {
      dx.push_back(row[x].x);
      dy.push_back(row[x].y);
    }
  }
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
  std::vector<float> sorted = residual;
  const double typical = median_of(sorted);
  const double threshold = std::max(0.5, 3 * typical);
  std::vector<double> columns(static_cast<size_t>(flow.cols), 0.0);
  cv::Mat mask(flow.rows, flow.cols, CV_8UC1, cv::Scalar(0));
  size_t moving = 0;
  for (int y = 0; y < flow.rows; ++y) {
    auto* m = mask.ptr<unsigned char>(y);
    for (int x = 0; x < flow.cols; ++x) {
      const double r = residual[static_cast<size_t>(y * flow.cols + x)];
      if (r <= threshold) continue;
      ++moving;
      m[x] = 255;
      columns[static_cast<size_t>(x)] += r - threshold;
    }
  }
  Motion out;
  if (static_cast<double>(moving) < kMinActionShare * static_cast<double>(flow.total())) return out;
  out.regions = moving_regions(mask, flow, cam_x);
  const double total = std::accumulate(columns.begin(), columns.end(), 0.0);
  if (total <= 0) return out;
  double centre = 0;
  for (size_t x = 0; x < columns.size(); ++x) centre += (static_cast<double>(x) + 0.5) * columns[x];
  centre /= total;
  const double half = width_share * flow.cols / 2;
  double near = 0;
  for (size_t x = 0; x < columns.size(); ++x) {
    if (std::fabs(static_cast<double>(x) + 0.5 - centre) <= half) near += columns[x];
  }
  const double compact = near / total;
  if (compact >= kCompactShare) out.action = std::make_pair(centre / flow.cols, compact);
  return out;
}

// Other things move too: the subject is the moving region followed longest
// from sample to sample that keeps its way across (a swaying patch, a
// flicker or a sweeping line do not); its centres, or nothing when no
// region is followed for long or steadily enough. A region may go unseen
// for a few samples (something crossed or touched it) and be followed on
// where its speed across takes it.
std::vector<std::optional<double>> steadiest_region(const std::vector<std::vector<Region>>& regions, double width_share) {
  constexpr double kStep = 0.06;         // of the width or height, between two samples
  constexpr size_t kMaxMissed = 3;       // samples a region may go unseen (half a second)
  static constexpr size_t kSpeedSamples = 3;  // steps its speed across is taken over
  constexpr double kMinSteadiness = 0.7; // motion across that keeps one way
  struct Track {
    std::vector<std::pair<size_t, Region>> at;
  };
  // Where a track's region is expected across in sample `i`.
  const auto expected_x = [](const Track& t, size_t i) {
    const auto& [last_i, last] = t.at.back();
    const auto& [from_i, from] = t.at[t.at.size() - 1 - std::min(t.at.size() - 1, kSpeedSamples)];
    const double speed = last_i > from_i ? (last.x - from.x) / static_cast<double>(last_i - from_i) : 0.0;
    return last.x + speed * static_cast<double>(i - last_i);
  };
  std::vector<Track> tracks;
  for (size_t i = 0; i < regions.size(); ++i) {
    // Every close pair of a track and a region, nearest first: each region
    // goes on the nearest track still free, whatever order they came in.
    struct Pair {
      double distance;
      size_t track;
      size_t region;
    };
    std::vector<Pair> pairs;
    for (size_t t = 0; t < tracks.size(); ++t) {
      const auto& [last_i, last] = tracks[t].at.back();
      const size_t steps = i - last_i;
      if (steps > kMaxMissed + 1) continue;
      const double x = expected_x(tracks[t], i);
      for (size_t r = 0; r < regions[i].size(); ++r) {
        const Region& region = regions[i][r];
        const double d = std::max(std::fabs(x - region.x), std::fabs(last.y - region.y));
        if (d > kStep * static_cast<double>(steps)) continue;
        // One moving the other way is less likely the same thing.
        pairs.push_back(Pair{d + (region.dx * last.dx < 0 ? kStep : 0.0), t, r});
      }
    }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
      return std::tie(a.distance, a.track, a.region) < std::tie(b.distance, b.track, b.region);
    });
    std::vector<bool> track_taken(tracks.size(), false);
    std::vector<bool> region_placed(regions[i].size(), false);
    for (const Pair& p : pairs) {
      if (track_taken[p.track] || region_placed[p.region]) continue;
      track_taken[p.track] = true;
      region_placed[p.region] = true;
      tracks[p.track].at.emplace_back(i, regions[i][p.region]);
    }
    for (size_t r = 0; r < regions[i].size(); ++r) {
      if (!region_placed[r]) tracks.push_back(Track{{{i, regions[i][r]}}});
    }
  }
  const Track* chosen = nullptr;
  double best_score = 0;
  for (const Track& t : tracks) {
    double way = 0, all = 0, area = 0;
    for (const auto& [i, r] : t.at) {
      way += r.dx;
      all += std::fabs(r.dx);
      area += r.area;
    }
    if (all <= 0 || std::fabs(way) / all < kMinSteadiness) continue;
    const double score = static_cast<double>(t.at.size()) * std::sqrt(area / static_cast<double>(t.at.size()));
    if (score > best_score) {
      best_score = score;
      chosen = &t;
    }
  }
  std::vector<std::optional<double>> out(regions.size());
  if (chosen == nullptr || static_cast<double>(chosen->at.size()) < kSubjectFrameShare * static_cast<double>(regions.size())) {
    return out;
  }
  (void)width_share;
  for (const auto& [i, r] : chosen->at) out[i] = r.x;
  return out;
}

// People and faces in a frame: the centre of the biggest, as a share of
// the width.
std::optional<double> detected_subject(const cv::Mat& grey, bool people_too) {
  thread_local cv::CascadeClassifier faces = [] {
    cv::CascadeClassifier c;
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
      if (weights[i] < 0.5) continue;
      const cv::Rect& b = bodies[i];
      found.emplace_back(b.x / 2, b.y / 2, b.width / 2, b.height / 2);
    }
  }
  if (found.empty()) return std::nullopt;
  // The detectors find in parallel, in no fixed order: two as big are told
  // apart by where they are.
  const auto biggest = std::max_element(found.begin(), found.end(), [](const cv::Rect& a, const cv::Rect& b) {
    return std::tuple(a.area(), a.x, a.y, a.width) < std::tuple(b.area(), b.x, b.y, b.width);
  });
  return (biggest->x + biggest->width / 2.0) / grey.cols;
}

std::vector<ActionSample> action_in(const GreyFrames& frames, double width_share) {
  std::vector<ActionSample> out;
  std::vector<std::vector<Region>> regions;
  cv::Mat prev;
  for (size_t i = 0; i < frames.frames.size(); ++i) {
    // The bytes are only read.
    const cv::Mat cur(frames.height, frames.width, CV_8UC1, const_cast<unsigned char*>(frames.frames[i].data()));
    ActionSample s;
    s.t = static_cast<double>(i) / frames.rate;
    regions.emplace_back();
    if (!prev.empty()) {
      Motion motion = action_between(prev, cur, width_share);
      if (motion.action) {
        s.x = motion.action->first;
        s.weight = motion.action->second;
      }
      regions.back() = std::move(motion.regions);
    }
    if (i % kFacesEvery == 0) {
      if (const auto person = detected_subject(cur, i % kPeopleEvery == 0)) {
        // Someone in the picture leads; motion near them agrees.
        s.x = s.x && std::fabs(*s.x - *person) < width_share / 2 ? 0.7 * *person + 0.3 * *s.x : *person;
        s.weight = 1;
      }
    }
    out.push_back(s);
    prev = cur;
  }
  // A moving region followed steadily across the picture is the subject,
  // whatever else moves (the centre of all motion would sit between them).
  const auto steady = steadiest_region(regions, width_share);
  if (std::any_of(steady.begin(), steady.end(), [](const auto& x) { return x.has_value(); })) {
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i].weight >= 1) continue;  // someone detected leads
      out[i].x = steady[i];
      out[i].weight = steady[i] ? kCompactShare : 0;
    }
  }
  return out;
}

const ReframePlugin kTable{action_in};

}  // namespace
}  // namespace zelko

extern "C" const void* zelko_reframe_plugin() { return &zelko::kTable; }
