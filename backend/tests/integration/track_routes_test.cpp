// The rider's tracks and HiLight marks through the real service: analysis
// with a FIT track (local analyzer) and with the AI double, and a stored
// session's tracks attached, re-aligned and detached.
#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "core/atomic_file.hpp"
#include "core/timecode.hpp"
#include "support/backend_process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/sync_clips.hpp"
#include "support/track_fixtures.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;
using testing::fit_ride;

// Both ends count as inside, so a moment that starts or ends exactly on `t` still covers it. The
// timecodes are strings and are turned into seconds before comparing.
bool covers(const Json& h, double t) {
  return timecode_to_seconds(h["timecode"].get<std::string>()) <= t &&
         timecode_to_seconds(h["end_timecode"].get<std::string>()) >= t;
}


// ISO time of the FIT ride's second `s`, as a phone in UTC+1 writes it
// (its local time labelled UTC).
std::string phone_time(double s) {
  // The cast drops fractions, so the label has whole seconds. The added 3600 is the phone's hour
  // ahead of UTC: `phone_time(295)` gives the ride's start plus 3895 s, although the clip really
  // begins 295 s into the ride.
  const auto t = static_cast<std::time_t>(fit_ride().expected["start"].get<double>() + s + 3600);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &tm);
  return text;
}

// Starts a job and follows its event stream for up to 180 seconds. A refused request is recorded
// as a failure and gives an empty list, because a function with a return value can't use ASSERT.
// Callers must therefore check that the list isn't empty before they call `back()`.
std::vector<testing::SseEvent> run_analysis(const BackendProcess& backend, const Json& body) {
  const auto res = backend.send("POST", "/api/analyze", write_json(body, JsonStyle::kCompactAscii));
  EXPECT_EQ(res.status, 200) << res.body;
  if (res.status != 200) return {};
  const std::string job = parse_json(res.body)["job_id"].get<std::string>();
  return testing::follow_event_stream(backend.port(), "/api/progress/" + job, nullptr, std::chrono::seconds(180)).events;
}

// The fixture is built anew for each test, so the tests share neither the folder nor the clip and
// can change them freely.
class Tracks : public ::testing::Test {
 protected:
  Tracks() {
    // Ride seconds 295-315: the FIT's top speed (second 312) is clip second 17.
    testing::make_plain_clip(phone, 20, phone_time(295));
    // The mark is given in milliseconds, so 5000 is clip second 5.0, the time the tests look for.
    // The clip has to be written first, since the mark is added to the existing file.
    testing::append_hilight_marks(phone, {5000});
  }
  // `work` must stay declared before `phone`: members are initialised in this order, and the
  // clip's path is built from the folder.
  testing::TempDir work;
  std::filesystem::path phone = work / "phone.mp4";
};

TEST_F(Tracks, LocalAnalysisTakesTelemetryFromAFitTrackAndKeepsTheRidersMarks) {
  testing::BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}, {"USE_WORKER_PROXY", ""}};
  BackendProcess backend(options);
  // The session id also names the stored file, which is read back below as `watch-ride.json`.
  const auto events = run_analysis(backend, Json{{"paths", {phone.string()}},
                                                 {"tracks", {fit_ride().fit.string()}},
                                                 {"analyzer", "local"},
                                                 {"session_id", "watch-ride"}});
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  // The expectations in the loop would pass unnoticed if no `track` event came at all, so its
  // arrival is recorded and checked separately.
  bool track_event = false;
  for (const auto& e : events) {
    if (e.name != "track") continue;
    const Json p = parse_json(e.data);
    track_event = true;
    EXPECT_EQ(p["format"], "fit");
    EXPECT_EQ(p["aligned_by"], "recording_time");
    // The offset is added to clip time to reach track time. The clip's label is start + 295 +
    // 3600, and taking off 3600 puts its first frame at ride second 295.
    EXPECT_EQ(p["offset"], -3600);
    EXPECT_FALSE(p.contains("error"));
  }
  EXPECT_TRUE(track_event);

  const Json session = parse_json(read_file(backend.folders().sessions_dir / "watch-ride.json"));
  // The size is asserted before element 0 is used, since indexing past the end of a const array is
  // undefined.
  ASSERT_EQ(session["tracks"].size(), 1u);
  const Json& track = session["tracks"][0];
  EXPECT_EQ(track["path"], fit_ride().fit.string());
  EXPECT_EQ(track["aligned_by"], "recording_time");
  EXPECT_EQ(track["offset"], -3600);
  EXPECT_EQ(track["has_heart_rate"], true);
  EXPECT_EQ(track["has_power"], true);

  const Json& highlights = session["results"][0]["highlights"];
  const Json* top = testing::with_telemetry_kind(highlights, "top_speed");
  ASSERT_NE(top, nullptr) << highlights.dump(2);
  // Ride second 312 minus the clip's start at 295 gives 17. A result an hour off, or one counted
  // from the start of the ride, would miss this range.
  EXPECT_TRUE(covers(*top, 17.0)) << top->dump();
  EXPECT_NE(testing::with_telemetry_kind(highlights, "heart_rate_max"), nullptr) << highlights.dump(2);
  // The HiLight press at 5.0 s.
  const auto marked = std::find_if(highlights.begin(), highlights.end(), [](const Json& h) {
    // `value` with a default lets highlights without the key count as unmarked, where a plain
    // lookup on a const object would need the key to be there.
    return h.value("rider_marked", false) && covers(h, 5.0);
  });
  ASSERT_NE(marked, highlights.end()) << highlights.dump(2);
  EXPECT_GE((*marked)["excitement"].get<int>(), 9);
}

