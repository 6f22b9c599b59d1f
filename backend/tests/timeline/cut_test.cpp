// The timeline model every editor's writer reads: a plan's pieces over
// clips of mixed rates, a second camera and a slowed stretch; timecodes
// and file URLs as editors read them.
#include "timeline/cut.hpp"

#include <gtest/gtest.h>

namespace zelko {
namespace {

// Builds clip records and moments by hand, has cut_of turn them into a Cut, and checks its rate,
// size, pieces and markers, then checks smpte_timecode and file_url on fixed cases. The records
// made here report stereo sound at 44.1 kHz, and their width and height are the sizes as shown, so
// the portrait phone is 1080 by 1920. Pieces and angles refer to clips by index, so the order of
// the entries matters to the assertions.
Json info(long long num, long long den, double seconds, int w = 1920, int h = 1080) {
  return Json{{"fps_num", num}, {"fps_den", den}, {"duration", seconds}, {"disp_width", w}, {"disp_height", h},
              {"has_audio", true}, {"audio_rate", 44100}, {"audio_channels", 2}};
}

TEST(Cut, APlansPiecesOverClipsOfMixedRates) {
  const std::vector<FcpxmlEntry> entries{{"/ride/a b.mp4", info(30000, 1001, 60), Json::array(), Json::array()},
                                         {"/ride/fast.mp4", info(60, 1, 30), Json::array(), Json::array()},
                                         {"/ride/phone.mp4", info(25, 1, 40, 1080, 1920), Json::array(), Json::array()}};
  FcpxmlOptions options;
  options.cut = true;
  options.slow_motion = true;
  options.title = "Ridge";
  const Json jump{{"timecode", "0:12"}, {"end_timecode", "0:16"}, {"category", "jump"}, {"excitement", 8},
                  {"description", "Big jump"}, {"peak", 14.0},
                  {"angles", Json::array({Json{{"video_path", "/ride/phone.mp4"}, {"offset", 3.5}}})}};
  // The pieces stand out of clip order, 10 to 18 s of clip 1 before 1.5 to 4 s of clip 0, and the
  // cut must keep that order. The second moment has no category or excitement, which its note
  // shows as OTHER and a question mark.
  options.pieces = {{1, 10, 18, jump}, {0, 1.5, 4, Json{{"timecode", "0:02"}, {"end_timecode", "0:03"}}}};
  const Cut cut = cut_of(entries, options);
  EXPECT_EQ(cut.title, "Ridge");
  // The first clip's rate, slowed: 29.97 stays; the sequence stands as most clips do.
  EXPECT_EQ(cut.rate, (Rate{30000, 1001}));
  EXPECT_EQ(cut.width, 1920);
  ASSERT_EQ(cut.pieces.size(), 2u);
  const CutPiece& first = cut.pieces[0];
  EXPECT_EQ(first.clip, 1u);
  EXPECT_EQ(first.in_frame(cut.clips[1]), 600);
  EXPECT_EQ(first.length_frames(cut.clips[1]), 480);
  ASSERT_TRUE(first.marker.has_value());
  EXPECT_DOUBLE_EQ(first.marker->at, 12);
  EXPECT_EQ(first.marker->note(), "JUMP [8/10]");
  ASSERT_EQ(first.angles.size(), 1u);
  EXPECT_EQ(first.angles[0].clip, 2u);
  // The offset is added to the piece's seconds to get the other camera's: 10 + 3.5 and 18 + 3.5.
  EXPECT_DOUBLE_EQ(first.angles[0].in, 13.5);
  EXPECT_DOUBLE_EQ(first.angles[0].out, 21.5);
  // 60 fps footage in a 29.97 sequence slows around its peak.
  ASSERT_TRUE(first.ramp.has_value());
  EXPECT_GT(first.played_seconds(), 8.0);
  const CutPiece& second = cut.pieces[1];
  EXPECT_EQ(second.in_frame(cut.clips[0]), 45);  // 1.5 s at 29.97
  EXPECT_EQ(second.length_frames(cut.clips[0]), 75);
  EXPECT_FALSE(second.marker->level);
  EXPECT_EQ(second.marker->note(), "OTHER [?/10]");
  EXPECT_EQ(cut.clips[0].audio_rate, 44100);
  EXPECT_EQ(cut.clips[2].height, 1920);
}

TEST(Cut, TimecodesAndUrlsAsEditorsReadThem) {
  // At 30000/1001 the labels 00 and 01 are skipped each minute except every tenth, so frame 1800
  // reads ;02 and ten minutes are 18000 - 18 = 17982 frames. 60000/1001 skips four labels.
  const struct {
    long long frames;
    Rate rate;
    const char* text;
  } cases[] = {
      {0, {25, 1}, "00:00:00:00"},         {25 * 61 + 3, {25, 1}, "00:01:01:03"},
      {1800, {30000, 1001}, "00:01:00;02"}, {17982, {30000, 1001}, "00:10:00;00"},
      {3600, {60000, 1001}, "00:01:00;04"}, {90000, {25, 1}, "01:00:00:00"},
      {59, {60, 1}, "00:00:00:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(smpte_timecode(c.frames, c.rate), c.text) << c.frames;
  EXPECT_EQ(file_url("/home/ri der/Été #1/a%b.mp4"), "file:///home/ri%20der/%C3%89t%C3%A9%20%231/a%25b.mp4");
}

}  // namespace
}  // namespace zelko
