// Two cameras of one ride through the real service: the analysis (AI
// double) keeps the moment both filmed once, with the other as its angle;
// a story of it never shows the same ride seconds twice; an export cuts to
// the other camera halfway; the rider picks the angle; the FCPXML lines
// the cameras up; each export and reel shows the camera whose picture fits
// its shape unless the rider chose one. Two clips that share one loud
// onset, or whose clocks say they cannot meet, are not two cameras.
#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "core/atomic_file.hpp"
#include "core/records.hpp"
#include "core/ride_timeline.hpp"
#include "media/probe.hpp"
#include "support/backend_process.hpp"
#include "support/made_once.hpp"
#include "support/raw_http.hpp"
#include "support/media_fixtures.hpp"
#include "support/sync_clips.hpp"
#include "support/temp_dir.hpp"
#include "support/track_fixtures.hpp"
#include "store/session_store.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;

// Timecodes are seconds of the clip itself, not of the ride, so the same jump is "0:30" in one
// clip's moments and "0:17" in the other's. The description doubles as the key by which
// described() finds the moment again after the analysis.
Json moment(const std::string& from, const std::string& to, int level, const std::string& what) {
  return Json{{"timecode", from}, {"end_timecode", to}, {"category", "technical"}, {"excitement", level},
              {"description", what}, {"audio_cue", false}};
}

// Takes the highlights by value so that a temporary array can be moved in. The other lists stay
// empty, so what a test finds in the results can only stem from the highlights it scripted.
Json reply_item(Json highlights) {
  const Json reply{{"upside_down", false}, {"highlights", std::move(highlights)}, {"speech", Json::array()},
                   {"dead_zones", Json::array()}};
  // The reply goes in as a string of JSON, not as a nested object: the double hands out text, and
  // the backend has to parse it as it would a model's answer.
  return Json{{"text", write_json(reply, JsonStyle::kCompactAscii)}};
}

// Starts a job and collects its events until the stream ends or 240 s pass. `stream` is a route
// prefix that must end in a slash, since the job id is appended to it. A refused job gives an
// empty list, so callers must check for that before they touch back().
std::vector<testing::SseEvent> follow(const BackendProcess& backend, const std::string& route, const Json& body,
                                      const std::string& stream) {
  const auto res = backend.send("POST", route, write_json(body, JsonStyle::kCompactAscii));
  // EXPECT with an early return, because googletest's ASSERT macros only work in functions that
  // return void.
  EXPECT_EQ(res.status, 200) << res.body;
  if (res.status != 200) return {};
  const std::string job = parse_json(res.body)["job_id"].get<std::string>();
  return testing::follow_event_stream(backend.port(), stream + job, nullptr, std::chrono::seconds(240)).events;
}

// First entry with this description, or nullptr. The pointer leads into `list`, so the list must
// outlive it and stay unchanged while it is used. An entry without a description counts as an
// empty one.
const Json* described(const Json& list, const std::string& what) {
  // Bound by reference: the address returned below has to be that of the element in the list, not
  // of a loop copy.
  for (const auto& m : list) {
    if (m.value("description", "") == what) return &m;
  }
  return nullptr;
}

