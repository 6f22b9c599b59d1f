/*
 * Checks how sessions are stored, listed, repaired, relinked and deleted, together with the
 * storage, log and export routes. Most tests use the SessionRoutes fixture: they write a session
 * file straight into the service's folder, call a route, and compare both the answer and the file
 * on disk. The last part of the path matters, because loading a session may itself rewrite its
 * file. Three plain tests call the library functions in this process instead, for log tails,
 * concurrent saves and the cached listing.
 */
#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "media/storage.hpp"
#include "sessions/session_library.hpp"
#include "store/session_store.hpp"
#include "support/backend_process.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/track_fixtures.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;

// GoogleTest builds a new fixture object for each test, so each has its own service and its own
// work folder, and no session carries over. The shared media files are asked for once, before the
// first test of the suite.
class SessionRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::media_fixtures(); }

  // Writes the file directly and not through a route, so a test can store documents that are old
  // or incomplete, for example without an id or with null fields. The folder is created first in
  // case it is not there.
  void store(const std::string& id, const Json& doc) {
    std::filesystem::create_directories(backend.folders().sessions_dir);
    write_session(backend.folders().sessions_dir, id, doc);
  }
  // Loading goes through the route and so includes the repairs and the file status it adds. A
  // value is returned, which rules out ASSERT; a wrong status is recorded and the body is parsed
  // all the same.
  Json load(const std::string& id) {
    const auto res = backend.get("/api/sessions/" + id);
    EXPECT_EQ(res.status, 200) << res.body;
    return parse_json(res.body);
  }

  BackendProcess backend;
  testing::TempDir work;
};

TEST_F(SessionRoutes, RepairsOlderSessionsOverTwoLoads) {
  const auto clip = work / "ride.mp4";
  // Makes a real 12-second clip, because the thumbnails checked below have to be cut from a
  // readable video. Its length matches the stored duration of 12.0.
  ASSERT_TRUE(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10", "-t", "12",
                           "-c:v", "libx264", "-preset", "ultrafast", clip.string()}).ok());
  store("old", Json{{"id", "old"}, {"label", "Old ride"}, {"results", Json::array({Json{
      {"video_path", clip.string()}, {"video_info", {{"duration", 12.0}}},
      {"highlights", Json::array({Json{{"timecode", "0:01"}, {"end_timecode", "0:02"}, {"excitement", 5}}})},
      {"speech", Json::array()}, {"dead_zones", nullptr}}})}});
  // The stored session has no filler_ranges, no file_status, no thumbnail on its highlight, and
  // null dead_zones; one load has to supply all of these.
  const Json first = load("old");
  const Json& r = first["results"][0];
  // The highlight runs from 0:01 to 0:02. The range starts two seconds after its end, at 0:04, and
  // goes on to the end of the clip, so 12 - 4 = 8.0 seconds. The single second before the
  // highlight yields no range.
  EXPECT_EQ(r["filler_ranges"], parse_json(R"([{"start": "0:04", "end": "0:12", "duration": 8.0}])"));
  EXPECT_EQ(r["dead_zones"], Json::array());
  EXPECT_TRUE(r["highlights"][0].contains("thumbnail"));
  EXPECT_EQ(first["file_status"], parse_json(R"({"total_clips": 1, "present_count": 1, "missing_count": 0,
                                                 "all_missing": false, "missing_folders": [], "missing_paths": []})"));
  // The repair is written back and not only answered. The new range has no thumbnail in the file
  // yet, which is what the second load adds.
  const Json on_disk = parse_json(read_file(backend.folders().sessions_dir / "old.json"));
  EXPECT_TRUE(on_disk.contains("file_status"));
  EXPECT_FALSE(on_disk["results"][0]["filler_ranges"][0].contains("thumbnail"));

  // This load finds the range already stored and gives it a thumbnail; fetching that by name shows
  // that the image exists and is served.
  const Json second = load("old");
  EXPECT_TRUE(second["results"][0]["filler_ranges"][0].contains("thumbnail"));
  EXPECT_EQ(backend.get("/api/thumbnails/" + second["results"][0]["filler_ranges"][0]["thumbnail"].get<std::string>()).status, 200);
}

