/*
 * Checks the JSON record that probing gives, from real clips and from hand-written FFprobe
 * answers. Real files go through get_video_info, which runs FFprobe or answers from a cache; the
 * literal answers go straight to video_info_from_probe, the step that turns FFprobe's JSON into a
 * record. Failure is an empty optional for a record and 0.0 for a quick duration. Tests of the
 * cache repeat a question with an FFprobe path that leads nowhere, so that an answer can only be a
 * kept one.
 */
#include "app/batch_media.hpp"
#include "media/probe.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "support/media_fixtures.hpp"
#include "support/still_clips.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::media_fixtures;

const FfmpegTools kTools;

// The key names are compared as a vector, so a field added, dropped or moved fails here. That
// needs a Json type that keeps insertion order; a sorted one would start with audio_channels.
TEST(Probe, ReadsVideoInfoOfRealClipsWithKeysInOrder) {
  const auto& f = media_fixtures();
  const auto info = get_video_info(kTools, f.hd_with_audio.string());
  ASSERT_TRUE(info);
  std::vector<std::string> keys;
  for (auto it = info->begin(); it != info->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "disp_width", "disp_height", "fps_num",
                                            "fps_den", "duration", "start_frames", "rotation",
                                            "has_audio", "audio_rate", "audio_channels", "bit_depth",
                                            "keyframe_interval"}));
  EXPECT_EQ((*info)["width"], 1920);
  EXPECT_EQ((*info)["height"], 1080);
  EXPECT_EQ((*info)["fps_num"], 30);
  EXPECT_EQ((*info)["fps_den"], 1);
  EXPECT_NEAR((*info)["duration"].get<double>(), 2.0, 0.1);
  EXPECT_EQ((*info)["has_audio"], true);
  EXPECT_EQ((*info)["audio_rate"], 48000);
  EXPECT_EQ((*info)["audio_channels"], 1);
  EXPECT_EQ((*info)["start_frames"], 0);
  EXPECT_EQ((*info)["rotation"], 0);
}

// The key frames' spacing, from the index: x264's default 250 frames and a
// longer GOP, a camera's one second, and every frame a key frame.
TEST(Probe, MeasuresHowFarApartTheKeyFramesLie) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::filesystem::path clip;
    double interval;
  };
  // Makes a 30 fps clip with a key frame every gop frames: the longest and shortest distance are
  // both gop, and scene cuts add none. ASSERT_* would not compile here, as the lambda returns a
  // path.
  auto clip = [&](const char* name, const std::string& gop, double seconds) {
    const auto out = dir / name;
    const RunResult r = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=160x90:rate=30:d=" + std::to_string(seconds), "-c:v", "libx264",
                                     "-preset", "ultrafast", "-g", gop, "-keyint_min", gop, "-sc_threshold", "0",
                                     out.string()});
    EXPECT_TRUE(r.ok()) << r.err;
    return out;
  };
  // For the clips made here the spacing is gop / 30 seconds: 250 gives about 8.33. Two rows
  // differ: a key frame on each frame would be 1/30 s, yet 0.25 is reported, and a gop of 600
  // leaves a 4 s clip with one key frame, so its whole length counts.
  const std::vector<Case> cases{
      {"x264's default (250 frames at 30 fps)", clip("default.mp4", "250", 30), 250.0 / 30},
      {"key frames 10 s apart", testing::still_clips().sparse_key_frames, 10.0},
      {"one a second", clip("second.mp4", "30", 12), 1.0},
      {"every frame (to a quarter second)", clip("intra.mp4", "1", 6), 0.25},
      {"one key frame in a 4 s clip", clip("one.mp4", "600", 4), 4.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = get_video_info(kTools, c.clip.string());
    ASSERT_TRUE(info);
    ASSERT_TRUE((*info)["keyframe_interval"].is_number()) << info->dump();
    EXPECT_NEAR((*info)["keyframe_interval"].get<double>(), c.interval, 0.05);
    // The kept value serves a record; an older record without it gets the clip's own.
    EXPECT_NEAR(*keyframe_interval(kTools, c.clip.string(), Json::object()), c.interval, 0.05);
    // 7.5 is no row's spacing, so this exact match can only come from the record handed in, not
    // from measuring the clip.
    EXPECT_EQ(*keyframe_interval(kTools, c.clip.string(), Json{{"keyframe_interval", 7.5}}), 7.5);
  }
}

