// The table of the speech plugin (zelko-speech.so, built from
// local_analysis/plugin/): WebRTC's voice-activity detector.
#pragma once

#include <cstdint>

namespace zelko {

struct SpeechPlugin {
  // A detector for 10 ms frames of 16 kHz mono; throws when it cannot be set up.
  void* (*open_detector)();
  // Whether the frame (160 samples) holds a voice.
  bool (*voiced)(void* detector, const std::int16_t* frame);
  void (*close_detector)(void* detector);
};

}  // namespace zelko
