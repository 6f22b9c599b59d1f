// Music under a video: weights, fades and ducking in the filter graph, duck
// windows from speech, cut points snapped to beats, and a real mix measured
// with FFmpeg: the music is quieter inside a speech window than outside.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/records.hpp"
#include "core/subprocess.hpp"
#include "media/probe.hpp"
#include "media/slow_motion.hpp"
#include "music/beat_helper.hpp"
#include "render/music_mix.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

// Only these two fields matter to snapping, which rewrites end_timecode in place and leaves the
// start alone.
Json moment(const std::string& start, const std::string& end) { return Json{{"timecode", start}, {"end_timecode", end}}; }

TEST(MusicMix, WeightsAndFadesTable) {
  // The first weight belongs to the video's own sound, the second to the music, and together they
  // make 1. A volume outside 0..1 is clamped, so 1.4 silences the music instead of giving it a
  // negative weight.
  EXPECT_EQ(music_mix_weights(0.65), "0.650 0.350");
  EXPECT_EQ(music_mix_weights(1.4), "1.000 0.000");
  EXPECT_EQ(music_mix_weights(-0.2), "0.000 1.000");
  struct Fade {
    double duration;
    const char* tail;
  };
  // The fade fits a quarter of the duration held between 0.4 and 2 seconds, and starts that long
  // before the end: 3 s gives 0.75 from 2.25, 60 s is held at 2 from 58, and 1 s is raised from
  // 0.25 to 0.4, from 0.6.
  for (const auto& f : {Fade{3, ";[mixed]afade=t=out:st=2.250:d=0.750[aout]"}, Fade{60, ";[mixed]afade=t=out:st=58.000:d=2.000[aout]"},
                        Fade{1, ";[mixed]afade=t=out:st=0.600:d=0.400[aout]"}}) {
    const std::string graph = music_filter_graph(0.65, {}, kDuckDb, f.duration);
    EXPECT_EQ(graph, std::string("[0:a][1:a]amix=inputs=2:duration=first:dropout_transition=0:normalize=0:weights=0.650 0.350[mixed]") + f.tail);
  }
  // Without a known duration there is no point to start a fade from. The pass-through anull keeps
  // the [aout] label, so the output is named the same either way.
  EXPECT_EQ(music_filter_graph(0.5, {}, kDuckDb, std::nullopt),
            "[0:a][1:a]amix=inputs=2:duration=first:dropout_transition=0:normalize=0:weights=0.500 0.500[mixed];[mixed]anull[aout]");
  // Windows are widened by 0.1 s on both sides (9.95 to 9.85, 15.0 to 15.1), and 0.316 is
  // 10^(-10/20), a cut of 10 dB. The volume filters are chained, so windows that overlapped would
  // be cut twice, to about 0.1.
  EXPECT_EQ(music_filter_graph(0.65, {{9.95, 15.0}, {20, 21}}, kDuckDb, std::nullopt),
            "[1:a]volume=enable='between(t\\,9.850\\,15.100)':volume=0.316,"
            "volume=enable='between(t\\,19.900\\,21.100)':volume=0.316[m_ducked];"
            "[0:a][m_ducked]amix=inputs=2:duration=first:dropout_transition=0:normalize=0:weights=0.650 0.350[mixed];"
            "[mixed]anull[aout]");
  // A window at the very start is not widened below 0.
  EXPECT_NE(music_filter_graph(0.65, {{0.05, 1}}, kDuckDb, std::nullopt).find("between(t\\,0.000\\,1.100)"), std::string::npos);
}

