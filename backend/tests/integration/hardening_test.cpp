// What a hostile or careless caller sends is refused quickly and clearly:
// control characters in tokens and keys, inputs too large to be a ride,
// titles that no file system takes as they are, and a disk that fills up
// during an export.
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "store/session_store.hpp"
#include "support/backend_process.hpp"
#include "support/made_once.hpp"
#include "support/media_fixtures.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/track_fixtures.hpp"
#include "telemetry/track.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;

std::string body_of(const Json& j) { return write_json(j, JsonStyle::kCompactAscii); }

// A one-second cut, 0:00 to 0:01, of the fixture without sound; zero pre-roll and padding ask for
// nothing around it. It comes back by value, so a case can spoil one field of its own copy, as the
// -1e308 padding does.
Json a_moment() {
  return Json{{"video_path", testing::media_fixtures().no_audio.string()}, {"timecode", "0:00"}, {"end_timecode", "0:01"},
              {"pre_roll", 0}, {"padding", 0}};
}

TEST(Hardening, ControlCharactersNeverReachAHeaderOrASecret) {
  BackendProcess::Options o;
  o.env = {{"GEMINI_API_KEY", ""}};
  BackendProcess backend(o);
  // The length 7 is needed: built from the bare literal, the string would end at the NUL and hold
  // just "abc", a key with no control character in it. The other two carry a line break and DEL
  // (0x7f), which lies above the printable ASCII range rather than below it.
  for (const std::string& key : {std::string("abc\0def", 7), std::string("abc\r\nX-Evil: 1"), std::string("k\x7f")}) {
    const auto res = backend.send("PUT", "/api/settings/ai-key", body_of(Json{{"key", key}}));
    EXPECT_EQ(res.status, 400) << res.body;
  }
  // A refusal alone would not show that nothing was kept, so the settings are read back: with no
  // source, none of the three keys was stored before its answer went out.
  EXPECT_EQ(parse_json(backend.get("/api/settings/ai-key").body)["source"], nullptr);
  // One body serves both routes: `paths` is what the analysis reads and `results` what the story
  // reads, while the token with the line break is common to them. The clip named does not exist,
  // and 400 is expected rather than the 422 that the shape and size tests look for.
  for (const char* path : {"/api/analyze", "/api/story"}) {
    const auto res = backend.send("POST", path,
                                  body_of(Json{{"paths", {"/no/such.mp4"}}, {"results", Json::array()},
                                               {"auth_token", "tok\r\nX-Evil: 1"}}));
    EXPECT_EQ(res.status, 400) << path << ": " << res.body;
  }
}

TEST(Hardening, InputsTooLargeForAnyRideAreRefusedAtOnce) {
  BackendProcess backend;
  Json many = Json::array();
  // The counts in this test (1,001 moments, 10,001 highlights, 301 beats) are ones that must be
  // refused. No case here pins the longest list that is still accepted.
  for (int i = 0; i < 1001; ++i) many.push_back(a_moment());
  Json huge_results = Json::array();
  Json highlights = Json::array();
  for (int i = 0; i < 10001; ++i) highlights.push_back(Json{{"timecode", "0:01"}, {"end_timecode", "0:02"}});
  // The 10,001 highlights sit under a single result, so `results` has length 1. A limit on the
  // number of results would let this through; the moments inside them have to be counted.
  huge_results.push_back(Json{{"clip", "a.mp4"}, {"video_path", "/a.mp4"}, {"highlights", highlights}});
  Json beats = Json::array();
  for (int i = 0; i < 301; ++i) beats.push_back(Json{{"order", i}, {"clip", "a.mp4"}});
  struct Case {
    const char* name;
    const char* path;
    Json body;
  };
  // -1e308 is still a finite double, so it travels as an ordinary JSON number and has to be
  // refused for its range, not as a parse error. The lambda changes a fresh moment in place, which
  // keeps the table const.
  const Case cases[] = {
      {"a 30,000-character title", "/api/render", Json{{"moments", {a_moment()}}, {"title_text", std::string(30000, 'x')}}},
      {"1,001 moments", "/api/render", Json{{"moments", many}}},
      {"padding of -1e308", "/api/render", Json{{"moments", {[] { Json m = a_moment(); m["padding"] = -1e308; return m; }()}}}},
      {"10,001 moments in a story", "/api/story", Json{{"results", huge_results}, {"analyzer", "local"}}},
      {"301 previews", "/api/story-previews", Json{{"beats", beats}, {"results", Json::array()}}},
  };
  for (const auto& c : cases) {
    // The clock starts before the body is written out, so the five seconds cover serialising,
    // sending and parsing the large bodies as well as the refusal itself.
    const auto started = std::chrono::steady_clock::now();
    const auto res = backend.send("POST", c.path, body_of(c.body));
    EXPECT_EQ(res.status, 422) << c.name << ": " << res.body.substr(0, 200);
    // Here the detail is one sentence. Bodies of the wrong shape, tested below, mostly get a list
    // of problems instead, so the two must not be read alike.
    EXPECT_TRUE(parse_json(res.body)["detail"].is_string()) << c.name;
    // A refusal, not work: well under the time any of these took to do.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
  }
}

