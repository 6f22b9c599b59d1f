// A local analysis decodes each clip's sound and picture once: the levels
// and the speech band of one decode serve the loudness, the voice and where
// moments peak, and the picture read for motion and freezing also judges
// the angles of synced cameras. Only lining cameras up by their sound
// decodes it again (in its own helper). FFmpeg runs are counted by a
// wrapper the service (and its helpers) find first on their PATH.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/backend_process.hpp"
#include "support/local_clips.hpp"
#include "support/media_fixtures.hpp"
#include "support/raw_http.hpp"
#include "support/sync_clips.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

struct Decodes {
  int sound = 0;
  int picture = 0;
};

// What one FFmpeg run (its arguments) decoded of its input: nothing for the
// runs that make proxies or stills, or copy the camera's data out.
Decodes decoded_by(const std::string& args) {
  const auto has = [&](const char* s) { return args.find(s) != std::string::npos; };
  if (has(" -c:v ") || has(" -frames:v ") || has(" -c copy ")) return {};
  if (has(" -an ") || has("0:v")) return {0, 1};
  if (has(" -vn ") || has("0:a")) return {1, 0};
  return {};
}

// The clip (by its file's stem) whose file or proxy a run reads.
std::string input_of(const std::string& args, const std::vector<std::string>& stems) {
  std::istringstream words(args);
  std::string word;
  std::string input;
  while (words >> word) {
    if (word == "-i" && words >> input) break;
  }
  const std::string name = std::filesystem::path(input).filename().string();
  for (const auto& stem : stems) {
    if (name.rfind(stem + ".", 0) == 0 || name.rfind(stem + "_", 0) == 0) return stem;
  }
  return "";
}

struct Case {
  const char* what;
  std::vector<std::pair<std::string, std::filesystem::path>> clips;  // stem, source
  int most_sound;  // decodes of each clip's sound at most
  const char* event;  // the step that must have run
  bool peaks_by_sound;  // a moment peaks at its loudest instant
};

TEST(DecodeOnce, TheAnalysisOfAClipDecodesItsSoundAndPictureOnce) {
  const auto& local = testing::local_clips();
  const auto& sync = testing::sync_clips();
  const Case cases[] = {
      // A burst without telemetry: its moment peaks at the loudest instant.
      {"one clip with a loud burst", {{"burst", local.burst}}, 1, "result", true},
      // The sync helper reads each camera's sound once more.
      {"two cameras of one ride", {{"ride_a", sync.a_video}, {"ride_b", sync.b_video}}, 2, "sync", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir work;
    const auto bin = work / "bin";
    const auto runs_file = work / "ffmpeg-runs.txt";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "ffmpeg") << "#!/bin/sh\necho \" $* \" >> \"" << runs_file.string()
                                  << "\"\nexec /usr/bin/ffmpeg \"$@\"\n";
    std::filesystem::permissions(bin / "ffmpeg", std::filesystem::perms::owner_all);
    std::vector<std::string> paths;
    std::vector<std::string> stems;
    for (const auto& [stem, source] : c.clips) {
      const auto copy = work / (stem + ".mp4");
      std::filesystem::copy_file(source, copy);
      paths.push_back(copy.string());
      stems.push_back(stem);
    }
    testing::BackendProcess::Options options;
    options.env = {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"GEMINI_API_KEY", ""}, {"USE_WORKER_PROXY", ""}};
    testing::BackendProcess backend(options);
    const auto res = backend.send("POST", "/api/analyze",
                                  write_json(Json{{"paths", paths}, {"analyzer", "local"}}, JsonStyle::kCompactAscii));
    ASSERT_EQ(res.status, 200) << res.body;
    const std::string job = parse_json(res.body)["job_id"].get<std::string>();
    const auto events =
        testing::follow_event_stream(backend.port(), "/api/progress/" + job, nullptr, std::chrono::seconds(180)).events;
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().name, "done") << events.back().data;
    bool step_ran = false;
    bool peaked_loudest = false;
    for (const auto& e : events) {
      step_ran = step_ran || e.name == c.event;
      if (e.name != "result") continue;
      const Json r = parse_json(e.data);
      EXPECT_FALSE(r.contains("error")) << e.data;
      for (const auto& h : r["highlights"]) peaked_loudest = peaked_loudest || h.value("peak_from", "") == "loudest";
    }
    EXPECT_TRUE(step_ran);
    // The peaks asked the sound where it is loudest: without a decode of their own.
    if (c.peaks_by_sound) {
      EXPECT_TRUE(peaked_loudest);
    }

    std::map<std::string, Decodes> per_clip;
    std::ifstream in(runs_file);
    for (std::string line; std::getline(in, line);) {
      const Decodes d = decoded_by(line);
      if (d.sound + d.picture == 0) continue;
      const std::string clip = input_of(line, stems);
      EXPECT_FALSE(clip.empty()) << "a decode of no clip of the job:" << line;
      per_clip[clip].sound += d.sound;
      per_clip[clip].picture += d.picture;
    }
    for (const auto& stem : stems) {
      SCOPED_TRACE(stem);
      EXPECT_GE(per_clip[stem].sound, 1);
      EXPECT_LE(per_clip[stem].sound, c.most_sound);
      EXPECT_EQ(per_clip[stem].picture, 1);
    }
  }
}

}  // namespace
}  // namespace zelko