TEST(MusicMix, DuckWindowsTable) {
  const SlowMotionPlan slowed = plan_speed_ramp(10, 5, {60, 1}, {30, 1});
  // The table below dereferences the ramp while it is being built, so the test has to stop here
  // when no ramp was planned.
  ASSERT_TRUE(slowed.ramp);
  struct Case {
    const char* name;
    std::vector<PlannedSegment> segments;
    bool title;
    std::vector<DuckWindow> expected;
  };
  // The gap here is 0.2 s, which the 0.1 s widening on both sides would close completely; the 0.4
  // s gap in the next list would still leave 0.2 s of full music.
  const Json near = Json::array({Json::array({"0:10", "0:12"}), Json::array({"0:12.2", "0:15"})});
  const Json apart = Json::array({Json::array({"0:10", "0:12"}), Json::array({"0:12.4", "0:15"})});
  // A segment is a source start, a length, its speech in source time and, optionally, a ramp. In
  // the clipped case speech 98..102 in the window 100..110 becomes 0..2; speech 55..80 in the
  // window 50..70 becomes 5..20 and, after the first segment's 10 s, 15..30. A title card shifts
  // everything by 4 s, and a third element in a speech entry is ignored.
  const Case cases[] = {
      {"close windows merge", {{0, 30, near}}, false, {{10, 15}}},
      {"0.4 s apart stay apart", {{0, 30, apart}}, false, {{10, 12}, {12.4, 15}}},
      {"title card first", {{0, 30, Json::array({Json::array({"0:10", "0:12"})})}}, true, {{14, 16}}},
      {"clipped to the source window, offset by earlier segments",
       {{100, 10, Json::array({Json::array({"1:38", "1:42"})})}, {50, 20, Json::array({Json::array({"0:55", "1:20", "extra"})})}},
       false, {{0, 2}, {15, 30}}},
      {"outside the window, malformed entries skipped",
       {{0, 10, Json::array({Json::array({"0:20", "0:30"}), Json::array({1, 2}), Json::array({"0:01"}), "0:02"})}}, false, {}},
      // Slowed around 0:05 (1.5 s at half speed): speech after the stretch
      // falls later by what it adds, and so does the next segment.
      {"after a slowed stretch",
       {{0, 10, Json::array({Json::array({"0:01", "0:02"}), Json::array({"0:08", "0:09"})}), &*slowed.ramp},
        {20, 5, Json::array({Json::array({"0:21", "0:22"})})}},
       false, {{1, 2}, {8 + slowed.ramp->added_seconds(), 9 + slowed.ramp->added_seconds()},
               {11 + slowed.ramp->added_seconds(), 12 + slowed.ramp->added_seconds()}}},
  };
  for (const auto& c : cases) {
    const auto windows = compute_duck_windows(c.segments, c.title);
    // The loop below indexes both lists with one counter, so unequal sizes must end the test
    // first.
    ASSERT_EQ(windows.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < windows.size(); ++i) {
      EXPECT_NEAR(windows[i].first, c.expected[i].first, 1e-9) << c.name;
      EXPECT_NEAR(windows[i].second, c.expected[i].second, 1e-9) << c.name;
    }
  }
}

TEST(MusicMix, SnappingTable) {
  struct Case {
    const char* name;
    Json moments;
    std::vector<double> beats;
    double threshold;
    // The number of ends that were rewritten, which is what the call returns.
    int moved;
    std::vector<std::string> ends;
  };
  // In the first case the cut lies at 5.0: the beat at 6.0 is 1.0 away and out of reach, 4.6 is
  // 0.4 away and taken, and the beats need not be sorted. The last moment keeps its end, since no
  // cut follows it. In the minimum case the beat at 0.8 is near enough but would leave 0.8 s. In
  // the three-moment case the first end moves to 4.5, so the second cut lies at 9.5 and not 10;
  // the beat at 9.2 then takes 0.3 s off 0:25.
  const Case cases[] = {
      {"nearer beat wins", Json::array({moment("0:00", "0:05"), moment("1:00", "1:05")}), {6.0, 4.6}, 0.8, 1, {"0:04.6", "1:05"}},
      {"beyond the threshold nothing moves", Json::array({moment("0:00", "0:05"), moment("1:00", "1:05")}), {4.6, 6.0}, 0.3, 0, {"0:05", "1:05"}},
      {"halfway goes to the later beat", Json::array({moment("0:00", "0:05"), moment("0:10", "0:15")}), {4.5, 5.5}, 0.8, 1, {"0:05.5", "0:15"}},
      {"never shorter than a second", Json::array({moment("0:00", "0:01.5"), moment("0:10", "0:15")}), {0.8}, 0.8, 0, {"0:01.5", "0:15"}},
      {"the second cut counts from the snapped first",
       Json::array({moment("0:00", "0:05"), moment("0:20", "0:25"), moment("0:40", "0:42")}), {4.5, 9.2}, 0.8, 2,
       {"0:04.5", "0:24.7", "0:42"}},
      {"one moment: nothing to cut", Json::array({moment("0:00", "0:05")}), {4.5}, 0.8, 0, {"0:05"}},
      {"no beats", Json::array({moment("0:00", "0:05"), moment("0:10", "0:15")}), {}, 0.8, 0, {"0:05", "0:15"}},
  };
  for (const auto& c : cases) {
    // Snapping edits its argument, so a copy keeps the table intact.
    Json moments = c.moments;
    EXPECT_EQ(snap_moments_to_beats(moments, c.beats, 0.0, c.threshold, 1.0), c.moved) << c.name;
    for (size_t i = 0; i < moments.size(); ++i) EXPECT_EQ(moments[i]["end_timecode"], c.ends[i]) << c.name << " #" << i;
  }
}

