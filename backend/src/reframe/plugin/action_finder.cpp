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
constexpr double kAlignFromPixels = 3;   // camera motion between samples
constexpr double kAlignWhenMovingShare = 0.05;  // of the pixels
constexpr double kAlignWhenTypical = 0.5;  // pixels of leftover motion
constexpr double kBetterAlignment = 0.7;   // of the leftover
constexpr double kStandOut = 24;        // grey levels from the scenery around
constexpr double kRefineWithin = 6;     // pixels: what the frames themselves may correct of the camera's motion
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
// first-person footage flowing outwards), not specks. A thing of one even
// colour moves only at its edges: pieces side by side at the same height
// and closer than they are tall, or one above the other and less than
// twice as far apart as they are wide, are one thing.
std::vector<Region> moving_regions(const cv::Mat& moving, const cv::Mat& flow, double cam_x) {
  cv::Mat opened;
  cv::morphologyEx(moving, opened, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(opened, labels, stats, centroids, 8, CV_32S);
  const double total = static_cast<double>(moving.total());
  struct Piece {
    int left, top, right, bottom;  // right and bottom past the last pixel
    double area = 0, sum_x = 0, sum_y = 0, dx = 0;
    int group;
  };
  std::vector<Piece> pieces(static_cast<size_t>(std::max(count, 1)));
  for (int i = 1; i < count; ++i) {
    const int left = stats.at<int>(i, cv::CC_STAT_LEFT);
    const int top = stats.at<int>(i, cv::CC_STAT_TOP);
    const double area = stats.at<int>(i, cv::CC_STAT_AREA);
    pieces[static_cast<size_t>(i)] = Piece{left, top, left + stats.at<int>(i, cv::CC_STAT_WIDTH), top + stats.at<int>(i, cv::CC_STAT_HEIGHT),
                                           area, centroids.at<double>(i, 0) * area, centroids.at<double>(i, 1) * area, 0, i};
  }
  const auto root = [&](int i) {
    while (pieces[static_cast<size_t>(i)].group != i) i = pieces[static_cast<size_t>(i)].group;
    return i;
  };
  const double least = kMinActionShare * total / 4;
  for (int i = 1; i < count; ++i) {
    const Piece& a = pieces[static_cast<size_t>(i)];
    if (a.area < least) continue;
    for (int j = i + 1; j < count; ++j) {
      const Piece& b = pieces[static_cast<size_t>(j)];
      if (b.area < least) continue;
      const int overlap_y = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
      const int shorter = std::min(a.bottom - a.top, b.bottom - b.top);
      const int gap_x = std::max(a.left, b.left) - std::min(a.right, b.right);
      const int overlap_x = -gap_x;
      const int narrower = std::min(a.right - a.left, b.right - b.left);
      const int gap_y = -overlap_y;
      const bool side_by_side = overlap_y * 2 >= shorter && gap_x <= shorter;
      const bool stacked = overlap_x * 2 >= narrower && gap_y <= 2 * narrower;
      if (!side_by_side && !stacked) continue;
      const int ra = root(i), rb = root(j);
      if (ra != rb) pieces[static_cast<size_t>(std::max(ra, rb))].group = std::min(ra, rb);
    }
  }
  for (int i = 1; i < count; ++i) {
    const int r = root(i);
    if (r == i) continue;
    Piece& into = pieces[static_cast<size_t>(r)];
    const Piece& p = pieces[static_cast<size_t>(i)];
    into.left = std::min(into.left, p.left);
    into.top = std::min(into.top, p.top);
    into.right = std::max(into.right, p.right);
    into.bottom = std::max(into.bottom, p.bottom);
    into.area += p.area;
    into.sum_x += p.sum_x;
    into.sum_y += p.sum_y;
  }
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    const auto* f = flow.ptr<cv::Point2f>(y);
    for (int x = 0; x < labels.cols; ++x) {
      if (row[x] > 0) pieces[static_cast<size_t>(root(row[x]))].dx += f[x].x - cam_x;
    }
  }
  std::vector<Region> out;
  for (int i = 1; i < count; ++i) {
    const Piece& p = pieces[static_cast<size_t>(i)];
    if (p.group != i) continue;
    const int width = p.right - p.left;
    const int height = p.bottom - p.top;
    if (p.area < kMinActionShare * total || p.left == 0 || p.right >= moving.cols) continue;
    if (width * 5 < height || height * 5 < width) continue;
    out.push_back(Region{p.sum_x / p.area / moving.cols, p.sum_y / p.area / moving.rows, p.area / total, p.dx / p.area});
  }
  return out;
}

