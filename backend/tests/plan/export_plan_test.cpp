// The export plan by the table of cases the interface's suite reads too,
// and the plan's own edges: old requests, reels, timelines.
#include "plan/export_plan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/atomic_file.hpp"
#include "core/status_error.hpp"
#include "core/timecode.hpp"

namespace zelko {
namespace {

// Checks that an export plan holds the right pieces, first against a shared JSON table and then on
// small sessions written here. For each table case the session and choice go through plan_choice,
// and the pieces are turned back into JSON to be compared with the expected ones. Cases that also
// expect cameras or played windows are planned again on a session whose paths point into a
// temporary folder, because the dry run looks at the clips on disk. The later tests cover
// lead-ins, plain moments matched to a stored session, the refusal to render, and the timeline
// made from a story.
Json as_json(const RenderMoment& m) {
  Json j{{"video_path", m.video_path}, {"timecode", m.timecode},     {"end_timecode", m.end_timecode},
         {"padding", m.padding},       {"pre_roll", m.pre_roll},     {"upside_down", m.upside_down},
         {"speech_windows", m.speech_windows.is_null() ? Json::array() : m.speech_windows},
         {"moment_ids", m.moment_ids}};
  // Angles and crop are written only when the piece has them, so a table case must leave the key
  // out, not give it as empty or null: the comparison counts an extra key as a difference.
  if (!m.angles.empty()) {
    Json angles = Json::array();
    for (const auto& a : m.angles) angles.push_back(Json{{"video_path", a.video_path}, {"offset", a.offset}, {"upside_down", a.upside_down}});
    j["angles"] = angles;
  }
  if (m.crop) j["crop"] = crop_choice_json(*m.crop);
  return j;
}

ExportChoice choice_of(const Json& c) {
  // Every key of a choice is optional in the table; an absent one means no story, no moment ids
  // and no transitions.
  ExportChoice choice;
  choice.story = c.value("story", false);
  for (const auto& id : c.value("moment_ids", Json::array())) choice.moment_ids.push_back(id.get<std::string>());
  choice.transitions = c.value("transitions", false);
  return choice;
}

// The case's session with its clips made real in `folder` ("/ride/x.mp4"
// becomes "<folder>/x.mp4"), all but the missing ones.
Json with_real_clips(Json value, const std::filesystem::path& folder, const Json& missing, std::vector<std::string>* made) {
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    if (text.rfind("/ride/", 0) == 0) {
      const auto path = folder / text.substr(6);
      bool gone = false;
      for (const auto& m : missing) gone = gone || m == text;
      // A missing clip still gets its path in the folder below; only the file is not written, so
      // the dry run meets a path with nothing behind it. The check on disk also means a clip named
      // several times in a session is written and noted once.
      if (!gone && made != nullptr && !std::filesystem::exists(path)) {
        std::ofstream(path) << "x";
        made->push_back(path.string());
      }
      return path.string();
    }
    return value;
  }
  if (value.is_array() || value.is_object()) {
    // Walks arrays and objects to any depth, replacing values in place. Object keys are left
    // alone, and so are strings that don't start with "/ride/".
    for (auto& v : value) v = with_real_clips(v, folder, missing, made);
  }
  return value;
}

TEST(ExportPlan, TheSharedCases) {
  const Json table = parse_json(read_file(ZELKO_TESTCASES_DIR "/export_plan.json"));
  ASSERT_FALSE(table["cases"].empty());
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("zelko-plan-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (const auto& c : table["cases"]) {
    const std::string name = c["name"].get<std::string>();
    // Planned from the table's own "/ride/" paths, with no files made, so the expected pieces can
    // name the clips as the table does.
    const ExportPlan plan = plan_choice(c["session"], choice_of(c["choice"]));
    Json got = Json::array();
    for (const auto& m : plan.pieces) got.push_back(as_json(m));
    // Key order is not part of the rule.
    EXPECT_EQ(nlohmann::json::parse(got.dump()), nlohmann::json::parse(c["pieces"].dump())) << name;
    EXPECT_EQ(Json(plan.unknown_ids), c.value("unknown_ids", Json::array())) << name;
    if (c.contains("shown")) {
      // The camera each piece is shown from, as the dry run says (on disk,
      // named back as the table names them).
      ExportOptions options;
      options.aspect_ratio = c["aspect_ratio"].get<std::string>();
      std::vector<std::string> made;
      // The missing list is empty here, so each "/ride/" clip is put on disk and the camera shown
      // does not depend on an absent file.
      const Json session = with_real_clips(c["session"], folder, Json::array(), &made);
      Json cameras = Json::array();
      const Json run = dry_run(plan_choice(session, choice_of(c["choice"])), options, session);
      for (const auto& p : run["pieces"]) {
        cameras.push_back("/ride/" + std::filesystem::path(p["video_path"].get<std::string>()).filename().string());
      }
      EXPECT_EQ(cameras, c["shown"]) << name << run.dump();
    }
    if (!c.contains("played")) continue;
    // The dry run, with the clips on disk (all but the missing ones).
    const Json missing = c.value("missing", Json::array());
    std::vector<std::string> made;
    // The paths must be rewritten before planning, since the pieces take their paths from the
    // session and the dry run then looks for those files.
    const Json session = with_real_clips(c["session"], folder, missing, &made);
    const Json run = dry_run(plan_choice(session, choice_of(c["choice"])), ExportOptions{}, session);
    Json windows = Json::array();
    for (const auto& p : run["pieces"]) windows.push_back(Json::array({p["start"], p["end"]}));
    // The expected seconds also drive the size check below: 10 s at 8 + 0.192 Mbit/s is 10 * 8.192
    // / 8 = 10.24 MB.
    const Json& played = c["played"];
    EXPECT_EQ(nlohmann::json::parse(windows.dump()), nlohmann::json::parse(played["windows"].dump())) << name;
    EXPECT_DOUBLE_EQ(run["seconds"].get<double>(), played["seconds"].get<double>()) << name;
    // The table gives a count, the dry run a list; a case that says nothing expects no piece left
    // out.
    EXPECT_EQ(run["left_out"].size(), played.value("left_out", 0u)) << name;
    // 720p at medium quality is capped at 8 Mbit/s, the sound 192 kbit/s.
    EXPECT_NEAR(run["size_mb_at_most"].get<double>(), played["seconds"].get<double>() * 8.192 / 8, 0.06) << name;
  }
  std::filesystem::remove_all(folder);
}

TEST(ExportPlan, LeadInsByLevelAndType) {
  // Level 11 stands for anything past the top of the scale and gets the lead-in of 10; from 5 down
  // there is none.
  const std::pair<long long, double> levels[] = {{11, 15}, {10, 15}, {9, 12}, {8, 9}, {7, 6}, {6, 4}, {5, 0}, {0, 0}};
  for (const auto& [level, lead] : levels) EXPECT_EQ(level_lead_in(level), lead) << level;
  // One type is in capitals because the lookup must ignore case; an empty type gets no lead-in.
  const std::pair<const char*, double> types[] = {{"crash", 12}, {"CLOSE_CALL", 12}, {"payoff", 8}, {"technical", 5}, {"setup", 0}, {"", 0}};
  for (const auto& [type, lead] : types) EXPECT_EQ(type_lead_in(type), lead) << type;
  // A session with no story, with beats that are a string, or with results that are a number must
  // give an empty plan and not throw.
  EXPECT_TRUE(plan_story(Json::object(), {}).pieces.empty());
  EXPECT_TRUE(plan_story(Json{{"story", Json{{"beats", "none"}}}}, {}).pieces.empty());
  EXPECT_TRUE(plan_moments(Json{{"results", 7}}, {"a"}, false, {}).pieces.empty());
}

// "jump" leaves out slow_motion and "slow" turns it off, so both the default and a stored value
// can be seen. The story's beat carries no moment id.
const char* kSession = R"({"id": "s1", "results": [
  {"clip": "a.mp4", "video_path": "/ride/a.mp4", "video_info": {"duration": 60, "fps_num": 30, "fps_den": 1},
   "highlights": [
     {"id": "jump", "timecode": "0:10", "end_timecode": "0:16", "excitement": 8, "peak": 12.5,
      "crop": {"mode": "fixed", "x": 0.3}, "angles": [{"video_path": "/ride/b.mp4", "offset": 4}], "angle_chosen": true},
     {"id": "slow", "timecode": "0:30", "end_timecode": "0:34", "excitement": 6, "slow_motion": false}]}],
  "story": {"beats": [{"clip": "a.mp4", "timecode": "0:10", "end_timecode": "0:16"}]}})";