TEST_F(Tracks, AiAnalysisKeepsTheRidersMarksBesideTheModelsMoments) {
  auto ai = testing::start_double(testing::gemini_double_binary(), {"--api-key", "the-key"});
  Json reply = Json::object();
  reply["upside_down"] = false;
  // The model's moment runs from 12 to 15 s and leaves out the press at 5.0 s, so the two
  // highlights can be told apart below.
  reply["highlights"] = Json::array({Json{{"timecode", "00:12"}, {"end_timecode", "00:15"}, {"category", "speed"},
                                          {"excitement", 6}, {"description", "fast"}, {"audio_cue", false}}});
  reply["speech"] = Json::array();
  reply["dead_zones"] = Json::array();
  // The model's answer is JSON carried as text inside JSON, so `reply` is serialised first and
  // then placed in the script as a string. The script has to be in place before the analysis asks
  // for a reply.
  testing::script(ai, Json{{"replies", Json::array({Json{{"text", write_json(reply, JsonStyle::kCompactAscii)}}})}});
  auto backend = testing::backend_with_ai_double(ai);
  const auto events = run_analysis(backend, Json{{"paths", {phone.string()}}, {"session_id", "ai-marks"}});
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  const Json session = parse_json(read_file(backend.folders().sessions_dir / "ai-marks.json"));
  const Json& highlights = session["results"][0]["highlights"];
  ASSERT_EQ(highlights.size(), 2u) << highlights.dump(2);
  // The model's moment is expected first although it lies later in the clip (12 s against 5 s), so
  // this list isn't ordered by time.
  EXPECT_EQ(highlights[0]["description"], "fast");
  // A moment of the model must lack the key altogether; a stored `false` would fail here.
  EXPECT_FALSE(highlights[0].contains("rider_marked"));
  EXPECT_EQ(highlights[1]["rider_marked"], true);
  EXPECT_EQ(highlights[1]["excitement"], 9);
  EXPECT_TRUE(covers(highlights[1], 5.0));
  EXPECT_FALSE(session.contains("tracks"));  // none given, none stored
}