// Lists of the wrong kind (numbers for paths, texts for results) and an
// analysis of nothing are refused before any work, with a sentence naming
// the field; nothing starts, nothing answers a bare 500.
TEST(Hardening, BodiesOfTheWrongShapeAreRefusedWithASentenceNamingTheField) {
  BackendProcess::Options o;
  o.env = {{"GEMINI_API_KEY", ""}};
  BackendProcess backend(o);
  const std::string clip = testing::media_fixtures().no_audio.string();
  struct Case {
    const char* path;
    Json body;
    std::string field;    // in every problem's place ("loc")
    std::string message;  // the first problem's, or the detail
  };
  // Item numbers in the sentences count from 1 and name the first wrong item: in {1, 2} that is
  // item 1 of 2, while in {clip, {}} the clip is fine and item 2 of 2 is reported. A value that is
  // no list at all has no item to name and gets the "not a string" form.
  const Case cases[] = {
      {"/api/analyze", Json{{"paths", {clip}}, {"tracks", {1, 2}}, {"analyzer", "local"}}, "tracks",
       "tracks must be a list of strings: item 1 of 2 is a number"},
      {"/api/analyze", Json{{"paths", {clip}}, {"tracks", "ride.gpx"}, {"analyzer", "local"}}, "tracks",
       "tracks must be a list of strings, not a string"},
      {"/api/analyze", Json{{"paths", {clip, Json::object()}}, {"analyzer", "local"}}, "paths",
       "paths must be a list of strings: item 2 of 2 is an object"},
      {"/api/analyze", Json{{"paths", Json::array()}, {"analyzer", "local"}}, "", "Nothing to analyse: no clip was chosen"},
      {"/api/story", Json{{"results", {1}}, {"analyzer", "local"}}, "results",
       "results must be a list of objects: item 1 of 1 is a number"},
      {"/api/story-previews", Json{{"beats", {"intro"}}, {"results", Json::array()}}, "beats",
       "beats must be a list of objects: item 1 of 1 is a string"},
      {"/api/preflight", Json{{"paths", {nullptr}}}, "paths", "paths must be a list of strings: item 1 of 1 is null"},
      {"/api/scan", Json{{"paths", {clip, true}}}, "paths", "paths must be a list of strings: item 2 of 2 is true or false"},
  };
  for (const auto& c : cases) {
    const auto res = backend.send("POST", c.path, body_of(c.body));
    // Fatal, because the lines below index into `detail`, which has the expected form only in a
    // refusal.
    ASSERT_EQ(res.status, 422) << c.path << " " << c.body.dump() << ": " << res.body;
    const Json detail = parse_json(res.body)["detail"];
    // A well-formed but empty list of clips is not a problem with one item, so there is no place
    // to look up: the whole detail is the sentence.
    if (c.field.empty()) {
      EXPECT_EQ(detail, c.message) << c.body.dump();
      continue;
    }
    ASSERT_TRUE(detail.is_array() && !detail.empty()) << res.body;
    EXPECT_EQ(detail[0]["msg"], c.message) << c.body.dump();
    // The message is compared for the first problem only, but the place of each one must name the
    // field. It is the second element of "loc"; the first is not checked.
    for (const auto& problem : detail) EXPECT_EQ(problem["loc"][1], c.field) << res.body;
  }
  // Asked after the whole table, so a job started by any of the refused bodies and still running
  // would show here.
  EXPECT_EQ(parse_json(backend.get("/api/jobs").body)["running"], 0);
}

