// The local music library's files: listing with and without side files,
// track ids, paths that must stay inside the music folder, deleting, and
// beat grids found in the rider's own music.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "core/plugin.hpp"
#include "music/beat_helper.hpp"
#include "music/music_library.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

// The stream is a temporary, so the file is closed when the statement ends and the next line can
// read it. Binary mode keeps the byte count equal to content.size(), which the size check on
// beaty.mp3 relies on.
void put(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

TEST(MusicLibrary, ListingReadsSideFilesLeniently) {
  testing::TempDir dir;
  put(dir / "plain.mp3", std::string(2048, 'x'));
  put(dir / "broken.mp3", "y");
  put(dir / "broken.json", "{not json");
  put(dir / "beaty.mp3", std::string(1048576, 'z'));
  // Made a minute apart, oldest first.
  const auto now = std::filesystem::file_time_type::clock::now();
  // Files written in quick succession can share a time stamp, so two are moved into the past to
  // make the newest-first order certain; beaty.mp3 keeps its own time.
  std::filesystem::last_write_time(dir / "plain.mp3", now - std::chrono::minutes(2));
  std::filesystem::last_write_time(dir / "broken.mp3", now - std::chrono::minutes(1));
  put(dir / "beaty.json", R"({"track_id": "beaty", "prompt": "dusty trail", "style_tags": ["rock"], "duration_seconds": 61.5,
                             "beats": [0.5, 1.0, 1.5], "tempo_bpm": 120.0, "tempo_confidence": 0.8})");
  put(dir / ".beaty.0123abcd.part.mp3", "partial");  // a download in progress
  put(dir / "notes.txt", "");
  const Json tracks = list_music_library(dir.path())["tracks"];
  // Side files, notes.txt and the dot-named partial download are not tracks. A wrong count stops
  // the test, since the lines below index into the list.
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0]["track_id"], "beaty");  // newest first
  EXPECT_EQ(tracks[0]["prompt"], "dusty trail");
  EXPECT_EQ(tracks[0]["has_beats"], true);
  EXPECT_EQ(tracks[0]["beat_count"], 3);
  EXPECT_EQ(tracks[0]["tempo_bpm"], 120.0);
  EXPECT_EQ(tracks[0]["size_mb"], 1.0);
  EXPECT_EQ(tracks[0]["path"], (dir / "beaty.mp3").string());
  // A track without a side file and one whose side file is not JSON are listed alike: empty text
  // and list, no beats, and null for numbers that are not known.
  for (const auto& t : {tracks[1], tracks[2]}) {
    EXPECT_EQ(t["prompt"], "");
    EXPECT_EQ(t["style_tags"], Json::array());
    EXPECT_EQ(t["duration_seconds"], nullptr);
    EXPECT_EQ(t["has_beats"], false);
    EXPECT_EQ(t["beat_count"], 0);
    EXPECT_EQ(t["tempo_confidence"], nullptr);
    // Holds only if mtime counts seconds from the Unix epoch, where 1.6e9 falls in 2020; the file
    // clock's own epoch may be another.
    EXPECT_GT(t["mtime"].get<double>(), 1.6e9);
  }
  EXPECT_EQ(tracks[1]["track_id"], "broken");
  EXPECT_EQ(tracks[2]["track_id"], "plain");
  EXPECT_EQ(list_music_library(dir / "missing")["tracks"], Json::array());
}

// The accepted ids use ASCII letters, digits, dot, dash and underscore and do not begin with a
// dot. Path separators, percent escapes and the UTF-8 bytes of an accented letter are refused, and
// so are 129 characters, however plain.
TEST(MusicLibrary, TrackIdsTable) {
  for (const char* ok : {"abc", "track-12_b.v2", "A1"}) EXPECT_TRUE(is_valid_track_id(ok)) << ok;
  for (const char* bad : {"", ".", "..", ".hidden", "../x", "a/b", "a\\b", "with space", "semi;colon", "%2e%2e",
                          "caf\xc3\xa9"}) {
    EXPECT_FALSE(is_valid_track_id(bad)) << bad;
  }
  EXPECT_FALSE(is_valid_track_id(std::string(129, 'a')));
}

