// The speech plugin (zelko-speech.so): WebRTC's voice-activity detector on
// 10 ms frames of 16 kHz mono. Only this file includes WebRTC, and only
// the plugin links it.
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <memory>
#include <stdexcept>

#include "local_analysis/speech_plugin.hpp"

namespace zelko {
namespace {

constexpr int kRate = 16000;
constexpr size_t kFrameSamples = kRate / 100;  // 10 ms

class Detector {
 public:
  Detector() : apm_(webrtc::AudioProcessing::Create()) {
    if (!apm_) throw std::runtime_error("voice detector could not start");
    auto* vd = apm_->voice_detection();
    // These calls report trouble by a non-zero code, not by throwing, so each one is checked here.
    if (vd->Enable(true) != 0 || vd->set_frame_size_ms(10) != 0 ||
        vd->set_likelihood(webrtc::VoiceDetection::kModerateLikelihood) != 0) {
      throw std::runtime_error("voice detector could not be set up");
    }
  }
  // ProcessStream has to run first, as stream_has_voice() tells about the frame processed last. A
  // frame that fails to process counts as one without a voice.
  bool voiced(const std::int16_t* mono) {
    frame_.UpdateFrame(0, 0, mono, kFrameSamples, kRate, webrtc::AudioFrame::kNormalSpeech,
                       webrtc::AudioFrame::kVadUnknown, 1);
    if (apm_->ProcessStream(&frame_) != 0) return false;
    return apm_->voice_detection()->stream_has_voice();
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  webrtc::AudioFrame frame_;
};

// The caller holds the detector as an untyped pointer and must give it back to close_detector,
// which alone knows the type to delete.
void* open_detector() { return new Detector(); }
bool voiced(void* detector, const std::int16_t* frame) { return static_cast<Detector*>(detector)->voiced(frame); }
void close_detector(void* detector) { delete static_cast<Detector*>(detector); }

// The entries are matched by position, so their order must follow the fields of SpeechPlugin.
const SpeechPlugin kTable{open_detector, voiced, close_detector};

}  // namespace
}  // namespace zelko

// C linkage keeps the name unmangled, so it can be looked up in the loaded library.
extern "C" const void* zelko_speech_plugin() { return &zelko::kTable; }