// A track file of `n` points a millisecond apart from 10:00:00, 1 m each.
std::string dense_gpx(size_t n) {
  std::string out = "<gpx><trk><trkseg>";
  for (size_t i = 0; i < n; ++i) {
    // One degree of latitude is about 111.2 km, so 1e-5 / 1.112 degrees is 1 m; eight decimals
    // keep about a millimetre of it. The index is the time in milliseconds: point 12345 is at
    // 10:00:12.345. `n` must stay at or below 60,000, or the seconds field would reach 60.
    out += fmt::format(R"(<trkpt lat="{:.8f}" lon="6"><time>2026-06-01T10:00:{:02d}.{:03d}Z</time></trkpt>)",
                       45 + static_cast<double>(i) * 1e-5 / 1.112, i / 1000, i % 1000);
  }
  return out + "</trkseg></trk></gpx>";
}

TEST(Hardening, HostileTracksAreReadQuicklyOrRefusedWithASentence) {
  BackendProcess::Options o;
  o.env = {{"GEMINI_API_KEY", ""}};
  BackendProcess backend(o);
  testing::TempDir work;
  // A stored session of one clip filmed at 10:00:00 UTC for 40 s.
  std::filesystem::create_directories(backend.folders().sessions_dir);
  // No clip.mp4 is written to the folder: the start and length come from this record. The 40 s
  // cover both tracks that are accepted, since dense.gpx ends at 10:00:19.999 and nested.tcx at
  // 10:00:09.999.
  const Json session{{"id", "day"}, {"label", "Day"},
                     {"results", {Json{{"clip", "clip.mp4"}, {"video_path", (work / "clip.mp4").string()},
                                       {"video_info", {{"duration", 40.0}, {"recorded_at", "2026-06-01T10:00:00Z"}}},
                                       {"highlights", Json::array()}, {"speech", Json::array()}}}}};
  write_file_atomically(backend.folders().sessions_dir / "day.json", write_json(session, JsonStyle::kIndentedAscii));

  write_file_atomically(work / "dense.gpx", dense_gpx(20000));
  std::string nested = "<TrainingCenterDatabase><Activities><Activity><Lap><Track>";
  // Extensions is left open on purpose, so the next Trackpoint lands inside the one before. After
  // 10,000 rounds the document is 20,000 elements deep and still well formed, because the second
  // loop closes them in reverse order. A reader that calls itself for each level would need that
  // many nested calls.
  for (int i = 0; i < 10000; ++i) {
    nested += fmt::format("<Trackpoint><Time>2026-06-01T10:00:{:02d}.{:03d}Z</Time><Position><LatitudeDegrees>45"
                          "</LatitudeDegrees><LongitudeDegrees>6</LongitudeDegrees></Position><Extensions>",
                          i / 1000, i % 1000);
  }
  for (int i = 0; i < 10000; ++i) nested += "</Extensions></Trackpoint>";
  write_file_atomically(work / "nested.tcx", nested + "</Track></Lap></Activity></Activities></TrainingCenterDatabase>");
  { std::ofstream(work / "huge.gpx") << "<gpx>"; }
  // The braces above close the stream first, so its five bytes are in the file before it is
  // extended. The remainder reads as zeros; at 1 GiB the file is well past the 200 MB named in the
  // expected refusal.
  std::filesystem::resize_file(work / "huge.gpx", 1024ull * 1024 * 1024);  // sparse: no disk used
  // Points spelled as XML allows, one more than a track may hold.
  write_file_atomically(work / "spaced.tcx", testing::tcx_of_points(kMaxTrackPoints + 1, "<Trackpoint ></Trackpoint >"));
  // The same count again, as self-closing tags with a line break before the slash. A search for
  // the plain text "<Trackpoint>" would find no points in this file or in spaced.tcx.
  write_file_atomically(work / "broken.tcx", testing::tcx_of_points(kMaxTrackPoints + 1, "<Trackpoint\n/>"));
  // The two times are about 115 years apart and run backwards, yet the file is valid XML with
  // valid dates, so it has to be refused for what it says: 422, not the 413 of the oversized
  // files.
  write_file_atomically(work / "absurd.gpx", R"(<gpx><trk><trkseg>
      <trkpt lat="45" lon="6"><time>2085-06-01T10:00:00Z</time></trkpt>
      <trkpt lat="45" lon="6"><time>1970-01-01T00:00:01Z</time></trkpt></trkseg></trk></gpx>)");

  struct Case {
    const char* file;
    int status;
    const char* detail;  // part of the answer's sentence
  };
  // The rows share one stored session and run in this order. The repeat of dense.gpx must stay
  // after its first row, because the count of stored tracks below depends on it being a second
  // request for the same file.
  const Case cases[] = {
      {"dense.gpx", 200, ""},
      {"nested.tcx", 200, ""},
      {"huge.gpx", 413, "larger than the 200 MB a track may be"},
      {"absurd.gpx", 422, "not plausible"},
      {"spaced.tcx", 413, "The TCX file holds more than 500000 points"},
      {"broken.tcx", 413, "The TCX file holds more than 500000 points"},
      {"dense.gpx", 200, ""},  // the same track again: re-aligned, still one
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto res = backend.send("POST", "/api/sessions/day/tracks", body_of(Json{{"path", (work / c.file).string()}}));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Printed so that a slow reader shows in the test's output; the expectations that follow are
    // on the status and the sentence.
    std::printf("  %-12s %ld  %.2f s\n", c.file, static_cast<long>(res.status), seconds);
    EXPECT_EQ(res.status, c.status) << c.file << ": " << res.body.substr(0, 300);
    if (c.status != 200) {
      EXPECT_NE(parse_json(res.body)["detail"].get<std::string>().find(c.detail), std::string::npos) << res.body;
    }
  }
  const Json stored = parse_json(read_file(backend.folders().sessions_dir / "day.json"));
  // Seven requests leave two tracks: dense.gpx once, though it was sent twice, and nested.tcx. The
  // four refused files must add nothing.
  ASSERT_EQ(stored["tracks"].size(), 2u) << stored["tracks"].dump(2);
  // The graph reads the parsed tracks again, not the files.
  const auto graph = backend.get("/api/sessions/day/telemetry?video_path=" + testing::query_escape((work / "clip.mp4").string()));
  EXPECT_EQ(graph.status, 200) << graph.body.substr(0, 300);

  // The same track ten times with an analysis is one track. The clip's
  // sidecar holds more entries than a track may: the analysis goes on
  // without it and says so; the clip's telemetry route refuses it.
  std::vector<std::string> ten(10, (work / "dense.gpx").string());
  testing::copy_with_mtime(testing::media_fixtures().no_audio, work / "ride" / "a.mp4", 1000);
  write_file_atomically(work / "ride" / "a.SRT", testing::srt_with_entries(kMaxTrackPoints + 1));
  const auto res = backend.send("POST", "/api/analyze",
                                body_of(Json{{"paths", {(work / "ride" / "a.mp4").string()}}, {"analyzer", "local"},
                                             {"tracks", ten}, {"session_id", "ten"}}));
  ASSERT_EQ(res.status, 200) << res.body;
  const auto events = testing::follow_event_stream(backend.port(), "/api/progress/" + parse_json(res.body)["job_id"].get<std::string>(),
                                                   nullptr, std::chrono::seconds(120)).events;
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  size_t track_events = 0;
  std::vector<std::string> warnings;
  for (const auto& e : events) {
    // The comparison counts as 0 or 1, so this totals the "track" events: ten equal paths must
    // give one.
    track_events += e.name == "track";
    if (e.name == "warning") warnings.push_back(parse_json(e.data)["message"]);
  }
  EXPECT_EQ(track_events, 1u);
  // Fatal, since the first warning is read below and again as the sentence the telemetry route
  // must answer with.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "The a.SRT telemetry file holds more than 500000 points; tracks of up to 500000 points are read "
                         "(about six days at one point a second)");
  // The session "ten" was named in the analysis request, which is how this route can find the
  // clip. The same sidecar that was a mere warning there is a 413 here, in the same words.
  const auto refused = backend.get("/api/sessions/ten/telemetry?video_path=" +
                                   testing::query_escape((work / "ride" / "a.mp4").string()));
  EXPECT_EQ(refused.status, 413) << refused.body.substr(0, 300);
  EXPECT_EQ(parse_json(refused.body)["detail"], warnings[0]);
}