TEST(MusicLibrary, StreamPathsStayInsideTheFolder) {
  testing::TempDir home;
  const auto music = home / "music";
  put(music / "a.mp3", "a");
  put(home / "secret.txt", "s");
  // The link's name lies inside the folder and its target outside, so a path has to be resolved
  // before it is compared.
  std::filesystem::create_symlink(home / "secret.txt", music / "link.mp3");
  std::filesystem::create_directories(music / "sub");
  struct Case {
    std::string path;
    bool inside;
  };
  const Case cases[] = {
      {(music / "a.mp3").string(), true},
      {(music / "missing.mp3").string(), true},  // inside; the route answers 404
      {(music / "sub" / ".." / "a.mp3").string(), true},
      {(music / ".." / "secret.txt").string(), false},
      {(music / "link.mp3").string(), false},
      {(home / "secret.txt").string(), false},
      {"/etc/passwd", false},
      {music.string(), false},
      {"", false},
      {std::string("a.mp3\0x", 7), false},
  };
  // Being inside does not require that the file exists, but the folder itself is refused. The last
  // row gives the length 7, so the string keeps its zero byte and the x after it; built from the
  // literal alone it would be just a.mp3.
  for (const auto& c : cases) EXPECT_EQ(music_path_inside(music, c.path).has_value(), c.inside) << c.path;
}

// The result says whether there was a track to delete, not whether anything was removed: a side
// file on its own goes too, and the answer is still false. For a linked track the answer is true
// while the link's target stays.
TEST(MusicLibrary, DeleteRemovesBothFilesAndNeverFollowsLinks) {
  testing::TempDir home;
  const auto music = home / "music";
  put(music / "t1.mp3", "a");
  put(music / "t1.json", "{}");
  put(music / "lone.json", "{}");
  put(home / "keep.mp3", "k");
  std::filesystem::create_symlink(home / "keep.mp3", music / "linked.mp3");
  EXPECT_TRUE(delete_track(music, "t1"));
  EXPECT_FALSE(std::filesystem::exists(music / "t1.mp3"));
  EXPECT_FALSE(std::filesystem::exists(music / "t1.json"));
  EXPECT_FALSE(delete_track(music, "lone"));
  EXPECT_FALSE(std::filesystem::exists(music / "lone.json"));
  EXPECT_TRUE(delete_track(music, "linked"));
  EXPECT_TRUE(std::filesystem::exists(home / "keep.mp3"));
  EXPECT_FALSE(delete_track(music, "t1"));
}

// An unknown duration is written as null, while beats and tempo are left out altogether, so a
// reader of side files has to handle both a null and an absent key.
TEST(MusicLibrary, SideFilesOmitWhatWasNotGiven) {
  testing::TempDir music;
  TrackInfo info;
  info.track_id = "t";
  info.prompt = "p";
  write_side_file(music.path(), info);
  const Json side = parse_json(read_file(music / "t.json"));
  for (const char* key : {"track_id", "prompt", "style_tags", "duration_seconds", "downloaded_at"}) EXPECT_TRUE(side.contains(key)) << key;
  for (const char* key : {"beats", "tempo_bpm", "tempo_confidence"}) EXPECT_FALSE(side.contains(key)) << key;
  EXPECT_EQ(side["duration_seconds"], nullptr);
}

TEST(BeatDetection, AClickTrackAt120BpmHasBeatsHalfASecondApart) {
  testing::TempDir dir;
  const auto track = dir / "clicks.mp3";
  // A 1 kHz click of 20 ms every half second over a quiet hum, 30 s.
  const RunResult made = run_process(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
       "aevalsrc='if(lt(mod(t\\,0.5)\\,0.02)\\,0.9*sin(2*PI*1000*t)\\,0.02*sin(2*PI*110*t))':s=44100:d=30", "-c:a",
       "libmp3lame", "-b:a", "128k", track.string()});
  ASSERT_TRUE(made.ok()) << made.err;
  const BeatGrid grid = find_beats("ffmpeg", track.string(), 30);
  // 30 s with two beats a second hold about 60; asking for more than 40 leaves room for those the
  // tracker misses at the start.
  ASSERT_GT(grid.beats.size(), 40u);
  EXPECT_NEAR(grid.tempo_bpm, 120, 1);
  // After the tracker settles (its first seconds), beats are 0.5 s apart.
  int steady = 0;
  // Counts intervals more than 20 ms away from half a second. Between 5 s and 30 s about 50
  // intervals are expected, and steady / 20 in whole numbers then allows 2 of them to be off.
  int off = 0;
  for (size_t i = 1; i < grid.beats.size(); ++i) {
    if (grid.beats[i] < 5) continue;
    ++steady;
    if (std::abs(grid.beats[i] - grid.beats[i - 1] - 0.5) > 0.02) ++off;
  }
  EXPECT_GT(steady, 40);
  EXPECT_LE(off, steady / 20) << "intervals off the grid";
  EXPECT_GT(grid.confidence, 0);
}

