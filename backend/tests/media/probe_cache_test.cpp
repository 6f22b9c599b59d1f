#include "media/probe_cache.hpp"

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/ids.hpp"
#include "core/media_path.hpp"
#include "core/subprocess.hpp"
#include "media/probe.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::media_fixtures;
using testing::TempDir;

const FfmpegTools kTools;

// The record as a plain FFprobe question (streams and container, nothing
// else) gives it.
Json plain_record(const std::filesystem::path& clip) {
  const RunResult run = run_process({"ffprobe", "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                                     "-show_entries", "stream_tags", "file:" + clip.string()});
  const auto info = video_info_from_probe(parse_json(run.out));
  return info ? *info : Json();
}

// The one FFprobe run of get_video_info answers what a plain question
// answers, and a record read back by another process is the same again: a
// table over the kinds of clips riders bring.
TEST(ProbeCache, RecordsReadBackFromDiskAreWhatFfprobeSaid) {
  const auto& f = media_fixtures();
  TempDir dir;
  const auto kept = dir / "probes";
  keep_probes_in(kept);
  const std::pair<const char*, std::filesystem::path> kinds[] = {
      {"portrait (display matrix -90)", f.portrait}, {"turned 90", f.turned_90},     {"phone", f.phone},
      {"no audio", f.no_audio},                      {"HLG", f.hlg},                 {"PQ", f.pq},
      {"timecode 23.976", f.timecode_24},            {"ProRes", f.prores},           {"GoPro", f.gopro},
  };
  for (const auto& [kind, source] : kinds) {
    const auto clip = dir / ("copy-" + source.filename().string());
    std::filesystem::copy_file(source, clip);
    const Json expected = plain_record(clip);
    ASSERT_TRUE(expected.is_object()) << kind;
    // The record is the plain question's, with how far apart the key frames lie.
    Json got = get_video_info(kTools, clip.string()).value_or(Json());
    EXPECT_TRUE(got.contains("keyframe_interval")) << kind;
    const Json spacing = got["keyframe_interval"];
    got.erase("keyframe_interval");
    EXPECT_EQ(got, expected) << kind;
    Json kept_record = expected;
    kept_record["keyframe_interval"] = spacing;
    ProbeCache other;  // another process's cache over the same folder
    other.keep_on_disk(kept);
    const auto read_back = other.find(clip.string(), *file_version(clip.string()));
    ASSERT_TRUE(read_back) << kind;
    EXPECT_EQ(read_back->info, kept_record) << kind;
    // A whole clip: its end was seen in the same run.
    ASSERT_TRUE(read_back->readable) << kind;
    EXPECT_FALSE(*read_back->readable) << kind;
  }
  // A still picture cannot seek: it is asked the plain question, and how
  // much of it can be read stays unknown.
  const auto still = dir / "still.jpg";
  ASSERT_TRUE(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=480x270", "-frames:v", "1",
                           still.string()})
                  .ok());
  const Json expected = plain_record(still);
  ASSERT_EQ(expected["width"], 480);
  EXPECT_EQ(get_video_info(kTools, still.string()), expected);
  ProbeCache other;
  other.keep_on_disk(kept);
  const auto read_back = other.find(still.string(), *file_version(still.string()));
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->info, expected);
  EXPECT_FALSE(read_back->readable);
  keep_probes_in({});
}

// A kept entry that is not a record of this version is no answer, and the
// next probe replaces it.
TEST(ProbeCache, EntriesThatCannotBeReadAreIgnoredAndReplaced) {
  TempDir dir;
  const std::string clip = "/rides/GX010001.MP4";
  const std::string version = clip + "\n1000\n42";
  const Json info = parse_json(R"({"width": 1920, "height": 1080, "disp_width": 1920, "disp_height": 1080,
      "fps_num": 30, "fps_den": 1, "duration": 2.0, "start_frames": 0, "rotation": 0, "has_audio": true,
      "audio_rate": 48000, "audio_channels": 2, "bit_depth": 8})");
  {
    ProbeCache cache;
    cache.keep_on_disk(dir.path());
    cache.keep(clip, version, ProbeRecord{info, std::optional<double>(1.5)});
  }
  const auto entry = dir / (md5_hex(clip) + ".json");
  const std::string good = read_file(entry);
  ProbeCache fresh;
  fresh.keep_on_disk(dir.path());
  const auto whole = fresh.find(clip, version);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->info, info);
  EXPECT_EQ(whole->readable, std::optional<std::optional<double>>(1.5));

  const auto replaced = [&](std::string from, const std::string& to) {
    const size_t at = from.find(to.substr(0, to.find(':') + 1));
    return at == std::string::npos ? std::string() : from.substr(0, at) + to + from.substr(from.find(',', at));
  };
  const std::pair<const char*, std::string> damages[] = {
      {"cut off", good.substr(0, good.size() / 2)},
      {"not JSON", "\x01\x02 garbage"},
      {"a list", "[1, 2, 3]"},
      {"empty", ""},
      {"an older layout", replaced(good, "\"layout\": 0")},
      {"a width that is text", replaced(good, "\"width\": \"1920\"")},
      {"a negative readable length", good.substr(0, good.rfind("1.5")) + "-1.0}"},
  };
  for (const auto& [damage, text] : damages) {
    ASSERT_NE(text, good) << damage;
    write_file_atomically(entry, text);
    ProbeCache reader;
    reader.keep_on_disk(dir.path());
    EXPECT_FALSE(reader.find(clip, version)) << damage;
    reader.keep(clip, version, ProbeRecord{info, std::nullopt});
    ProbeCache after;
    after.keep_on_disk(dir.path());
    ASSERT_TRUE(after.find(clip, version)) << damage;
    EXPECT_FALSE(after.find(clip, version)->readable) << damage;
  }
  // Another version of the file (written since) is no answer either.
  EXPECT_FALSE(fresh.find(clip, clip + "\n1000\n43"));
  EXPECT_FALSE(fresh.find(clip, clip + "\n1001\n42"));
}

TEST(ProbeCache, KeepsTheNewestEntriesWithinItsLimit) {
  TempDir dir;
  const Json info = parse_json(R"({"width": 2, "height": 2, "disp_width": 2, "disp_height": 2, "fps_num": 30,
      "fps_den": 1, "duration": 1.0, "start_frames": 0, "rotation": 0, "has_audio": false})");
  ProbeCache cache(10);
  cache.keep_on_disk(dir.path());
  // Written a second apart, the last one now.
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 25; ++i) {
    const std::string clip = "/rides/clip" + std::to_string(i) + ".mp4";
    cache.keep(clip, clip + "\n1\n1", ProbeRecord{info, std::nullopt});
    if (i < 24) std::filesystem::last_write_time(dir / (md5_hex(clip) + ".json"), long_ago + std::chrono::seconds(i));
  }
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.path().extension() == ".json";
  EXPECT_LE(entries, 10u);
  EXPECT_GE(entries, 9u);
  ProbeCache reader;
  reader.keep_on_disk(dir.path());
  EXPECT_TRUE(reader.find("/rides/clip24.mp4", "/rides/clip24.mp4\n1\n1"));
  EXPECT_FALSE(reader.find("/rides/clip0.mp4", "/rides/clip0.mp4\n1\n1"));
}

}  // namespace
}  // namespace zelko
