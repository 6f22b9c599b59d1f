// Story previews cut by the real FFmpeg from a real proxy: which beats get
// one, reuse of the cached files, and the picture of upside-down clips.
#include <gtest/gtest.h>

#include "core/subprocess.hpp"
#include "media/probe.hpp"
#include "media/proxy.hpp"
#include "story/story_previews.hpp"
#include "support/made_once.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

// The colour of the pixel in the middle of the top rows of a frame.
std::string top_colour(const std::filesystem::path& file) {
  // The frame is taken one second in, cut to a 2x2 patch centred across and an eighth of the way
  // down, then averaged to one pixel. As raw rgb24 that is exactly three bytes on standard output.
  const RunResult px = run_process({"ffmpeg", "-v", "error", "-ss", "1", "-i", file.string(), "-frames:v", "1", "-vf",
                                    "crop=2:2:iw/2:ih/8,scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  // Any other size means that no frame came out, for instance because the file is shorter than the
  // seek.
  if (px.out.size() != 3) return "none";
  const auto r = static_cast<unsigned char>(px.out[0]);
  const auto b = static_cast<unsigned char>(px.out[2]);
  // Lossy encoding shifts pure colours, so the limits leave room. A mixed value becomes "other",
  // which matches no expectation.
  return r > 180 && b < 80 ? "red" : b > 180 && r < 80 ? "blue" : "other";
}

// GoogleTest builds a new fixture for each test, so each has its own home, preview folder and
// proxy.
class StoryPreviews : public ::testing::Test {
 protected:
  StoryPreviews() : folders(Folders::under(home / "support", home / "movies", home / "tmp")) {
    std::filesystem::create_directories(folders.preview_dir);
    std::filesystem::create_directories(folders.proxy_dir);
    source = home / "card" / "GX010042.MP4";
    std::filesystem::create_directories(source.parent_path());
    // Red above, blue below: a flipped picture is blue on top.
    testing::make_long_clip({"-f", "lavfi", "-i", "color=c=red:size=1280x720:rate=30,drawbox=x=0:y=360:w=1280:h=360:color=blue:t=fill",
                             "-g", "30", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                            12, source);
    const auto info = get_video_info(FfmpegTools{}, source.string());
    proxy = downrez_with_progress(FfmpegTools{}, folders.proxy_dir, source.string(), *info, nullptr);
    // A return equal to the source would mean there is no separate proxy to cut from. EXPECT is
    // used because ASSERT cannot return from a constructor.
    EXPECT_NE(proxy, source.string());
  }

  // One source file stands in twice: under its own file name the right way up, and under the clip
  // name FLIPPED.MP4 upside down. The third entry names a video that is never created, so it has
  // neither a proxy nor a duration.
  Json results() const {
    return Json::array({Json{{"video_path", source.string()}, {"video_info", {{"duration", 12.0}}}, {"upside_down", false}},
                        Json{{"clip", "FLIPPED.MP4"}, {"video_path", source.string()}, {"video_info", {{"duration", 12.0}}},
                             {"upside_down", true}},
                        Json{{"video_path", (home / "card" / "GX010043.MP4").string()}}});
  }

  // Must stay declared before `folders`: members are initialised in this order, and `folders` is
  // built from paths inside `home`.
  testing::TempDir home;
  Folders folders;
  std::filesystem::path source;
  std::string proxy;
};

// `order` comes back as the text key of the preview, so it must be unique within one request.
Json beat(int order, const std::string& clip, const std::string& start, const std::string& end) {
  return Json{{"order", order}, {"beat", "activity"}, {"clip", clip}, {"timecode", start}, {"end_timecode", end}};
}

TEST_F(StoryPreviews, EveryPlaceableBeatGetsAClipAndASecondRequestReusesIt) {
  // Beats 1 and 6 ask for the same seconds of the same file and differ only in the flip. Beat 5
  // ends far beyond the 12 second clip, and beat 7 has no length of its own.
  const Json beats = Json::array({beat(1, "GX010042.MP4", "0:01", "0:04"), beat(2, "ELSEWHERE.MP4", "0:01", "0:04"),
                                  beat(3, "GX010043.MP4", "0:01", "0:04"), beat(4, "GX010042.MP4", "0:30", "0:40"),
                                  beat(5, "GX010042.MP4", "0:09", "5:00"), beat(6, "FLIPPED.MP4", "0:01", "0:04"),
                                  beat(7, "GX010042.MP4", "0:06", "0:06")});
  const Json first = create_story_previews(FfmpegTools{}, folders, beats, results());
  const Json& previews = first["previews"];
  // 2: not among the results; 3: no proxy; 4: starts after the clip ends.
  std::vector<std::string> orders;
  for (auto it = previews.begin(); it != previews.end(); ++it) orders.push_back(it.key());
  EXPECT_EQ(orders, (std::vector<std::string>{"1", "5", "6", "7"}));

  // `within` is the allowed error in seconds. Beat 5 has at most 12 - 9 = 3 seconds left, so 2.5
  // give or take 1 accepts 1.5 to 3.5; beat 7 starts and ends at 0:06 yet gets 5 seconds.
  struct Expect {
    const char* order;
    double seconds;
    double within;
    const char* top;
  };
  // 5 runs to the clip's end (a 1 fps proxy's last frame is at 11 s).
  for (const auto& e : {Expect{"1", 3, 0.5, "red"}, Expect{"5", 2.5, 1, "red"}, Expect{"6", 3, 0.5, "blue"},
                        Expect{"7", 5, 0.5, "red"}}) {
    const auto file = folders.preview_dir / previews[e.order].get<std::string>();
    // ASSERT ends the test here, since the checks below would have no file to read.
    ASSERT_TRUE(std::filesystem::is_regular_file(file)) << e.order;
    const auto info = get_video_info(FfmpegTools{}, file.string());
    ASSERT_TRUE(info) << e.order;
    EXPECT_NEAR((*info)["duration"].get<double>(), e.seconds, e.within) << e.order;
    EXPECT_FALSE((*info)["has_audio"].get<bool>()) << e.order;
    EXPECT_EQ(top_colour(file), e.top) << e.order;
  }
  EXPECT_NE(previews["1"], previews["6"]);  // the flip is part of the name

  // Everything written is in the preview folder, under its final name.
  std::map<std::string, std::filesystem::file_time_type> written;
  for (const auto& f : std::filesystem::directory_iterator(folders.preview_dir)) {
    EXPECT_EQ(f.path().filename().string().rfind("preview_", 0), 0u) << f.path();
    written[f.path().filename().string()] = f.last_write_time();
  }
  // Four previews and four files: no partial or temporary file stays behind.
  EXPECT_EQ(written.size(), 4u);

  const Json second = create_story_previews(FfmpegTools{}, folders, beats, results());
  EXPECT_EQ(second, first);
  for (const auto& f : std::filesystem::directory_iterator(folders.preview_dir)) {
    // Indexing the map with an unknown name adds a default time, so a file that is new after the
    // second request fails here too.
    EXPECT_EQ(written[f.path().filename().string()], f.last_write_time()) << "made again: " << f.path();
  }
}

TEST_F(StoryPreviews, OddRequestsGiveNoPreviews) {
  EXPECT_EQ((create_story_previews(FfmpegTools{}, folders, Json::array(), results())), (Json{{"previews", Json::object()}}));
  // In turn: a beat without an order, an element that is not an object, and an order that cannot
  // serve as a key.
  const Json odd = Json::array({Json{{"clip", "GX010042.MP4"}}, 5, Json{{"order", Json::array()}, {"clip", "GX010042.MP4"}}});
  EXPECT_EQ((create_story_previews(FfmpegTools{}, folders, odd, results())), (Json{{"previews", Json::object()}}));
  // Here the beat is good but the results are an object instead of a list, so there is nothing to
  // place it in.
  EXPECT_EQ((create_story_previews(FfmpegTools{}, folders, Json::array({beat(1, "GX010042.MP4", "0:01", "0:03")}), Json::object())),
            (Json{{"previews", Json::object()}}));
}

}  // namespace
}  // namespace zelko