// The steps share the stored session "two-cams" and depend on their order. The analysis writes it,
// the story and the export read it, and the rider's choice then changes who leads the jump. The
// export asks for a's 0:30, so it has to run before that choice.
TEST(TwoCameras, OneMomentWithItsAngleThroughAnalysisStoryRenderAndTimeline) {
  const auto& clips = testing::sync_clips();
  const std::string a = clips.a_video.string();
  const std::string b = clips.b_video.string();
  auto ai = testing::start_double(testing::gemini_double_binary(), {"--api-key", "the-key"});
  // Camera b started 13.40 s into a: a's jump at 0:30 is b's 0:16.6.
  testing::script(ai, Json{{"replies", Json::array({reply_item(Json::array({moment("0:05", "0:09", 6, "Drop in"),
                                                                            moment("0:30", "0:38", 9, "Jump off the ledge"),
                                                                            moment("1:10", "1:15", 8, "Last corner")})),
                                                    reply_item(Json::array({moment("0:17", "0:25", 8, "Jump seen from the chest"),
                                                                            moment("0:50", "0:55", 7, "The bridge")}))})}});
  // The double must be running and scripted before the analysis starts. The first reply holds a's
  // moments and the second b's, the same order as the paths in the request below.
  auto backend = testing::backend_with_ai_double(ai, {{"ZELKO_DRAFT_DIVISOR", "2"}});
  const auto events = follow(backend, "/api/analyze", Json{{"paths", {a, b}}, {"session_id", "two-cams"}}, "/api/progress/");
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data << backend.log_text();
  const auto said = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.name == "angles"; });
  ASSERT_NE(said, events.end()) << backend.log_text();
  // Only the jump is seen by both. On ride time a's is 30 to 38 s and b's 17 + 13.4 = 30.4 to 38.4
  // s. The drop in ends at 9 s, before b started, and the bridge (63.4 to 68.4 s) is over before
  // the last corner at 70 s.
  EXPECT_EQ(parse_json(said->data)["moments"], 1);

  // Read from disk instead of from a reply, so the checks below cover what later requests will
  // find in the session.
  const Json session = parse_json(read_file(backend.folders().sessions_dir / "two-cams.json"));
  ASSERT_TRUE(session.contains("sync")) << backend.log_text();
  const Json& results = session["results"];
  ASSERT_EQ(results.size(), 2u);
  // Each shared highlight once: a's jump leads (level 9), b's view is its angle.
  const Json& a_moments = results[0]["highlights"];
  const Json& b_moments = results[1]["highlights"];
  ASSERT_NE(described(a_moments, "Drop in"), nullptr);
  ASSERT_NE(described(b_moments, "The bridge"), nullptr);
  // The chest view must be gone from b's own list: left there as well, the jump would count as two
  // moments.
  EXPECT_EQ(described(b_moments, "Jump seen from the chest"), nullptr) << b_moments.dump(2);
  const Json* jump = described(a_moments, "Jump off the ledge");
  ASSERT_NE(jump, nullptr);
  ASSERT_EQ((*jump)["angles"].size(), 1u);
  const Json& angle = (*jump)["angles"][0];
  EXPECT_EQ(angle["video_path"], b);
  EXPECT_EQ(angle["description"], "Jump seen from the chest");
  // The offset is what to add to the leading clip's seconds to get the angle's: a's 30 s - 13.40 =
  // b's 16.6 s.
  EXPECT_NEAR(angle["offset"].get<double>(), -13.40, 0.05);

  // A story of the pair never shows the same ride seconds twice.
  const auto story_res = backend.send("POST", "/api/story",
                                      write_json(Json{{"results", results}, {"session_id", "two-cams"},
                                                      {"analyzer", "local"}, {"length", "standard"}},
                                                 JsonStyle::kCompactAscii));
  ASSERT_EQ(story_res.status, 200) << story_res.body;
  const Json beats = parse_json(story_res.body)["beats"];
  // With fewer than two beats the loops below would have no pair to compare and would pass without
  // checking anything.
  ASSERT_GE(beats.size(), 2u) << beats.dump(2);
  const RideTimeline ride = RideTimeline::from_sync(session["sync"]);
  // Beats carry a bare file name while the ride timeline is asked by full path, so the name is
  // mapped back. Whatever is not "a.mp4" is taken for b.
  const auto path_of = [&](const Json& beat) { return beat["clip"] == "a.mp4" ? a : b; };
  // Each pair of beats is compared on ride time. The shared stretch is the earlier end minus the
  // later start, and is negative when they lie apart. Both views of the jump would give 38 - 30.4
  // = 7.6 s and fail; the bridge and the last corner give 68.4 - 70 = -1.6 s and pass.
  for (size_t i = 0; i < beats.size(); ++i) {
    for (size_t j = i + 1; j < beats.size(); ++j) {
      const double from = std::max(*ride.to_ride(path_of(beats[i]), moment_start(beats[i])),
                                   *ride.to_ride(path_of(beats[j]), moment_start(beats[j])));
      const double to = std::min(*ride.to_ride(path_of(beats[i]), moment_end(beats[i])),
                                 *ride.to_ride(path_of(beats[j]), moment_end(beats[j])));
      EXPECT_LE(to - from, 1.0) << beats.dump(2);
    }
  }
  // In ride order across the cameras: b's bridge (ride 1:03) before a's
  // last corner (ride 1:10), though a's clip comes first.
  for (size_t i = 1; i < beats.size(); ++i) {
    EXPECT_LT(*ride.to_ride(path_of(beats[i - 1]), moment_start(beats[i - 1])),
              *ride.to_ride(path_of(beats[i]), moment_start(beats[i])))
        << beats.dump(2);
  }
  // Gives the position of a beat in the story, or end() if it is missing. The ASSERTs below rule
  // out end() before two positions are compared.
  const auto beat_at = [&](const std::string& clip, const std::string& timecode) {
    return std::find_if(beats.begin(), beats.end(), [&](const Json& beat) { return beat["clip"] == clip && beat["timecode"] == timecode; });
  };
  ASSERT_NE(beat_at("b.mp4", "0:50"), beats.end()) << beats.dump(2);
  ASSERT_NE(beat_at("a.mp4", "1:10"), beats.end()) << beats.dump(2);
  // Iterators into one JSON array compare by position, so this pins the playing order of these two
  // beats themselves, at 63.4 s and 70 s of the ride.
  EXPECT_LT(beat_at("b.mp4", "0:50"), beat_at("a.mp4", "1:10"));

  // The export of the jump cuts to the chest camera halfway: the request
  // names the stored moment; its cameras come from the stored session.
  Json jump_moment{{"video_path", a}, {"timecode", "0:30"}, {"end_timecode", "0:38"}, {"pre_roll", 2}, {"padding", 2},
                   {"shows", Json::array({"0:30"})}};
  // One moment goes in and two pieces are expected out. The request names only a's path, so b's
  // file can reach the export only through the angle kept in the session.
  const auto rendered = follow(backend, "/api/render",
                               Json{{"moments", Json::array({jump_moment})}, {"switch_angles", true},
                                    {"resolution", "720p"}, {"session_id", "two-cams"}},
                               "/api/render/progress/");
  ASSERT_FALSE(rendered.empty());
  ASSERT_EQ(rendered.back().name, "done") << rendered.back().data;
  // A set, because one piece may send several segment events. Two pieces cut from the same camera
  // would leave one name in it and fail the comparison below.
  std::set<std::string> sources;
  for (const auto& e : rendered) {
    if (e.name != "segment") continue;
    const Json p = parse_json(e.data);
    const int index = p["index"].get<int>();
    if (index < 0 || index >= 2 || !p.contains("clip")) continue;  // cards, and the end of each piece
    EXPECT_EQ(p["total"], 2);
    sources.insert(p["clip"].get<std::string>());
  }
  EXPECT_EQ(sources, (std::set<std::string>{"a.mp4", "b.mp4"}));
  // 0:28-0:40 of the ride, no more and no less.
  const auto length = get_quick_duration(FfmpegTools{}, parse_json(rendered.back().data)["output_path"].get<std::string>());
  // The 8 s of the jump plus 2 s pre-roll and 2 s padding. A second camera that started over at
  // the moment's beginning, or skipped ahead at the cut, would change the sum.
  EXPECT_NEAR(length, 12, 0.3);

  // A story kept with the session shows the jump; it follows the rider's choice below.
  const Json kept_story{{"beats", Json::array({Json{{"clip", "a.mp4"}, {"timecode", "0:30"}, {"end_timecode", "0:38"}, {"beat", "climax"}},
                                               Json{{"clip", "b.mp4"}, {"timecode", "0:50"}, {"end_timecode", "0:55"}, {"beat", "payoff"}}})}};
  // Has to be stored before the rider chooses, since the choice is expected to rewrite the story
  // it finds in the session. The first beat names the jump by the clip and timecode it has now,
  // a's 0:30.
  ASSERT_EQ(backend.send("POST", "/api/sessions/two-cams/story", write_json(Json{{"story", kept_story}}, JsonStyle::kCompactAscii)).status,
            200);

  // The rider shows the jump from the chest camera.
  const auto chosen = backend.send("POST", "/api/sessions/two-cams/angle",
                                   write_json(Json{{"video_path", a}, {"timecode", "0:30"}, {"angle_video_path", b}},
                                              JsonStyle::kCompactAscii));
  ASSERT_EQ(chosen.status, 200) << chosen.body;
  const Json now = parse_json(read_file(backend.folders().sessions_dir / "two-cams.json"))["results"];
  // The reply must carry the same results as the file, so a client that goes on with the reply
  // does not drift from the stored session.
  EXPECT_EQ(parse_json(chosen.body)["results"], now);
  // The moment changes lists along with its leader: it leaves a's highlights and appears among
  // b's, now with a as its angle.
  EXPECT_EQ(described(now[0]["highlights"], "Jump off the ledge"), nullptr);
  const Json* led = described(now[1]["highlights"], "Jump seen from the chest");
  ASSERT_NE(led, nullptr) << now.dump(2);
  EXPECT_EQ((*led)["angles"][0]["video_path"], a);
  // The sign turns around with the lead: b's 16.6 s + 13.40 = a's 30 s.
  EXPECT_NEAR((*led)["angles"][0]["offset"].get<double>(), 13.40, 0.05);
  // The story's jump is now shown from the chest camera, over the same ride seconds.
  const Json story_now = parse_json(read_file(backend.folders().sessions_dir / "two-cams.json"))["story"];
  EXPECT_EQ(parse_json(chosen.body)["story"], story_now);
  const Json& jump_beat = story_now["beats"][0];
  EXPECT_EQ(jump_beat["clip"], "b.mp4") << story_now.dump(2);
  EXPECT_EQ(jump_beat["timecode"], (*led)["timecode"]);
  // a's end at 38 s carried over to b's clock is 24.6 s. The AI gave 0:25 for b's own view, which
  // is outside the tolerance, so the beat must keep the ride seconds it had.
  EXPECT_NEAR(moment_end(jump_beat), 38 - 13.40, 0.06);
  // A beat that does not show the jump must come through untouched.
  EXPECT_EQ(story_now["beats"][1], kept_story["beats"][1]);
  // The first body repeats the choice that has just succeeded. The second asks for a list other
  // than the highlights, and the third leaves out both the timecode and the wanted camera. A
  // moment that cannot be found is a 404, a request that makes no sense a 422.
  for (const auto& [body, status] : std::vector<std::pair<Json, int>>{
           {Json{{"video_path", a}, {"timecode", "0:30"}, {"angle_video_path", b}}, 404},  // a no longer leads it
           {Json{{"video_path", b}, {"timecode", "0:17"}, {"angle_video_path", a}, {"list", "dead_zones"}}, 422},
           {Json{{"video_path", b}}, 422}}) {
    EXPECT_EQ(backend.send("POST", "/api/sessions/two-cams/angle", write_json(body, JsonStyle::kCompactAscii)).status, status)
        << body;
  }
  // The body is complete here, so the 404 can only come from the unknown session.
  EXPECT_EQ(backend.send("POST", "/api/sessions/no-such/angle",
                         write_json(Json{{"video_path", b}, {"timecode", "0:17"}, {"angle_video_path", a}},
                                    JsonStyle::kCompactAscii))
                .status,
            404);

  // The timeline: whole clips, b connected to a 13.4 s in.
  Json entries = Json::array();
  // Entries come from the results after the rider's choice, while the sync is the one read before
  // it: choosing an angle changes who leads a moment, not when the cameras started.
  for (const auto& r : now) {
    entries.push_back(Json{{"video_path", r["video_path"]}, {"video_info", r["video_info"]}, {"highlights", r["highlights"]}});
  }
  const auto xml = backend.send("POST", "/api/fcpxml",
                                write_json(Json{{"entries", entries}, {"sync", session["sync"]}}, JsonStyle::kCompactAscii));
  ASSERT_EQ(xml.status, 200) << xml.body;
  EXPECT_NE(xml.body.find("lane=\"1\""), std::string::npos) << xml.body;
  // The search text stops right after the digits 134, which leaves the remaining digits and the
  // time base of the offset open.
  EXPECT_NE(xml.body.find("<asset-clip ref=\"r3\" lane=\"1\" offset=\"134"), std::string::npos) << xml.body;
}