TEST_F(Tracks, AStoredSessionsTrackIsAttachedRealignedAndDetached) {
  testing::BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}, {"USE_WORKER_PROXY", ""}};
  BackendProcess backend(options);
  // This analysis gets no track, so the session is stored without one and the FIT is first
  // attached by the request below.
  const auto events =
      run_analysis(backend, Json{{"paths", {phone.string()}}, {"analyzer", "local"}, {"session_id", "later"}});
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  const std::string fit = fit_ride().fit.string();
  auto post = [&](const Json& body) {
    return backend.send("POST", "/api/sessions/later/tracks", write_json(body, JsonStyle::kCompactAscii));
  };

  // Attach: aligned by the clip's recorded time; milestones from the track.
  auto res = post(Json{{"path", fit}});
  ASSERT_EQ(res.status, 200) << res.body;
  Json answer = parse_json(res.body);
  EXPECT_EQ(answer["tracks"][0]["aligned_by"], "recording_time");
  EXPECT_EQ(answer["tracks"][0]["offset"], -3600);
  const Json* top = testing::with_telemetry_kind(answer["results"][0]["highlights"], "top_speed");
  ASSERT_NE(top, nullptr) << answer.dump(2);
  EXPECT_TRUE(covers(*top, 17.0));
  // The clip's graph: speed and heart rate from the track, on clip time.
  const auto graph = backend.get("/api/sessions/later/telemetry?video_path=" + testing::query_escape(phone.string()));
  ASSERT_EQ(graph.status, 200) << graph.body;
  // Taken as a copy on purpose: the parsed document is a temporary, and a reference into it would
  // dangle after this statement.
  const Json samples = parse_json(graph.body)["samples"];
  // A sample is a row of time, speed and heart rate. Requiring 20 of them for the 20-second clip
  // also ensures that `max_element` has something to point at.
  ASSERT_GE(samples.size(), 20u);
  const auto fastest = std::max_element(samples.begin(), samples.end(),
                                        [](const Json& a, const Json& b) { return a[1] < b[1]; });
  EXPECT_NEAR((*fastest)[0].get<double>(), 17.0, 1.0);
  // The track's top speed of 16.5 m/s is expected in miles per hour, about 36.91.
  EXPECT_NEAR((*fastest)[1].get<double>(), 16.5 * 2.23694, 0.1);
  // The division is between integers, so 295 / 10 is 29 and the first heart rate is 149, not
  // 149.5.
  EXPECT_EQ(samples[0][2], 149);  // 120 + 295 / 10
  EXPECT_EQ(backend.get("/api/sessions/later/telemetry?video_path=%2Fnot%2Fhere.mp4").status, 404);

  // By hand, ten seconds later on the track: the top speed moves 10 s earlier.
  res = post(Json{{"path", fit}, {"offset", -3590}});
  ASSERT_EQ(res.status, 200) << res.body;
  answer = parse_json(res.body);
  // Posting a path the session already has replaces that track's entry instead of adding a second
  // one.
  ASSERT_EQ(answer["tracks"].size(), 1u);
  EXPECT_EQ(answer["tracks"][0]["aligned_by"], "manual");
  // Looked up again because `answer` was replaced; the earlier pointer belonged to the previous
  // document.
  top = testing::with_telemetry_kind(answer["results"][0]["highlights"], "top_speed");
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(covers(*top, 7.0)) << top->dump();
  const Json stored = parse_json(read_file(backend.folders().sessions_dir / "later.json"));
  // The file on disk must already hold what the answer reports, so the new alignment is saved by
  // the time the request returns.
  EXPECT_EQ(stored["tracks"], answer["tracks"]);

  // Detach: the track's milestones go with it; the rider's mark stays.
  res = backend.send("DELETE", "/api/sessions/later/tracks?path=" + testing::query_escape(fit));
  ASSERT_EQ(res.status, 200) << res.body;
  answer = parse_json(res.body);
  EXPECT_TRUE(answer["tracks"].empty());
  EXPECT_EQ(testing::with_telemetry_kind(answer["results"][0]["highlights"], "top_speed"), nullptr);
  const Json& left = answer["results"][0]["highlights"];
  EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const Json& h) { return h.value("rider_marked", false); }));
  // After the last track goes, the stored session drops the key itself, the same form as a session
  // that never had a track.
  EXPECT_FALSE(parse_json(read_file(backend.folders().sessions_dir / "later.json")).contains("tracks"));

  // Mistakes, each with its reason.
  // Cut before its first record: nothing can be read (a file cut later
  // gives the records before the cut).
  write_file_atomically(work / "cut.fit", read_file(fit_ride().fit).substr(0, 40));
  // One row per refused request. The status separates the kinds: 400 for a path with no file, 422
  // for a file or an offset that can't be used, 404 for a session or track that isn't there.
  const struct {
    const char* name;
    std::string method;
    std::string path;
    Json body;
    int status;
    std::string detail;
  } cases[] = {
      {"a FIT cut before its first record", "POST", "/api/sessions/later/tracks", Json{{"path", (work / "cut.fit").string()}}, 422,
       "The FIT file is cut short"},
      {"no such file", "POST", "/api/sessions/later/tracks", Json{{"path", (work / "none.gpx").string()}}, 400,
       "not found"},
      {"an offset that meets no clip", "POST", "/api/sessions/later/tracks", Json{{"path", fit}, {"offset", 86400}},
       422, "At that offset the track covers none of the session's clips"},
      {"no such session", "POST", "/api/sessions/nothing/tracks", Json{{"path", fit}}, 404, "Session not found"},
      {"detaching what is not there", "DELETE", "/api/sessions/later/tracks?path=%2Ftmp%2Fx.gpx", Json(), 404,
       "The session has no such track"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null body in the table means that the request is sent with an empty one, as for the DELETE
    // row; otherwise the text `null` would go out.
    const auto r = backend.send(c.method, c.path, c.body.is_null() ? "" : write_json(c.body, JsonStyle::kCompactAscii));
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.detail), std::string::npos) << r.body;
  }
}

