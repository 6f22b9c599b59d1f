/*
 * Makes proxies, thumbnails, stills and previews with real FFmpeg runs and checks what ends up in
 * the cache folders. Each fixture test works in its own temporary home and judges a result by the
 * name returned, by probing the file and by listing the folder, which also shows leftovers. Reuse
 * is tested by making a file with kTools and then asking again with kNoFfmpeg, so the order of
 * those calls matters. The progress-line test at the end needs neither files nor FFmpeg.
 */
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/subprocess.hpp"
#include "core/task_group.hpp"
#include "media/probe.hpp"
#include "media/proxy.hpp"
#include "media/stills.hpp"
#include "support/made_once.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::copy_with_mtime;
using testing::media_fixtures;
using testing::TempDir;

const FfmpegTools kTools;
// The ffmpeg path does not exist while ffprobe keeps its name, so a call that still returns a
// cached file cannot have run ffmpeg to get it.
const FfmpegTools kNoFfmpeg{"/nonexistent/ffmpeg", "ffprobe", {}};

// GoogleTest builds a new fixture object for each TEST_F, so the cache folders start empty and no
// test sees another's files.
class CacheMedia : public ::testing::Test {
 protected:
  CacheMedia() : folders(Folders::under(home / "support", home / "movies", home / "tmp")) {
    for (const auto& d : {folders.proxy_dir, folders.thumb_dir, folders.preview_dir, folders.log_dir}) {
      std::filesystem::create_directories(d);
    }
    // The log goes to a file in the temporary home because some tests read it back with read_file
    // to check what was reported.
    init_service_log(folders.log_file, {.max_bytes = kLogMaxBytes, .backups = 3, .to_stderr = false});
  }

  // Lists every entry, dot-files included, so an unfinished output left behind would show up.
  // Directory order is unspecified, hence the sort before names are compared.
  std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay declared before folders: members are initialised in declaration order, and the
  // constructor builds folders from paths under home.
  TempDir home;
  Folders folders;
};

TEST_F(CacheMedia, MakesAProxyWithRisingProgressAndReusesIt) {
  const auto source = home / "card" / "GX010001.MP4";
  // The old modification time keeps the source older than the proxy made from it, which the reuse
  // check further down depends on.
  copy_with_mtime(media_fixtures().hd_with_audio, source, 1000);
  const auto info = *get_video_info(kTools, source.string());
  std::vector<int> seen;
  const std::string proxy =
      downrez_with_progress(kTools, folders.proxy_dir, source.string(), info, [&](int p) { seen.push_back(p); });
  EXPECT_EQ(proxy, proxy_path_for(folders.proxy_dir, source.string()).string());
  // Has to stop the test on failure, since front() and back() of an empty vector are undefined.
  ASSERT_FALSE(seen.empty());
  // Repeated values such as 10, 10, 20 pass; a step back does not. Because the list is sorted,
  // checking its last value against 100 and its first against 0 bounds all the values between.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_LE(seen.back(), 100);
  EXPECT_GE(seen.front(), 0);
  const auto made = *get_video_info(kTools, proxy);
  EXPECT_EQ(made["height"], 360);
  EXPECT_EQ(made["width"], 640);
  EXPECT_EQ(made["fps_num"], 1);
  EXPECT_EQ(made["has_audio"], true);
  // Comparing the whole listing proves both that the proxy has its final name and that no
  // temporary file stays beside it.
  EXPECT_EQ(files_in(folders.proxy_dir), std::vector<std::string>{proxy_file_name(source.string())});
  const std::string log = read_file(folders.log_file);
  EXPECT_NE(log.find("[INFO] [transcode] GX010001.MP4: 1920x1080"), std::string::npos);

  // Reused without running FFmpeg (there is none to run here).
  std::vector<int> again;
  EXPECT_EQ(downrez_with_progress(kNoFfmpeg, folders.proxy_dir, source.string(), info,
                                   [&](int p) { again.push_back(p); }),
            proxy);
  // Reuse returns before any progress is reported, so a caller cannot count on a final 100 for a
  // cached proxy.
  EXPECT_TRUE(again.empty());

  // A source touched after its proxy was made gets a new one.
  std::filesystem::last_write_time(source, std::filesystem::file_time_type::clock::now());
  // It has to run FFmpeg again (here there is none, which is an error).
  EXPECT_THROW(downrez_with_progress(kNoFfmpeg, folders.proxy_dir, source.string(), info, nullptr),
               ProcessStartError);
  // The path is the same as before: a changed source replaces its proxy under the old name instead
  // of adding a second file.
  EXPECT_EQ(downrez_with_progress(kTools, folders.proxy_dir, source.string(), info, nullptr), proxy);
  // The new proxy must be the younger of the two, or the next call would find it stale again.
  EXPECT_GT(std::filesystem::last_write_time(proxy), std::filesystem::last_write_time(source));
}