TEST_F(SessionRoutes, ReportsClipsOnAnUnpluggedDrive) {
  // None of these paths exists. Two clips share a folder with another clip between them, one of
  // them has a highlight without a thumbnail, and the last has no path at all.
  store("away", Json{{"results", Json::array({Json{{"video_path", "/Volumes/Card/DCIM/a.MP4"}},
                                              Json{{"video_path", "/Volumes/Other/b.MP4"}},
                                              Json{{"video_path", "/Volumes/Card/DCIM/c.MP4"},
                                                   {"highlights", Json::array({Json{{"timecode", "0:01"}}})}},
                                              Json{{"video_path", ""}}})}});
  const Json doc = load("away");
  // Folders come in the order of their first clip, with a.MP4 and c.MP4 joined under one entry.
  // The clip without a path still counts as missing, under "(unknown)". The raw string needs its
  // json delimiter because the text contains a closing bracket followed by a quote, which would
  // end a plain one.
  EXPECT_EQ(doc["file_status"], parse_json(R"json({"total_clips": 4, "present_count": 0, "missing_count": 4, "all_missing": true,
      "missing_folders": [{"folder": "/Volumes/Card/DCIM", "clip_count": 2, "clips": ["a.MP4", "c.MP4"]},
                          {"folder": "/Volumes/Other", "clip_count": 1, "clips": ["b.MP4"]},
                          {"folder": "(unknown)", "clip_count": 1, "clips": [""]}],
      "missing_paths": ["/Volumes/Card/DCIM/a.MP4", "/Volumes/Other/b.MP4", "/Volumes/Card/DCIM/c.MP4", ""]})json"));
  // The highlight of c.MP4 lacks a thumbnail, but with its clip gone no image may be left behind.
  EXPECT_TRUE(std::filesystem::is_empty(backend.folders().thumb_dir));
}

TEST_F(SessionRoutes, ListsDeletesAndSavesStories) {
  store("20250101-100000", Json{{"id", "20250101-100000"}, {"label", "First"}, {"sport", "mtb"}, {"created", "c"}, {"clip_count", 2}});
  // Stored without an id, so the id in the listing has to come from the file name.
  store("20250301-100000", Json{{"label", "Third"}});
  // A session file that does not parse, and below it a file with another ending; neither may spoil
  // the listing.
  write_file_atomically(backend.folders().sessions_dir / "20250201-100000.json", "{broken");
  write_file_atomically(backend.folders().sessions_dir / "notes.txt", "{}");
  const Json listed = parse_json(backend.get("/api/sessions").body);
  // Newest id first, which is the reverse of the order of writing here. Fields the file lacks are
  // filled with an empty text or 0.
  EXPECT_EQ(listed, parse_json(R"({"sessions": [
      {"id": "20250301-100000", "label": "Third", "sport": "", "created": "", "clip_count": 0},
      {"id": "20250101-100000", "label": "First", "sport": "mtb", "created": "c", "clip_count": 2}]})"));

  const Json story = parse_json(R"({"summary": "A ride.", "beats": [{"order": 1, "beat": "activity"}]})");
  const auto saved = backend.send("POST", "/api/sessions/20250101-100000/story", write_json(Json{{"story", story}}, JsonStyle::kCompactAscii));
  EXPECT_EQ(parse_json(saved.body), parse_json(R"({"status": "ok"})"));
  // Read back through the load route, so the story has to survive what loading does to the
  // document.
  EXPECT_EQ(load("20250101-100000")["story"], story);
  EXPECT_EQ(backend.send("POST", "/api/sessions/nope/story", R"({"story": {}})").status, 404);
  // A story must be an object; a number is refused although the session exists.
  EXPECT_EQ(backend.send("POST", "/api/sessions/20250101-100000/story", R"({"story": 5})").status, 422);
  // The listing passes over the broken file in silence, but asking for it by its id is an error,
  // and a different one from a session that does not exist.
  EXPECT_EQ(backend.get("/api/sessions/20250201-100000").status, 500);

  // Deleting leaves the session's folder, exports, reels and index entry.
  const auto folder = backend.folders().movies_root / "First";
  std::filesystem::create_directories(folder / "exports");
  std::filesystem::create_directories(folder / "reels" / ".base");
  // The index entry and the folders are set up by hand so that the checks after the deletion can
  // tell "left alone" from "never there".
  write_file_atomically(backend.folders().session_index_file, R"({"20250101-100000": "First"})");
  const auto del = backend.send("DELETE", "/api/sessions/20250101-100000");
  EXPECT_EQ(parse_json(del.body), parse_json(R"({"ok": true})"));
  EXPECT_FALSE(std::filesystem::exists(backend.folders().sessions_dir / "20250101-100000.json"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "reels" / ".base"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "exports"));
  EXPECT_EQ(parse_json(read_file(backend.folders().session_index_file)), parse_json(R"({"20250101-100000": "First"})"));
  const auto again = backend.send("DELETE", "/api/sessions/20250101-100000");
  // Deleting is not silently repeatable: the second time the session is unknown, and the body
  // carries a code beside the text.
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(parse_json(again.body), parse_json(R"({"detail": "Session not found", "code": "not_found"})"));
  EXPECT_EQ(backend.get("/api/sessions/..").status, 404);
}

