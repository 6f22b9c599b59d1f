// The reply reader against arbitrary text: random bytes, truncations and
// mutations of well-formed replies, brace soup. Built with AddressSanitizer
// and UndefinedBehaviorSanitizer; any report ends the run. Nothing may crash,
// hang, or throw anything but the reader's own MalformedReplyError.
#include <chrono>
#include <iostream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "analysis/postprocess.hpp"
#include "analysis/reply_parsing.hpp"
#include "core/records.hpp"

namespace zelko {
namespace {

// Starting points for mutation and truncation: a plain object with braces and quotes inside a
// string, a fenced block with odd timecodes, a bare array, and prose followed by a reply that
// breaks off. The tests pick one with rng() % 4, so that number has to follow the size of this
// array.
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
  // Between one and eight edits are stacked, so a text can stay close to a valid reply or drift
  // far from it.
  const int ops = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < ops; ++i) {
    // Erasing or cutting at position 0 can empty the string, and the modulo on the next line would
    // then divide by zero.
    if (s.empty()) s = "{";
    const size_t pos = rng() % s.size();
    switch (rng() % 5) {
      case 0: s.erase(pos, 1 + rng() % 8); break;
      // The - 1 leaves out the literal's own terminator, while the NUL written at its end stays in
      // the draw. The accented letter is two bytes and they are inserted singly, which yields
      // broken UTF-8.
      case 1: s.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
      case 2: s[pos] = static_cast<char>(rng() % 256); break;
      case 3: s = s.substr(0, pos); break;
      // substr makes a copy first, so a piece of up to 39 bytes can be inserted into the very
      // string it came from.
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
  // Up to 1999 characters; the modulus of 5 matches the five characters in parts and skips the
  // terminator.
  for (int i = static_cast<int>(rng() % 2000); i > 0; --i) s += parts[rng() % 5];
  return s;
}

// A value of any JSON type, where the reply should have text or a number.
Json any_value(std::mt19937& rng, int depth = 0) {
  // From depth 2 on only the seven scalar cases can be drawn, which ends the recursion after two
  // levels of arrays or objects.
  switch (rng() % (depth > 1 ? 7 : 9)) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return static_cast<long long>(rng() % 200) - 50;
    case 3: return static_cast<double>(rng() % 10000) / 7.0 - 100.0;
    case 4: return "0:" + std::to_string(10 + rng() % 50);
    case 5: return std::string("x\u00e9") + std::to_string(rng() % 9);
    case 6: return "";
    case 7: return Json::array({any_value(rng, depth + 1), any_value(rng, depth + 1)});
    default: return Json{{"timecode", any_value(rng, depth + 1)}};
  }
}

// A well-formed reply whose record fields hold values of the wrong types.
std::string wrongly_typed_reply(std::mt19937& rng) {
  // The lists are always arrays and their entries always objects; only the values inside are
  // arbitrary. That keeps a reply readable as a whole and aims the test at the handling of single
  // fields.
  const char* keys[] = {"timecode", "end_timecode", "excitement", "zelko_level", "category", "description",
                        "audio_cue", "kind", "speaker", "notable", "start", "end", "reason", "thumbnail"};
  Json reply = Json::object();
  for (const char* list : {"highlights", "speech", "dead_zones"}) {
    Json entries = Json::array();
    for (int n = static_cast<int>(rng() % 5); n > 0; --n) {
      Json entry = Json::object();
      for (const char* key : keys) {
        // A key is left out one time in three, so missing fields are mixed with wrongly typed
        // ones.
        if (rng() % 3 != 0) entry[key] = any_value(rng);
      }
      entries.push_back(std::move(entry));
    }
    reply[list] = std::move(entries);
  }
  if (rng() % 2 == 0) reply["upside_down"] = any_value(rng);
  return write_json(reply, JsonStyle::kCompactAscii);
}

// What the analysis job does with a reader's records after reading them.
void use_like_the_job(const CombinedAnalysis& a, double duration) {
  // The boosted list feeds the later rules. Results are thrown away because the question is only
  // whether a call survives odd records: an exception other than MalformedReplyError passes the
  // caller's catch and fails the test.
  Json highlights = boost_cascade_triggers(a.highlights);
  (void)compute_filler_ranges(duration, highlights, a.speech, a.dead_zones);
  (void)deduplicate_moments(offset_timecodes(highlights, 900), 30);
  (void)deduplicate_moments(offset_timecodes(a.speech, 900), 30);
  (void)merge_scenes(highlights);
  for (auto& h : highlights) {
    strip_internal_keys(h);
    (void)text_member(h, "timecode", "0:00");
    (void)moment_end(h);
  }
}

TEST(ReplyFuzz, RecordsOfTheWrongTypesNeverBreakTheReaderOrTheRules) {
  // A fixed seed repeats the same sequence of draws, so a failing run can be replayed.
  std::mt19937 rng(20261216);
  std::streambuf* out = std::cout.rdbuf();
  std::ostringstream sink;
  // Console output goes into sink while the loop runs. The old buffer has to be put back before
  // sink is destroyed, or std::cout would keep a dangling pointer.
  std::cout.rdbuf(sink.rdbuf());
  int read = 0;
  for (int runs = 0; runs < 5000; ++runs) {
    const std::string text = wrongly_typed_reply(rng);
    try {
      use_like_the_job(parse_combined_reply(text, "STOP"), static_cast<double>(rng() % 4000) / 3.0);
      // Reached only when both the reader and the rules got through the record.
      ++read;
    } catch (const MalformedReplyError&) {
    }
    // Empties the collected output now and then so it doesn't grow over the whole run.
    if (runs % 1000 == 0) sink.str("");
  }
  std::cout.rdbuf(out);
  // Guards against a test that passes because nearly everything was refused and the rules hardly
  // ran.
  EXPECT_GT(read, 4000);  // entries are objects: wrong field types are read, not refused
}

TEST(ReplyFuzz, ArbitraryTextNeverBreaksTheReader) {
  std::mt19937 rng(20261215);
  const auto start = std::chrono::steady_clock::now();
  std::streambuf* out = std::cout.rdbuf();
  std::ostringstream sink;
  std::cout.rdbuf(sink.rdbuf());  // the reader's console lines are not the point here
  // Declared outside the loop because the summary line prints it afterwards.
  int runs = 0;
  for (; runs < 30000; ++runs) {
    std::string text;
    // The four sources take turns. The finish reason below depends on runs % 2, so mutations and
    // brace soup go in with MAX_TOKENS, random bytes and truncated seeds with STOP.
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
    // A separate try, so a refusal by the first reader does not skip the second. The salvage call
    // after it stands outside both and may not throw at all.
    try {
      (void)parse_highlight_reply(text, 3);
    } catch (const MalformedReplyError&) {
    }
    (void)salvage_partial_combined_json(text);
    if (runs % 1000 == 0) sink.str("");
  }
  std::cout.rdbuf(out);
  std::cout << runs << " texts in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s\n";
}

}  // namespace
}  // namespace zelko

namespace zelko {
namespace {

TEST(ReplyFuzz, DeeplyNestedRepliesAreMalformedNotACrash) {
  // Both texts are balanced, so depth alone is the reason to refuse them. The second hides the
  // nesting under a known key, where the outermost value still looks like a normal reply.
  for (const std::string& text : {std::string(100000, '[') + std::string(100000, ']'),
                                  "{\"highlights\": " + std::string(100000, '[') + std::string(100000, ']') + "}"}) {
    EXPECT_THROW((void)parse_combined_reply(text, "STOP"), MalformedReplyError);
    EXPECT_THROW((void)parse_highlight_reply(text, 3), MalformedReplyError);
  }
}

}  // namespace
}  // namespace zelko
