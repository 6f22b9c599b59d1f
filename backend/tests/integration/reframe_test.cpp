// A 9:16 render of 16:9 footage through the real service: the crop follows
// a subject the centre crop loses, the automatic path is offered to the
// interface, and a rider's crop kept with the session is what the next
// reel uses.
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "store/session_store.hpp"
#include "support/backend_process.hpp"
#include "support/raw_http.hpp"
#include "support/reframe_clips.hpp"
#include "support/test_output.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;

// The share of the output's frames (5 a second) that show the red box.
double share_showing_the_box(const std::string& file) {
  const RunResult r = run_process({"ffmpeg", "-v", "error", "-i", file, "-vf", "fps=5,scale=54:96", "-f", "rawvideo", "-pix_fmt",
                                   "rgb24", "-"});
  EXPECT_TRUE(r.ok()) << r.err_tail();
  const std::string& bytes = r.out;
  const size_t frame = 54 * 96 * 3;
  size_t frames = 0;
  size_t showing = 0;
  for (size_t at = 0; at + frame <= bytes.size(); at += frame, ++frames) {
    int red = 0;
    for (size_t p = at; p < at + frame; p += 3) {
      const auto R = static_cast<unsigned char>(bytes[p]);
      const auto G = static_cast<unsigned char>(bytes[p + 1]);
      const auto B = static_cast<unsigned char>(bytes[p + 2]);
      if (R > 150 && G < 90 && B < 90) ++red;
    }
    if (red >= 6) ++showing;
  }
  return frames == 0 ? 0 : static_cast<double>(showing) / static_cast<double>(frames);
}

// One frame a second side by side, to look at afterwards.
void keep_contact_sheet(const std::string& file, const std::string& name) {
  const auto out = testing::test_output_dir("reframe") / (name + ".png");
  const RunResult r = run_process({"ffmpeg", "-v", "error", "-y", "-i", file, "-vf", "fps=1,scale=135:240,tile=8x1",
                                   "-frames:v", "1", out.string()});
  EXPECT_TRUE(r.ok()) << r.err_tail();
}

class Reframe : public ::testing::Test {
 protected:
  Reframe() : backend(options()) {}
  static BackendProcess::Options options() {
    BackendProcess::Options o;
    o.env = {{"ZELKO_DRAFT_DIVISOR", "4"}, {"ZELKO_X264_PRESET", "ultrafast"}};
    return o;
  }

  // Renders and answers the finished file's path.
  std::string render(const std::string& route, const Json& body) {
    const auto res = backend.send("POST", route, write_json(body, JsonStyle::kCompactAscii));
    EXPECT_EQ(res.status, 200) << res.body;
    if (res.status != 200) return "";
    const auto events = testing::follow_event_stream(backend.port(), "/api/render/progress/" + parse_json(res.body)["job_id"].get<std::string>(),
                                                     nullptr, std::chrono::seconds(300)).events;
    if (events.empty() || events.back().name != "done") {
      ADD_FAILURE() << (events.empty() ? "no events" : events.back().data) << backend.log_text();
      return "";
    }
    return parse_json(events.back().data)["output_path"].get<std::string>();
  }

  BackendProcess backend;
};

