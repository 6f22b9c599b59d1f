// Story generation's own work: the prompt and the clean-up of the beats for
// the largest session the prompt takes (120 highlights, 40 speech entries,
// 60 filler ranges, 60 beats in the reply), and the previews of 12 beats cut
// six at a time by the service next to the same FFmpeg commands run bare one
// after the other.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/subprocess.hpp"
#include "core/timecode.hpp"
#include "media/probe.hpp"
#include "media/proxy.hpp"
#include "story/story_generator.hpp"
#include "story/story_previews.hpp"
#include "story/story_prompt.hpp"

using namespace zelko;
using clock_type = std::chrono::steady_clock;

namespace {

double since(clock_type::time_point t0) { return std::chrono::duration<double>(clock_type::now() - t0).count(); }

// Builds six 1,500-second clips with 25 highlights, speech entries and filler ranges each. That
// makes 150 of each kind, more than the 120, 40 and 60 the prompt takes, so its selection is
// exercised too. The last filler ends at 1,370 s, inside the clip.
Json big_session() {
  Json results = Json::array();
  for (int c = 0; c < 6; ++c) {
    Json r = Json{{"video_path", "/card/GX0" + std::to_string(c + 1) + "0001.MP4"}, {"video_info", {{"duration", 1500.0}}}};
    Json highlights = Json::array();
    Json speech = Json::array();
    Json fillers = Json::array();
    for (int i = 0; i < 25; ++i) {
      const double at = i * 55.0;
      // Excitement runs from 3 to 10: for i = 1 and c = 2 it is 3 + 9 % 8 = 4. The highlight
      // covers the first 9 seconds of each 55-second step.
      highlights.push_back(Json{{"timecode", seconds_to_timecode(at)}, {"end_timecode", seconds_to_timecode(at + 9)},
                                {"category", "technical"}, {"excitement", 3 + (i * 7 + c) % 8},
                                {"description", "a technical climb over roots and rocks"}, {"audio_cue", i % 3 == 0}});
      // Starts 4 seconds into the highlight and ends 3 seconds after it, so speech and highlight
      // overlap; the filler range then sits in the gap before the next step.
      speech.push_back(Json{{"timecode", seconds_to_timecode(at + 4)}, {"end_timecode", seconds_to_timecode(at + 12)},
                            {"speaker", "rider"}, {"kind", i % 2 ? "reaction" : "dialogue"}, {"notable", true},
                            {"description", "that was close"}});
      fillers.push_back(Json{{"start", seconds_to_timecode(at + 20)}, {"end", seconds_to_timecode(at + 50)}, {"duration", 30.0}});
    }
    r["highlights"] = highlights;
    r["speech"] = speech;
    r["filler_ranges"] = fillers;
    results.push_back(r);
  }
  return results;
}

// Makes the 60 beats an AI reply might hold, pointing at the clips by file name. Clip and start
// time repeat after 30 beats with another length, so the clean-up also meets overlapping beats:
// beats 7 and 37 both start at 983 s of clip 5, one lasting 11 s and the other 21 s.
Json reply_beats(const Json& results) {
  Json beats = Json::array();
  for (int i = 0; i < 60; ++i) {
    // Steps through the clips as 0, 5, 4, 3, 2, 1, so neighbouring beats come from different
    // clips.
    const int clip = (i * 5) % 6;
    const double at = (i % 10) * 140.0 + 3;
    beats.push_back(Json{{"order", i + 1}, {"beat", i % 4 ? "activity" : "dramatic"},
                         {"clip", base_name(results[clip]["video_path"].get<std::string>())},
                         {"timecode", seconds_to_timecode(at)}, {"end_timecode", seconds_to_timecode(at + 4 + i % 20)},
                         {"reason", "good"}});
  }
  return beats;
}

}  // namespace