// Each row names just the fields its clip is about; the rest of the record is not looked at. A
// damaged file and a missing one look the same to the caller: no record.
TEST(Probe, HandlesRotationTimecodesAudiolessAndBrokenClips) {
  const auto& f = media_fixtures();
  const struct {
    std::filesystem::path path;
    const char* expect;  // a subset of the record, or nullptr for "nothing"
  } cases[] = {
      {f.phone, R"({"width": 1920, "height": 1080, "has_audio": true, "audio_rate": 44100, "audio_channels": 1})"},
      {f.timecode_drop, R"({"fps_num": 30000, "fps_den": 1001, "start_frames": 107892})"},
      {f.timecode_24, R"({"fps_num": 24000, "fps_den": 1001, "start_frames": 252})"},
      {f.no_audio, R"({"has_audio": false, "audio_rate": 0, "audio_channels": 0, "width": 320})"},
      {f.gopro, R"({"width": 848, "height": 480, "has_audio": true})"},
      {f.corrupt, nullptr},
      {f.dir / "missing.mp4", nullptr},
  };
  for (const auto& c : cases) {
    const auto info = get_video_info(kTools, c.path.string());
    if (c.expect == nullptr) {
      EXPECT_FALSE(info) << c.path;
      continue;
    }
    ASSERT_TRUE(info) << c.path;
    const Json want = parse_json(c.expect);
    for (auto it = want.begin(); it != want.end(); ++it) {
      EXPECT_EQ((*info)[it.key()], *it) << c.path << " " << it.key();
    }
  }
}

// The displayed size of a clip whose display matrix turns it, from real
// files: a quarter turn either way shows the coded 1920x1080 as 1080x1920.
TEST(Probe, DisplayedSizeFollowsTheDisplayMatrix) {
  const auto& f = media_fixtures();
  const struct {
    std::filesystem::path path;
    long long rotation;
    DisplaySize shown;
  } cases[] = {
      {f.landscape, 0, {1920, 1080}},
      {f.turned_90, 90, {1080, 1920}},
      {f.turned_180, -180, {1920, 1080}},
      {f.portrait, -90, {1080, 1920}},
      {f.phone, 90, {1080, 1920}},
  };
  // The record keeps the sign of the turn, but the displayed size depends only on whether it is an
  // odd number of quarter turns: -90 and 90 both swap the sides, -180 does not.
  for (const auto& c : cases) {
    const auto info = get_video_info(kTools, c.path.string());
    ASSERT_TRUE(info) << c.path;
    EXPECT_EQ((*info)["rotation"], c.rotation) << c.path;
    // The coded picture stays what decoders read.
    EXPECT_EQ((*info)["width"], 1920) << c.path;
    EXPECT_EQ((*info)["height"], 1080) << c.path;
    EXPECT_EQ((*info)["disp_width"], c.shown.width) << c.path;
    EXPECT_EQ((*info)["disp_height"], c.shown.height) << c.path;
    const DisplaySize shown = displayed_size(*info);
    EXPECT_EQ(std::make_pair(shown.width, shown.height), std::make_pair(c.shown.width, c.shown.height)) << c.path;
  }
}