TEST_F(CacheMedia, ProxiesCarryMonoSpeechAudioAndComeFromTheCamerasLowResolutionCopy) {
  // Both lavfi inputs are endless, so -t sets the length. The sound is stereo at 48 kHz, which
  // makes the mono 16 kHz found later the proxy's own doing. The explicit -f mp4 is needed because
  // FFmpeg cannot tell the container from an .LRV name.
  const auto make = [](const std::filesystem::path& path, const std::string& video, const std::string& seconds) {
    std::filesystem::create_directories(path.parent_path());
    return run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", video, "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000", "-ac", "2", "-t", seconds, "-c:v", "libx264",
                        "-preset", "ultrafast", "-c:a", "aac", "-f", "mp4", path.string()})
        .ok();
  };
  const auto card = home / "DCIM" / "100GOPRO";
  ASSERT_TRUE(make(card / "GX010007.MP4", "testsrc2=size=1280x720:rate=30", "3"));
  // Plain red against the test pattern of the full clip, so a single pixel of the proxy tells
  // which of the two files it was made from.
  ASSERT_TRUE(make(card / "GL010007.LRV", "color=c=red:size=854x480:rate=30", "3"));
  ASSERT_TRUE(make(card / "GX010008.MP4", "testsrc2=size=1280x720:rate=30", "3"));
  // Two seconds against the clip's three: the name matches but the length does not, so the proxy
  // has to come from the full clip.
  ASSERT_TRUE(make(card / "GL010008.LRV", "color=c=red:size=854x480:rate=30", "2"));  // not the same clip
  EXPECT_EQ(gopro_low_res_companion((card / "GX010007.MP4").string()), card / "GL010007.LRV");
  // No GH010007.MP4 was made here, so the answer follows from the clip's name and does not need
  // the clip itself to exist.
  EXPECT_EQ(gopro_low_res_companion((card / "GH010007.MP4").string()), card / "GL010007.LRV");
  EXPECT_EQ(gopro_low_res_companion((card / "GOPR0007.MP4").string()), std::nullopt);
  // A low-resolution copy is not its own companion.
  EXPECT_EQ(gopro_low_res_companion((card / "GL010007.LRV").string()), std::nullopt);

  // The red of a frame in the middle of a proxy: from the copy, or not.
  const auto red_middle = [&](const std::string& proxy) {
    // Takes one frame at second 1, cuts the 2x2 pixels at its centre and scales them to one, so
    // the output is three bytes: red, green and blue.
    const RunResult px = run_process({"ffmpeg", "-v", "error", "-ss", "1", "-i", proxy, "-frames:v", "1", "-vf",
                                      "crop=2:2:iw/2:ih/2,scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // The size is tested first, so a failed run gives false instead of an index past the end. The
    // limits of 200 and 60 leave room for colour shifts from encoding.
    return px.out.size() == 3 && static_cast<unsigned char>(px.out[0]) > 200 &&
           static_cast<unsigned char>(px.out[1]) < 60;
  };
  for (const auto& [clip, from_copy] : {std::pair{"GX010007.MP4", true}, std::pair{"GX010008.MP4", false}}) {
    const auto source = (card / clip).string();
    const std::string proxy =
        downrez_with_progress(kTools, folders.proxy_dir, source, *get_video_info(kTools, source), nullptr);
    // A returned source path would mean that no proxy was made, and the checks below would then be
    // measuring the clip itself.
    ASSERT_NE(proxy, source) << clip;
    const auto info = *get_video_info(kTools, proxy);
    EXPECT_EQ(info["height"], 360) << clip;
    EXPECT_EQ(info["audio_rate"], 16000) << clip;
    const RunResult channels = run_process({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                            "stream=channels", "-of", "csv=p=0", proxy});
    EXPECT_EQ(std::string(channels.out.substr(0, 1)), "1") << clip;
    EXPECT_EQ(red_middle(proxy), from_copy) << clip;
  }
}

TEST_F(CacheMedia, SmallClipsAreTheirOwnProxies) {
  const auto source = media_fixtures().no_audio.string();
  const auto info = *get_video_info(kTools, source);
  // A clip that is already small enough comes back as its own path, so callers must not assume
  // that the result lies in the proxy folder or may be deleted.
  EXPECT_EQ(downrez_with_progress(kTools, folders.proxy_dir, source, info, nullptr), source);
  EXPECT_TRUE(files_in(folders.proxy_dir).empty());
  EXPECT_NE(read_file(folders.log_file).find("[INFO] [transcode] Skipping downrez \u2014 already 240p"),
            std::string::npos);
  // The height as shown decides (FFmpeg turns the picture before it scales).
  Json zero = info;
  // Raising just the shown height to 1080 takes this 240-line clip past the shortcut above; the
  // zero duration then makes the call throw.
  zero["disp_height"] = 1080;
  zero["duration"] = 0.0;
  EXPECT_THROW(downrez_with_progress(kTools, folders.proxy_dir, source, zero, nullptr), std::runtime_error);
}

TEST_F(CacheMedia, SameNamedClipsOfTwoCardsGetTwoProxies) {
  const auto a = home / "cardA" / "GX010001.MP4";
  const auto b = home / "cardB" / "GX010001.MP4";
  EXPECT_NE(proxy_file_name(a.string()), proxy_file_name(b.string()));
  EXPECT_EQ(proxy_file_name(a.string()).rfind("GX010001_", 0), 0u);
  // Offset 17 skips the nine characters of GX010001_ and an eight-character part that differs
  // between the cards' paths.
  EXPECT_EQ(proxy_file_name(a.string()).substr(17), "_proxy360p_1fps_mono16k.mp4");
  // The path is normalised before it is turned into a name, so a spelling with a "." in it finds
  // the same proxy.
  EXPECT_EQ(proxy_file_name(a.string()), proxy_file_name((home / "cardA" / "." / "GX010001.MP4").string()));
}

TEST_F(CacheMedia, KillingFfmpegHalfWayLeavesNothingUnderTheFinalName) {
  const auto source = home / "long.mp4";
  // With -g 1 each frame is a key frame, so even a decode of key frames alone has the whole long
  // clip to work through and is still running when the first progress arrives.
  testing::make_long_clip({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-g", "1", "-c:v", "libx264", "-preset",
                           "ultrafast"},
                          40, source);
  const auto info = *get_video_info(kTools, source.string());
  std::atomic<bool> killed{false};
  const std::string result = downrez_with_progress(kTools, folders.proxy_dir, source.string(), info, [&](int) {
    // exchange returns the old value, so the first progress call does the killing and later ones
    // return at once.
    if (killed.exchange(true)) return;
    // Kill the FFmpeg that writes into the proxy folder.
    run_process({"pkill", "-KILL", "-f", folders.proxy_dir.string()});
  });
  EXPECT_TRUE(killed.load());
  // A killed run is not an exception for the caller: it gets the source path back and can go on
  // with the full clip.
  EXPECT_EQ(result, source.string());
  EXPECT_TRUE(files_in(folders.proxy_dir).empty());
}

TEST_F(CacheMedia, OutputsWithoutVideoAreNeverKept) {
  // One key frame only: decoding key frames alone gives a single frame at
  // best; the proxy must still be a video of the whole clip.
  const auto source = home / "one_key.mp4";
  // Six seconds at 25 frames a second are 150 frames, well below the key frame interval of 1000,
  // and scenecut=0 stops x264 from adding key frames at scene changes.
  ASSERT_TRUE(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25", "-t", "6",
                           "-g", "1000", "-bf", "0", "-c:v", "libx264", "-preset", "ultrafast", "-x264-params",
                           "keyint=1000:min-keyint=1000:scenecut=0", source.string()})
                  .ok());
  const auto info = *get_video_info(kTools, source.string());
  const std::string proxy = downrez_with_progress(kTools, folders.proxy_dir, source.string(), info, {});
  ASSERT_NE(proxy, source.string());
  // One frame a second over six seconds gives about six frames; asking for five allows for
  // rounding at the ends.
  EXPECT_GE(video_frame_count(kTools, proxy), 5);

  // A preview range past the clip's end: an error, and nothing cached.
  EXPECT_THROW(make_preview(kTools, folders, source.string(), "0:30", "0:40", false, source), std::runtime_error);
  // The range starts at 30 s in a 6 s clip, so FFmpeg has no picture to write, and such an empty
  // output must not stay in the cache.
  EXPECT_TRUE(files_in(folders.preview_dir).empty());
}

