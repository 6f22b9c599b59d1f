/*
 * Carries one clip's sound to a separate program and brings a voice decision per frame back.
 * SpeechBand buffers frames into a scratch file, and hear flushes the rest, runs the helper on
 * that file and checks its answer. run_speech_helper is the other end: it reads the same frames in
 * order and prints one character for each. Write errors wait in failure_ until hear throws them.
 */
#include "local_analysis/speech_helper.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/atomic_file.hpp"
#include "core/folders.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/plugin.hpp"
#include "local_analysis/speech_plugin.hpp"

namespace zelko {
namespace {

constexpr const char* kHelper = "zelko-hear-speech";
constexpr const char* kCapability = "Hearing speech";

// The detector gets through an hour of sound in a few seconds: longer than
// 20 s and a twentieth of the sound's length is a hang.
std::chrono::milliseconds time_limit_for(size_t frames) {
  // A frame lasts 10 ms, so a twentieth is half a millisecond: an hour is 360000 frames and gets
  // 20 + 180 s.
  return std::chrono::seconds(20) + std::chrono::milliseconds(static_cast<long long>(frames / 2));
}

// WebRTC's voice-activity detector, from the speech plugin.
class VoiceDetector {
 public:
  VoiceDetector() : table_(plugin<SpeechPlugin>("speech", kCapability)), detector_(table_.open_detector()) {}
  ~VoiceDetector() { table_.close_detector(detector_); }
  VoiceDetector(const VoiceDetector&) = delete;
  VoiceDetector& operator=(const VoiceDetector&) = delete;
  bool voiced(const std::int16_t* frame) { return table_.voiced(detector_, frame); }

 private:
  // Must stay declared before detector_: members are initialised in this order, and opening the
  // detector needs the table.
  const SpeechPlugin& table_;
  void* detector_;
};

}  // namespace

SpeechBand::SpeechBand() {
  try {
    file_.emplace(private_scratch_folder() / ("zelko-speech." + new_short_id() + ".pcm"), 0600);
  } catch (const std::exception& e) {
    failure_ = e.what();
  }
}

void SpeechBand::add(const std::int16_t* frame) {
  // Counts frames that are not written too.
  ++frames_;
  // Also keeps flush from using file_ when the constructor could not create it.
  if (!failure_.empty()) return;
  pending_.append(reinterpret_cast<const char*>(frame), kSpeechFrameSamples * sizeof(std::int16_t));
  // A frame is 320 bytes, so this writes after every 205 frames, about two seconds of sound.
  if (pending_.size() >= 64 * 1024) flush();
}

void SpeechBand::flush() {
  try {
    append_to_held_file(*file_, pending_);
  } catch (const std::exception& e) {
    failure_ = e.what();
  }
  // Cleared after a failure as well, since nothing is written from then on.
  pending_.clear();
}

std::vector<std::uint8_t> SpeechBand::hear(const std::atomic<bool>* cancel) {
  // The last frames may still be in memory. This flush can fail too, hence the second look at
  // failure_.
  if (failure_.empty()) flush();
  if (!failure_.empty()) {
    throw HelperFailed(std::string(kCapability) + " failed: the sound could not be kept for it (" + failure_ + ").");
  }
  HelperRun run;
  run.time_limit = time_limit_for(frames_);
  run.cancel = cancel;
  return run_helper(
      kHelper, kCapability, {file_->path().string()},
      [this](const Json& answer) {
        const auto& voiced = answer.at("voiced").get_ref<const std::string&>();
        // Decisions are matched to frames by position alone, so a shorter or longer answer is
        // refused whole.
        if (voiced.size() != frames_) throw std::invalid_argument("an answer for another number of frames");
        std::vector<std::uint8_t> out(voiced.size());
        for (size_t i = 0; i < voiced.size(); ++i) {
          if (voiced[i] != '0' && voiced[i] != '1') throw std::invalid_argument("not a voice decision");
          out[i] = voiced[i] == '1';
        }
        return out;
      },
      run);
}

int run_speech_helper(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PCM_FILE\n", argc > 0 ? argv[0] : kHelper);
    return 2;
  }
  return helper_main([&] {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(argv[1], "rb"), &std::fclose);
    if (!file) throw std::runtime_error(std::string("The sound could not be read: ") + std::strerror(errno));
    VoiceDetector detector;
    std::string voiced;
    std::int16_t frame[kSpeechFrameSamples];
    // An incomplete last frame is dropped. A read error ends the loop the same way, so ferror has
    // to tell the two apart afterwards.
    while (std::fread(frame, sizeof frame[0], kSpeechFrameSamples, file.get()) == kSpeechFrameSamples) {
      voiced += detector.voiced(frame) ? '1' : '0';
    }
    if (std::ferror(file.get())) throw std::runtime_error(std::string("The sound could not be read: ") + std::strerror(errno));
    return Json{{"voiced", voiced}};
  });
}

}  // namespace zelko