// The same from FFprobe answers, for what this FFmpeg does not write: the
// "rotate" tag of older files, turns past a whole one, odd values.
TEST(Probe, DisplayedSizeFromTheRotateTagAndOddTurns) {
  // Splices stream_extra into the video stream right after r_frame_rate, so a non-empty one has to
  // begin with a comma or the text is not JSON.
  const auto answer = [](const std::string& stream_extra) {
    return parse_json(R"({"streams": [{"codec_type": "video", "width": 1920, "height": 1080, "r_frame_rate": "30/1")" +
                      stream_extra + R"(}], "format": {"duration": "2"}})");
  };
  const struct {
    const char* name;
    std::string stream_extra;
    // Degrees as the record keeps them, not folded into one turn. The size follows the remainder:
    // 450 is a whole turn and a quarter, so the sides swap, while -360 leaves them. 1e300 does not
    // fit a long long and counts as no turn.
    long long rotation;
    int disp_width, disp_height;
  } cases[] = {
      {"no turn", "", 0, 1920, 1080},
      {"an older file's tag: 90", R"(, "tags": {"rotate": "90"})", 90, 1080, 1920},
      {"an older file's tag: 270", R"(, "tags": {"rotate": "270"})", 270, 1080, 1920},
      {"an older file's tag: 180", R"(, "tags": {"rotate": "180"})", 180, 1920, 1080},
      {"a tag that is no number", R"(, "tags": {"rotate": "sideways"})", 0, 1920, 1080},
      {"the display matrix wins over a tag", R"(, "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90}],
          "tags": {"rotate": "180"})", -90, 1080, 1920},
      {"a matrix without a number falls back to the tag", R"(, "side_data_list": [{"rotation": "x"}],
          "tags": {"rotate": "90"})", 90, 1080, 1920},
      {"more than a whole turn", R"(, "side_data_list": [{"rotation": 450}])", 450, 1080, 1920},
      {"a whole turn back", R"(, "side_data_list": [{"rotation": -360}])", -360, 1920, 1080},
      {"a quarter turn back, as a number", R"(, "side_data_list": [{"rotation": -270.0}])", -270, 1080, 1920},
      {"an absurd turn", R"(, "side_data_list": [{"rotation": 1e300}])", 0, 1920, 1080},
  };
  for (const auto& c : cases) {
    const auto info = video_info_from_probe(answer(c.stream_extra));
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ((*info)["rotation"], c.rotation) << c.name;
    EXPECT_EQ((*info)["width"], 1920) << c.name;
    EXPECT_EQ((*info)["disp_width"], c.disp_width) << c.name;
    EXPECT_EQ((*info)["disp_height"], c.disp_height) << c.name;
  }
}

// Frames are counted at the nominal rate, less the labels that drop-frame timecode (with a
// semicolon) skips: two a minute except every tenth. One hour at 30000/1001 is 108000 - 2 x 54 =
// 107892. Without dropping, 00:00:10:12 at 24000/1001 is 10 x 24 + 12 = 252.
TEST(Probe, CountsTimecodeFrames) {
  const struct {
    const char* tc;
    long long num, den;
    // Zero and nothing differ: an empty timecode or one without a frames part counts as 0, while a
    // part that is no number or a zero denominator gives std::nullopt.
    std::optional<long long> frames;
  } cases[] = {
      {"01:00:00;00", 30000, 1001, 107892},
      {"00:00:10:12", 24000, 1001, 252},
      {"00:10:00;00", 30000, 1001, 17982},
      {"00:01:00;02", 60000, 1001, 3600},
      {"01:00:00", 30, 1, 0},
      {"", 30, 1, 0},
      {"00:00:01:xx", 30, 1, std::nullopt},
      {"00:00:01:00", 30, 0, std::nullopt},
      {"00:00:01:05", 25, 1, 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timecode_to_frames(c.tc, c.num, c.den), c.frames) << c.tc;
  }
}