TEST_F(CacheMedia, ThumbnailsFollowTheProxyAndTheFlip) {
  const auto source = home / "card" / "clip.mp4";
  copy_with_mtime(media_fixtures().hd_with_audio, source, 1000);
  const auto size_of = [&](const std::string& name) {
    const auto info = *get_video_info(kTools, (folders.thumb_dir / name).string());
    return std::to_string(info["width"].get<int>()) + "x" + std::to_string(info["height"].get<int>());
  };
  // Without a proxy: from the source, 480 wide.
  const auto plain = extract_thumbnail(kTools, folders, source.string(), "0:01");
  const auto flipped = extract_thumbnail(kTools, folders, source.string(), "0:01", true);
  ASSERT_TRUE(plain && flipped);
  EXPECT_EQ(*plain, thumbnail_file_name(source.string(), "0:01", false));
  EXPECT_EQ(size_of(*plain), "480x270");
  EXPECT_EQ(size_of(*flipped), "480x270");
  // The sizes are equal for both, so the bytes have to show that the flip changed the picture.
  EXPECT_NE(read_file(folders.thumb_dir / *plain), read_file(folders.thumb_dir / *flipped));
  // A flipped still is the plain one turned by 180 degrees.
  const RunResult psnr = run_process({"ffmpeg", "-v", "info", "-i", (folders.thumb_dir / *flipped).string(), "-i",
                                      (folders.thumb_dir / *plain).string(), "-lavfi",
                                      "[1:v]hflip,vflip[t];[0:v][t]psnr", "-f", "null", "-"});
  const size_t avg = psnr.err.find("average:");
  // Without this stop, npos + 8 would wrap round and the number would be read from the wrong
  // place.
  ASSERT_NE(avg, std::string::npos) << psnr.err_tail();
  // The filter prints its average on stderr, hence -v info above. Identical pictures give "inf",
  // which stod reads as infinity and so passes; 30 dB leaves room for encoding loss.
  EXPECT_GT(std::stod(psnr.err.substr(avg + 8)), 30.0) << psnr.err.substr(avg, 40);

  // With a proxy: cut from it, no scaling; ‘04:36’-style texts name their own files.
  const auto info = *get_video_info(kTools, source.string());
  downrez_with_progress(kTools, folders.proxy_dir, source.string(), info, nullptr);
  const auto from_proxy = extract_thumbnail(kTools, folders, source.string(), "00:01", true);
  ASSERT_TRUE(from_proxy);
  // 640x360 is the proxy's own size, where a still cut from the source came out 480 wide.
  EXPECT_EQ(size_of(*from_proxy), "640x360");
  EXPECT_NE(*from_proxy, *flipped);

  // The same moment written two ways is two files.
  const auto two_digit = extract_thumbnail(kTools, folders, source.string(), "00:01");
  // This name was already made before the proxy existed, so the call returns the earlier still.
  const auto one_digit = extract_thumbnail(kTools, folders, source.string(), "0:01");
  ASSERT_TRUE(two_digit && one_digit);
  EXPECT_NE(*two_digit, *one_digit);
  EXPECT_TRUE(std::filesystem::exists(folders.thumb_dir / *two_digit));
  EXPECT_NE(thumbnail_file_name("/c/a.mp4", "04:36", false), thumbnail_file_name("/c/a.mp4", "4:36", false));

  // Existing files are returned without running anything.
  EXPECT_EQ(extract_thumbnail(kNoFfmpeg, folders, source.string(), "0:01"), plain);
  // No still of 0:00 exists yet, so FFmpeg would be needed. Unlike the proxy, a thumbnail that
  // cannot be made is an empty result and not an exception.
  EXPECT_EQ(extract_thumbnail(kNoFfmpeg, folders, source.string(), "0:00"), std::nullopt);
  EXPECT_EQ(extract_thumbnail(kTools, folders, media_fixtures().corrupt.string(), "0:00"), std::nullopt);
  for (const auto& name : files_in(folders.thumb_dir)) EXPECT_NE(name.front(), '.') << name;
}

