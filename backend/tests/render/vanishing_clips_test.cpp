// A clip that vanishes while its render runs (deleted, its drive
// unplugged): its pieces are left out as those of a clip missing at the
// start are, the cuts after them still fall on the beats, and with nothing
// left the render ends in the rider's sentence. The render runs in this
// process with real FFmpeg, so a clip is deleted exactly when the render
// announces its piece, before FFmpeg opens it.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/folders.hpp"
#include "core/subprocess.hpp"
#include "media/probe.hpp"
#include "render/assets.hpp"
#include "render/render_pipeline.hpp"
#include "support/made_once.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

struct Event {
  std::string name;
  Json payload;
};

bool announces(const Event& e, int index) {
  return e.name == "segment" && e.payload.value("index", -2) == index && e.payload.value("percent", -1) == 0 &&
         e.payload.contains("clip");
}

class VanishingClips : public ::testing::Test {
 protected:
  VanishingClips() : folders(Folders::under(home / "data", home / "videos", home / "cache")) {
    create_working_folders(folders);
  }

  // A clip of its own in the test's folder, free to delete.
  std::filesystem::path own_copy(const std::string& colour, const std::string& name) const {
    const auto path = home / name;
    std::filesystem::copy_file(testing::colour_clip(colour), path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }

  static RenderMoment cut(const std::filesystem::path& clip, const std::string& from, const std::string& to) {
    RenderMoment m;
    m.video_path = clip.string();
    m.timecode = from;
    m.end_timecode = to;
    m.pre_roll = 0;
    m.padding = 0;
    return m;
  }

  // Runs the render to its end; `on_event` sees each event as it is sent,
  // on the render's thread, before the step it announces.
  std::vector<Event> render(RenderRequest request, const RenderTarget& target,
                            const std::function<void(const Event&)>& on_event) const {
    std::vector<Event> events;
    RenderIo io;
    io.send = [&](const std::string& name, const Json& payload) {
      events.push_back({name, payload});
      on_event(events.back());
    };
    io.cancelled = [] { return false; };
    const RenderServices services{FfmpegTools{}, folders, assets_dir(), 4};
    run_render("render_vanish", std::move(request), services, target, io);
    return events;
  }

  static std::vector<std::string> warnings(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.name == "warning") out.push_back(e.payload["message"].get<std::string>());
    }
    return out;
  }

  testing::TempDir home;
  Folders folders;
};

TEST_F(VanishingClips, WithEveryClipGoneTheRenderEndsInTheRidersSentence) {
  struct Case {
    const char* what;
    bool reel;
    std::string message;
  };
  const auto first = home / "first.mp4";
  const Case cases[] = {{"an export", false, "File not found: " + first.string()},
                        {"a reel", true, "No reachable clips for this reel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    own_copy("red", "first.mp4");
    const auto second = own_copy("lime", "second.mp4");
    RenderRequest request;
    request.resolution = "720p";
    request.moments = {cut(first, "0:01", "0:02"), cut(second, "0:01", "0:02"), cut(first, "0:04", "0:05")};
    RenderTarget target;
    if (c.reel) target.output_override = home / "reels" / "zelko_16x9.mp4";
    // Both drives go before the first piece is made.
    const auto events = render(request, target, [&](const Event& e) {
      if (announces(e, 0)) {
        std::filesystem::remove(first);
        std::filesystem::remove(second);
      }
    });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(warnings(events), (std::vector<std::string>{"first.mp4 could not be found, so its 2 moments were left out.",
                                                          "second.mp4 could not be found, so its moment was left out."}));
    EXPECT_EQ(events.back().name, "error");
    EXPECT_EQ(events.back().payload["message"], c.message);
    EXPECT_EQ(events.back().payload["code"], "clip_missing");
    // The third piece, of the first clip, is never tried.
    for (const auto& e : events) EXPECT_FALSE(announces(e, 2));
    EXPECT_FALSE(std::filesystem::exists(folders.render_dir / "render_vanish"));
    EXPECT_FALSE(std::filesystem::exists(home / "reels" / "zelko_16x9.mp4"));
  }
}

TEST_F(VanishingClips, TheCutsAfterAPieceLeftOutStillFallOnTheBeats) {
  // Beats at uneven gaps (0.4 to 1.0 s, on frames): a cut that moved by the
  // length of the piece left out would fall between them.
  const auto music = home / "song.mp3";
  testing::make_with_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:duration=30", "-c:a", "libmp3lame", music.string()});
  std::vector<double> beats;
  for (int k = 0; k < 40; ++k) beats.push_back(std::round((0.7 * k + 0.15 * std::sin(1.3 * k)) * 30) / 30);
  write_file_atomically(home / "song.json",
                        write_json(Json{{"beats", beats}, {"tempo_confidence", 0.9}}, JsonStyle::kCompactAscii));
  const auto gone = own_copy("yellow", "gone.mp4");
  RenderRequest request;
  request.resolution = "720p";
  request.music_track = music.string();
  request.beat_sync = "soft";
  request.moments = {cut(testing::colour_clip("red"), "0:01", "0:03.3"), cut(gone, "0:01", "0:03.1"),
                     cut(testing::colour_clip("lime"), "0:01", "0:03.5"), cut(testing::colour_clip("blue"), "0:01", "0:03")};
  const auto events = render(request, {}, [&](const Event& e) {
    if (announces(e, 1)) std::filesystem::remove(gone);
  });
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().payload;
  EXPECT_EQ(warnings(events), std::vector<std::string>{"gone.mp4 could not be found, so its moment was left out."});
  // The progress counts the pieces that stay: as long as the output.
  const std::string output = events.back().payload["output_path"].get<std::string>();
  double total = 0;
  for (const auto& e : events) {
    if (announces(e, 3)) total = e.payload["total_source_sec"].get<double>();
  }
  EXPECT_NEAR(total, get_quick_duration(FfmpegTools{}, output), 0.15);

  const std::string colours = testing::frame_colours(output);
  const size_t lime = colours.find('g');
  const size_t blue = colours.find('b');
  ASSERT_NE(lime, std::string::npos) << colours;
  ASSERT_NE(blue, std::string::npos) << colours;
  EXPECT_EQ(colours.find('-'), std::string::npos) << colours;  // nothing of the yellow clip
  for (const size_t frame : {lime, blue}) {
    const double t = static_cast<double>(frame) / 30.0;
    double nearest = beats.front();
    for (const double b : beats) {
      if (std::abs(b - t) < std::abs(nearest - t)) nearest = b;
    }
    EXPECT_LE(std::abs(t - nearest), 1.0 / 30 + 1e-6) << "cut at " << t << " s; frames: " << colours;
  }
}

}  // namespace
}  // namespace zelko
