/*
 * Picks the source frames a slowed moment shows, and turns that choice into FFmpeg filters,
 * replacement sound and timeline corners. A moment first has to pass the checks on permission,
 * peak and speech, and plan_speed_ramp builds the frame list in between. The conversions between
 * source and output time are lookups in that list, so picture, silence and corners follow the same
 * timing. Inside the planner positions are source frames; the finished ramp keeps its corners in
 * seconds from the window's start. Nothing here holds state between calls.
 */
#include "media/slow_motion.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

namespace zelko {
namespace {

// A gcd of 0 or 1 returns the fraction untouched, which also avoids dividing by zero.
Rate reduced(Rate r) {
  const long long g = std::gcd(r.num, r.den);
  return g > 1 ? Rate{r.num / g, r.den / g} : r;
}

// A source position (in frames) to the frame shown: the nearest one.
long long frame_at(double position) { return static_cast<long long>(std::floor(position + 0.5)); }

}  // namespace

std::optional<double> stored_peak(const Json& moment) {
  if (!moment.is_object() || !moment.contains("peak") || !moment["peak"].is_number()) return std::nullopt;
  const double at = moment["peak"].get<double>();
  return std::isfinite(at) && at >= 0 ? std::optional<double>(at) : std::nullopt;
}

// Only an explicit false says no: a missing field, or one that is not a boolean, leaves the moment
// eligible.
bool slow_motion_wanted(const Json& moment) {
  return !moment.is_object() || !moment.contains("slow_motion") || !moment["slow_motion"].is_boolean() ||
         moment["slow_motion"].get<bool>();
}

Rate slow_motion_output_rate(Rate common) {
  if (common.num <= 0 || common.den <= 0) return {30, 1};
  const double value = common.value();
  if (value <= 30.5) return reduced(common);
  // 120 / 30.5 = 3.93 gives 4, so 120 becomes 30. The small subtraction keeps an exact multiple
  // such as 61 at 2 despite rounding. Scaling the denominator keeps the rate exact: 60000/1001
  // becomes 30000/1001.
  const auto divisor = static_cast<long long>(std::ceil(value / 30.5 - 1e-9));
  return reduced({common.num, common.den * divisor});
}

// The shorter stretch limits the screen time: 1.5 s at factor 2 plays for 3 s, 1 s at factor 4 for
// 4 s.
double slowed_source_seconds(double factor) { return factor < 3 - 1e-9 ? 1.5 : 1.0; }

double SpeedRamp::source_seconds() const {
  return static_cast<double>(window_frames) / source.value();
}

double SpeedRamp::output_seconds() const { return static_cast<double>(frames.size()) / output.value(); }

// Finds the first shown frame at or after the source time; the binary search relies on `frames`
// being increasing. With frames 0, 2, 4 from 60 to 30 fps, 0.05 s is source frame 3, so the answer
// is output frame 2, or 0.067 s. Times past the window continue at normal speed.
double SpeedRamp::to_output(double source_sec) const {
  if (source_sec >= source_seconds()) return output_seconds() + (source_sec - source_seconds());
  const auto first = static_cast<long long>(std::ceil(source_sec * source.value() - 1e-6));
  const auto at = std::lower_bound(frames.begin(), frames.end(), first);
  return static_cast<double>(at - frames.begin()) / output.value();
}

// Rounds down to the output frame on screen at that time. Unlike to_output it clamps at both ends,
// and a round trip can land on a neighbouring frame.
double SpeedRamp::to_source(double output_sec) const {
  const auto index = static_cast<long long>(std::floor(output_sec * output.value() + 1e-6));
  if (index < 0) return 0;
  if (static_cast<size_t>(index) >= frames.size()) return source_seconds();
  return static_cast<double>(frames[static_cast<size_t>(index)]) / source.value();
}

SlowMotionPlan plan_speed_ramp(double window_sec, double peak_sec, Rate source, Rate output) {
  SlowMotionPlan plan;
  const double src = source.value();
  const double out = output.value();
  // Written as !(x > 0) so that a NaN rate is refused too.
  if (!(src > 0) || !(out > 0) || !std::isfinite(window_sec) || !std::isfinite(peak_sec)) {
    plan.why_not = "its frame rate is not known";
    return plan;
  }
  const double k = src / out;
  if (k < 2 - 1e-6) {
    plan.why_not = fmt::format("{:.3g} fps footage in a {:.3g} fps export has no frames to spare (slow motion needs twice the "
                               "export's rate)",
                               src, out);
    return plan;
  }
  const auto total = static_cast<long long>(std::floor(window_sec * src + 1e-6));
  const double slow_frames = slowed_source_seconds(k) * src;
  // Half a stretch is the least accepted: at 60 fps and factor 2 the stretch is 90 frames, so
  // windows under 45 frames are refused.
  if (static_cast<double>(total) < slow_frames / 2) {
    plan.why_not = "the moment is too short for a slowed stretch";
    return plan;
  }
  // The slowed stretch, centred on the peak and kept inside the window.
  double ps = peak_sec * src - slow_frames / 2;
  double pe = ps + slow_frames;
  // A stretch that runs over an edge is shifted, not cut, while the window has room. At 60 fps
  // with the peak at 0.5 s, -15..75 becomes 0..90.
  if (ps < 0) {
    pe = std::min(static_cast<double>(total), pe - ps);
    ps = 0;
  }
  if (pe > static_cast<double>(total)) {
    ps = std::max(0.0, ps - (pe - static_cast<double>(total)));
    pe = static_cast<double>(total);
  }
  // Each ramp takes kRampFrames output frames at the mean of its speeds.
  const double ramp_frames = kRampFrames * (k + 1) / 2;
  // At factor 2 a ramp covers 6 * 3 / 2 = 9 source frames. Near a window edge it gets shorter, or
  // vanishes when the stretch touches the edge.
  const double ri = std::max(0.0, ps - ramp_frames);
  const double ro = std::min(static_cast<double>(total), pe + ramp_frames);
  // An empty ramp never divides by zero, since no position can then fall between its two ends.
  const auto speed = [&](double pos) {
    if (pos < ri) return k;
    if (pos < ps) return k - (k - 1) * (pos - ri) / (ps - ri);
    if (pos < pe) return 1.0;
    if (pos < ro) return 1 + (k - 1) * (pos - pe) / (ro - pe);
    return k;
  };
  SpeedRamp ramp;
  ramp.source = source;
  ramp.output = output;
  ramp.factor = k;
  ramp.window_frames = total;
  // The speed does not drop below 1, so each rounded position is at least one frame past the last
  // and no frame repeats.
  for (double pos = 0; frame_at(pos) < total; pos += speed(pos)) ramp.frames.push_back(frame_at(pos));
  ramp.ramp_in = ri / src;
  ramp.slow_start = ps / src;
  ramp.slow_end = pe / src;
  ramp.ramp_out = ro / src;
  plan.ramp = std::move(ramp);
  return plan;
}

SlowMotionPlan plan_moment_slow_motion(const SlowMoment& m, Rate source, Rate output) {
  SlowMotionPlan plan;
  if (!m.wanted) {
    plan.why_not = "slow motion is off for it";
    return plan;
  }
  // An end before the start counts as the start, so the fallback peak is then the start itself.
  const double peak = m.peak.value_or((m.start + std::max(m.start, m.end)) / 2);
  if (peak < m.window_start || peak > m.window_end) {
    plan.why_not = "its peak lies outside what is shown";
    return plan;
  }
  plan = plan_speed_ramp(m.window_end - m.window_start, peak - m.window_start, source, output);
  if (!plan.ramp) return plan;
  const double from = m.window_start + plan.ramp->ramp_in;
  const double to = m.window_start + plan.ramp->ramp_out;
  // Speech is tested against the whole ramp, not just the slowed stretch, because
  // muted_stretch_audio silences all of it. Speech that only touches an end does not count.
  for (const auto& [a, b] : m.speech) {
    if (a < to && b > from) {
      plan.ramp.reset();
      plan.why_not = "someone speaks at its peak";
      break;
    }
  }
  return plan;
}

std::string retime_filters(const SpeedRamp& ramp) {
  // The frames as runs of one step: long ones as a range, the ramps' few
  // frames one by one.
  std::string expression;
  const auto& f = ramp.frames;
  for (size_t i = 0; i < f.size();) {
    size_t j = i + 1;
    const long long step = j < f.size() ? f[j] - f[i] : 1;
    while (j < f.size() && f[j] - f[j - 1] == step) ++j;
    if (!expression.empty()) expression += "+";
    // Frames 0,2,4,6,7,8 give one range with step 2 for 0 to 6, then eq terms for 7 and 8. A run
    // of two writes only its first frame, so the second can still open a longer run.
    if (j - i >= 3) {
      expression += fmt::format("between(n,{},{})", f[i], f[j - 1]);
      if (step > 1) expression += fmt::format("*not(mod(n-{},{}))", f[i], step);
      i = j;
    } else {
      expression += fmt::format("eq(n,{})", f[i]);
      ++i;
    }
  }
  if (expression.empty()) expression = "0";
  // The quotes keep the commas of the expression from splitting the filter chain. N counts the
  // frames that select let through, which closes the gaps between them.
  return fmt::format("select='{}',setpts=N*{}/{}/TB", expression, ramp.output.den, ramp.output.num);
}

std::string muted_stretch_audio(const SpeedRamp& ramp, const std::string& in, const std::string& out) {
  constexpr const char* kFormat = "aformat=sample_rates=48000:channel_layouts=stereo";
  const bool before = ramp.ramp_in > 1e-3;
  const bool after = ramp.ramp_out < ramp.source_seconds() - 1e-3;
  // Measured in output time, so the silence lasts as long as the slowed picture and the sound
  // after it stays in step.
  const double silence = ramp.to_output(ramp.ramp_out) - ramp.to_output(ramp.ramp_in);
  std::string graph;
  std::string parts;
  const int uses = (before ? 1 : 0) + (after ? 1 : 0);
  // A filter graph label can be consumed only once, so the input is split when both sides of the
  // ramp need it.
  if (uses == 2) graph += fmt::format(";[{}]asplit=2[{}_a][{}_c]", in, out, out);
  const auto source = [&](const char* part) { return uses == 2 ? fmt::format("{}_{}", out, part) : in; };
  if (before) {
    graph += fmt::format(";[{}]atrim=end={:.6f},asetpts=PTS-STARTPTS,{}[{}_0]", source("a"), ramp.ramp_in, kFormat, out);
    parts += fmt::format("[{}_0]", out);
  }
  // anullsrc never ends by itself; the trim gives it its length.
  graph += fmt::format(";anullsrc=r=48000:cl=stereo,atrim=duration={:.6f}[{}_1]", silence, out);
  parts += fmt::format("[{}_1]", out);
  if (after) {
    graph += fmt::format(";[{}]atrim=start={:.6f},asetpts=PTS-STARTPTS,{}[{}_2]", source("c"), ramp.ramp_out, kFormat, out);
    parts += fmt::format("[{}_2]", out);
  }
  const int count = 1 + (before ? 1 : 0) + (after ? 1 : 0);
  graph += fmt::format(";{}concat=n={}:v=0:a=1[{}]", parts, count, out);
  return graph;
}

std::vector<std::pair<double, double>> ramp_corners(const SpeedRamp& ramp) {
  std::vector<std::pair<double, double>> corners;
  for (const double s : {0.0, ramp.ramp_in, ramp.slow_start, ramp.slow_end, ramp.ramp_out}) {
    const std::pair<double, double> c{ramp.to_output(s), s};
    // Corners at the same source time collapse into one, as when the ramp begins at the window's
    // start. The first pass always adds a corner, so back() is valid below.
    if (corners.empty() || c.second > corners.back().second + 1e-9) corners.push_back(c);
  }
  const std::pair<double, double> end{ramp.output_seconds(), ramp.source_seconds()};
  if (end.second > corners.back().second + 1e-9) corners.push_back(end);
  return corners;
}

}  // namespace zelko