TEST(MusicMix, BeatSyncModesAndConfidence) {
  testing::TempDir dir;
  const auto track = dir / "song.mp3";
  // These bytes are not audio. The beats come from the JSON file that shares the track's name and
  // folder.
  write_file_atomically(track, "mp3");
  write_file_atomically(dir / "song.json", R"({"beats": [4.6, 9.0], "tempo_confidence": 0.35})");
  const Json moments = Json::array({moment("0:00", "0:05"), moment("0:30", "0:35")});
  Json hard = moments;
  // At a confidence of 0.35 the hard mode declines and must leave the moments untouched, while the
  // soft mode still moves the first cut from 5.0 to 4.6. The second moment is the last one, so 1
  // is the most that can move.
  EXPECT_EQ(apply_beat_sync(hard, track.string(), "hard"), 0);
  EXPECT_EQ(hard, moments);
  Json soft = moments;
  EXPECT_EQ(apply_beat_sync(soft, track.string(), "soft"), 1);
  Json off = moments;
  EXPECT_EQ(apply_beat_sync(off, track.string(), "off"), 0);
  EXPECT_EQ(apply_beat_sync(off, std::nullopt, "soft"), 0);
  // A grid file that does not parse gives no beats, and a track without one gives zero confidence;
  // neither raises an error.
  write_file_atomically(dir / "song.json", "not json");
  EXPECT_EQ(load_beat_grid(track.string()).first.size(), 0u);
  EXPECT_EQ(load_beat_grid((dir / "none.mp3").string()).second, 0.0);
}

// Mean volume (dB) of an audio stretch of a file.
double mean_volume(const std::string& file, double from, double seconds) {
  // volumedetect reports through the log at info level, so a quieter -v would hide the line
  // searched for below. Placed before -i, -ss and -t limit what is read from the input.
  const RunResult r = run_process({"ffmpeg", "-v", "info", "-nostdin", "-ss", std::to_string(from), "-t", std::to_string(seconds),
                                   "-i", file, "-vn", "-af", "volumedetect", "-f", "null", "-"});
  std::smatch m;
  // The match holds iterators into this string, so it must outlive m; the reference keeps it tied
  // to r.
  const std::string& err = r.err;
  // A failed measurement reads as 0 dB, far louder than the tone, so it fails the comparisons in
  // the test below instead of passing as silence.
  if (!std::regex_search(err, m, std::regex("mean_volume: (-?[0-9.]+) dB"))) return 0;
  return std::stod(m[1]);
}

TEST(MusicMix, RealMixDucksTheMusicUnderSpeechOnly) {
  testing::TempDir dir;
  const auto base = dir / "base.mp4";
  const auto music = dir / "tone.mp3";
  const auto out = dir / "mixed.mp4";
  // The base's own sound track is silent, so whatever is measured in the mix is the music. The
  // silence source has no end of its own; -t and -shortest bound it.
  ASSERT_TRUE(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=12",
                           "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "12", "-c:v", "libx264", "-preset",
                           "ultrafast", "-c:a", "aac", "-shortest", base.string()}).ok());
  // At 5 s the tone is shorter than the 12 s video, so the mix has to repeat it to cover the later
  // measurements.
  ASSERT_TRUE(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=5",
                           "-c:a", "libmp3lame", music.string()}).ok());
  std::vector<Json> events;
  const auto send = [&](const std::string& name, const Json& payload) { events.push_back(Json{{name, payload}}); };
  ASSERT_TRUE(apply_music_mix(FfmpegTools{}, base.string(), music.string(), out.string(), 0.5, send, {{4.0, 7.0}}));
  EXPECT_TRUE(events.empty());
  // The three stretches keep clear of the gain changes: 1..3 lies before the widened window
  // 3.9..7.1, 4.5..6.5 inside it, and 8..10 after it, ending where the 2 s fade-out begins.
  const double outside = mean_volume(out.string(), 1, 2);
  const double inside = mean_volume(out.string(), 4.5, 2);
  const double later = mean_volume(out.string(), 8, 2);
  EXPECT_LT(outside, -5);  // the music is there
  EXPECT_NEAR(outside - inside, 10, 1.5) << outside << " vs " << inside;
  EXPECT_NEAR(outside, later, 1.0);  // the tone loops past its 5 s
  // With 12 s of video the fade runs from 10 to 12, so at 11.6 a linear fade is down to a fifth of
  // the level, about 14 dB lower; 3 dB is a loose bound.
  EXPECT_LT(mean_volume(out.string(), 11.6, 0.35), outside - 3);  // fading out
  // The video is copied, the length is the base's.
  EXPECT_EQ(video_frame_count(FfmpegTools{}, out.string()), video_frame_count(FfmpegTools{}, base.string()));
  EXPECT_NEAR(get_quick_duration(FfmpegTools{}, out.string()), 12, 0.2);

  // A music file FFmpeg cannot read fails with an error event and leaves no output.
  write_file_atomically(dir / "bad.mp3", "not audio");
  EXPECT_FALSE(apply_music_mix(FfmpegTools{}, base.string(), (dir / "bad.mp3").string(), (dir / "bad.mp4").string(), 0.5, send));
  ASSERT_EQ(events.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(events[0]["error"]["message"].get<std::string>().rfind("Music mix failed: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.mp4"));
  // A music path that is not absolute is refused as well.
  EXPECT_FALSE(apply_music_mix(FfmpegTools{}, base.string(), "relative.mp3", (dir / "bad.mp4").string(), 0.5, send));
}

TEST(MusicMix, SnappedCutsLandOnADetectedGrid) {
  testing::TempDir dir;
  const auto track = dir / "clicks.mp3";
  // A 20 ms burst of 1 kHz sounds twice a second, about 80 beats in 40 s. The check for more than
  // 40 allows for missed ones and also makes sure min_element below has something to find.
  ASSERT_TRUE(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "aevalsrc='if(lt(mod(t\\,0.5)\\,0.02)\\,0.9*sin(2*PI*1000*t)\\,0)':s=44100:d=40", "-c:a",
                           "libmp3lame", track.string()}).ok());
  const BeatGrid grid = find_beats("ffmpeg", track.string(), 40);
  ASSERT_GT(grid.beats.size(), 40u);
  Json moments = Json::array({moment("0:00", "0:07.3"), moment("1:00", "1:06.1"), moment("2:00", "2:08.85"), moment("3:00", "3:04")});
  // On an exact half-second grid the cuts would go from 7.3 to 7.5, then from 13.6 to 13.5, then
  // from 22.35 to 22.5. The fourth moment ends the video and is not a cut.
  EXPECT_EQ(snap_moments_to_beats(moments, grid.beats, 0.0, kSoftSnapSec, kMinMomentSec), 3);
  double position = 0;
  for (size_t i = 0; i + 1 < moments.size(); ++i) {
    // The position is summed from the rewritten timecodes, so an error in one moment would shift
    // the later cuts too and show up there.
    position += moment_end(moments[i]) - moment_start(moments[i]);
    const auto nearest = *std::min_element(grid.beats.begin(), grid.beats.end(), [&](double a, double b) {
      return std::abs(a - position) < std::abs(b - position);
    });
    EXPECT_NEAR(position, nearest, 0.002) << "cut " << i;
  }
}

