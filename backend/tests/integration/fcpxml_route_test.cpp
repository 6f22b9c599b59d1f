// POST /api/fcpxml through the real service, read back: each asset is its
// file as the file is (its whole length as FFprobe reads it, its size as
// shown, its own sound or none), whatever copy of the record the request
// carries; the event and project are named for the ride.
#include <gtest/gtest.h>

#include "core/records.hpp"
#include "core/subprocess.hpp"
#include "store/session_store.hpp"
#include "support/backend_process.hpp"
#include "support/fcpxml_check.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::fcpxml_attributes;
using testing::fcpxml_dtd_problems;
using testing::media_fixtures;

// The file's own length, as FFprobe reads it.
double probed_seconds(const std::filesystem::path& file) {
  const RunResult r = run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
  EXPECT_TRUE(r.ok()) << r.err;
  return std::stod(r.out);
}

// "N/Ds" in seconds.
double seconds_of(const std::string& time) {
  const auto slash = time.find('/');
  return std::stod(time.substr(0, slash)) / std::stod(time.substr(slash + 1, time.size() - slash - 2));
}

// The asset of the file named `name` (without extension): its line.
std::string asset_line(const std::string& doc, const std::string& name) {
  for (auto at = doc.find("<asset id="); at != std::string::npos; at = doc.find("<asset id=", at + 1)) {
    const std::string line = doc.substr(at, doc.find('\n', at) - at);
    if (line.find(" name=\"" + name + "\"") != std::string::npos) return line;
  }
  return "";
}

std::string attribute(const std::string& line, const std::string& name) {
  const auto at = line.find(" " + name + "=\"");
  if (at == std::string::npos) return "(none)";
  const auto from = at + name.size() + 3;
  return line.substr(from, line.find('"', from) - from);
}

