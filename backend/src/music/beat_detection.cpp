#include "music/beat_detection.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <aubio/aubio.h>

#include "core/media_path.hpp"
#include "core/subprocess.hpp"

namespace zelko {
namespace {

constexpr unsigned kHop = 256;     // 11.6 ms at 22,050 Hz
constexpr unsigned kWindow = 1024;

}  // namespace

BeatGrid detect_beats(const std::vector<float>& samples, int sample_rate) {
  BeatGrid grid;
  if (sample_rate <= 0 || samples.size() < kWindow) return grid;
  aubio_tempo_t* tempo = new_aubio_tempo("default", kWindow, kHop, static_cast<uint_t>(sample_rate));
  if (!tempo) throw std::runtime_error("the beat tracker could not be set up");
  fvec_t* in = new_fvec(kHop);
  fvec_t* out = new_fvec(1);
  double confidence = 0;
  for (size_t at = 0; at + kHop <= samples.size(); at += kHop) {
    std::memcpy(in->data, samples.data() + at, kHop * sizeof(float));
    aubio_tempo_do(tempo, in, out);
    if (out->data[0] != 0) {
      const double t = aubio_tempo_get_last_s(tempo);
      if (t >= 0 && (grid.beats.empty() || t > grid.beats.back())) grid.beats.push_back(t);
      confidence = aubio_tempo_get_confidence(tempo);
    }
  }
  del_fvec(out);
  del_fvec(in);
  del_aubio_tempo(tempo);
  if (grid.beats.size() >= 2) {
    std::vector<double> gaps;
    for (size_t i = 1; i < grid.beats.size(); ++i) gaps.push_back(grid.beats[i] - grid.beats[i - 1]);
    std::vector<double> sorted = gaps;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    // Beats fall on the analysis hop, so single gaps are a hop long or short:
    // the mean of the gaps near the median is the steady tempo.
    double sum = 0;
    int n = 0;
    for (double g : gaps) {
      if (std::abs(g - median) <= 0.15 * median) {
        sum += g;
        ++n;
      }
    }
    if (n > 0 && sum > 0) grid.tempo_bpm = 60.0 * n / sum;
  }
  grid.confidence = std::clamp(confidence, 0.0, 1.0);
  return grid;
}

BeatGrid detect_beats_in_file(const std::string& ffmpeg, const std::string& path) {
  const RunResult run = run_process({ffmpeg, "-hide_banner", "-v", "error", "-nostdin", "-i", ffmpeg_input(path), "-vn", "-ac", "1", "-ar",
                                     std::to_string(kBeatSampleRate), "-f", "f32le", "-"});
  if (!run.ok() || run.out.empty()) throw std::runtime_error("the audio could not be decoded: " + run.err_tail());
  std::vector<float> samples(run.out.size() / sizeof(float));
  std::memcpy(samples.data(), run.out.data(), samples.size() * sizeof(float));
  return detect_beats(samples, kBeatSampleRate);
}

}  // namespace zelko