// The done event of a render job followed to its end, or null.
Json rendered(const BackendProcess& backend, const std::string& route, const Json& body) {
  // A failed render is recorded without stopping the test, since this function returns a value.
  // Callers must therefore check for null before they read the output path.
  const auto events = follow(backend, route, body, "/api/render/progress/");
  if (events.empty() || events.back().name != "done") {
    ADD_FAILURE() << route << ": " << (events.empty() ? "no events" : events.back().data);
    return Json();
  }
  return parse_json(events.back().data);
}

// How many frames of a video are mostly of each colour ('r', 'g', 'b').
std::map<char, int> colour_frames(const std::string& video) {
  // One letter comes back per frame. A colour that never occurs has no entry, but operator[] on
  // the map then gives 0, which the checks for "no red" and "no blue" rely on.
  std::map<char, int> counts;
  for (const char c : testing::frame_colours(video)) ++counts[c];
  return counts;
}

// A portrait phone that films red and a landscape camera that films blue
// saw the same two moments; the analysis led one by the phone and the
// other by the camera. A landscape export shows both from the camera, a
// vertical reel both from the phone; a camera the rider chose stays.
TEST(TwoCameras, EachOutputShowsTheCameraWhosePictureFitsItUnlessTheRiderChose) {
  testing::TempDir dir;
  const std::string phone = (dir / "phone.mp4").string();
  const std::string camera = (dir / "camera.mp4").string();
  // The phone's frames are landscape, turned upright on playback.
  testing::make_with_ffmpeg({"-i", testing::colour_clip("red", "640x360").string(), "-c", "copy", "-metadata:s:v:0",
                             "rotate=270", phone});
  std::filesystem::copy_file(testing::colour_clip("blue", "640x360"), camera);
  // The stored frames are 640x360, so a displayed height of 640 shows that the rotation is read
  // from the file. Without it both clips would be landscape and the rest of the test would say
  // nothing about shape.
  ASSERT_EQ(displayed_size(*get_video_info(FfmpegTools{}, phone)).height, 640);

  // The camera started 1 s after the phone: the phone's 0:02 is its 0:01.
  const auto angle_of = [](const std::string& path, const std::string& from, const std::string& to, double offset) {
    return Json{{"video_path", path}, {"clip", std::filesystem::path(path).filename().string()}, {"timecode", from},
                {"end_timecode", to}, {"zelko_level", 8}, {"upside_down", false}, {"offset", offset}};
  };
  // On the phone's clock the drop runs from 2 to 4 s and the jump from 6 to 8 s, so they never
  // overlap. Both have the same level and category, which leaves shape and the rider's choice to
  // decide the camera.
  Json drop{{"timecode", "0:02"}, {"end_timecode", "0:04"}, {"zelko_level", 9}, {"category", "crash"},
            {"angles", Json::array({angle_of(camera, "0:01", "0:03", -1)})}};
  Json jump{{"timecode", "0:05"}, {"end_timecode", "0:07"}, {"zelko_level", 9}, {"category", "crash"},
            {"angles", Json::array({angle_of(phone, "0:06", "0:08", 1)})}};
  // The session is written straight to disk, without an analysis. It has no sync, so the offsets
  // in the angles are all that ties the two clips together.
  BackendProcess backend;
  write_session(backend.folders().sessions_dir, "cams",
                Json{{"id", "cams"},
                     {"results", Json::array({Json{{"video_path", phone}, {"highlights", Json::array({drop})}},
                                              Json{{"video_path", camera}, {"highlights", Json::array({jump})}}})}});
  // No pre-roll or padding, so each piece is exactly its 2 s. The frame counts below build on
  // that: at least 55 for one piece and 110 for two.
  const auto piece = [](const std::string& path, const std::string& from, const std::string& to) {
    return Json{{"video_path", path}, {"timecode", from}, {"end_timecode", to}, {"pre_roll", 0}, {"padding", 0},
                {"shows", Json::array({from})}};
  };
  // Sends the very same request before and after the rider's choice, so a different picture can
  // only come from what the session holds.
  const auto reel = [&] {
    return rendered(backend, "/api/reels/render", Json{{"session_id", "cams"}, {"template_id", "zelko"}, {"aspect", "9:16"}});
  };

  // As filmed (the export's default shape), 720p: both from the camera.
  const Json wide = rendered(backend, "/api/render",
                             Json{{"moments", Json::array({piece(phone, "0:02", "0:04"), piece(camera, "0:05", "0:07")})},
                                  {"resolution", "720p"}, {"session_id", "cams"}});
  ASSERT_FALSE(wide.is_null());
  const Json wide_info = *get_video_info(FfmpegTools{}, wide["output_path"].get<std::string>());
  EXPECT_GT(wide_info["width"].get<int>(), wide_info["height"].get<int>());
  auto frames = colour_frames(wide["output_path"]);
  // The request names the phone for the drop, yet not one red frame may show: the camera has to
  // stand in for the whole piece.
  EXPECT_EQ(frames['r'], 0) << testing::frame_colours(wide["output_path"].get<std::string>());
  EXPECT_GE(frames['b'], 110);
  // The vertical reel: both from the phone.
  const Json tall = reel();
  ASSERT_FALSE(tall.is_null());
  frames = colour_frames(tall["output_path"]);
  EXPECT_EQ(frames['b'], 0) << testing::frame_colours(tall["output_path"].get<std::string>());
  EXPECT_GE(frames['r'], 100);

  // The rider shows the drop from the camera and the jump from the phone.
  for (const auto& [lead, timecode, other] : {std::tuple{phone, "0:02", camera}, std::tuple{camera, "0:05", phone}}) {
    const auto chosen = backend.send("POST", "/api/sessions/cams/angle",
                                     write_json(Json{{"video_path", lead}, {"timecode", timecode}, {"angle_video_path", other}},
                                                JsonStyle::kCompactAscii));
    ASSERT_EQ(chosen.status, 200) << chosen.body;
  }
  // The pieces are named by their new leaders and on those clips' own clocks: the drop is now the
  // camera's 0:01 and the jump the phone's 0:06.
  const Json chosen_wide = rendered(backend, "/api/render",
                                    Json{{"moments", Json::array({piece(camera, "0:01", "0:03"), piece(phone, "0:06", "0:08")})},
                                         {"resolution", "720p"}, {"session_id", "cams"}});
  ASSERT_FALSE(chosen_wide.is_null());
  const std::string wide_colours = testing::frame_colours(chosen_wide["output_path"].get<std::string>());
  // The drop from the camera, then the jump from the phone (pillarboxed).
  const size_t red = wide_colours.find('r');
  ASSERT_NE(red, std::string::npos) << wide_colours;
  // The first red frame comes after at least 55 others, which is the drop's 2 s, and no blue may
  // follow it. The picture changes camera once, between the two moments.
  EXPECT_GE(red, 55u) << wide_colours;
  EXPECT_EQ(wide_colours.find('b', red), std::string::npos) << wide_colours;
  EXPECT_GE(colour_frames(chosen_wide["output_path"])['r'], 55);
  const Json chosen_tall = reel();
  ASSERT_FALSE(chosen_tall.is_null());
  frames = colour_frames(chosen_tall["output_path"]);
  // Only the amounts are checked for the reel, not the order: each camera must fill its share of
  // the frames.
  EXPECT_GE(frames['b'], 50) << testing::frame_colours(chosen_tall["output_path"].get<std::string>());
  EXPECT_GE(frames['r'], 50);
}