TEST_F(Reframe, AVerticalExportFollowsTheSubjectAndTheRidersCropIsKeptForTheNextReel) {
  const std::string clip = testing::reframe_clips().subject.string();
  const Json moment{{"video_path", clip}, {"timecode", "0:00"}, {"end_timecode", "0:08"}, {"pre_roll", 0}, {"padding", 0}};
  const std::string followed = render("/api/render", Json{{"moments", Json::array({moment})}, {"aspect_ratio", "9:16"}});
  ASSERT_FALSE(followed.empty());
  EXPECT_GE(share_showing_the_box(followed), 0.9);
  keep_contact_sheet(followed, "subject-followed");
  EXPECT_NE(backend.log_text().find("following the action"), std::string::npos);
  // Held at the centre, the box is seen about a third of the time.
  Json centred = moment;
  centred["crop"] = Json{{"mode", "fixed"}, {"x", 0.5}};
  const std::string middle = render("/api/render", Json{{"moments", Json::array({centred})}, {"aspect_ratio", "9:16"}});
  ASSERT_FALSE(middle.empty());
  EXPECT_LT(share_showing_the_box(middle), 0.5);
  keep_contact_sheet(middle, "subject-centre-crop");

  // Real footage, looked at: a drone's coast and a walk (first person).
  for (const char* name : {"karma", "max-heromode"}) {
    const Json real{{"video_path", std::string(ZELKO_SHARED_FIXTURES) + "/gopro/" + name + ".mp4"}, {"timecode", "0:00"},
                    {"end_timecode", "0:08"}, {"pre_roll", 0}, {"padding", 0}};
    const std::string out = render("/api/render", Json{{"moments", Json::array({real})}, {"aspect_ratio", "9:16"}});
    ASSERT_FALSE(out.empty());
    keep_contact_sheet(out, std::string(name) + "-9x16");
  }

  // The path the interface shows over the picture.
  const auto offered = backend.get("/api/crop-path?video_path=" + testing::query_escape(clip) + "&timecode=0:00&end_timecode=0:08");
  ASSERT_EQ(offered.status, 200) << offered.body;
  const Json path = parse_json(offered.body);
  EXPECT_EQ(path["mode"], "subject");
  EXPECT_NEAR(path["width_share"].get<double>(), 0.3164, 0.001);
  ASSERT_GT(path["keys"].size(), 10u);
  EXPECT_LT(path["keys"][0][1].get<double>(), 0.3);
  EXPECT_GT(path["keys"].back()[1].get<double>(), 0.7);

  // The rider holds the crop at the left for the reel: stored, then used.
  write_session(backend.folders().sessions_dir, "boxes",
                Json{{"id", "boxes"},
                     {"label", "Boxes"},
                     {"results", Json::array({Json{{"video_path", clip},
                                                   {"highlights", Json::array({Json{{"timecode", "0:00"},
                                                                                    {"end_timecode", "0:08"},
                                                                                    {"zelko_level", 9},
                                                                                    {"category", "technical"}}})}}})}});
  const auto set = backend.send("POST", "/api/sessions/boxes/crop",
                                write_json(Json{{"video_path", clip}, {"timecode", "0:00"}, {"crop", Json{{"mode", "fixed"}, {"x", 0.1}}}},
                                           JsonStyle::kCompactAscii));
  ASSERT_EQ(set.status, 200) << set.body;
  const Json stored = parse_json(read_file(backend.folders().sessions_dir / "boxes.json"));
  EXPECT_EQ(stored["results"][0]["highlights"][0]["crop"], (Json{{"mode", "fixed"}, {"x", 0.1}}));
  const std::string reel = render("/api/reels/render", Json{{"session_id", "boxes"}, {"template_id", "zelko"}, {"aspect", "9:16"}});
  ASSERT_FALSE(reel.empty());
  EXPECT_NE(backend.log_text().find("the rider's crop (fixed 0.10)"), std::string::npos) << backend.log_text();
  // An export of the stored session takes the stored crop too: the
  // request names the moment, and a crop it carries is not trusted.
  const size_t logged = backend.log_text().size();
  Json named = moment;
  named["shows"] = Json::array({"0:00"});
  named["crop"] = Json{{"mode", "fixed"}, {"x", 0.9}};
  ASSERT_FALSE(render("/api/render", Json{{"moments", Json::array({named})}, {"aspect_ratio", "9:16"}, {"session_id", "boxes"}}).empty());
  const std::string since = backend.log_text().substr(logged);
  EXPECT_NE(since.find("the rider's crop (fixed 0.10)"), std::string::npos) << since;
  EXPECT_EQ(since.find("fixed 0.90"), std::string::npos) << since;

  // Refused: a crop out of range, a moment that is not there.
  for (const auto& [body, status] : std::vector<std::pair<Json, int>>{
           {Json{{"video_path", clip}, {"timecode", "0:00"}, {"crop", Json{{"mode", "fixed"}, {"x", 2}}}}, 422},
           {Json{{"video_path", clip}, {"timecode", "0:00"}, {"crop", Json{{"mode", "sideways"}, {"x", 0}}}}, 422},
           {Json{{"video_path", clip}, {"timecode", "0:03"}, {"crop", nullptr}}, 404}}) {
    EXPECT_EQ(backend.send("POST", "/api/sessions/boxes/crop", write_json(body, JsonStyle::kCompactAscii)).status, status) << body;
  }
  // Named by its id, as the interface names it; an id the session does not
  // have, or a moment not named at all, is refused.
  const std::string id = parse_json(read_file(backend.folders().sessions_dir / "boxes.json"))["results"][0]["highlights"][0]["id"];
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(backend.send("POST", "/api/sessions/boxes/crop", R"({"moment_id": "nobody", "crop": null})").status, 404);
  EXPECT_EQ(backend.send("POST", "/api/sessions/boxes/crop", R"({"crop": null})").status, 422);
  // "crop": null lets it follow the action again.
  ASSERT_EQ(backend.send("POST", "/api/sessions/boxes/crop",
                         write_json(Json{{"moment_id", id}, {"crop", nullptr}}, JsonStyle::kCompactAscii))
                .status,
            200);
  EXPECT_FALSE(parse_json(read_file(backend.folders().sessions_dir / "boxes.json"))["results"][0]["highlights"][0].contains("crop"));
}

}  // namespace
}  // namespace zelko