// A ride's folder (clips, a drone's SRT, the watch's FIT, a helmet camera's
// GPX) renamed, then renamed again with the GPX gone: each relink takes the
// tracks along with the clips, the graphs stay as they were, and what stays
// behind is named.
TEST_F(Tracks, RelinkingAMovedRideFolderTakesItsTracksAndSidecarsAlong) {
  const auto ride = work / "card" / "ride";
  std::filesystem::create_directories(ride);
  // This clip shares its name with the fixture's `phone.mp4`, which stays directly in `work`,
  // outside the folders searched later.
  testing::make_plain_clip(ride / "phone.mp4", 10, phone_time(300));
  const double helmet_at = 1780324200;  // 2026-06-01T14:30:00Z: no whole hour from the FIT's minutes
  // Five seconds after the GPX begins and labelled in true UTC, so this clip needs no hour shift
  // and its first sample is the track's fifth second.
  testing::make_plain_clip(ride / "helmet.mp4", 10, "2026-06-01T14:30:05.000000Z");
  testing::make_plain_clip(ride / "DJI_0001.MP4", 10, "");
  write_file_atomically(ride / "DJI_0001.SRT", testing::srt_of_entries(300));
  std::filesystem::copy_file(fit_ride().fit, ride / "ride.fit");
  write_file_atomically(ride / "helmet.gpx", testing::gpx_ride(helmet_at, 60));

  testing::BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}, {"USE_WORKER_PROXY", ""}};
  BackendProcess backend(options);
  const std::vector<std::string> names{"phone.mp4", "helmet.mp4", "DJI_0001.MP4"};
  std::vector<std::string> clips;
  for (const auto& n : names) clips.push_back((ride / n).string());
  const auto events = run_analysis(backend, Json{{"paths", clips},
                                                 {"tracks", {(ride / "ride.fit").string(), (ride / "helmet.gpx").string()}},
                                                 {"analyzer", "local"},
                                                 {"session_id", "moved-ride"}});
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  const auto stored = [&] { return parse_json(read_file(backend.folders().sessions_dir / "moved-ride.json")); };
  // A failed request gives null, while a clip without telemetry gives an empty array. Comparisons
  // with `Json::array()` below therefore also prove that the request itself succeeded.
  const auto graph = [&](const std::filesystem::path& clip) {
    const auto res = backend.get("/api/sessions/moved-ride/telemetry?video_path=" + testing::query_escape(clip.string()));
    EXPECT_EQ(res.status, 200) << res.body;
    return res.status == 200 ? parse_json(res.body)["samples"] : Json();
  };
  const auto relink = [&](const std::filesystem::path& folder) {
    const auto res = backend.send("POST", "/api/sessions/moved-ride/relink",
                                  write_json(Json{{"folder", folder.string()}}, JsonStyle::kCompactAscii));
    EXPECT_EQ(res.status, 200) << res.body;
    return res.status == 200 ? parse_json(res.body) : Json::object();
  };
  // Speed with the FIT's heart rate (120 + 300 / 10 at ride second 300),
  // the GPX's (130 + 5 % 7 at its fifth second), the drone's own positions.
  std::vector<Json> before;
  // Taken before anything moves and kept in the order of `names`, so that index `i` means the same
  // clip when the graphs are compared later.
  for (const auto& n : names) before.push_back(graph(ride / n));
  ASSERT_GE(before[0].size(), 10u);
  EXPECT_EQ(before[0][0][2], 150);
  ASSERT_GE(before[1].size(), 10u);
  EXPECT_EQ(before[1][0][2], 135);
  ASSERT_GE(before[2].size(), 10u);
  // The drone's positions carry no heart rate, so the third column is null rather than 0.
  EXPECT_TRUE(before[2][0][2].is_null());

  // The card's folder goes to a drive that also holds another day's helmet.gpx.
  const auto drive = work / "drive";
  // The new parent has to exist before the rename, which creates no folders itself.
  std::filesystem::create_directories(drive / "2026");
  std::filesystem::rename(work / "card", drive / "2026" / "card");
  // Same file name, but the ride starts 86400 s later, and the file lies nearer the top of the
  // searched folder. A match by name alone could pick it; the `start` check below shows which one
  // was taken.
  write_file_atomically(drive / "helmet.gpx", testing::gpx_ride(helmet_at + 86400, 60));
  const auto moved = drive / "2026" / "card" / "ride";
  EXPECT_EQ(graph(ride / "phone.mp4"), Json::array());  // clip and track out of reach

  // The search starts at the drive's root, so the clips must be found three folders further down.
  Json answer = relink(drive);
  EXPECT_EQ(answer["found"].size(), 3u) << answer.dump(2);
  EXPECT_EQ(answer["still_missing"], Json::array());
  EXPECT_EQ(answer["found_tracks"],
            Json::array({Json{{"from", (ride / "ride.fit").string()}, {"to", (moved / "ride.fit").string()}},
                         Json{{"from", (ride / "helmet.gpx").string()}, {"to", (moved / "helmet.gpx").string()}}}));
  EXPECT_EQ(answer["missing_tracks"], Json::array());
  EXPECT_EQ(answer["session"]["file_status"]["missing_count"], 0);
  Json doc = stored();
  EXPECT_EQ(doc["tracks"][0]["path"], (moved / "ride.fit").string());
  EXPECT_EQ(doc["tracks"][1]["path"], (moved / "helmet.gpx").string());
  EXPECT_EQ(doc["tracks"][1]["start"], helmet_at);
  // The search text is the full old path. The new path also ends in `card/ride/`, but has
  // `drive/2026` in between and so doesn't match.
  EXPECT_EQ(doc.dump().find(ride.string() + "/"), std::string::npos) << doc.dump(2);  // nothing names the old folder
  // The graphs (overlays read the same series) are the ones of before.
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(graph(moved / names[i]), before[i]) << names[i];

  // Moved again, without the GPX: the FIT follows; the GPX is named.
  const auto other = work / "other";
  std::filesystem::create_directories(other);
  std::filesystem::rename(drive / "2026" / "card", other / "card");
  // The other day's `helmet.gpx` stays behind on the drive, outside `other`, so the next relink
  // finds no file of that name.
  std::filesystem::remove(other / "card" / "ride" / "helmet.gpx");
  const auto again = other / "card" / "ride";
  answer = relink(other);
  EXPECT_EQ(answer["found"].size(), 3u) << answer.dump(2);
  EXPECT_EQ(answer["found_tracks"],
            Json::array({Json{{"from", (moved / "ride.fit").string()}, {"to", (again / "ride.fit").string()}}}));
  // Reported under the path from the first relink, not the original one, because that is where the
  // session last had it.
  EXPECT_EQ(answer["missing_tracks"], Json::array({(moved / "helmet.gpx").string()}));
  doc = stored();
  EXPECT_EQ(doc["tracks"][0]["path"], (again / "ride.fit").string());
  EXPECT_EQ(doc["tracks"][1]["path"], (moved / "helmet.gpx").string());  // kept where it was last
  EXPECT_EQ(graph(again / "phone.mp4"), before[0]);
  EXPECT_EQ(graph(again / "DJI_0001.MP4"), before[2]);
  // The clip itself was found again, but its graph came from the GPX, and the FIT doesn't stand in
  // for it.
  EXPECT_EQ(graph(again / "helmet.mp4"), Json::array());
}