TEST(ExportPlan, PlainMomentsTakeTheStoredChoicesOfWhatTheyShow) {
  const Json session = parse_json(kSession);
  RenderMoment by_id;
  by_id.video_path = "/ride/a.mp4";
  by_id.timecode = "0:10";
  by_id.end_timecode = "0:16";
  by_id.moment_ids = {"jump"};
  by_id.crop = CropChoice{"offset", 0.9};  // the request's copy does not count
  RenderMoment by_timecode = by_id;
  by_timecode.moment_ids.clear();
  // The piece's own window is still 0:10 to 0:16, that of "jump", so getting "slow" back proves
  // that this list decides the match and not the window.
  by_timecode.legacy_shows = {"0:30"};
  RenderMoment of_another_clip = by_id;
  of_another_clip.video_path = "/ride/other.mp4";
  const ExportPlan plan = plan_given({by_id, by_timecode, of_another_clip}, &session);
  ASSERT_EQ(plan.pieces.size(), 3u);
  const RenderMoment& a = plan.pieces[0];
  ASSERT_TRUE(a.crop.has_value());
  EXPECT_EQ(a.crop->mode, "fixed");
  EXPECT_DOUBLE_EQ(a.crop->x, 0.3);
  ASSERT_EQ(a.angles.size(), 1u);
  EXPECT_EQ(a.angles[0].video_path, "/ride/b.mp4");
  EXPECT_TRUE(a.angle_chosen);
  EXPECT_EQ(a.peak, 12.5);
  // "jump" stores no slow_motion, so the default must be on.
  EXPECT_TRUE(a.slow_motion);
  EXPECT_EQ(plan.pieces[1].moment_ids, std::vector<std::string>{"slow"}) << "an older request's timecodes become ids";
  EXPECT_FALSE(plan.pieces[1].slow_motion);
  EXPECT_TRUE(plan.pieces[2].moment_ids.empty()) << "an id names a moment of the piece's own clip only";
  // With no moment matched, the crop sent with the request is dropped too, not kept as a fallback.
  EXPECT_FALSE(plan.pieces[2].crop.has_value());
  // Without a session the request's pieces stand as sent.
  const ExportPlan alone = plan_given({by_id}, nullptr);
  EXPECT_EQ(alone.pieces.at(0).crop->mode, "offset");
}