TEST_F(SessionRoutes, StorageCountsAndClearsCaches) {
  EXPECT_EQ(parse_json(backend.get("/api/storage").body), parse_json(R"({
      "proxies": {"size_mb": 0, "count": 0}, "previews": {"size_mb": 0, "count": 0},
      "thumbnails": {"size_mb": 0, "count": 0}, "renders": {"size_mb": 0, "count": 0}})"));
  const auto renders = backend.folders().render_dir;
  for (const char* job : {"render_a", "render_b"}) {
    for (int i = 0; i < 3; ++i) {
      std::filesystem::create_directories(renders / job / "seg");
      // Files 0 and 1 go straight into the job folder and file 2 into its seg subfolder, each
      // 524288 bytes, half a MiB.
      std::ofstream(renders / job / (i == 2 ? "seg/part.mp4" : "f" + std::to_string(i))) << std::string(524288, 'x');
    }
  }
  const Json info = parse_json(backend.get("/api/storage").body);
  // 2 jobs with 3 files are 6, so files in subfolders count. Their size is 6 * 524288 = 3145728
  // bytes, which is 3.0 in units of 1024 * 1024.
  EXPECT_EQ(info["renders"]["count"], 6);
  EXPECT_DOUBLE_EQ(info["renders"]["size_mb"].get<double>(), 3.0);
  // A category the route does not clear is answered with 0 and no error. It must not fall back to
  // clearing everything, or the next request would find nothing.
  EXPECT_EQ(parse_json(backend.send("POST", "/api/storage/clear?category=music").body),
            parse_json(R"({"cleared": 0, "category": "music"})"));
  // Clearing counts the entries directly inside the folder, here the two job folders, while the
  // storage overview counted six files.
  EXPECT_EQ(parse_json(backend.send("POST", "/api/storage/clear?category=renders").body),
            parse_json(R"({"cleared": 2, "category": "renders"})"));
  // Only the contents go; the folder itself stays for the next render.
  EXPECT_TRUE(std::filesystem::is_directory(renders));
  EXPECT_TRUE(std::filesystem::is_empty(renders));
  std::ofstream(backend.folders().thumb_dir / "a.jpg") << "x";
  // Without a category everything is cleared. The renders are already gone, so the one thumbnail
  // is all that is counted.
  EXPECT_EQ(parse_json(backend.send("POST", "/api/storage/clear").body), parse_json(R"({"cleared": 1, "category": "all"})"));
}

TEST_F(SessionRoutes, ServesTheTailOfTheLog) {
  // lines=0 asks for the whole log, not for none of it.
  const Json all = parse_json(backend.get("/api/logs?lines=0").body)["lines"];
  ASSERT_FALSE(all.empty());
  for (const auto& l : all) EXPECT_EQ(l.get<std::string>().back(), '\n');
  const Json last = parse_json(backend.get("/api/logs?lines=1").body)["lines"];
  // Compares the last line of two requests made one after the other, so it holds only as long as
  // reading the log adds no line to it.
  EXPECT_EQ(last, Json::array({all.back()}));
  EXPECT_EQ(backend.get("/api/logs?lines=x").status, 422);
}