TEST(Hardening, SmallRequestsDoSmallWork) {
  BackendProcess backend;
  testing::TempDir work;
  testing::copy_with_mtime(testing::media_fixtures().no_audio, work / "ride" / "a.mp4", 1000);
  testing::copy_with_mtime(testing::media_fixtures().no_audio, work / "ride" / "b.mp4", 2000);
  // One folder named 200 times, in several spellings: probed once.
  std::vector<std::string> paths;
  // By i % 3 the folder is spelled plainly, with a trailing slash (an empty last part adds one),
  // or by way of "..": 67, 67 and 66 times. Comparing the texts alone would leave three folders.
  for (int i = 0; i < 200; ++i) {
    paths.push_back(i % 3 == 0 ? (work / "ride").string() : i % 3 == 1 ? (work / "ride" / "").string()
                                                                       : (work / "ride" / ".." / "ride").string());
  }
  paths.push_back((work / "ride" / "a.mp4").string());
  auto res = backend.send("POST", "/api/scan", body_of(Json{{"paths", paths}}));
  ASSERT_EQ(res.status, 200) << res.body;
  // Two clips, a.mp4 and b.mp4, though a.mp4 was also named by itself and so is reached both
  // directly and through its folder.
  EXPECT_EQ(parse_json(res.body)["clips"].size(), 2u) << res.body;
  std::vector<std::string> too_many(2001);
  // These names all differ, so dropping repeats cannot bring the list below 2,001 as it could for
  // the folder above.
  for (size_t i = 0; i < too_many.size(); ++i) too_many[i] = (work / ("f" + std::to_string(i))).string();
  EXPECT_EQ(backend.send("POST", "/api/scan", body_of(Json{{"paths", too_many}})).status, 422);

  // A crop path only for the clip's own frames.
  const std::string clip = testing::query_escape(testing::media_fixtures().hd_with_audio.string());
  struct Case {
    const char* start;
    const char* end;
    int status;
  };
  // The last two rows show that the start decides: 0:05 is refused, while 0:01 is accepted even
  // with an end at 0:30. The negative rows cover a range that reaches into the clip and one that
  // lies wholly before it.
  const Case cases[] = {{"-0:30", "0:01", 422}, {"-1:00:00", "-0:59:00", 422}, {"0:05", "0:10", 422}, {"0:01", "0:30", 200}};
  for (const auto& c : cases) {
    const auto answer = backend.get("/api/crop-path?video_path=" + clip + "&timecode=" + testing::query_escape(c.start) +
                                    "&end_timecode=" + testing::query_escape(c.end));
    EXPECT_EQ(answer.status, c.status) << c.start << " " << answer.body;
  }
  // An oversized path is not echoed whole.
  const std::string long_path = "/" + std::string(5000, 'x') + ".mp4";
  const auto refused = backend.get("/api/crop-path?video_path=" + long_path + "&timecode=0:00&end_timecode=0:01");
  EXPECT_EQ(refused.status, 400);
  const std::string detail = parse_json(refused.body)["detail"].get<std::string>();
  EXPECT_LT(detail.size(), 300u);
  // The ellipsis is one character but three bytes in UTF-8, hence the 3. It marks that the
  // 5,005-character path was cut, not left out.
  EXPECT_EQ(detail.substr(detail.size() - 3), "\u2026") << detail;
}