struct Motion {
  // The centre of all that moves and how compact it is, when it is.
  std::optional<std::pair<double, double>> action;
  std::vector<Region> regions;
  double camera_x = 0;  // the camera's own motion across (pixels)
  double camera_y = 0;
  cv::Mat flow;         // of what is left once the camera's motion is out
  double flow_cam_x = 0;  // the camera's motion left in `flow`
};

// Dense motion between two frames with the camera's own taken out: every
// pixel's flow, the camera's (the median), and which pixels move against
// it (more than three times the typical leftover and half a pixel).
struct Residual {
  cv::Mat flow;
  double cam_x = 0;
  double cam_y = 0;
  std::vector<float> residual;  // per pixel, 0 where unknown
  double shift_x = 0;  // the frames laid over each other first by this much
  double shift_y = 0;
  double typical = 0;  // the median leftover
  double threshold = 0.5;
  size_t moving = 0;
};

Residual residual_motion(const cv::Mat& prev, const cv::Mat& cur, const cv::Rect& known) {
  Residual out;
  cv::calcOpticalFlowFarneback(prev, cur, out.flow, 0.5, 3, 13, 2, 5, 1.1, 0);
  const cv::Mat& flow = out.flow;
  std::vector<float> dx;
  std::vector<float> dy;
  dx.reserve(static_cast<size_t>(flow.total() / 4 + 1));
  dy.reserve(dx.capacity());
  for (int y = known.y; y < known.y + known.height; y += 2) {
    const auto* row = flow.ptr<cv::Point2f>(y);
    for (int x = known.x; x < known.x + known.width; x += 2) {
      dx.push_back(row[x].x);
      dy.push_back(row[x].y);
    }
  }
  out.cam_x = median_of(dx);
  out.cam_y = median_of(dy);
  out.residual.assign(flow.total(), 0.0f);
  std::vector<float> inside;
  inside.reserve(static_cast<size_t>(known.area()));
  for (int y = known.y; y < known.y + known.height; ++y) {
    const auto* row = flow.ptr<cv::Point2f>(y);
    for (int x = known.x; x < known.x + known.width; ++x) {
      const auto r = static_cast<float>(std::hypot(row[x].x - out.cam_x, row[x].y - out.cam_y));
      out.residual[static_cast<size_t>(y * flow.cols + x)] = r;
      inside.push_back(r);
    }
  }
  out.typical = median_of(inside);
  out.threshold = std::max(0.5, 3 * out.typical);
  for (const float r : out.residual) out.moving += r > out.threshold ? 1 : 0;
  return out;
}

// `cur` with the brightness and contrast of `prev`: a flicker of the light
// or the camera's exposure is not motion.
cv::Mat matched_brightness(const cv::Mat& cur, const cv::Mat& prev) {
  cv::Scalar mean_p, sd_p, mean_c, sd_c;
  cv::meanStdDev(prev, mean_p, sd_p);
  cv::meanStdDev(cur, mean_c, sd_c);
  if (sd_c[0] < 1 || sd_p[0] < 1) return cur;
  const double gain = std::clamp(sd_p[0] / sd_c[0], 0.5, 2.0);
  cv::Mat out;
  cur.convertTo(out, CV_8U, gain, mean_p[0] - gain * mean_c[0]);
  return out;
}