TEST_F(SessionRoutes, AngleAndCropRoutesAddressTheSameOneOfTwoMomentsThatStartTogether) {
  const std::string a = (work / "a.mp4").string();
  const std::string b = (work / "b.mp4").string();
  // Builds a moment of clip a that starts at 0:00 and ends as told, with clip b as its other angle
  // at 0:10 to 0:14. Two of them differ only in end and description, which is how the checks tell
  // them apart.
  const auto with_angle = [&](const char* end, const char* what) {
    return Json{{"timecode", "0:00"}, {"end_timecode", end}, {"description", what},
                {"angles", {Json{{"video_path", b}, {"clip", "b.mp4"}, {"timecode", "0:10"}, {"end_timecode", "0:14"},
                                 {"offset", 10.0}}}}};
  };
  // After an earlier swap, clip a leads two moments at 0:00.
  store("pair", Json{{"id", "pair"}, {"label", "Pair"},
                     {"results", {Json{{"clip", "a.mp4"}, {"video_path", a},
                                       {"highlights", {with_angle("0:05", "long"), with_angle("0:03", "short")}},
                                       {"speech", Json::array()}},
                                  Json{{"clip", "b.mp4"}, {"video_path", b}, {"highlights", Json::array()},
                                       {"speech", Json::array()}}}}});
  // Both routes take the same fields to address a moment: the clip, its start, and optionally its
  // end.
  const auto post = [&](const std::string& route, const Json& body) {
    return backend.send("POST", "/api/sessions/pair/" + route, write_json(body, JsonStyle::kCompactAscii));
  };
  // The crop goes on the moment that ends at 0:05, not on the last one that starts at 0:00.
  auto res = post("crop", Json{{"video_path", a}, {"timecode", "0:00"}, {"end_timecode", "0:05"},
                               {"crop", {{"mode", "fixed"}, {"x", 0.25}}}});
  ASSERT_EQ(res.status, 200) << res.body;
  Json results = parse_json(res.body)["results"];
  EXPECT_EQ(results[0]["highlights"][0]["crop"]["x"], 0.25) << results.dump(2);
  EXPECT_FALSE(results[0]["highlights"][1].contains("crop"));
  // The swap moves the moment that ends at 0:03, not the first that starts at 0:00.
  res = post("angle", Json{{"video_path", a}, {"timecode", "0:00"}, {"end_timecode", "0:03"}, {"angle_video_path", b}});
  ASSERT_EQ(res.status, 200) << res.body;
  results = parse_json(res.body)["results"];
  // One of the two moments has left clip a. The long one stays in first place with the crop set
  // earlier, so the swap neither picked it nor disturbed it.
  ASSERT_EQ(results[0]["highlights"].size(), 1u) << results.dump(2);
  EXPECT_EQ(results[0]["highlights"][0]["description"], "long");
  EXPECT_EQ(results[0]["highlights"][0]["crop"]["x"], 0.25);
  ASSERT_EQ(results[1]["highlights"].size(), 1u);
  // The moment now belongs to clip b, and the former lead has become its angle, with its
  // description kept there.
  EXPECT_EQ(results[1]["highlights"][0]["angles"][0]["description"], "short");
  // Without an end both routes take the first that starts there.
  res = post("crop", Json{{"video_path", b}, {"timecode", "0:10"}, {"crop", {{"mode", "offset"}, {"x", 0.1}}}});
  ASSERT_EQ(res.status, 200) << res.body;
  // Clip b's moment starts at 0:10 because it took over the timecode of the angle that now leads.
  EXPECT_EQ(parse_json(res.body)["results"][1]["highlights"][0]["crop"]["mode"], "offset");
  // An end that fits no moment is refused even though two moments start at 0:00; it does not fall
  // back to the first of them.
  EXPECT_EQ(post("crop", Json{{"video_path", a}, {"timecode", "0:00"}, {"end_timecode", "0:09"}, {"crop", nullptr}}).status,
            404);
}

