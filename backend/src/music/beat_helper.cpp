/*
 * Holds both ends of the beat search. In the service, find_beats starts the helper program and
 * passes its JSON answer through read_beat_answer; in the helper, run_beat_helper decodes the
 * track, runs the tracker plugin and builds that JSON. The tempo is computed in the helper by
 * steady_tempo and checked against the beats in the service, so a change to how it is computed
 * must still satisfy that check.
 */
#include "music/beat_helper.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "core/plugin.hpp"
#include "media/ffmpeg_tools.hpp"
#include "music/beat_plugin.hpp"

namespace zelko {
namespace {

constexpr const char* kHelper = "zelko-find-beats";
constexpr const char* kCapability = "Finding the beat";

// Decoding and tracking a 3-minute song take a third of a second: longer
// than 20 s and a fifth of the track's length is a hang. A track of unknown
// length gets the helpers' usual limit.
HelperRun run_for(double duration) {
  HelperRun run;
  if (std::isfinite(duration) && duration > 0) {
    // 200 ms for each second of track: 180 s gives 20 + 36 = 56 s.
    run.time_limit = std::chrono::seconds(20) + std::chrono::milliseconds(static_cast<long long>(duration * 200));
  }
  return run;
}

// 60 / the steady beat interval: beats fall on the tracker's hop, so single
// gaps are a hop long or short, and the mean of the gaps near the median
// is the tempo.
double steady_tempo(const std::vector<double>& beats) {
  if (beats.size() < 2) return 0;
  std::vector<double> gaps;
  for (size_t i = 1; i < beats.size(); ++i) gaps.push_back(beats[i] - beats[i - 1]);
  std::vector<double> sorted = gaps;
  // Works on a copy and orders it only as far as the middle element needs; with an even count that
  // is the upper of the two middle gaps.
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double median = sorted[sorted.size() / 2];
  double sum = 0;
  int n = 0;
  for (double g : gaps) {
    // Beats at 0, 0.5, 1 and 2 s have gaps of 0.5, 0.5 and 1. The median is 0.5, the gap of 1 is
    // left out as a missed beat would be, and 60 * 2 / 1.0 gives 120 BPM.
    if (std::abs(g - median) <= 0.15 * median) {
      sum += g;
      ++n;
    }
  }
  return n > 0 && sum > 0 ? 60.0 * n / sum : 0;
}

double finite(const Json& v) {
  const double x = v.get<double>();
  if (!std::isfinite(x)) throw std::invalid_argument("not a finite number");
  return x;
}

}  // namespace

BeatGrid read_beat_answer(const Json& answer, double duration) {
  const Json& beats = answer.at("beats");
  if (!beats.is_array()) throw std::invalid_argument("beats that are not a list");
  BeatGrid grid;
  grid.beats.reserve(beats.size());
  double shortest = std::numeric_limits<double>::infinity();
  double longest = 0;
  for (const auto& b : beats) {
    const double t = finite(b);
    // One second past the stated length is tolerated; a duration of 0 switches the upper limit
    // off.
    if (t < 0 || (duration > 0 && t > duration + 1)) throw std::invalid_argument("a beat outside the track");
    if (!grid.beats.empty()) {
      const double gap = t - grid.beats.back();
      // Two equal beats are refused as well, so `shortest` is above 0.
      if (gap <= 0) throw std::invalid_argument("beats out of order");
      shortest = std::min(shortest, gap);
      longest = std::max(longest, gap);
    }
    grid.beats.push_back(t);
  }
  grid.tempo_bpm = finite(answer.at("tempo_bpm"));
  grid.confidence = finite(answer.at("confidence"));
  if (grid.confidence < 0 || grid.confidence > 1) throw std::invalid_argument("a confidence outside 0..1");
  // A mean of some of the gaps must lie between the shortest and the longest. The 1e-9 margin
  // absorbs rounding when the gaps are all but equal. With fewer than two beats only a tempo of
  // exactly 0 passes.
  const bool kept = grid.beats.size() < 2 ? grid.tempo_bpm == 0
                                          : grid.tempo_bpm > 0 && 60 / grid.tempo_bpm >= shortest * (1 - 1e-9) &&
                                                60 / grid.tempo_bpm <= longest * (1 + 1e-9);
  if (!kept) throw std::invalid_argument("a tempo the beats do not keep");
  return grid;
}

BeatGrid find_beats(const std::string& ffmpeg, const std::string& audio, double duration) {
  return run_helper(
      kHelper, kCapability, {ffmpeg, audio}, [duration](const Json& answer) { return read_beat_answer(answer, duration); },
      run_for(duration));
}

int run_beat_helper(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FFMPEG AUDIO_FILE\n", argc > 0 ? argv[0] : kHelper);
    return 2;
  }
  return helper_main([&] {
    // The plugin is fetched before decoding, so a missing one is reported without that work.
    const BeatPlugin& tracker = plugin<BeatPlugin>("beats", kCapability);
    FfmpegTools tools;
    tools.ffmpeg = argv[1];
    const std::vector<float> samples = decode_mono_sound(tools, argv[2], kBeatSampleRate);
    double confidence = 0;
    const std::vector<double> beats = tracker.track_beats(samples, kBeatSampleRate, confidence);
    // std::clamp would hand NaN on unchanged, and the reader would then refuse the whole grid over
    // its confidence.
    if (!std::isfinite(confidence)) confidence = 0;
    return Json{{"beats", beats}, {"tempo_bpm", steady_tempo(beats)}, {"confidence", std::clamp(confidence, 0.0, 1.0)}};
  });
}

}  // namespace zelko