// The centre of what moves against the camera between two frames, and how
// compact it is; nothing when little moves or it is spread over the frame.
// With it, the regions that move, for following one among other motion.
Motion action_between(const cv::Mat& prev, const cv::Mat& cur_frame, double width_share) {
  const cv::Mat cur = matched_brightness(cur_frame, prev);
  const cv::Rect whole(0, 0, cur.cols, cur.rows);
  Residual motion = residual_motion(prev, cur, whole);
  // A fast pan outruns the flow's reach (and stripes fool it): when the
  // camera's motion is large or much of the picture seems to move, the
  // frames are first laid over each other by the shift that matches them
  // best as a whole, and the flow looks only at what is left.
  if (std::hypot(motion.cam_x, motion.cam_y) > kAlignFromPixels || motion.typical > kAlignWhenTypical ||
      static_cast<double>(motion.moving) > kAlignWhenMovingShare * static_cast<double>(motion.flow.total())) {
    cv::Mat a, b, window;
    prev.convertTo(a, CV_32F);
    cur.convertTo(b, CV_32F);
    cv::createHanningWindow(window, a.size(), CV_32F);
    const cv::Point2d shift = cv::phaseCorrelate(a, b, window);
    if (std::hypot(shift.x, shift.y) > 0.5 && std::fabs(shift.x) < cur.cols / 2.0 && std::fabs(shift.y) < cur.rows / 2.0) {
      cv::Mat aligned;
      const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, shift.x, 0, 1, shift.y);
      cv::warpAffine(prev, aligned, m, prev.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      // What came into view has nothing to be matched with.
      const int sx = static_cast<int>(std::ceil(std::fabs(shift.x)));
      const int sy = static_cast<int>(std::ceil(std::fabs(shift.y)));
      const int margin = 2;
      const int left = (shift.x > 0 ? sx : 0) + margin;
      const int top = (shift.y > 0 ? sy : 0) + margin;
      const cv::Rect known(left, top, cur.cols - sx - 2 * margin, cur.rows - sy - 2 * margin);
      if (known.width > cur.cols / 2 && known.height > cur.rows / 2) {
        Residual again = residual_motion(aligned, cur, known);
        // Regions read the flow of the laid-over frames against its own median.
        // (Over a background without texture, the frames laid over each
        // other by the subject's own motion leave nothing: that is no pan.)
        again.shift_x = shift.x;
        again.shift_y = shift.y;
        if (again.typical < kBetterAlignment * motion.typical &&
            static_cast<double>(again.moving) >= kMinActionShare * static_cast<double>(again.flow.total())) {
          motion = std::move(again);
        }
      }
    }
  }
  const cv::Mat& flow = motion.flow;
  std::vector<double> columns(static_cast<size_t>(flow.cols), 0.0);
  cv::Mat mask(flow.rows, flow.cols, CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < flow.rows; ++y) {
    auto* m = mask.ptr<unsigned char>(y);
    for (int x = 0; x < flow.cols; ++x) {
      const double r = motion.residual[static_cast<size_t>(y * flow.cols + x)];
      if (r <= motion.threshold) continue;
      m[x] = 255;
      columns[static_cast<size_t>(x)] += r - motion.threshold;
    }
  }
  Motion out;
  out.camera_x = motion.cam_x + motion.shift_x;
  out.camera_y = motion.cam_y + motion.shift_y;
  out.flow = motion.flow;
  out.flow_cam_x = motion.cam_x;
  if (static_cast<double>(motion.moving) < kMinActionShare * static_cast<double>(flow.total())) return out;
  out.regions = moving_regions(mask, flow, motion.cam_x);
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
std::vector<std::optional<double>> steadiest_region(const std::vector<std::vector<Region>>& regions,
                                                    const std::vector<double>& camera_x, int width, double width_share) {
  constexpr double kStep = 0.08;         // of the width or height, between two samples
  constexpr size_t kMaxMissed = 3;       // samples a region may go unseen (half a second)
  static constexpr size_t kSpeedSamples = 3;  // steps its speed across is taken over
  constexpr double kMinSteadiness = 0.6; // motion across that keeps one way
  constexpr size_t kSteadyWindow = 6;    // samples (a second)
  constexpr size_t kMinTrackSamples = 4;
  constexpr double kJoinReach = 0.3;     // of the width, however long unseen
  constexpr double kTravelFloor = 0.25;  // widths: what a track that stays put counts as having gone
  constexpr double kMinTravel = 0.03;    // widths over the background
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
        const double d = std::max(std::fabs(x - region.x), std::fabs(last.y - region.y) / 2);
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
  // How steadily a track keeps its way: over each second, the share of its
  // motion across that goes one way (a subject turns now and then, a
  // swaying thing all the time).
  // How steadily a track keeps its way against the background: over each
  // second, the share of its motion going one way (a subject turns now and
  // then, a swaying thing all the time). While the camera pans fast, read
  // from where it was less the camera's motion (the flow loses count of
  // fast motion).
  const auto steadiness = [&](const Track& t) {
    double way = 0, all = 0;
    size_t window = t.at.front().first / kSteadyWindow;
    double window_way = 0;
    for (size_t k = 1; k < t.at.size(); ++k) {
      const auto& [from_i, from] = t.at[k - 1];
      const auto& [i, r] = t.at[k];
      double step = r.dx;
      if (std::fabs(camera_x[i]) > kAlignFromPixels) {
        step = (r.x - from.x) * width;
        for (size_t j = from_i + 1; j <= i; ++j) step -= camera_x[j];
        step /= static_cast<double>(i - from_i);
      }
      if (i / kSteadyWindow != window) {
        way += std::fabs(window_way);
        window_way = 0;
        window = i / kSteadyWindow;
      }
      window_way += step;
      all += std::fabs(step);
    }
    way += std::fabs(window_way);
    return all > 0 ? way / all : 0.0;
  };
  struct Scored {
    double score;
    size_t track;
  };
  std::vector<Scored> scored;
  for (size_t k = 0; k < tracks.size(); ++k) {
    const Track& t = tracks[k];
    if (t.at.size() < kMinTrackSamples) continue;
    const double steady = steadiness(t);
    if (steady < kMinSteadiness) continue;
    // How far it went over the background (the camera's motion taken out):
    // a subject goes places, a swaying thing stays where it is.
    double area = 0, lo = 0, hi = 0, panned = 0;
    size_t last_i = t.at.front().first;
    for (const auto& [i, r] : t.at) {
      area += r.area;
      for (size_t j = last_i + 1; j <= i; ++j) panned += camera_x[j];
      last_i = i;
      const double there = r.x - panned / width;
      lo = &r == &t.at.front().second ? there : std::min(lo, there);
      hi = &r == &t.at.front().second ? there : std::max(hi, there);
    }
    // What stands out but stays where it is (a flickering patch, a screen)
    // is scenery.
    if (hi - lo < kMinTravel) continue;
    const double travel = kTravelFloor + std::min(1.0, hi - lo);
    scored.push_back(
        Scored{static_cast<double>(t.at.size()) * std::sqrt(area / static_cast<double>(t.at.size())) * steady * steady * travel, k});
  }
  std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    return std::tie(b.score, a.track) < std::tie(a.score, b.track);
  });
  // The best track, then others that carry it on where it went unseen
  // longer (they start near where it was last seen, or end near where it
  // is seen again, allowing for the time between).
  std::vector<std::optional<Region>> chosen(regions.size());
  size_t found = 0;
  for (const Scored& s : scored) {
    const Track& t = tracks[s.track];
    bool fits = found == 0;
    if (!fits) {
      fits = true;
      for (const auto& [i, r] : t.at) {
        if (chosen[i]) fits = false;
      }
      const auto joins = [&](size_t at, const Region& r, bool before) {
        for (size_t step = 1; step < regions.size(); ++step) {
          if (before ? at < step : at + step >= regions.size()) return true;  // nothing on that side
          const size_t j = before ? at - step : at + step;
          if (chosen[j]) return std::fabs(chosen[j]->x - r.x) <= std::min(kJoinReach, kStep * static_cast<double>(step));
        }
        return true;
      };
      fits = fits && joins(t.at.front().first, t.at.front().second, true) && joins(t.at.back().first, t.at.back().second, false);
    }
    if (!fits) continue;
    for (const auto& [i, r] : t.at) {
      if (chosen[i]) continue;
      chosen[i] = r;
      ++found;
    }
  }
  std::vector<std::optional<double>> out(regions.size());
  if (static_cast<double>(found) < kSubjectFrameShare * static_cast<double>(regions.size())) return out;
  (void)width_share;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (chosen[i]) out[i] = chosen[i]->x;
  }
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