TEST(BeatDetection, SoundTooShortOrMissingHasNoGrid) {
  testing::TempDir dir;
  // 20 ms: less than one window of the tracker.
  ASSERT_TRUE(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.02",
                           (dir / "blip.wav").string()}).ok());
  const BeatGrid blip = find_beats("ffmpeg", (dir / "blip.wav").string(), 0.02);
  EXPECT_TRUE(blip.beats.empty());
  EXPECT_EQ(blip.tempo_bpm, 0);
  EXPECT_EQ(blip.confidence, 0);
  // Caught by hand instead of with EXPECT_THROW because the message is checked too: rfind with
  // position 0 tests how it begins, and the reason has to follow.
  try {
    find_beats("ffmpeg", (dir / "none.mp3").string(), 0);
    ADD_FAILURE() << "a grid of no file";
  } catch (const HelperFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Finding the beat failed: the sound could not be decoded: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

TEST(BeatDetection, HelperAnswersAreCheckedAgainstTheTrack) {
  struct Case {
    const char* name;
    const char* answer;
    double duration;
    bool read;
  };
  const Case cases[] = {
      {"a steady grid", R"({"beats": [0.5, 1.0, 1.5, 2.0], "tempo_bpm": 120, "confidence": 0.4})", 3, true},
      {"no beats", R"({"beats": [], "tempo_bpm": 0, "confidence": 0})", 3, true},
      {"one beat", R"({"beats": [0.2], "tempo_bpm": 0, "confidence": 1})", 3, true},
      {"a track of unknown length", R"({"beats": [100, 100.5], "tempo_bpm": 120, "confidence": 0.1})", 0, true},
      {"the last beat just past the end", R"({"beats": [2.5, 3.0], "tempo_bpm": 120, "confidence": 0.1})", 2.8, true},
      {"not an object", R"([0.5, 1.0])", 3, false},
      {"beats missing", R"({"tempo_bpm": 120, "confidence": 0.4})", 3, false},
      {"beats not a list", R"({"beats": 0.5, "tempo_bpm": 0, "confidence": 0.4})", 3, false},
      {"a beat that is text", R"({"beats": [0.5, "1.0"], "tempo_bpm": 120, "confidence": 0.4})", 3, false},
      {"a beat of null", R"({"beats": [0.5, null], "tempo_bpm": 120, "confidence": 0.4})", 3, false},
      {"backwards", R"({"beats": [1.0, 0.5], "tempo_bpm": 120, "confidence": 0.4})", 3, false},
      {"a beat twice", R"({"beats": [0.5, 0.5, 1.0], "tempo_bpm": 120, "confidence": 0.4})", 3, false},
      {"before the start", R"({"beats": [-0.5, 0.0], "tempo_bpm": 120, "confidence": 0.4})", 3, false},
      {"past the end", R"({"beats": [0.5, 4.5], "tempo_bpm": 15, "confidence": 0.4})", 3, false},
      {"a tempo the beats do not keep", R"({"beats": [0.5, 1.0, 1.5], "tempo_bpm": 200, "confidence": 0.4})", 3, false},
      {"a tempo of no beats", R"({"beats": [], "tempo_bpm": 120, "confidence": 0})", 3, false},
      {"a tempo of one beat", R"({"beats": [1.0], "tempo_bpm": 120, "confidence": 0})", 3, false},
      {"no tempo", R"({"beats": [0.5, 1.0], "confidence": 0.4})", 3, false},
      {"a negative tempo", R"({"beats": [0.5, 1.0], "tempo_bpm": -120, "confidence": 0.4})", 3, false},
      {"a confidence above one", R"({"beats": [0.5, 1.0], "tempo_bpm": 120, "confidence": 1.5})", 3, false},
      {"a negative confidence", R"({"beats": [0.5, 1.0], "tempo_bpm": 120, "confidence": -0.1})", 3, false},
      {"a confidence that is true", R"({"beats": [0.5, 1.0], "tempo_bpm": 120, "confidence": true})", 3, false},
  };
  for (const auto& c : cases) {
    // Parsed outside EXPECT_THROW, so that only an exception from read_beat_answer counts as a
    // refusal.
    const Json answer = parse_json(c.answer);
    if (!c.read) {
      EXPECT_THROW(read_beat_answer(answer, c.duration), std::exception) << c.name;
      continue;
    }
    const BeatGrid grid = read_beat_answer(answer, c.duration);
    EXPECT_EQ(Json(grid.beats), answer["beats"]) << c.name;
    EXPECT_EQ(grid.tempo_bpm, answer["tempo_bpm"].get<double>()) << c.name;
    EXPECT_EQ(grid.confidence, answer["confidence"].get<double>()) << c.name;
  }
}

}  // namespace
}  // namespace zelko