TEST(ExportPlan, NothingReachableIsRefusedWithTheRidersSentence) {
  const Json session = parse_json(kSession);
  try {
    // Relies on /ride/a.mp4 not existing on the machine that runs the test.
    render_request(plan_story(session, {}), ExportOptions{}, &session);
    FAIL() << "a render of clips that are all gone";
  } catch (const StatusError& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: /ride/a.mp4");
    EXPECT_EQ(e.code(), FailureCode::kClipMissing);
  }
  // A plan with no pieces is refused as well, even with no session to look clips up in.
  EXPECT_THROW(render_request(ExportPlan{}, ExportOptions{}, nullptr), StatusError);
}

TEST(ExportPlan, TheTimelineOfAStoryIsItsPiecesInOrder) {
  Json session = parse_json(kSession);
  session["results"].push_back(parse_json(R"({"clip": "b.mp4", "video_path": "/ride/b.mp4",
    "video_info": {"duration": 20}, "highlights": [{"id": "drop", "timecode": "0:05", "end_timecode": "0:08"}]})"));
  // The story plays b.mp4 first although a.mp4 comes first in the results, so the order of pieces
  // and the order of assets can be told apart.
  session["story"]["beats"] = parse_json(R"([
    {"clip": "b.mp4", "timecode": "0:05", "end_timecode": "0:08", "moment_id": "drop", "trimmed": true},
    {"clip": "a.mp4", "timecode": "0:30", "end_timecode": "0:34"}])");
  const TimelineOfPlan cut = timeline_of_plan(plan_story(session, {}), session, true);
  ASSERT_EQ(cut.entries.size(), 2u);
  EXPECT_EQ(cut.entries[0].video_path, "/ride/a.mp4") << "assets in the session's order";
  ASSERT_EQ(cut.pieces.size(), 2u);
  // Pieces point to their clip by its index in entries: b.mp4 plays first but is the second asset.
  EXPECT_EQ(cut.pieces[0].entry, 1u);
  // The beat marked trimmed keeps its exact times, 5 to 8, with nothing added at either end.
  EXPECT_DOUBLE_EQ(cut.pieces[0].start, 5);
  EXPECT_DOUBLE_EQ(cut.pieces[0].end, 8);
  EXPECT_EQ(cut.pieces[1].entry, 0u);
  EXPECT_DOUBLE_EQ(cut.pieces[1].start, 26);  // level 6: 4 s of lead-in
  // The untrimmed beat ends at 0:34 and runs 2 s past it.
  EXPECT_DOUBLE_EQ(cut.pieces[1].end, 36);
  // This beat has no moment id, so its moment had to be found from the clip and the times.
  EXPECT_EQ(cut.pieces[1].moment["id"], "slow");
  // Whole clips carry the plan's moments as markers.
  const TimelineOfPlan whole = timeline_of_plan(plan_story(session, {}), session, false);
  EXPECT_TRUE(whole.pieces.empty());
  EXPECT_EQ(whole.entries[1].highlights.at(0)["id"], "drop");
}

}  // namespace
}  // namespace zelko
