#include "music/beat_detection.hpp"

#include "core/plugin.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

// The declarations only: the library itself is loaded at first use.
#include <aubio/aubio.h>

#include "core/media_path.hpp"
#include "core/subprocess.hpp"

namespace zelko {
namespace {

constexpr unsigned kHop = 256;     // 11.6 ms at 22,050 Hz
constexpr unsigned kWindow = 1024;

// The beat tracker's library, opened the first time a beat grid is made:
// it brings most of FFmpeg's codec libraries with it (about half of what
// the service would otherwise load at start), which the service has no other
// use for. Throws std::runtime_error when it cannot be opened.
struct Aubio {
  decltype(&new_aubio_tempo) new_tempo = nullptr;
  decltype(&del_aubio_tempo) del_tempo = nullptr;
  decltype(&aubio_tempo_do) tempo_do = nullptr;
  decltype(&aubio_tempo_get_last_s) last_s = nullptr;
  decltype(&aubio_tempo_get_confidence) confidence = nullptr;
  decltype(&new_fvec) new_vec = nullptr;
  decltype(&del_fvec) del_vec = nullptr;
};

constexpr const char* kWhat = "the beat tracker library";

const Aubio& aubio() {
  static LoadedOnce<Aubio> library_functions;
  const Aubio* loaded = library_functions.get([] {
    void* library = open_system_library({"libaubio.so.5", "libaubio.so"}, kWhat, "libaubio");
    Aubio a;
    bind_symbol(library, "new_aubio_tempo", a.new_tempo, kWhat);
    bind_symbol(library, "del_aubio_tempo", a.del_tempo, kWhat);
    bind_symbol(library, "aubio_tempo_do", a.tempo_do, kWhat);
    bind_symbol(library, "aubio_tempo_get_last_s", a.last_s, kWhat);
    bind_symbol(library, "aubio_tempo_get_confidence", a.confidence, kWhat);
    bind_symbol(library, "new_fvec", a.new_vec, kWhat);
    bind_symbol(library, "del_fvec", a.del_vec, kWhat);
    return a;  // the library stays open for the life of the process
  });
  if (loaded == nullptr) throw std::runtime_error(library_functions.failure());
  return *loaded;
}

}  // namespace

BeatGrid detect_beats(const std::vector<float>& samples, int sample_rate) {
  BeatGrid grid;
  if (sample_rate <= 0 || samples.size() < kWindow) return grid;
  const Aubio& a = aubio();
  aubio_tempo_t* tempo = a.new_tempo("default", kWindow, kHop, static_cast<uint_t>(sample_rate));
  if (!tempo) throw std::runtime_error("the beat tracker could not be set up");
  fvec_t* in = a.new_vec(kHop);
  fvec_t* out = a.new_vec(1);
  double confidence = 0;
  for (size_t at = 0; at + kHop <= samples.size(); at += kHop) {
    std::memcpy(in->data, samples.data() + at, kHop * sizeof(float));
    a.tempo_do(tempo, in, out);
    if (out->data[0] != 0) {
      const double t = a.last_s(tempo);
      if (t >= 0 && (grid.beats.empty() || t > grid.beats.back())) grid.beats.push_back(t);
      confidence = a.confidence(tempo);
    }
  }
  a.del_vec(out);
  a.del_vec(in);
  a.del_tempo(tempo);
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