TEST(Hardening, LongTitlesInAnyScriptNameTheirFiles) {
  BackendProcess backend;
  std::filesystem::create_directories(backend.folders().sessions_dir);
  write_file_atomically(backend.folders().sessions_dir / "t.json", R"({"id": "t", "label": "T"})");
  // Both titles are short in characters but long in bytes: 90 x 3 = 270 and 100 x 4 = 400. A limit
  // of 255 characters would pass both and still give a name too long for the file system.
  std::string cjk, emoji;
  for (int i = 0; i < 90; ++i) cjk += "\xE5\xB1\xB1";        // 山: 3 bytes
  for (int i = 0; i < 100; ++i) emoji += "\xF0\x9F\x9A\xB5";  // 🚵: 4 bytes
  for (const auto& title : {cjk, emoji}) {
    const auto res = backend.send("POST", "/api/render",
                                  body_of(Json{{"moments", {a_moment()}}, {"title_text", title}, {"session_id", "t"},
                                               {"resolution", "source"}}));
    ASSERT_EQ(res.status, 200) << res.body;
    const auto events = testing::follow_event_stream(backend.port(), "/api/render/progress/" + parse_json(res.body)["job_id"].get<std::string>(),
                                                     nullptr, std::chrono::seconds(120)).events;
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().name, "done") << events.back().data;
    const std::filesystem::path out = parse_json(events.back().data)["output_path"].get<std::string>();
    EXPECT_TRUE(std::filesystem::is_regular_file(out));
    // size() counts bytes, which is also how common Linux file systems limit a name to 255. The
    // extension is part of the name and has to fit as well.
    EXPECT_LE(out.filename().string().size(), 255u);
    EXPECT_EQ(out.filename().string().substr(0, 3), title.substr(0, 3));  // cut between characters, from its start
  }
}