// The prompt and clean-up need no media and are averaged over many rounds. The previews need a
// real clip and its proxy, both made before their clocks start, and are timed three ways: by the
// service, by the service again, and by bare commands.
int main() {
  service_log().set_level(spdlog::level::warn);
  const Json results = big_session();
  const Json beats = reply_beats(results);
  constexpr int kRounds = 200;
  auto t0 = clock_type::now();
  size_t prompt_bytes = 0;
  for (int i = 0; i < kRounds; ++i) prompt_bytes = build_story_prompt(results, "dirtbike", "standard", std::nullopt, "documentary").size();
  const double prompt_ms = since(t0) * 1000 / kRounds;
  t0 = clock_type::now();
  size_t kept = 0;
  // The story context is rebuilt in every round, so its cost is part of the clean-up time.
  for (int i = 0; i < kRounds; ++i) kept = postprocess_story_beats(beats, story_context(results, "standard")).size();
  const double clean_ms = since(t0) * 1000 / kRounds;
  std::printf("prompt of 120 highlights, 40 speech, 60 fillers: %.2f ms, %zu bytes\n", prompt_ms, prompt_bytes);
  std::printf("clean-up of 60 reply beats: %.2f ms (%zu beats kept)\n", clean_ms, kept);

  // Previews of 12 beats from a real proxy.
  const auto dir = std::filesystem::temp_directory_path() / "zelko-story-bench";
  // Previews kept from an earlier run could be found again and make the first timing look like the
  // cached one.
  std::filesystem::remove_all(dir);
  const Folders folders = Folders::under(dir / "support", dir / "movies", dir / "tmp");
  std::filesystem::create_directories(folders.proxy_dir);
  std::filesystem::create_directories(folders.preview_dir);
  const auto clip = dir / "GX010001.MP4";
  const RunResult made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
                                      "-t", "180", "-g", "30", "-c:v", "libx264", "-preset", "ultrafast", clip.string()});
  if (!made.ok()) {
    std::fprintf(stderr, "cannot make the clip: %s\n", made.err_tail().c_str());
    return 1;
  }
  const FfmpegTools tools;
  const std::string proxy = downrez_with_progress(tools, folders.proxy_dir, clip.string(),
                                                   *get_video_info(tools, clip.string()), nullptr);
  Json preview_beats = Json::array();
  for (int i = 0; i < 12; ++i) {
    // Beats of 12 seconds start 14 seconds apart, so none overlap. The last runs from 154 to 166
    // s, within the 180-second clip.
    preview_beats.push_back(Json{{"order", i + 1}, {"clip", "GX010001.MP4"}, {"timecode", seconds_to_timecode(i * 14.0)},
                                 {"end_timecode", seconds_to_timecode(i * 14.0 + 12)}});
  }
  const Json preview_results = Json::array({Json{{"video_path", clip.string()}, {"video_info", {{"duration", 180.0}}}}});
  t0 = clock_type::now();
  const Json previews = create_story_previews(tools, folders, preview_beats, preview_results);
  const double service_s = since(t0);
  t0 = clock_type::now();
  // The same arguments as before, with nothing cleared in between, so this times finding the
  // previews already made.
  create_story_previews(tools, folders, preview_beats, preview_results);
  const double cached_s = since(t0);

  t0 = clock_type::now();
  for (int i = 0; i < 12; ++i) {
    // The same 12-second ranges as the beats, read from the proxy and not from the 1080p clip.
    std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(i * 14), "-to", std::to_string(i * 14 + 12),
                                  "-i", proxy, "-vf", "fps=10"};
    for (auto& a : h264_encoder_args(tools, "1M")) args.push_back(a);
    args.insert(args.end(), {"-an", "-movflags", "+faststart", (dir / ("bare" + std::to_string(i) + ".mp4")).string()});
    run_process(args);
  }
  const double bare_s = since(t0);
  // Here the ratio is service over bare, so lower is better for the service: 3 s against 9 s gives
  // 0.33.
  std::printf("previews of 12 beats: service (6 at a time) %.2f s, %zu made; bare FFmpeg one by one %.2f s; ratio %.2f; "
              "again from the cache %.3f s\n",
              service_s, previews["previews"].size(), bare_s, service_s / bare_s, cached_s);
  std::filesystem::remove_all(dir);
  return 0;
}
