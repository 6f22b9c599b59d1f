// Clips made to measure for the local analyzer, in the build tree's test
// media: engine-like noise under every sound track, one event each.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelko::testing {

// A made sound of 20 s with one event at `at` seconds over a ride's
// background: quiet wind, or the engine.
struct MadeSound {
  std::string name;  // "chat", "shout", "shout in a gale", "cheer", "engine", "wind", "bang"
  std::filesystem::path clip;
  double at = 8.0;
};

struct LocalClips {
  std::filesystem::path burst;   // 20 s, a loud burst from 12.0 to 12.6 s
  std::filesystem::path speech;  // 20 s, spoken words (espeak-ng) from 8 s
  double words_start = 0;        // where the words begin and end (s)
  double words_end = 0;
  std::filesystem::path dead;    // 16 s: moving 0-4, black 4-7, frozen 7-11, moving 11-16
  // chat: a sentence at conversational level; shout: "whoa", loud and
  // sudden; shout in a gale: the same over wind six times as strong; cheer: "yeah woohoo" in a high voice; engine: a slow rev of
  // 12 dB; wind: a gust swelling 16 dB over 1.5 s; bang: a 0.3 s crack.
  std::vector<MadeSound> sounds;
};

const LocalClips& local_clips();

}  // namespace zelko::testing