TEST(Hardening, AFullDiskFailsTheRenderClearlyAndLeavesNoSegments) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  testing::TempDir home;
  const auto render = home / ".cache" / "Zelko" / "render";
  // A mount needs an existing directory. This is done before the service starts, so the service
  // finds the small file system already in place under its home.
  std::filesystem::create_directories(render);
  if (::mount("tmpfs", render.c_str(), "tmpfs", 0, "size=3m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Locals are destroyed in reverse order, so the service, declared after this guard, stops first;
  // then the folder is unmounted, and last the temporary home is removed. Moving the guard above
  // `home` would have the home deleted while the mount is still inside it.
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{render};
  BackendProcess::Options o;
  o.home = home.path();
  BackendProcess backend(o);
  // Noise compresses badly: a few seconds of it fill 3 MB.
  const auto clip = testing::made_once("noise-1", [](const std::filesystem::path& d) {
                      // Each luma sample is random and -qp 0 makes x264 lossless, so little can be
                      // saved: the luma alone is 640 x 480 x 30, about 9.2 MB a second before
                      // coding, against a 3 MB disk.
                      testing::make_long_clip({"-f", "lavfi", "-i",
                                               "nullsrc=size=640x480:rate=30,geq=lum='random(1)*255':cb=128:cr=128,format=yuv420p",
                                               "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0"},
                                              10, d / "noise.mp4");
                    }) / "noise.mp4";
  const auto res = backend.send("POST", "/api/render",
                                body_of(Json{{"moments", {Json{{"video_path", clip.string()}, {"timecode", "0:00"},
                                                               {"end_timecode", "0:09"}}}},
                                             {"resolution", "source"}, {"title_text", "Full"}}));
  // The request itself is accepted; the disk fills while the job runs, so the failure arrives as
  // the last event of the progress stream and not as the status here.
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string id = parse_json(res.body)["job_id"].get<std::string>();
  const auto events =
      testing::follow_event_stream(backend.port(), "/api/render/progress/" + id, nullptr, std::chrono::seconds(120)).events;
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "error") << events.back().data;
  EXPECT_NE(parse_json(events.back().data)["message"].get<std::string>().find("No space left on device"), std::string::npos)
      << events.back().data;
  EXPECT_EQ(parse_json(events.back().data)["code"], "disk_full");
  // Nothing is left in the render folder (what went wrong is in the service log).
  EXPECT_FALSE(std::filesystem::exists(backend.folders().render_dir / id));
}