TEST_F(Tracks, ScanListsTheTracksDroppedWithTheClips) {
  std::filesystem::copy_file(fit_ride().fit, work / "ride.fit");
  // The tags are left open, so the file can't be parsed. It must still be listed, with its error,
  // while `notes.txt` must not appear among the tracks.
  write_file_atomically(work / "broken.gpx", "<gpx><trk>");
  write_file_atomically(work / "notes.txt", "not a track");
  BackendProcess backend;
  const auto res = backend.send("POST", "/api/scan",
                                write_json(Json{{"paths", {work.path().string()}}}, JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body;
  const Json answer = parse_json(res.body);
  ASSERT_EQ(answer["clips"].size(), 1u);
  // The scan reports the time as the phone labelled it, with the extra hour still in it; that hour
  // is settled when a track is aligned.
  EXPECT_EQ(answer["clips"][0]["recorded_at"], phone_time(295));
  // Two tracks, expected in name order: `broken.gpx` comes first although `ride.fit` was created
  // before it.
  ASSERT_EQ(answer["tracks"].size(), 2u) << answer["tracks"].dump();
  const Json& broken = answer["tracks"][0];
  EXPECT_EQ(broken["name"], "broken.gpx");
  EXPECT_NE(broken["error"].get<std::string>().find("not well-formed XML"), std::string::npos);
  const Json& ride = answer["tracks"][1];
  EXPECT_EQ(ride["name"], "ride.fit");
  EXPECT_EQ(ride["format"], "fit");
  EXPECT_EQ(ride["start"], fit_ride().expected["start"]);
  EXPECT_EQ(ride["points"], 600);
  EXPECT_EQ(ride["has_heart_rate"], true);
}

// The third clip is from neither camera's group and checks that unrelated sound isn't pulled in.
// This test uses shared sync clips and not the `Tracks` fixture.
TEST(SyncBySound, TwoCamerasOfOneRideAreStoredAsOneGroup) {
  const auto& clips = testing::sync_clips();
  testing::BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}, {"USE_WORKER_PROXY", ""}};
  BackendProcess backend(options);
  const auto events = run_analysis(backend, Json{{"paths", {clips.a_video.string(), clips.b_video.string(),
                                                            clips.other_video.string()}},
                                                 {"analyzer", "local"},
                                                 {"session_id", "two-cameras"}});
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  const auto said = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.name == "sync"; });
  ASSERT_NE(said, events.end()) << backend.log_text();
  const Json session = parse_json(read_file(backend.folders().sessions_dir / "two-cameras.json"));
  ASSERT_TRUE(session.contains("sync"));
  // What was announced during the job and what was stored must be the same result, so a page
  // following the events and one opening the session later agree.
  EXPECT_EQ(session["sync"], parse_json(said->data));
  const Json& groups = session["sync"]["groups"];
  ASSERT_EQ(groups.size(), 1u) << groups.dump(2);
  const Json& members = groups[0]["clips"];
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0]["video_path"], clips.a_video.string());
  // The first clip is the group's zero point, and the second clip's start is measured from it.
  EXPECT_EQ(members[0]["start"], 0);
  EXPECT_EQ(members[1]["video_path"], clips.b_video.string());
  EXPECT_NEAR(members[1]["start"].get<double>(), 13.40, 0.03);
  // Accepts 90 to 150 parts per million. At 120, the two clocks drift apart by 7.2 ms in a minute.
  EXPECT_NEAR(members[1]["drift_ppm"].get<double>(), 120, 30);
}

TEST_F(Tracks, AnalysisRefusesATrackPathThatNamesNoFile) {
  testing::BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}, {"USE_WORKER_PROXY", ""}};
  BackendProcess backend(options);
  // Sent directly rather than through `run_analysis`, which expects status 200. The clip is valid,
  // so the track path is what the request is refused for, before any job is followed.
  const auto res = backend.send("POST", "/api/analyze",
                                write_json(Json{{"paths", {phone.string()}},
                                                {"tracks", {"relative/ride.gpx"}},
                                                {"analyzer", "local"}},
                                           JsonStyle::kCompactAscii));
  EXPECT_EQ(res.status, 400);
  // The message must repeat the path as it was given, so the rider can tell which track was meant.
  EXPECT_NE(res.body.find("Track relative/ride.gpx: "), std::string::npos) << res.body;
}

}  // namespace
}  // namespace zelko