TEST_F(SessionRoutes, ClipsOfAMovedRideFolderAreFoundAgain) {
  const auto& f = testing::media_fixtures();
  const auto ride = work / "card" / "ride2";
  testing::copy_with_mtime(f.hd_with_audio, ride / "GX010001.MP4", 1000);
  testing::copy_with_mtime(f.no_audio, ride / "GX010002.MP4", 2000);
  const std::string a = (ride / "GX010001.MP4").string();
  const std::string b = (ride / "GX010002.MP4").string();
  // The clip name is taken from the path. The duration is what separates the real GX010001.MP4
  // from the other file of that name later on.
  const auto result = [](const std::string& path, double duration, Json highlights) {
    return Json{{"clip", std::filesystem::path(path).filename().string()}, {"video_path", path},
                {"video_info", {{"duration", duration}}}, {"highlights", std::move(highlights)}, {"speech", Json::array()}};
  };
  // A clip not analysed yet, the watch's track, a music file beside the
  // clips that a reel uses, one that is gone, and a track kept elsewhere.
  testing::copy_with_mtime(f.no_audio, ride / "GX010003.MP4", 2500);
  const double ride_at = 1780308000;
  write_file_atomically(ride / "watch.gpx", testing::gpx_ride(ride_at, 30));
  std::filesystem::create_directories(ride / "music");
  write_file_atomically(ride / "music" / "theme.m4a", "music");
  const std::string watch = (ride / "watch.gpx").string();
  const std::string theme = (ride / "music" / "theme.m4a").string();
  // Never written, so after the move there is no file it could be matched with.
  const std::string gone = (ride / "music" / "gone.m4a").string();
  // Lies outside the ride folder and is never written either, so it has to be reported as missing
  // and keep its path.
  const std::string kept_elsewhere = (work / "downloads" / "hike.gpx").string();
  // Start and end are the times stored for the track. For watch.gpx they are ride_at and ride_at +
  // 30, the same figures the file was made from.
  const auto track = [](const std::string& path, double start, double end) {
    return Json{{"path", path}, {"name", std::filesystem::path(path).filename().string()}, {"format", "gpx"},
                {"start", start}, {"end", end}, {"offset", 0.0}, {"aligned_by", "recording_time"}};
  };
  // The same clip paths occur in several places: the results, an angle, the sync groups, the
  // pending clips. The tracks and the music of the reels have paths of their own. Relinking has to
  // change them together, or the session would point at both the old and the new folder.
  store("moved", Json{{"id", "moved"}, {"label", "Moved"},
                      {"results", {result(a, 2.0, {Json{{"timecode", "0:00"}, {"end_timecode", "0:01"},
                                                        {"angles", {Json{{"video_path", b}, {"timecode", "0:00"}}}}}}),
                                   result(b, 1.0, Json::array())}},
                      {"pending_clips", {(ride / "GX010003.MP4").string()}},
                      {"sync", {{"groups", {Json{{"clips", {Json{{"video_path", a}, {"start", 0}},
                                                            Json{{"video_path", b}, {"start", 0.5}}}}}}}}},
                      {"tracks", {track(watch, ride_at, ride_at + 30), track(kept_elsewhere, ride_at, ride_at + 60)}},
                      {"reels_config", {{"raw", {{"9:16", {{"music_track", theme}}}, {"1:1", {{"music_track", gone}}}}}}}});
  // The card's folder is renamed; a clip of the same name but another
  // length lies elsewhere on the new drive, as do a watch.gpx of another
  // ride and a damaged one.
  const auto drive = work / "drive";
  // rename does not create missing parents, so the target's parent has to exist first.
  std::filesystem::create_directories(drive / "2026");
  std::filesystem::rename(work / "card", drive / "2026" / "card");
  // Same name as clip a but made from the shorter clip, and higher up in the folder tree than the
  // right one. Taking the first file with a matching name would pick it wrongly.
  testing::copy_with_mtime(f.no_audio, drive / "GX010001.MP4", 3000);
  // Starts 3600 seconds after the stored ride, so its name fits but its time does not.
  write_file_atomically(drive / "watch.gpx", testing::gpx_ride(ride_at + 3600, 30));
  std::filesystem::create_directories(drive / "old");
  // Ends in the middle of its tags. It must be passed over without making the whole relink fail.
  write_file_atomically(drive / "old" / "watch.gpx", "<gpx><trk>");

  const Json opened = load("moved");
  // Counts the two clips in results only; the pending third clip has moved as well but is not part
  // of this number.
  EXPECT_EQ(opened["file_status"]["missing_count"], 2);
  EXPECT_EQ(opened["file_status"]["missing_folders"][0]["clips"], Json::array({"GX010001.MP4", "GX010002.MP4"}));

  // Cut short at its NUL, the path would name the very folder the clips are
  // in: it names none, and nothing is relinked.
  const std::string stored_before = read_file(backend.folders().sessions_dir / "moved.json");
  // The NUL is added as a std::string of length 1, because a literal with a NUL in it would end
  // there and the text behind it would never be sent.
  const auto cut = backend.send("POST", "/api/sessions/moved/relink",
                                write_json(Json{{"folder", drive.string() + std::string(1, '\0') + "/elsewhere"}}, JsonStyle::kCompactAscii));
  EXPECT_EQ(cut.status, 422) << cut.body;
  EXPECT_EQ(parse_json(cut.body)["detail"], "Not a folder on this computer: the path contains a NUL character");
  EXPECT_EQ(read_file(backend.folders().sessions_dir / "moved.json"), stored_before);

  const auto res = backend.send("POST", "/api/sessions/moved/relink",
                                write_json(Json{{"folder", drive.string()}}, JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body;
  const Json answer = parse_json(res.body);
  // Only card was renamed, so everything below it keeps its relative place under drive/2026.
  const auto now = drive / "2026" / "card" / "ride2";
  EXPECT_EQ(answer["found"].size(), 3u) << answer.dump(2);  // the pending clip too
  EXPECT_EQ(answer["still_missing"], Json::array());
  EXPECT_EQ(answer["found_tracks"], Json::array({Json{{"from", watch}, {"to", (now / "watch.gpx").string()}}}));
  EXPECT_EQ(answer["missing_tracks"], Json::array({kept_elsewhere}));
  EXPECT_EQ(answer["session"]["file_status"]["missing_count"], 0);
  const std::string now_a = (now / "GX010001.MP4").string();
  const std::string now_b = (now / "GX010002.MP4").string();
  // The file is read instead of the answer, to show that the new paths were saved.
  const Json stored = parse_json(read_file(backend.folders().sessions_dir / "moved.json"));
  EXPECT_EQ(stored["results"][0]["video_path"], now_a);  // the one of the right length
  EXPECT_EQ(stored["results"][1]["video_path"], now_b);
  EXPECT_EQ(stored["results"][0]["highlights"][0]["angles"][0]["video_path"], now_b);
  EXPECT_EQ(stored["sync"]["groups"][0]["clips"][1]["video_path"], now_b);
  EXPECT_EQ(stored["pending_clips"], Json::array({(now / "GX010003.MP4").string()}));
  EXPECT_EQ(stored["tracks"][0]["path"], (now / "watch.gpx").string());  // the one of the same ride
  EXPECT_EQ(stored["tracks"][1]["path"], kept_elsewhere);
  // Other paths in the moved folder follow it where they are there.
  EXPECT_EQ(stored["reels_config"]["raw"]["9:16"]["music_track"], (now / "music" / "theme.m4a").string());
  // The file is not in the new folder either, so the old path is kept instead of one that leads
  // nowhere.
  EXPECT_EQ(stored["reels_config"]["raw"]["1:1"]["music_track"], gone);

  // In turn: a folder that does not exist, a relative path, and an existing path that is a file.
  for (const auto& [folder, status] : std::vector<std::pair<std::string, int>>{
           {(work / "nowhere").string(), 422}, {"relative/path", 422}, {now_a, 422}}) {
    EXPECT_EQ(backend.send("POST", "/api/sessions/moved/relink", write_json(Json{{"folder", folder}}, JsonStyle::kCompactAscii)).status,
              status)
        << folder;
  }
  // The folder is valid here, so the 404 can only be for the session.
  EXPECT_EQ(backend.send("POST", "/api/sessions/nope/relink", write_json(Json{{"folder", drive.string()}}, JsonStyle::kCompactAscii)).status,
            404);
}

TEST(LogTail, KeepsLineEndingsAndCountsFromEitherEnd) {
  testing::TempDir dir;
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + (i % 10 == 0 ? "\r\n" : "\n");
  text += "unfinished";
  write_file_atomically(dir / "zelko.log", text);
  const struct {
    long long lines;
    size_t count;
    const char* first;
  } cases[] = {{100, 31, "line 1\n"}, {0, 31, "line 1\n"}, {5, 5, "line 27\n"}, {-29, 2, "line 30\r\n"}, {-100, 0, nullptr}};
  for (const auto& c : cases) {
    const Json lines = read_log_tail(dir / "zelko.log", c.lines)["lines"];
    ASSERT_EQ(lines.size(), c.count) << c.lines;
    // The case with no lines has no first line to compare, which the null pointer marks.
    if (c.first) {
      EXPECT_EQ(lines[0], c.first) << c.lines;
    }
  }
  EXPECT_EQ(read_log_tail(dir / "missing.log", 10), parse_json(R"({"lines": []})"));
}

// Eight threads save stories and load the same session while a reader checks
// the file between writes: it always parses, and saves are never lost.
TEST(SessionConcurrency, SavesAndLoadsOfOneSessionNeverTearTheFile) {
  testing::TempDir home;
  const Folders folders = Folders::under(home / "support", home / "movies", home / "tmp");
  std::filesystem::create_directories(folders.sessions_dir);
  std::filesystem::create_directories(folders.thumb_dir);
  write_session(folders.sessions_dir, "s1", Json{{"id", "s1"}, {"results", Json::array()}, {"story", nullptr}});
  std::atomic<bool> running{true};
  std::atomic<int> torn{0};
  // Reads without any lock, as another program would. The exception is caught inside the loop
  // because one that leaves a thread function ends the whole process.
  std::thread reader([&] {
    while (running) {
      try {
        (void)parse_json(read_file(session_file(folders.sessions_dir, "s1")));
      } catch (const std::exception&) {
        ++torn;
      }
    }
  });
  std::vector<std::thread> threads;
  std::set<int> saved_numbers;
  std::mutex saved_mu;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        if (i % 2 == 0) {
          // Gives each save its own number while i stays below 100000: thread 3 in round 4 writes
          // 300004.
          const int n = t * 100000 + i;
          ASSERT_TRUE(save_story(folders, "s1", Json{{"summary", std::string(2000, 'x')}, {"n", n}}));
          // Locked only after the save, so that the saves still run against each other; the mutex
          // guards nothing but the set.
          std::lock_guard lock(saved_mu);
          saved_numbers.insert(n);
        } else {
          // Loads take turns with saves because a load may write the document back, and an
          // outdated copy written then would undo a story saved in between.
          ASSERT_TRUE(load_session(FfmpegTools{}, folders, "s1").has_value());
        }
      }
    });
  }
  // The writers are joined before the reader is stopped, so the file is watched until the last
  // write.
  for (auto& th : threads) th.join();
  running = false;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  const Json stored = parse_json(read_file(session_file(folders.sessions_dir, "s1")));
  // Which thread came last is open, so the stored number may be any that was saved, but it must be
  // one of them.
  EXPECT_EQ(saved_numbers.count(stored["story"]["n"].get<int>()), 1u);
  // With no other thread running the result is certain: -1 is a number no thread wrote, so the
  // load has to return this very save.
  ASSERT_TRUE(save_story(folders, "s1", Json{{"n", -1}}));
  EXPECT_EQ((*load_session(FfmpegTools{}, folders, "s1"))["story"]["n"], -1);
}