// Saving what the rider chose on a full disk says so (507, as a music import
// does) and leaves the stored session as it was.
TEST(Hardening, SavesOnAFullDiskAreRefusedWithASentence) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  testing::TempDir home;
  BackendProcess::Options o;
  o.home = home.path();
  BackendProcess backend(o);
  const auto sessions = backend.folders().sessions_dir;
  // The folder's path comes from the running service, so this mount follows its start, unlike in
  // the render test. The guard is therefore destroyed before the service is, and MNT_DETACH lets
  // the unmount succeed even if something there is still in use.
  if (::mount("tmpfs", sessions.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{sessions};
  const std::string clip = testing::media_fixtures().no_audio.string();
  // Written after the mount: a file put there earlier would be hidden beneath it. Its one
  // highlight, at 0:00 of this clip, is what the slow-motion request below refers to.
  write_session(sessions, "ride",
                Json{{"id", "ride"},
                     {"label", "Ride"},
                     {"results", Json::array({Json{{"video_path", clip},
                                                   {"highlights", Json::array({Json{{"timecode", "0:00"},
                                                                                    {"end_timecode", "0:01"},
                                                                                    {"zelko_level", 9}}})}}})}});
  const std::string before = read_file(sessions / "ride.json");
  {  // the rest of the disk
    std::FILE* filler = std::fopen((sessions / "filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::string block(4096, 'x');
    // Flushing after each block brings the failure out here; left in the stdio buffer, it could
    // pass unnoticed until the file is closed. The loop ends at the first short write or failed
    // flush, when the 64 KB are used up.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  // One save is large, a title of 8,000 characters, and the other adds a few bytes. Both must be
  // refused, so the size of the change makes no difference on a full disk.
  const struct {
    const char* target;
    Json body;
  } cases[] = {
      {"/api/sessions/ride/story", Json{{"story", Json{{"beats", Json::array()}, {"title", std::string(8000, 't')}}}}},
      {"/api/sessions/ride/slow-motion", Json{{"video_path", clip}, {"timecode", "0:00"}, {"peak", 0.5}}},
  };
  for (const auto& c : cases) {
    const auto res = backend.send("POST", c.target, body_of(c.body));
    EXPECT_EQ(res.status, 507) << c.target << ": " << res.body;
    // rfind with position 0 can match only at the start, so the sentence must begin with the
    // system's own words; what follows them is free.
    EXPECT_EQ(parse_json(res.body)["detail"].get<std::string>().rfind("No space left on device", 0), 0u) << res.body;
    EXPECT_EQ(parse_json(res.body)["code"], "disk_full") << res.body;
  }
  // Compared byte for byte, so a session cut short or partly rewritten by either save would show.
  EXPECT_EQ(read_file(sessions / "ride.json"), before);
  std::filesystem::remove(sessions / "filler");
  // The very request that got 507 now succeeds, which shows that the lack of room was the reason
  // for the refusal and that the service recovers without a restart.
  EXPECT_EQ(backend.send("POST", cases[1].target, body_of(cases[1].body)).status, 200);  // room again
}

}  // namespace
}  // namespace zelko
