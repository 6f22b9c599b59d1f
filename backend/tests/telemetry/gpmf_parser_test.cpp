#include "telemetry/gpmf_parser.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "support/made_once.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/gpmf_builder.hpp"

namespace zelko {
namespace {

using testing::accl_block;
using testing::gps_block;
using testing::media_fixtures;

std::vector<std::vector<double>> moving(int n, double lat0 = 39.5, double speed = 5.0) {
  std::vector<std::vector<double>> s;
  for (int i = 0; i < n; ++i) s.push_back({lat0 + i * 1e-5, -105.0, 1600.0 + i, speed});
  return s;
}

TEST(Gpmf, ReadsTheRealGoProClipFromItsFourthStream) {
  const auto series = extract_full_telemetry(media_fixtures().gopro.string());
  ASSERT_EQ(series.size(), 191u);  // 11 one-second GPS5 blocks of 17-18 samples
  EXPECT_EQ(series[0], (FullRecord{0.0, 2.3, -75.0, 33.12677, -117.327344, 0.9}));
  for (size_t i = 1; i < series.size(); ++i) EXPECT_GT(series[i].time, series[i - 1].time);
  const auto speed = extract_speed_data(media_fixtures().gopro.string());
  ASSERT_EQ(speed.size(), series.size());
  EXPECT_EQ(speed[10], (SpeedRecord{series[10].time, series[10].mph, series[10].feet, series[10].g}));
}

TEST(Gpmf, ReadsGps9AndFallsBackToTheDataStreams) {
  testing::TempDir dir;
  // GPS9 variant: the same bytes under the newer key.
  std::string bytes = read_file(media_fixtures().gopro);
  for (size_t p = bytes.find("GPS5"); p != std::string::npos; p = bytes.find("GPS5", p + 4)) bytes.replace(p, 4, "GPS9");
  write_file_atomically(dir / "gps9.mp4", bytes);
  EXPECT_EQ(extract_full_telemetry((dir / "gps9.mp4").string()), extract_full_telemetry(media_fixtures().gopro.string()));

  // The metadata track as the first data stream, with nothing at 0:3.
  const RunResult moved = run_process({"ffmpeg", "-v", "error", "-y", "-i", media_fixtures().gopro.string(), "-map", "0:0",
                                       "-map", "0:3", "-c", "copy", "-copy_unknown", (dir / "moved.mov").string()});
  ASSERT_TRUE(moved.ok()) << moved.err_tail();
  EXPECT_EQ(extract_full_telemetry((dir / "moved.mov").string()).size(), 191u);

  // No GPS at all, not a GoPro clip, nothing there, no FFmpeg: empty.
  EXPECT_TRUE(extract_speed_data((media_fixtures().gopro.parent_path() / "karma.mp4").string()).empty());
  EXPECT_TRUE(extract_speed_data(media_fixtures().no_audio.string()).empty());
  EXPECT_TRUE(extract_speed_data((dir / "missing.mp4").string()).empty());
  EXPECT_TRUE(extract_speed_data(media_fixtures().gopro.string(), std::string("/nonexistent/ffmpeg")).empty());
}

// FFmpeg's runs for one clip, counted by a wrapper that logs each and hands
// over to the real program.
TEST(Gpmf, OneFfmpegRunReadsAGoProClipOrFindsAClipHasNoTrack) {
  testing::TempDir dir;
  const testing::CountedFfmpeg counter(dir / "counted");
  const auto runs = [&](const std::filesystem::path& clip) {
    counter.reset();
    const auto series = extract_full_telemetry(clip.string(), counter.program.string());
    return std::pair{series.size(), counter.runs()};
  };
  EXPECT_EQ(runs(media_fixtures().gopro), (std::pair<size_t, int>{191, 1}));
  EXPECT_EQ(runs(media_fixtures().hd_with_audio), (std::pair<size_t, int>{0, 1}));  // no data streams at all
  EXPECT_EQ(runs(media_fixtures().hd_with_audio), (std::pair<size_t, int>{0, 0}));  // and that is known next time
  // The track elsewhere: found in the list the first run gave.
  const RunResult moved = run_process({"ffmpeg", "-v", "error", "-y", "-i", media_fixtures().gopro.string(), "-map", "0:0",
                                       "-map", "0:3", "-c", "copy", "-copy_unknown", (dir / "moved.mov").string()});
  ASSERT_TRUE(moved.ok()) << moved.err_tail();
  EXPECT_EQ(runs(dir / "moved.mov"), (std::pair<size_t, int>{191, 2}));
}

TEST(Gpmf, TheDataStreamsAreReadFromTheInputsPartOfTheLog) {
  const std::string gopro =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:GX010001.MP4':\n"
      "  Stream #0:0[0x1](eng): Video: h264 (Main) (avc1 / 0x31637661), 848x480\n"
      "  Stream #0:1[0x2](eng): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz\n"
      "  Stream #0:2[0x3](eng): Data: none (tmcd / 0x64636D74), 0 kb/s (default)\n"
      "  Stream #0:3[0x4](eng): Data: bin_data (gpmd / 0x646D7067), 50 kb/s (default)\n"
      "  Stream #0:4[0x5](eng): Data: none (fdsc / 0x63736466), 10 kb/s (default)\n"
      "Stream mapping:\n  Stream #0:3 -> #0:0 (copy)\n"
      "Output #0, rawvideo, to 'x.bin':\n  Stream #0:0: Data: bin_data (gpmd / 0x646D7067)\n";
  const std::pair<std::string, std::vector<int>> cases[] = {
      {gopro, {3, 2, 4}},
      {"Input #0, mov, from 'a.mov':\n  Stream #0:0: Video: h264\n  Stream #0:1(und): Data: bin_data (gpmd / 0x646D7067)\n"
       "Stream map '0:3' matches no streams.\n",
       {1}},
      {"Input #0, mov, from 'phone.mp4':\n  Stream #0:0: Video: hevc\n  Stream #0:1: Audio: aac\n", {}},
      {"", {}},
      {"  Stream #0:7: Data: bin_data (gpmd / 0x646D7067)\n", {}},  // not under an input
  };
  for (const auto& [log, wanted] : cases) EXPECT_EQ(listed_data_streams(log), wanted) << log;
}

TEST(Gpmf, ParallelExtractionsKeepTheirOwnFiles) {
  // A temporary folder of this test's own, so that other test processes'
  // extractions cannot show up in it.
  testing::TempDir tmp;
  const char* saved = std::getenv("TMPDIR");
  const std::string saved_value = saved ? saved : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  std::vector<std::thread> threads;
  std::vector<size_t> sizes(4);
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([t, &sizes] {
      sizes[t] = (t % 2 ? extract_speed_data(media_fixtures().gopro.string()).size()
                        : extract_full_telemetry(media_fixtures().gopro.string()).size());
    });
  }
  for (auto& th : threads) th.join();
  if (saved) {
    ::setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{191, 191, 191, 191}));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(Gpmf, ParsesTheRulesOfTheItemLayout) {
  // Third block times; no fix at the start of the first block dropped.
  auto no_fix = moving(10);
  no_fix[0][0] = 0;
  no_fix[0][1] = 0;
  no_fix[1][0] = 0;
  no_fix[1][1] = 0;
  const std::string track = gps_block(no_fix) + gps_block(moving(10)) + gps_block(moving(10));
  const auto s = parse_gpmf_full(track);
  ASSERT_EQ(s.size(), 28u);
  EXPECT_DOUBLE_EQ(s[0].time, 0.2);
  EXPECT_DOUBLE_EQ(s[18].time, 2.0);
  EXPECT_DOUBLE_EQ(s[19].time, 2.1);
  EXPECT_DOUBLE_EQ(s[0].mph, 11.2);          // 5 m/s
  EXPECT_DOUBLE_EQ(s[0].feet, 5256.0);        // 1602 m in feet
  EXPECT_DOUBLE_EQ(s[0].g, 1.0);           // no accelerometer
  // Never a fix: nothing.
  std::vector<std::vector<double>> zero(10, {0, 0, 100, 0});
  EXPECT_TRUE(parse_gpmf_full(gps_block(zero)).empty());
  // Fourth scale 0: speed divided by 1000.
  EXPECT_DOUBLE_EQ(parse_gpmf_full(gps_block(moving(1), "GPS5", 0))[0].mph, 11.2);
  // A track with GPS9 is read from GPS9 alone (HERO11 writes both).
  const auto both = parse_gpmf_full(gps_block(moving(10), "GPS9") + gps_block(moving(10, 40.0), "GPS5"));
  ASSERT_EQ(both.size(), 10u);
  EXPECT_DOUBLE_EQ(both[0].lat, 39.5);
}

TEST(Gpmf, AveragesAccelerometerSamplesOverEachGpsSample) {
  // 200 accelerometer samples at 2 g, 10 GPS samples: 20 each.
  const auto s = parse_gpmf_full(accl_block(200, 0, 0, 2 * kStandardGravity) + gps_block(moving(10)));
  ASSERT_EQ(s.size(), 10u);
  for (const auto& r : s) EXPECT_DOUBLE_EQ(r.g, 2.0);
  // Fewer accelerometer samples than GPS samples: some slices are empty.
  const auto sparse = parse_gpmf_full(accl_block(5, 0, 0, 3 * kStandardGravity) + gps_block(moving(10)));
  int ones = 0;
  for (const auto& r : sparse) ones += r.g == 1.0;
  EXPECT_EQ(ones, 5);
  // No SCAL within reach: divided by 100.
  const auto unscaled = parse_gpmf_full(accl_block(10, 0, 0, 1.5 * kStandardGravity, 0) + gps_block(moving(10)));
  EXPECT_DOUBLE_EQ(unscaled[0].g, 1.5);
}

TEST(Gpmf, MalformedTracksRaise) {
  std::string bad = gps_block(moving(2));
  bad.replace(bad.find("SCAL") + 8, 4, std::string(4, '\0'));  // latitude scale 0
  EXPECT_THROW(parse_gpmf_full(bad), std::runtime_error);
  // A GPS item too small to hold four words is skipped; scale-less items too.
  EXPECT_TRUE(parse_gpmf_full(testing::gpmf_item("GPS5", 'l', 8, 1, std::string(8, '\1'))).empty());
  std::string odd = testing::scal_l({10000000, 10000000, 1000, 1000}) + testing::gpmf_item("GPS5", 'l', 18, 1, std::string(18, '\1'));
  EXPECT_THROW(parse_gpmf_full(odd), std::runtime_error);
  // Samples cut off by the end of the data are dropped.
  std::string cut = gps_block(moving(3));
  cut.resize(cut.size() - 30);
  EXPECT_EQ(parse_gpmf_full(cut).size(), 1u);
}

TEST(Gpmf, FindsFfmpegOnTheSearchPathFirst) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  std::ofstream(dir / "b" / "ffmpeg") << "#!/bin/sh\n";
  std::filesystem::permissions(dir / "b" / "ffmpeg", std::filesystem::perms::owner_all);
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", ((dir / "a").string() + ":" + (dir / "b").string() + ":" + saved).c_str(), 1);
  EXPECT_EQ(gpmf_ffmpeg(), (dir / "b" / "ffmpeg").string());
  ::setenv("PATH", (dir / "a").string().c_str(), 1);
  const std::string fallback = gpmf_ffmpeg();
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(fallback == "ffmpeg" || fallback == "/usr/local/bin/ffmpeg" || fallback == "/opt/homebrew/bin/ffmpeg")
      << fallback;
}

TEST(Gpmf, LooksUpTheNearestSample) {
  const std::vector<SpeedRecord> s{{1.0, 10, 100, 1.1}, {2.0, 20, 200, 1.2}, {3.0, 30, 300, 1.3}};
  const struct {
    double t;
    double speed;
  } cases[] = {{0.0, 10}, {1.0, 10}, {1.4, 10}, {1.5, 20}, {1.6, 20}, {2.9, 30}, {9.0, 30}};
  for (const auto& c : cases) EXPECT_EQ(nearest_record(s, c.t)->mph, c.speed) << c.t;
  EXPECT_EQ(nearest_record({}, 5), nullptr);
  EXPECT_EQ(*nearest_record(s, 2.0), s[1]);
}

}  // namespace
}  // namespace zelko
