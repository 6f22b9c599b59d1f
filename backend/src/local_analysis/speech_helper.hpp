// Hearing speech in a program of its own. WebRTC's voice detector (the
// speech plugin) runs in `zelko-hear-speech` over the speech band that the
// local analysis decoded, so that a detector that crashes, hangs or answers
// nonsense costs the clip its voice decisions and nothing else.
//
//   zelko-hear-speech PCM_FILE
//
// PCM_FILE holds the band as 16 kHz mono signed 16-bit little-endian
// samples; the helper prints {"voiced": "0110..."}, one character per
// whole 10 ms frame ("1": a voice), and exits 0. A missing plugin exits 3
// with its sentence on standard error; anything else exits 1 with the reason.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/held_files.hpp"

namespace zelko {

inline constexpr int kSpeechRate = 16000;
inline constexpr size_t kSpeechFrameSamples = kSpeechRate / 100;  // 10 ms

// The speech band of one clip on its way to the helper: a held file of
// ours in the temporary folder (only this user may read it), removed with
// the object.
class SpeechBand {
 public:
  SpeechBand();

  // Adds one frame (kSpeechFrameSamples samples). A write that fails is
  // remembered, and later frames are not written.
  void add(const std::int16_t* frame);
  size_t frames() const { return frames_; }

  // Whether each frame holds a voice, by the helper. Throws PluginMissing
  // (the helper or its plugin missing), HelperStopped when `cancel` turns
  // true, HelperFailed otherwise (a failed write among them).
  std::vector<std::uint8_t> hear(const std::atomic<bool>* cancel);

 private:
  void flush();

  std::optional<HeldFile> file_;
  std::string pending_;  // written in pieces of about 64 kB
  size_t frames_ = 0;
  std::string failure_;
};

// The helper program's whole work (its main).
int run_speech_helper(int argc, char** argv);

}  // namespace zelko