// A side data entry without a rotation field is passed over, so 270.9 decides and becomes 270.
// "abc" still counts as the first rotation, so the 90 behind it has no say and the turn is 0. The
// rows without a record lack a video stream, a height, a duration or the streams list.
TEST(Probe, RecordFromProbeAnswersFollowsTheRules) {
  const struct {
    const char* probe;
    const char* expect;  // subset, or nullptr
  } cases[] = {
      // First rotation entry decides, truncated toward zero.
      {R"({"streams": [{"codec_type": "video", "width": 4, "height": 2, "r_frame_rate": "25/1",
           "side_data_list": [{"side_data_type": "x"}, {"rotation": 270.9}, {"rotation": 0}]}],
          "format": {"duration": "3.5"}})",
       R"({"rotation": 270, "disp_width": 2, "disp_height": 4, "duration": 3.5})"},
      {R"({"streams": [{"codec_type": "video", "width": 4, "height": 2, "r_frame_rate": "25/1",
           "side_data_list": [{"rotation": "abc"}, {"rotation": 90}]}], "format": {"duration": "1"}})",
       R"({"rotation": 0, "disp_width": 4})"},
      // The first audio stream's rate; an unreadable rate is 0.
      {R"({"streams": [{"codec_type": "audio", "sample_rate": "x"}, {"codec_type": "audio", "sample_rate": "44100"},
           {"codec_type": "video", "width": 4, "height": 2, "r_frame_rate": "25/1"}], "format": {"duration": "1"}})",
       R"({"has_audio": true, "audio_rate": 0})"},
      {R"({"streams": [{"codec_type": "audio"}], "format": {"duration": "1"}})", nullptr},
      {R"({"streams": [{"codec_type": "video", "width": 4, "r_frame_rate": "25/1"}], "format": {"duration": "1"}})", nullptr},
      {R"({"streams": [{"codec_type": "video", "width": 4, "height": 2, "r_frame_rate": "25/1"}], "format": {}})", nullptr},
      {R"({"format": {"duration": "1"}})", nullptr},
  };
  for (const auto& c : cases) {
    const auto info = video_info_from_probe(parse_json(c.probe));
    if (c.expect == nullptr) {
      EXPECT_FALSE(info) << c.probe;
      continue;
    }
    ASSERT_TRUE(info) << c.probe;
    const Json want = parse_json(c.expect);
    for (auto it = want.begin(); it != want.end(); ++it) EXPECT_EQ((*info)[it.key()], *it) << it.key();
  }
}

// 0.0 stands for "not known", so it is compared exactly. The last check asks about the clip that
// has just given 1.0: its zero comes from an FFprobe that cannot be started, and shows that the
// earlier length was not reused.
TEST(Probe, QuickDurationIsZeroWhenUnreadable) {
  const auto& f = media_fixtures();
  EXPECT_NEAR(get_quick_duration(kTools, f.no_audio.string()), 1.0, 0.05);
  EXPECT_EQ(get_quick_duration(kTools, f.corrupt.string()), 0.0);
  EXPECT_EQ(get_quick_duration(FfmpegTools{"ffmpeg", "/nonexistent/ffprobe", {}}, f.no_audio.string()), 0.0);
}

// Asked again about the same file, the cached probe answers without
// FFprobe; a file replaced under the same name is probed anew.
TEST(Probe, CachedInfoIsKeptPerFileVersion) {
  const auto& f = media_fixtures();
  testing::TempDir dir;
  const auto clip = (dir / "clip.mp4").string();
  std::filesystem::copy_file(f.no_audio, clip);
  const auto first = get_video_info(kTools, clip);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["width"], 320);
  const FfmpegTools no_ffprobe{"ffmpeg", "/nonexistent/ffprobe", {}};
  EXPECT_EQ(get_video_info(no_ffprobe, clip), first);
  // The path stays the same while the content changes, so a cache that went by path alone would
  // still say 320.
  std::filesystem::copy_file(f.hd_with_audio, clip, std::filesystem::copy_options::overwrite_existing);
  const auto replaced = get_video_info(kTools, clip);
  ASSERT_TRUE(replaced);
  EXPECT_EQ((*replaced)["width"], 1920);
  EXPECT_FALSE(get_video_info(kTools, (dir / "missing.mp4").string()));
  EXPECT_FALSE(get_video_info(kTools, f.corrupt.string()));
}

