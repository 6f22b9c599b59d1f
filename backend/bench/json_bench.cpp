// Writing and parsing a session document of about 1 MB with the session-file
// writer (two-space indent, ASCII escapes).
#include <benchmark/benchmark.h>

#include "core/json.hpp"
#include "core/timecode.hpp"

namespace zelko {
namespace {

// Builds a synthetic session and measures how fast it is written and parsed. Clips of 40
// highlights each are added until the indented text reaches the target size, and the finished
// document is kept in a static that the benchmarks share. Two benchmarks work on the whole
// document, and the third writes a single clip's result in compact form.
Json make_session(size_t target_bytes) {
  Json session = Json::object();
  session["id"] = "20250314-092653";
  // The bytes above 0x7F are UTF-8 letters, so the ASCII writer has to escape them.
  session["label"] = "Moab Trip \xC3\xA9t\xC3\xA9";
  session["sport"] = "mountain biking";
  session["results"] = Json::array();
  for (int clip = 0;; ++clip) {
    Json result = Json::object();
    result["video_path"] = "/Volumes/card/DCIM/100GOPRO/GX01" + std::to_string(1000 + clip) + ".MP4";
    result["video_info"] = {{"width", 3840},        {"height", 2160},   {"disp_width", 3840},
                            {"disp_height", 2160},  {"fps_num", 60000}, {"fps_den", 1001},
                            {"duration", 531.264},  {"start_frames", 0}, {"rotation", 0},
                            {"has_audio", true},    {"audio_rate", 48000}};
    Json highlights = Json::array();
    for (int i = 0; i < 40; ++i) {
      // The last highlight ends at 39 * 13 + 6.5 = 513.5 s, inside the clip's 531.264 s. The
      // description mixes quotes, a dash and an emoji beyond 16 bits, which takes a surrogate pair
      // in ASCII JSON.
      highlights.push_back({{"timecode", seconds_to_timecode(i * 13.0)},
                            {"end_timecode", seconds_to_timecode(i * 13.0 + 6.5)},
                            {"category", "technical"},
                            {"excitement", 1 + i % 11},
                            {"description", "Rider drops into the rock garden \xE2\x80\x94 "
                                            "\"let's go!\" \xF0\x9F\x9A\xB5 and lands it clean"},
                            {"audio_cue", i % 2 == 0},
                            {"thumbnail", "3f2a9c0d1e4b5a6978877665544332211.jpg"},
                            {"speed_mph", 17.25 + i * 0.1}});
    }
    result["highlights"] = std::move(highlights);
    session["results"].push_back(std::move(result));
    // The size is checked after a clip is added, so there is at least one result and the text
    // overshoots the target by less than one clip.
    if (write_json(session, JsonStyle::kIndentedAscii).size() >= target_bytes) break;
  }
  return session;
}

// Built on the first call only. The benchmarks call it before their loops, which keeps the
// building out of the measured time.
const Json& session_1mb() {
  static const Json doc = make_session(1 << 20);
  return doc;
}

void BM_WriteSessionFile(benchmark::State& state) {
  const Json& doc = session_1mb();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write_json(doc, JsonStyle::kIndentedAscii);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // The text has the same size in each iteration, so the last size times the iteration count is
  // the total.
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["doc_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteSessionFile)->Unit(benchmark::kMillisecond);

void BM_ParseSessionFile(benchmark::State& state) {
  // Serialised once before the loop, so only parsing is timed.
  const std::string text = write_json(session_1mb(), JsonStyle::kIndentedAscii);
  for (auto _ : state) {
    Json doc = parse_json(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_ParseSessionFile)->Unit(benchmark::kMillisecond);

void BM_WriteEventCompact(benchmark::State& state) {
  const Json& doc = session_1mb()["results"][0];
  for (auto _ : state) {
    std::string text = write_json(doc, JsonStyle::kCompactAscii);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteEventCompact)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelko
