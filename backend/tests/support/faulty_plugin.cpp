// A plugin that fails on purpose, for the tests only (never installed): it
// stands in for any of ours (it answers every plugin's table), and every
// function of its tables fails the way its build says:
//   ZELKO_FAULT_CRASH       the process dies of SIGSEGV
//   ZELKO_FAULT_HANG        the process waits for ever
//   ZELKO_FAULT_GARBAGE     bytes that are no answer on standard output, exit 0
//   ZELKO_FAULT_MISLEADING  a JSON answer of the wrong content, exit 0
// A helper program that loads it fails in that way at its first call.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "local_analysis/speech_plugin.hpp"
#include "music/beat_plugin.hpp"
#include "reframe/action_plugin.hpp"
#include "render/drawing_plugin.hpp"
#include "sound_sync/correlation_plugin.hpp"

namespace {

[[maybe_unused]] void say(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(1, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

[[noreturn]] void fail() {
#if defined(ZELKO_FAULT_CRASH)
  ::signal(SIGSEGV, SIG_DFL);
  ::raise(SIGSEGV);
  std::abort();
#elif defined(ZELKO_FAULT_HANG)
  for (;;) ::pause();
#elif defined(ZELKO_FAULT_GARBAGE)
  static constexpr char kGarbage[] = "\x89PNG\r\n\x1a\n\xff\xfe not an answer {{[";
  say(std::string_view(kGarbage, sizeof kGarbage - 1));
  ::_exit(0);
#elif defined(ZELKO_FAULT_MISLEADING)
  // Each helper's own members, each wrong: a place outside the picture,
  // a card drawn elsewhere, voice decisions for two frames, a clip that was
  // never asked about, beats that run backwards.
  say(R"({"samples": [[0.0, 7.5, 1.0]], "drawn": "/nowhere/card.png", "voiced": "01", )"
      R"("sync": {"groups": [{"clips": [{"video_path": "9", "start": 0.0, "drift_ppm": 0.0}, )"
      R"({"video_path": "0", "start": 1.0, "drift_ppm": 0.0}]}], "pairs": []}, )"
      R"("beats": [2.0, 1.5, 1.0], "tempo_bpm": 120.0, "confidence": 0.5})");
  ::_exit(0);
#else
#error "ZELKO_FAULT_CRASH, ZELKO_FAULT_HANG, ZELKO_FAULT_GARBAGE or ZELKO_FAULT_MISLEADING"
#endif
}

// Any table function, failing.
template <typename F>
struct Faulty;
template <typename R, typename... A>
struct Faulty<R (*)(A...)> {
  static R call(A...) { fail(); }
};

#define ZELKO_FAULTY(Table, member) Faulty<decltype(zelko::Table::member)>::call

const zelko::SpeechPlugin kSpeech{ZELKO_FAULTY(SpeechPlugin, open_detector), ZELKO_FAULTY(SpeechPlugin, voiced),
                                  ZELKO_FAULTY(SpeechPlugin, close_detector)};
const zelko::SoundSyncPlugin kSoundSync{ZELKO_FAULTY(SoundSyncPlugin, cross_correlate)};
const zelko::BeatPlugin kBeats{ZELKO_FAULTY(BeatPlugin, track_beats)};
const zelko::ReframePlugin kReframe{ZELKO_FAULTY(ReframePlugin, find_action)};
const zelko::DrawingPlugin kDrawing{
    ZELKO_FAULTY(DrawingPlugin, new_picture),     ZELKO_FAULTY(DrawingPlugin, load_png),
    ZELKO_FAULTY(DrawingPlugin, free_picture),    ZELKO_FAULTY(DrawingPlugin, width),
    ZELKO_FAULTY(DrawingPlugin, height),          ZELKO_FAULTY(DrawingPlugin, write_png),
    ZELKO_FAULTY(DrawingPlugin, pixel),           ZELKO_FAULTY(DrawingPlugin, draw_scaled),
    ZELKO_FAULTY(DrawingPlugin, draw_at),         ZELKO_FAULTY(DrawingPlugin, first_loadable_font),
    ZELKO_FAULTY(DrawingPlugin, any_font_installed), ZELKO_FAULTY(DrawingPlugin, new_typesetter),
    ZELKO_FAULTY(DrawingPlugin, free_typesetter), ZELKO_FAULTY(DrawingPlugin, shape),
    ZELKO_FAULTY(DrawingPlugin, free_layout),     ZELKO_FAULTY(DrawingPlugin, draw_layout)};

}  // namespace

extern "C" const void* zelko_speech_plugin() { return &kSpeech; }
extern "C" const void* zelko_sound_sync_plugin() { return &kSoundSync; }
extern "C" const void* zelko_reframe_plugin() { return &kReframe; }
extern "C" const void* zelko_drawing_plugin() { return &kDrawing; }
extern "C" const void* zelko_beats_plugin() { return &kBeats; }