TEST(SessionList, ReparsesOnlyChangedFilesAndAgreesWithAFreshListing) {
  testing::TempDir dir;
  for (int i = 0; i < 5; ++i) write_session(dir.path(), "s" + std::to_string(i), Json{{"label", "L" + std::to_string(i)}});
  // The same lister is used for both listings, so the second one can reuse what the first has
  // read.
  SessionLister lister;
  const Json first = lister.list(dir.path());
  EXPECT_EQ(first["sessions"].size(), 5u);
  // The new label has another length, so the file differs in size even if both writes fall on the
  // same modification time.
  write_session(dir.path(), "s2", Json{{"label", "changed, and longer"}});
  std::filesystem::remove(dir / "s4.json");
  write_file_atomically(dir / "s0.json", "{broken");
  const Json second = lister.list(dir.path());
  // A lister without any earlier state serves as the measure: whatever was kept from the first
  // listing must not show in the result.
  EXPECT_EQ(second, SessionLister().list(dir.path()));
  // Of five sessions s4 is deleted and s0 no longer parses. That leaves s3, s2 and s1, newest
  // first, so the changed s2 is at index 1.
  EXPECT_EQ(second["sessions"].size(), 3u);
  EXPECT_EQ(second["sessions"][1]["label"], "changed, and longer");
}

