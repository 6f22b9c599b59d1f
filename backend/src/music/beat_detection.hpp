// Beat grids of the rider's own music, found locally with aubio's tempo
// tracker, in the same form as the account service's tracks carry them.
#pragma once

#include <string>
#include <vector>

namespace zelko {

struct BeatGrid {
  std::vector<double> beats;  // seconds from the start, ascending
  double tempo_bpm = 0;       // 60 / the median beat interval; 0 with fewer than two beats
  double confidence = 0;      // aubio's tempo confidence, 0 to 1
};

inline constexpr int kBeatSampleRate = 22050;

// The beats of mono float samples at `sample_rate`.
BeatGrid detect_beats(const std::vector<float>& samples, int sample_rate = kBeatSampleRate);

// The beats of an audio file, decoded with `ffmpeg` (mono, 22,050 Hz).
// Throws std::runtime_error when the file cannot be decoded.
BeatGrid detect_beats_in_file(const std::string& ffmpeg, const std::string& path);

}  // namespace zelko