// A clip's stills in the background: a few FFmpeg runs for many stills
// (two workers, up to eight a run), each still the one its timecode names,
// and one past the clip's end tried alone and skipped.
TEST_F(CacheMedia, TheStillsOfAClipShareTheirFfmpegRuns) {
  const auto source = home / "card" / "clip.mp4";
  copy_with_mtime(media_fixtures().hd_with_audio, source, 1000);
  const testing::CountedFfmpeg counter(home / "counted");
  FfmpegTools counted = kTools;
  // Swapping just the ffmpeg program counts FFmpeg runs alone; probing goes through ffprobe and
  // does not add to the number.
  counted.ffmpeg = counter.program.string();
  // Positions matter below: 1 and 2 are the same moment in two spellings, and 4 lies past the end
  // of the clip.
  const std::vector<std::string> timecodes{"0:00", "0:01", "00:01", "0:00.5", "0:09", "0:01.5"};
  std::mutex mu;
  std::map<size_t, std::string> made;
  {
    TaskGroup helpers("stills");
    WorkInFlight in_flight;
    extract_stills_in_background(helpers, in_flight, counted, folders, ClipStills{source.string(), "clip.mp4", false, timecodes},
                                 [&](size_t i, const std::string& name) {
                                   // The callback can come from either worker, so the map needs
                                   // the lock.
                                   std::lock_guard lock(mu);
                                   made[i] = name;
                                 });
    // The wait has to come before the checks below, which read the map without the lock.
    in_flight.wait_for(std::chrono::seconds(60));
  }
  EXPECT_EQ(counter.runs(), 3);  // two shared runs and the still past the end alone
  // Stops the test if a still is missing, because made[...] further down would otherwise insert an
  // empty name and compare the wrong paths.
  ASSERT_EQ(made.size(), 5u);
  EXPECT_EQ(made.count(4), 0u);
  for (const auto& [i, name] : made) {
    EXPECT_EQ(name, thumbnail_file_name(source.string(), timecodes[i], false));
    EXPECT_EQ((*get_video_info(kTools, (folders.thumb_dir / name).string()))["width"], 480);
  }
  // Each still shows its own moment: the clip's pattern moves, so stills of
  // one moment match and stills of others do not.
  EXPECT_EQ(read_file(folders.thumb_dir / made[1]), read_file(folders.thumb_dir / made[2]));
  EXPECT_NE(read_file(folders.thumb_dir / made[0]), read_file(folders.thumb_dir / made[1]));
  EXPECT_NE(read_file(folders.thumb_dir / made[3]), read_file(folders.thumb_dir / made[5]));
  for (const auto& name : files_in(folders.thumb_dir)) EXPECT_NE(name.front(), '.') << name;
}