// A folder of many exports is answered a page at a time, newest first, with
// the count of them all; the pages put together are the whole folder once.
TEST_F(SessionRoutes, ExportsAreListedAPageAtATime) {
  store("many", Json{{"id", "many"}, {"label", "Many"}});
  const auto first = backend.get("/api/sessions/many/exports");
  ASSERT_EQ(first.status, 200) << first.body;
  // The folder is taken from the answer, so the test does not have to know how its name is formed.
  const std::filesystem::path folder = parse_json(first.body)["folder"].get<std::string>();
  constexpr int kCount = 450;
  // A day back, so that base_time plus up to 449 seconds still lies in the past. Each file gets
  // its own second, which leaves no ties in the order by time.
  const auto base_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  for (int i = 0; i < kCount; ++i) {
    // Every third file is a timeline and the rest are videos. The number has three digits, so the
    // first eight characters, such as "ride-007", identify a file whatever its ending.
    const auto file = folder / fmt::format("ride-{:03d}.{}", i, i % 3 == 0 ? "fcpxml" : "mp4");
    write_file_atomically(file, "x");
    std::filesystem::last_write_time(file, base_time + std::chrono::seconds(i));
  }
  // Neither counted nor listed: no exports, work files, links.
  write_file_atomically(folder / "notes.txt", "x");
  write_file_atomically(folder / ".ride-500.1a2b3c4d.part.mp4", "x");
  std::filesystem::create_symlink(folder / "ride-001.mp4", folder / "ride-link.mp4");

  const auto page = [&](const std::string& query) {
    const auto res = backend.get("/api/sessions/many/exports" + query);
    EXPECT_EQ(res.status, 200) << query << " " << res.body;
    return parse_json(res.body);
  };
  const Json by_default = page("");
  EXPECT_EQ(by_default["session_id"], "many");
  EXPECT_EQ(by_default["folder"], folder.string());
  EXPECT_EQ(by_default["total"], kCount);
  EXPECT_EQ(by_default["offset"], 0);
  // Without parameters a page holds 200, fewer than the 450 there are, while total still names
  // them all.
  EXPECT_EQ(by_default["limit"], 200);
  ASSERT_EQ(by_default["exports"].size(), 200u);
  // 449 has the latest time and is not divisible by 3, so it is a video. Two places on, 447 = 3 *
  // 149 is a timeline.
  EXPECT_EQ(by_default["exports"][0]["name"], "ride-449.mp4");
  EXPECT_EQ(by_default["exports"][0]["kind"], "video");
  EXPECT_EQ(by_default["exports"][2]["kind"], "timeline");  // ride-447.fcpxml

  std::vector<std::string> names;
  // Runs past the end on purpose: the offsets are 0 to 500, and the pages hold 100 four times,
  // then 50, then none. For 500 the difference is -50, which clamp raises to 0, so a page beyond
  // the end is empty and no error.
  for (int offset = 0; offset < kCount + 100; offset += 100) {
    const Json p = page("?limit=100&offset=" + std::to_string(offset));
    EXPECT_EQ(p["total"], kCount);
    EXPECT_EQ(p["exports"].size(), static_cast<size_t>(std::clamp(kCount - offset, 0, 100))) << offset;
    for (const auto& e : p["exports"]) names.push_back(e["name"].get<std::string>());
  }
  // Together with the loop below this rules out both gaps and repeats between pages: place i has
  // to hold file 449 - i.
  ASSERT_EQ(names.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(names[static_cast<size_t>(i)].substr(0, 8), fmt::format("ride-{:03d}", kCount - 1 - i)) << i;
  }
  // 1000 is still accepted and returns everything in one page; 1001 is among the refused values
  // below.
  EXPECT_EQ(page("?limit=1000")["exports"].size(), static_cast<size_t>(kCount));

  for (const char* bad : {"?limit=0", "?limit=1001", "?limit=-5", "?offset=-1", "?limit=ten", "?offset=1.5"}) {
    const auto res = backend.get(std::string("/api/sessions/many/exports") + bad);
    EXPECT_EQ(res.status, 422) << bad << " " << res.body;
    EXPECT_TRUE(parse_json(res.body).contains("detail")) << bad;
  }
  EXPECT_EQ(backend.get("/api/sessions/gone/exports?limit=10").status, 404);
}

}  // namespace
}  // namespace zelko
