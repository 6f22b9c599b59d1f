// The beat plugin (zelko-beats.so): aubio's tempo tracker. Only this file
// includes aubio, and only the plugin links it (aubio brings most of
// FFmpeg's codec libraries with it).
#include <aubio/aubio.h>

#include <cstring>
#include <stdexcept>

#include "music/beat_plugin.hpp"

namespace zelko {
namespace {

constexpr unsigned kHop = 256;  // 11.6 ms at 22,050 Hz
constexpr unsigned kWindow = 1024;

std::vector<double> track_beats(const std::vector<float>& samples, int sample_rate, double& confidence) {
  confidence = 0;
  std::vector<double> beats;
  if (sample_rate <= 0 || samples.size() < kWindow) return beats;
  aubio_tempo_t* tempo = new_aubio_tempo("default", kWindow, kHop, static_cast<uint_t>(sample_rate));
  if (tempo == nullptr) throw std::runtime_error("the beat tracker could not be set up");
  fvec_t* in = new_fvec(kHop);
  fvec_t* out = new_fvec(1);
  for (size_t at = 0; at + kHop <= samples.size(); at += kHop) {
    std::memcpy(in->data, samples.data() + at, kHop * sizeof(float));
    aubio_tempo_do(tempo, in, out);
    if (out->data[0] != 0) {
      const double t = aubio_tempo_get_last_s(tempo);
      if (t >= 0 && (beats.empty() || t > beats.back())) beats.push_back(t);
      confidence = aubio_tempo_get_confidence(tempo);
    }
  }
  del_fvec(out);
  del_fvec(in);
  del_aubio_tempo(tempo);
  return beats;
}

const BeatPlugin kTable{&track_beats};

}  // namespace
}  // namespace zelko

extern "C" const void* zelko_beats_plugin() { return &zelko::kTable; }