TEST(MusicMix, CutsSnapOnTheFinishedVideosTimeline) {
  struct Case {
    const char* name;
    // A span is a source start and end, then the furthest its end may go (1e300 for no limit), the
    // seconds slow motion adds to the output, and the earliest its end may fall.
    std::vector<CutSpan> spans;
    // A track length of 0 means the beats are not repeated.
    double lead_in, offset, track;
    std::vector<double> beats;
    std::vector<double> cuts;  // where the cuts fall afterwards (output seconds)
    int moved;
  };
  const std::vector<double> grid_100bpm = [] {
    std::vector<double> b;
    for (int i = 0; i < 100; ++i) b.push_back(0.6 * i);
    return b;
  }();
  // A cut lies at the lead-in plus the output lengths before it. With the title, 10.3 goes to
  // 10.2, so the next cut is at 15.7 and goes to 15.6. In the case where the stretch is not cut,
  // 6.3 + 1.0 = 7.3 is near the beat at 7.2, but that would end the source at 6.2, before its
  // earliest end of 6.25. In the last case the earliest end is 4, so 7.25 may move to 7.2.
  const Case cases[] = {
      // A title card of 4 s: the first cut is at 4 + 6.3, moved to 10.2.
      {"title", {{0, 6.3}, {0, 5.5}, {0, 7}}, 4.0, 0, 0, grid_100bpm, {10.2, 15.6}, 2},
      // Without it: 6.2 -> 6.0, then 11.5 -> 11.4.
      {"no title", {{0, 6.2}, {0, 5.5}, {0, 7}}, 0.0, 0, 0, grid_100bpm, {6.0, 11.4}, 2},
      // The music starts 0.25 s into the video.
      {"offset", {{0, 3.1}, {0, 2}}, 0.0, 0.25, 0, {0, 1, 2, 3, 4}, {3.25}, 1},
      // A 2.5 s track repeats: its beat 0.5 sounds again at 3.0.
      {"looped", {{10, 13.1}, {0, 2}}, 0.0, 0, 2.5, {0.5, 1.5}, {3.0}, 1},
      // The clip ends at 6.4: the cut may not grow past it to the beat at 6.6.
      {"clip end", {{0, 6.3, 6.4}, {0, 3}}, 0.0, 0, 0, {6.0 + 0.6 * 1, 5.4}, {6.3}, 0},
      // Too short once snapped: left alone.
      {"minimum", {{0, 1.2}, {0, 3}}, 0.0, 0, 0, {0.6}, {1.2}, 0},
      // Slowed: 1.5 s longer in the output, so its cut falls at 7.8, on a
      // beat already.
      {"a slowed segment counts its output length", {{0, 6.3, 1e300, 1.5, 5}, {0, 3}}, 0.0, 0, 0, grid_100bpm, {7.8}, 0},
      // Its end may not cut into the slowed stretch (kept up to 6.2 s).
      {"a slowed stretch is not cut", {{0, 6.3, 1e300, 1.0, 6.25}, {0, 3}}, 0.0, 0, 0, {7.2}, {7.3}, 0},
      {"after a slowed stretch the cut moves by its output time", {{0, 6.25, 1e300, 1.0, 4}, {0, 3}}, 0.0, 0, 0,
       grid_100bpm, {7.2}, 1},
  };
  for (const auto& c : cases) {
    auto spans = c.spans;
    EXPECT_EQ(snap_cuts_to_beats(spans, c.beats, 30.0, c.lead_in, c.offset, c.track, kSoftSnapSec, kMinMomentSec), c.moved)
        << c.name;
    double position = c.lead_in;
    for (size_t i = 0; i + 1 < spans.size(); ++i) {
      // The added seconds count towards where the cut falls but not towards the source frames
      // checked below.
      position += spans[i].end - spans[i].start + spans[i].added;
      ASSERT_LT(i, c.cuts.size()) << c.name;
      // Ends are kept on whole frames, so a cut can miss its beat by up to half a frame at 30 fps:
      // 3.25 s would be 97.5 frames.
      EXPECT_NEAR(position, c.cuts[i], 1.0 / 60) << c.name << " cut " << i;
      // Whole frames: planned and encoded lengths agree.
      const double frames = (spans[i].end - spans[i].start) * 30;
      EXPECT_NEAR(frames, std::round(frames), 1e-6) << c.name;
    }
  }
}

}  // namespace
}  // namespace zelko