// What stands out of frame `i` against the scenery seen in the frames
// around it (before and after), laid over it by the camera's motion
// between them: per pixel, the lower median of its differences from them
// (the subject is elsewhere in most of them, so what it covers in `i`
// differs from most; the scenery from few). The whole subject where it is
// now, not the edges it moved by. Empty where too few of the others see
// the place.
cv::Mat standing_out(const std::vector<cv::Mat>& grey, const std::vector<double>& at_x, const std::vector<double>& at_y, size_t i) {
  static constexpr int kApart[] = {-12, -9, -6, -4, -2, 2, 4, 6, 9, 12};  // samples
  constexpr double kMinSeen = 0.5;  // of the picture seen by enough others
  const cv::Mat& cur = grey[i];
  std::vector<cv::Mat> diffs, seen;
  for (const int k : kApart) {
    const auto j = static_cast<std::ptrdiff_t>(i) + k;
    if (j < 0 || j >= static_cast<std::ptrdiff_t>(grey.size())) continue;
    const auto ju = static_cast<size_t>(j);
    double sx = at_x[i] - at_x[ju], sy = at_y[i] - at_y[ju];
    if (std::fabs(sx) > cur.cols * 0.6 || std::fabs(sy) > cur.rows * 0.5) continue;
    const cv::Mat other = matched_brightness(grey[ju], cur);
    cv::Mat laid, mask;
    const auto lay = [&](double x, double y) {
      const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, x, 0, 1, y);
      cv::warpAffine(other, laid, m, cur.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
      cv::warpAffine(cv::Mat(cur.size(), CV_8UC1, cv::Scalar(255)), mask, m, cur.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT);
    };
    lay(sx, sy);
    // The camera's motion added up over samples drifts: the last of it is
    // taken from the frames themselves.
    cv::Mat a, b, window;
    laid.convertTo(a, CV_32F);
    cur.convertTo(b, CV_32F);
    cv::createHanningWindow(window, a.size(), CV_32F);
    const cv::Point2d rest = cv::phaseCorrelate(a, b, window);
    if (std::hypot(rest.x, rest.y) < kRefineWithin) {
      sx += rest.x;
      sy += rest.y;
      lay(sx, sy);
    }
    cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 2);
    cv::Mat d;
    cv::absdiff(cur, laid, d);
    diffs.push_back(d);
    seen.push_back(mask);
  }
  if (diffs.size() < 2) return {};
  cv::Mat out(cur.size(), CV_8UC1, cv::Scalar(0));
  size_t known = 0;
  std::vector<unsigned char> v;
  for (int y = 0; y < cur.rows; ++y) {
    auto* o = out.ptr<unsigned char>(y);
    for (int x = 0; x < cur.cols; ++x) {
      v.clear();
      for (size_t k = 0; k < diffs.size(); ++k) {
        if (seen[k].at<unsigned char>(y, x)) v.push_back(diffs[k].at<unsigned char>(y, x));
      }
      if (v.size() < 2) continue;
      ++known;
      std::sort(v.begin(), v.end());
      o[x] = v[(v.size() - 1) / 2];
    }
  }
  if (static_cast<double>(known) < kMinSeen * static_cast<double>(cur.total())) return {};
  return out;
}

