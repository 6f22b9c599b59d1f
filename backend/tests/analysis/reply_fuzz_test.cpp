// The reply reader against arbitrary text: random bytes, truncations and
// mutations of well-formed replies, brace soup. Built with AddressSanitizer
// and UndefinedBehaviorSanitizer; any report ends the run. Nothing may crash,
// hang, or throw anything but the reader's own MalformedReplyError.
#include <chrono>
#include <iostream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "analysis/reply_parsing.hpp"

namespace zelko {
namespace {

const char* kSeeds[] = {
    R"({"upside_down": false, "highlights": [{"timecode": "00:05", "end_timecode": "00:12", "category": "crash", "excitement": 9, "description": "a {brace} and \"quote\"", "audio_cue": true}], "speech": [{"timecode": "00:50", "end_timecode": "00:52", "kind": "reaction"}], "dead_zones": [{"start": "01:00", "end": "01:10", "reason": "x"}]})",
    R"(```json
{"highlights": [{"timecode": "1:02:03.5", "excitement": "7"}, {"timecode": "99999999:99", "end_timecode": "-5:00"}], "speech": []}
```)",
    R"([{"timecode": "0:10", "excitement": 4.5}, {"timecode": "x"}])",
    R"(Sure! Here it is: {"highlights": [{"timecode": "0:01"}, {)",
};

std::string mutate(std::string s, std::mt19937& rng) {
  const char alphabet[] = "{}[]\":,0123456789.:-\\ \nabcé\xff\x00";
  const int ops = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < ops; ++i) {
    if (s.empty()) s = "{";
    const size_t pos = rng() % s.size();
    switch (rng() % 5) {
      case 0: s.erase(pos, 1 + rng() % 8); break;
      case 1: s.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
      case 2: s[pos] = static_cast<char>(rng() % 256); break;
      case 3: s = s.substr(0, pos); break;
      default: s.insert(pos, s.substr(rng() % s.size(), rng() % 40)); break;
    }
  }
  return s;
}

std::string random_text(std::mt19937& rng) {
  std::string s(rng() % 300, '\0');
  for (auto& c : s) c = static_cast<char>(rng() % 256);
  return s;
}

std::string brace_soup(std::mt19937& rng) {
  std::string s = "{\"highlights\": [";
  const char parts[] = "{}[]\"";
  for (int i = static_cast<int>(rng() % 2000); i > 0; --i) s += parts[rng() % 5];
  return s;
}

TEST(ReplyFuzz, ArbitraryTextNeverBreaksTheReader) {
  std::mt19937 rng(20261215);
  const auto start = std::chrono::steady_clock::now();
  std::streambuf* out = std::cout.rdbuf();
  std::ostringstream sink;
  std::cout.rdbuf(sink.rdbuf());  // the reader's console lines are not the point here
  int runs = 0;
  for (; runs < 30000; ++runs) {
    std::string text;
    switch (runs % 4) {
      case 0: text = mutate(kSeeds[rng() % 4], rng); break;
      case 1: text = random_text(rng); break;
      case 2: text = brace_soup(rng); break;
      default: text = std::string(kSeeds[rng() % 4]).substr(0, rng() % 400); break;
    }
    try {
      (void)parse_combined_reply(text, runs % 2 ? "STOP" : "MAX_TOKENS");
    } catch (const MalformedReplyError&) {
    }
    try {
      (void)parse_highlight_reply(text, 3);
    } catch (const MalformedReplyError&) {
    }
    (void)_salvage_partial_combined_json(text);
    if (runs % 1000 == 0) sink.str("");
  }
  std::cout.rdbuf(out);
  std::cout << runs << " texts in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s\n";
}

}  // namespace
}  // namespace zelko