TEST(TwoCameras, TheImportPanelHearsThemBeforeAnyAnalysis) {
  const auto& clips = testing::sync_clips();
  BackendProcess backend;
  // Besides the pair, the request holds a clip of another sound and a path that does not exist.
  // Neither may fail the request or turn up in a group.
  const auto res = backend.send("POST", "/api/sync-preview",
                                write_json(Json{{"paths", {clips.a_video.string(), clips.b_video.string(), clips.other_video.string(),
                                                           "/no/such/clip.mp4"}}},
                                           JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body;
  const Json groups = parse_json(res.body)["groups"];
  ASSERT_EQ(groups.size(), 1u) << groups.dump(2);
  ASSERT_EQ(groups[0]["clips"].size(), 2u);
  EXPECT_EQ(groups[0]["clips"][1]["video_path"], clips.b_video.string());
  EXPECT_NEAR(groups[0]["clips"][1]["start"].get<double>(), 13.40, 0.03);
  Json many = Json::array();
  // These files need not exist. A missing path was accepted above, so the 422 here comes from the
  // number of paths.
  for (int i = 0; i < 25; ++i) many.push_back((clips.a_video.parent_path() / ("cam" + std::to_string(i) + ".mp4")).string());
  EXPECT_EQ(backend.send("POST", "/api/sync-preview", write_json(Json{{"paths", many}}, JsonStyle::kCompactAscii)).status, 422);
  const auto alone = backend.send("POST", "/api/sync-preview",
                                  write_json(Json{{"paths", {clips.a_video.string()}}}, JsonStyle::kCompactAscii));
  // One clip has nothing to be lined up with; that is an empty list, not an error.
  EXPECT_EQ(parse_json(alone.body)["groups"], Json::array());
}

TEST(TwoCameras, TheirSoundMustAgreeAllAlongAndTheirClocksMustLetThemMeet) {
  const auto& clips = testing::sync_clips();
  BackendProcess backend;
  // Each row is one pair of clips and the start expected for b. The first two rows must give the
  // same 13.40 s: a clock two hours off may not shift the result, which comes from the sound. In
  // the last two rows something matches, yet no group may come out.
  const struct {
    const char* what;
    std::filesystem::path a, b;
    std::optional<double> start;  // b's on the group's time; none: not synced
  } cases[] = {
      {"the ride's cameras, no recording times", clips.a_video, clips.b_video, 13.40},
      {"b's camera writing local time two hours ahead", clips.a_dated, clips.b_local_time, 13.40},
      {"the same sound dated a day apart", clips.a_dated, clips.b_next_day, std::nullopt},
      {"two clips a minute apart, one shout each", clips.shout1_video, clips.shout2_video, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto res = backend.send("POST", "/api/sync-preview",
                                  write_json(Json{{"paths", {c.a.string(), c.b.string()}}}, JsonStyle::kCompactAscii));
    ASSERT_EQ(res.status, 200) << c.what << ": " << res.body;
    const Json groups = parse_json(res.body)["groups"];
    // Must be settled before the checks below, which read the first group and the expected start;
    // this row has neither.
    if (!c.start) {
      EXPECT_EQ(groups, Json::array()) << c.what;
      continue;
    }
    ASSERT_EQ(groups.size(), 1u) << c.what << ": " << groups.dump(2);
    ASSERT_EQ(groups[0]["clips"].size(), 2u) << c.what;
    EXPECT_EQ(groups[0]["clips"][1]["video_path"], c.b.string()) << c.what;
    EXPECT_NEAR(groups[0]["clips"][1]["start"].get<double>(), *c.start, 0.03) << c.what;
  }
}

// The sync-preview cases above cover the same pair of shouts; here it goes through a whole
// analysis. If the clips were lined up on the shout they share, the two scripted moments could be
// folded into one with an angle.
TEST(TwoCameras, TwoShoutsAMinuteApartStayTwoMomentsThroughTheAnalysis) {
  const auto& clips = testing::sync_clips();
  const std::string first = clips.shout1_video.string();
  const std::string second = clips.shout2_video.string();
  auto ai = testing::start_double(testing::gemini_double_binary(), {"--api-key", "the-key"});
  testing::script(ai, Json{{"replies", Json::array({reply_item(Json::array({moment("0:11", "0:14", 8, "First shout")})),
                                                    reply_item(Json::array({moment("0:18", "0:21", 8, "Second shout")}))})}});
  auto backend = testing::backend_with_ai_double(ai, {{"ZELKO_DRAFT_DIVISOR", "2"}});
  const auto events =
      follow(backend, "/api/analyze", Json{{"paths", {first, second}}, {"session_id", "two-shouts"}}, "/api/progress/");
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data << backend.log_text();
  // Neither event may be sent at all, so the whole stream is searched and not just its end.
  for (const auto& e : events) {
    EXPECT_NE(e.name, "sync") << e.data;
    EXPECT_NE(e.name, "angles") << e.data;
  }
  const Json session = parse_json(read_file(backend.folders().sessions_dir / "two-shouts.json"));
  // The message is built only when the check fails, which is when the key exists. That matters
  // because reading a missing key of a const Json with [] is not allowed.
  EXPECT_FALSE(session.contains("sync")) << session["sync"].dump(2);
  ASSERT_EQ(session["results"].size(), 2u);
  EXPECT_NE(described(session["results"][0]["highlights"], "First shout"), nullptr) << session["results"].dump(2);
  EXPECT_NE(described(session["results"][1]["highlights"], "Second shout"), nullptr) << session["results"].dump(2);
}

TEST(TwoCameras, AClipWithoutGpsShowsTheTelemetryOfTheCameraSyncedWithIt) {
  // The real GoPro clip, and a phone clip without GPS that started 3 s into it.
  testing::TempDir dir;
  const std::string gopro = testing::media_fixtures().gopro.string();
  const std::string phone = (dir / "phone.mp4").string();
  // The clip is 6 s long, the same duration the session states below. With a start of 3 s it
  // covers the GoPro's seconds 3 to 9.
  testing::make_plain_clip(phone, 6, "2026-01-01T00:00:00.000000Z");
  BackendProcess backend;
  write_session(backend.folders().sessions_dir, "lent",
                Json{{"id", "lent"},
                     {"results", Json::array({Json{{"video_path", gopro}, {"highlights", Json::array()}},
                                              Json{{"video_path", phone}, {"video_info", Json{{"duration", 6}}},
                                                   {"highlights", Json::array()}}})},
                     {"sync", Json{{"groups", Json::array({Json{{"clips", Json::array({Json{{"video_path", gopro}, {"start", 0}},
                                                                                       Json{{"video_path", phone}, {"start", 3}}})}}})}}}});
  // The path is escaped because it travels in the query string. Each sample is an array whose
  // first entry is the time in seconds on the clock of the clip asked for.
  const auto samples_of = [&](const std::string& path) {
    const auto res = backend.get("/api/sessions/lent/telemetry?video_path=" + testing::query_escape(path));
    EXPECT_EQ(res.status, 200) << res.body;
    return parse_json(res.body)["samples"];
  };
  const Json own = samples_of(gopro);
  const Json lent = samples_of(phone);
  ASSERT_GT(own.size(), 10u);
  ASSERT_GT(lent.size(), 3u);
  // Lent samples must be on the phone's clock and end with its 6 s. Left on the GoPro's clock they
  // would run up to second 9.
  EXPECT_LE(lent.back()[0].get<double>(), 6.0);
  // The phone's second t is the GoPro's second t + 3.
  int compared = 0;
  for (const auto& s : lent) {
    const double t = s[0].get<double>() + 3;
    // Finds the GoPro sample closest in time. The list cannot be empty here, as its size was
    // asserted above, so the iterator may be dereferenced.
    const auto near = std::min_element(own.begin(), own.end(), [t](const Json& a, const Json& b) {
      return std::fabs(a[0].get<double>() - t) < std::fabs(b[0].get<double>() - t);
    });
    // With no GoPro sample within 0.05 s there is nothing to compare fairly, as the value may have
    // moved on in between.
    if (std::fabs((*near)[0].get<double>() - t) > 0.05) continue;
    ++compared;
    EXPECT_NEAR(s[1].get<double>(), (*near)[1].get<double>(), 0.11) << "t=" << t;
  }
  // Guards against a loop that skipped every sample and so passed without comparing any.
  EXPECT_GE(compared, 3);
}

}  // namespace
}  // namespace zelko