std::vector<ActionSample> action_in(const GreyFrames& frames, double width_share) {
  std::vector<ActionSample> out;
  std::vector<std::vector<Region>> regions;
  std::vector<double> camera_x, camera_y, flow_cam_x;
  std::vector<cv::Mat> flows;
  cv::Mat prev;
  for (size_t i = 0; i < frames.frames.size(); ++i) {
    // The bytes are only read.
    const cv::Mat cur(frames.height, frames.width, CV_8UC1, const_cast<unsigned char*>(frames.frames[i].data()));
    ActionSample s;
    s.t = static_cast<double>(i) / frames.rate;
    regions.emplace_back();
    camera_x.push_back(0);
    camera_y.push_back(0);
    flow_cam_x.push_back(0);
    flows.emplace_back();
    if (!prev.empty()) {
      Motion motion = action_between(prev, cur, width_share);
      if (motion.action) {
        s.x = motion.action->first;
        s.weight = motion.action->second;
      }
      regions.back() = std::move(motion.regions);
      camera_x.back() = motion.camera_x;
      camera_y.back() = motion.camera_y;
      flows.back() = motion.flow;
      flow_cam_x.back() = motion.flow_cam_x;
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
  // Where the camera's motion took the scenery, from the first frame on;
  // what stands out of the scenery there is what moves (over stripes and
  // footage of its own motion the flow is too noisy to tell).
  {
    std::vector<cv::Mat> grey;
    std::vector<double> at_x(frames.frames.size(), 0), at_y(frames.frames.size(), 0);
    for (size_t i = 0; i < frames.frames.size(); ++i) {
      grey.emplace_back(frames.height, frames.width, CV_8UC1, const_cast<unsigned char*>(frames.frames[i].data()));
      if (i > 0) {
        at_x[i] = at_x[i - 1] + camera_x[i];
        at_y[i] = at_y[i - 1] + camera_y[i];
      }
    }
    for (size_t i = 1; i < grey.size(); ++i) {
      const cv::Mat diff = standing_out(grey, at_x, at_y, i);
      if (diff.empty() || flows[i].empty()) continue;
      std::vector<float> values;
      for (int y = 0; y < diff.rows; y += 2) {
        for (int x = 0; x < diff.cols; x += 2) values.push_back(diff.at<unsigned char>(y, x));
      }
      const double threshold = std::max(kStandOut, 3 * median_of(values));
      cv::Mat mask;
      cv::threshold(diff, mask, threshold, 255, cv::THRESH_BINARY);
      regions[i] = moving_regions(mask, flows[i], flow_cam_x[i]);
    }
  }
  // A moving region followed steadily across the picture is the subject,
  // whatever else moves (the centre of all motion would sit between them).
  const auto steady = steadiest_region(regions, camera_x, frames.width, width_share);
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