TEST_F(CacheMedia, PreviewsCutTheirRangeAndSwapAnInvertedOne) {
  const auto source = home / "ride.mp4";
  // 80 seconds, so that the range from 1:05 to 1:10 (65 to 70 s) lies inside the clip.
  const RunResult made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=320x240:rate=10", "-t", "80", "-c:v", "libx264",
                                      "-preset", "ultrafast", source.string()});
  ASSERT_TRUE(made.ok());
  const std::string name = make_preview(kTools, folders, source.string(), "1:10", "1:05", false, source);
  // The name keeps the times in the order they were asked for; the swap affects the cut alone.
  // 1:10 to 1:05 is cut as 65 to 70 s, hence the five seconds below.
  EXPECT_EQ(name, preview_file_name(source.string(), "1:10", "1:05", false));
  EXPECT_EQ(name.rfind("preview_", 0), 0u);
  const auto info = *get_video_info(kTools, (folders.preview_dir / name).string());
  // A frame lasts 0.1 s here, so the tolerance is two and a half frames.
  EXPECT_NEAR(info["duration"].get<double>(), 5.0, 0.25);
  EXPECT_EQ(info["has_audio"], false);
  EXPECT_EQ(info["fps_num"], 10);
  // The same moment written differently is another file.
  EXPECT_NE(make_preview(kTools, folders, source.string(), "01:10", "1:05", false, source), name);
  EXPECT_EQ(make_preview(kNoFfmpeg, folders, source.string(), "1:10", "1:05", false, source), name);
  // The ride does hold 0:00 to 0:02, so the failure comes from the last argument: that is the file
  // the preview is cut from, while the earlier path gives the name.
  EXPECT_THROW(make_preview(kTools, folders, source.string(), "0:00", "0:02", false, media_fixtures().corrupt),
               std::runtime_error);
}

TEST(ProxyProgress, ReadsTheTimeOfFfmpegProgressLines) {
  const struct {
    const char* line;
    std::optional<double> seconds;
  } cases[] = {
      {"frame=  10 fps=0.0 q=-1.0 size=       0kB time=00:01:02.50 bitrate=N/A speed=2x", 62.5},
      {"size=N/A time=01:00:00.00 bitrate=N/A", 3600.0},
      {"size=N/A time=N/A bitrate=N/A", std::nullopt},
      {"Press [q] to stop", std::nullopt},
      {"time=00:00:03", 3.0},
      {"time=12.5", std::nullopt},
  };
  // 00:01:02.50 is 60 + 2.5 = 62.5 s. Lines without a time, with N/A, or with bare seconds such as
  // 12.5 give nullopt, not zero, so they cannot be taken for progress at the start.
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_progress_seconds(c.line), c.seconds) << c.line;
}

}  // namespace
}  // namespace zelko