// How much of a clip can be read is kept per file version too: a copy cut
// short says so, asked again without FFprobe it answers the same, and once
// the copy is whole it is asked anew. "Could not tell" is never kept.
TEST(Probe, ReadableLengthIsKeptPerFileVersion) {
  testing::TempDir dir;
  const auto whole = dir / "whole.mp4";
  // faststart puts the index at the front, so the half copy below keeps it and can still be
  // opened; an index at the end would be lost with the cut.
  ASSERT_TRUE(run_process({"ffmpeg", "-v", "error", "-i", testing::render_clips().c30.string(), "-c", "copy", "-movflags",
                           "+faststart", whole.string()})
                  .ok());
  const std::string bytes = read_file(whole);
  const auto clip = (dir / "clip.mp4").string();
  const FfmpegTools no_ffprobe{"ffmpeg", "/nonexistent/ffprobe", {}};
  write_file_atomically(clip, bytes.substr(0, bytes.size() / 2));
  // This has to come before the question with working tools: no answer is known yet, and the next
  // call succeeds only if this failure was not kept.
  EXPECT_FALSE(readable_length(no_ffprobe, clip, 6.0));
  const auto cut = readable_length(kTools, clip, 6.0);
  ASSERT_TRUE(cut);
  // Half the bytes need not be half the time, so the bounds are wide.
  EXPECT_GT(*cut, 1.0);
  EXPECT_LT(*cut, 5.0);
  EXPECT_EQ(readable_length(no_ffprobe, clip, 6.0), cut);
  write_file_atomically(clip, bytes);
  // An empty answer here means that nothing is cut off, while in the first call it meant "could
  // not tell"; the return value alone does not separate the two.
  EXPECT_FALSE(readable_length(kTools, clip, 6.0));
}

// Entries are chosen by name alone, as the files hold just an x. The extension is matched without
// regard to case (b.MP4), a leading dot hides a file, and .AVI does not count. Even a folder named
// like a video is listed, which makes three. The result is sorted.
TEST(Probe, FindsVideosForTheCommandLine) {
  testing::TempDir dir;
  for (const char* name : {"b.MP4", "a.mov", ".hidden.mp4", "notes.txt", "c.AVI"}) {
    std::ofstream(dir / name) << "x";
  }
  std::filesystem::create_directory(dir / "sub.mp4");
  ::testing::internal::CaptureStdout();
  const auto found = find_videos(dir.path().string());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(found, (std::vector<std::string>{(dir / "a.mov").string(), (dir / "b.MP4").string(),
                                             (dir / "sub.mp4").string()}));
  EXPECT_EQ(printed, "Found 3 video files in " + dir.path().string() + "\n");
  EXPECT_EQ(find_videos((dir / "notes.txt").string()), std::vector<std::string>{(dir / "notes.txt").string()});

  testing::TempDir empty;
  // find_videos ends the process with code 1 here, so gtest runs it in a child process; a direct
  // call would end the whole test program.
  EXPECT_EXIT(find_videos(empty.path().string()), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(find_videos("/no/such/place"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace zelko

namespace zelko {
namespace {

// The displayed size comes from the disp_ fields when they can be used, else from the coded size;
// with neither, or with no object at all, it is 0x0 and not an exception. A recording time is read
// from text only: the number 1714557600 is refused although it is the same moment as the text in
// the first check.
TEST(VideoInfoReaders, DisplayedSizeAndRecordingTime) {
  const std::pair<Json, std::pair<int, int>> sizes[] = {
      {Json{{"width", 1920}, {"height", 1080}, {"disp_width", 1080}, {"disp_height", 1920}}, {1080, 1920}},  // rotated
      {Json{{"width", 1440}, {"height", 1080}}, {1440, 1080}},  // an older record: the coded size
      {Json{{"disp_width", "wide"}, {"width", 640}, {"height", 360}}, {640, 360}},
      {Json::object(), {0, 0}},
      {Json("not a record"), {0, 0}},
  };
  for (const auto& [info, want] : sizes) {
    const DisplaySize got = displayed_size(info);
    EXPECT_EQ(std::make_pair(got.width, got.height), want) << info;
  }
  EXPECT_EQ(recorded_time(Json{{"recorded_at", "2024-05-01T10:00:00.000000Z"}}), 1714557600.0);
  EXPECT_EQ(recorded_time(Json{{"recorded_at", "yesterday"}}), std::nullopt);
  EXPECT_EQ(recorded_time(Json{{"recorded_at", 1714557600}}), std::nullopt);
  EXPECT_EQ(recorded_time(Json::object()), std::nullopt);
}

}  // namespace
}  // namespace zelko