TEST(FcpxmlRoute, AssetsAreTheFilesOwnAndTheTimelineIsNamedForTheRide) {
  const auto& f = media_fixtures();
  testing::TempDir ride;
  // A phone held upright (44.1 kHz), a drone without sound, a camera at 48 kHz.
  testing::copy_with_mtime(f.phone, ride / "IMG_0001.MOV", 1000);
  testing::copy_with_mtime(f.no_audio, ride / "DJI_0002.MP4", 2000);
  testing::copy_with_mtime(f.hd_with_audio, ride / "GX010003.MP4", 3000);
  const struct {
    std::string file, name;
    double fps;
    std::string width, height, has_audio, channels, rate;
  } clips[] = {
      {"IMG_0001.MOV", "IMG_0001", 30, "1080", "1920", "1", "1", "44100"},
      {"DJI_0002.MP4", "DJI_0002", 25, "320", "240", "(none)", "(none)", "(none)"},
      {"GX010003.MP4", "GX010003", 30, "1920", "1080", "1", "1", "48000"},
  };
  // What an interface may hold of them: the coded size, two seconds less,
  // sound everywhere.
  const Json stale{{"fps_num", 30}, {"fps_den", 1}, {"width", 1920}, {"height", 1080}, {"duration", 0.5}, {"start_frames", 0},
                   {"has_audio", true}, {"audio_rate", 48000}};
  Json entries = Json::array();
  for (const auto& clip : clips) {
    entries.push_back(Json{{"video_path", (ride / clip.file).string()}, {"video_info", stale},
                           {"highlights", Json::array({Json{{"timecode", "0:00"}, {"end_timecode", "0:01"}}})}});
  }
  // A clip whose drive is gone, and a damaged one, keep the record given.
  Json gone_info = stale;
  gone_info["duration"] = 61.0;
  gone_info["has_audio"] = false;
  entries.push_back(Json{{"video_path", "/Volumes/Gone/GX010009.MP4"}, {"video_info", gone_info}, {"highlights", Json::array()}});
  entries.push_back(Json{{"video_path", f.corrupt.string()}, {"video_info", gone_info}, {"highlights", Json::array()}});

  testing::BackendProcess backend;
  std::filesystem::create_directories(backend.folders().sessions_dir);
  write_session(backend.folders().sessions_dir, "ride-1", Json{{"id", "ride-1"}, {"label", "Moab Sunday"}, {"results", Json::array()}});
  write_session(backend.folders().sessions_dir, "unnamed", Json{{"id", "unnamed"}, {"label", ""}, {"results", Json::array()}});

  const struct {
    const char* name;
    Json extra;
    long status;
    const char* title;
  } cases[] = {
      {"a stored session's label", Json{{"session_id", "ride-1"}}, 200, "Moab Sunday"},
      {"the title given comes first", Json{{"session_id", "ride-1"}, {"title", "Slickrock"}}, 200, "Slickrock"},
      {"a title without a session", Json{{"title", " Slickrock "}}, 200, "Slickrock"},
      {"a session not stored", Json{{"session_id", "never-stored"}}, 200, "Batch Highlights"},
      {"a stored session without a label", Json{{"session_id", "unnamed"}}, 200, "Batch Highlights"},
      {"no name at all", Json::object(), 200, "Batch Highlights"},
      {"a session id that names no file", Json{{"session_id", "../ride-1"}}, 422, nullptr},
      {"a title too long", Json{{"title", std::string(201, 'x')}}, 422, nullptr},
  };
  for (const auto& c : cases) {
    Json body{{"entries", entries}, {"mode", "markers"}};
    body.update(c.extra);
    const auto res = backend.send("POST", "/api/fcpxml", write_json(body, JsonStyle::kCompactAscii));
    ASSERT_EQ(res.status, c.status) << c.name << ": " << res.body;
    if (c.title == nullptr) {
      EXPECT_FALSE(text_member(parse_json(res.body), "detail").empty()) << c.name << ": " << res.body;
      continue;
    }
    const std::string& doc = res.body;
    EXPECT_EQ(fcpxml_dtd_problems(doc), "") << c.name << "\n" << doc;
    EXPECT_EQ(fcpxml_attributes(doc, "event", "name"), std::vector<std::string>{c.title}) << c.name;
    EXPECT_EQ(fcpxml_attributes(doc, "project", "name"), std::vector<std::string>{c.title}) << c.name;
    for (const auto& clip : clips) {
      const std::string line = asset_line(doc, clip.name);
      ASSERT_FALSE(line.empty()) << clip.name << "\n" << doc;
      const std::string format = attribute(line, "format");
      EXPECT_NEAR(seconds_of(attribute(line, "duration")), probed_seconds(ride / clip.file), 0.5 / clip.fps)
          << clip.name << ": " << line;
      EXPECT_EQ(attribute(line, "hasAudio"), clip.has_audio) << clip.name << ": " << line;
      EXPECT_EQ(attribute(line, "audioChannels"), clip.channels) << clip.name << ": " << line;
      EXPECT_EQ(attribute(line, "audioRate"), clip.rate) << clip.name << ": " << line;
      const auto at = doc.find("<format id=\"" + format + "\"");
      ASSERT_NE(at, std::string::npos) << format;
      const std::string format_line = doc.substr(at, doc.find('\n', at) - at);
      EXPECT_EQ(attribute(format_line, "width"), clip.width) << clip.name << ": " << format_line;
      EXPECT_EQ(attribute(format_line, "height"), clip.height) << clip.name << ": " << format_line;
      EXPECT_EQ(attribute(format_line, "frameDuration"), clip.fps == 25 ? "1/25s" : "1/30s") << clip.name;
    }
    // What cannot be read keeps the record given.
    for (const char* name : {"GX010009", "corrupt"}) {
      const std::string line = asset_line(doc, name);
      EXPECT_EQ(attribute(line, "duration"), "1830/30s") << name << ": " << line;
      EXPECT_EQ(attribute(line, "hasAudio"), "(none)") << name << ": " << line;
    }
    // The timeline stands as most of its clips do: wide, at the size of the
    // first wide clip, though the ride opens on the tall phone clip.
    const auto first = doc.find("<format id=\"r1\"");
    const std::string sequence_format = doc.substr(first, doc.find('\n', first) - first);
    EXPECT_EQ(attribute(sequence_format, "width"), "320");
    EXPECT_EQ(attribute(sequence_format, "height"), "240");
  }
}

}  // namespace
}  // namespace zelko
