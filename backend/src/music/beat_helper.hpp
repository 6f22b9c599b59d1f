// Beat grids of the rider's own music, found in a program of its own.
// `zelko-find-beats` decodes the track (FFmpeg, mono 22,050 Hz) and runs
// aubio's tempo tracker over it (the beat plugin), so that a tracker that
// crashes, hangs or answers nonsense costs the track its beat grid and
// nothing else, and aubio (with the codec libraries it brings) never loads
// into the service.
//
//   zelko-find-beats FFMPEG AUDIO_FILE
//
// The helper prints {"beats": [seconds from the start, ascending],
// "tempo_bpm": 60 / the steady beat interval (0 with fewer than two beats),
// "confidence": aubio's tempo confidence, 0 to 1} and exits 0. A missing
// plugin exits 3 with its sentence on standard error; anything else exits 1
// with the reason.
#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"

namespace zelko {

// The grid in the form the account service's tracks carry it.
struct BeatGrid {
  std::vector<double> beats;  // seconds from the start, ascending
  double tempo_bpm = 0;       // 0 with fewer than two beats
  double confidence = 0;      // 0 to 1
};

inline constexpr int kBeatSampleRate = 22050;

// The beat grid of an audio file `duration` seconds long (0 when not
// known), by the helper. Throws PluginMissing (the helper or its plugin
// missing) or HelperFailed, whose sentences begin "Finding the beat".
BeatGrid find_beats(const std::string& ffmpeg, const std::string& audio, double duration);

// The grid of a helper's answer, checked against a track `duration`
// seconds long (0 when not known): beats ascending within it, a confidence
// of 0 to 1, a tempo whose beat interval lies among the beats' own (0
// without two beats). Throws std::exception when it is not one.
BeatGrid read_beat_answer(const Json& answer, double duration);

// The helper program's whole work (its main).
int run_beat_helper(int argc, char** argv);

}  // namespace zelko
