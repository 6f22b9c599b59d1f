// Slow motion through the real service: a 60 fps clip whose every frame
// shows its own number (ten stripes, one bit each) is exported at 30 fps,
// and the frames of the finished file are read back: one source frame per
// output frame in the slowed stretch, two elsewhere, none twice. A 30 fps
// clip and a moment with speech at its peak keep their speed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "store/session_store.hpp"
#include "support/backend_process.hpp"
#include "support/made_once.hpp"
#include "support/raw_http.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;

// Ten bits count from 0 to 1023, so the 360 frames of the longest clip (6 s at 60 fps) each get
// their own pattern. The clip maker and the reader below share this number, and they must agree on
// it for the stripes to decode.
constexpr int kBits = 10;

// Six seconds whose frame n is black and white stripes spelling n (bit i in
// stripe i from the top), with a tone.
std::filesystem::path counter_clip(int fps) {
  // The name carries the frame rate, so the 30 fps and the 60 fps clip live in separate
  // directories and neither test picks up the other's file.
  const auto dir = testing::made_once("slow-motion-" + std::to_string(fps), [fps](const std::filesystem::path& d) {
    // For every pixel, floor(Y*10/H) gives its stripe i, and floor(N/2^i) mod 2 gives bit i of
    // frame N, scaled to 0 or 255. Frame 5 is binary 101, so stripes 0 and 2 are white and the
    // rest black. The commas inside the expression are escaped because a plain comma would end the
    // filter.
    const std::string picture = fmt::format(
        "color=c=black:s=320x180:r={},format=gray,geq=lum='255*mod(floor(N/pow(2\\,floor(Y*{}/H)))\\,2)'", fps, kBits);
    // Both lavfi sources run without end, so -t 6 is what stops the encode. With -qp 0 x264 codes
    // without loss, which keeps the stripe edges sharp enough to read back.
    const RunResult r = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000", "-t", "6", "-c:v", "libx264", "-preset",
                                     "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                                     (d / "counter.mp4").string()});
    // Throwing stops the calling test at once, with ffmpeg's own message, instead of letting it go
    // on with a missing clip.
    if (!r.ok()) throw std::runtime_error("could not make the counter clip: " + r.err_tail());
  });
  return dir / "counter.mp4";
}

// The source frame number each frame of `file` shows.
std::vector<long long> frame_numbers(const std::string& file) {
  constexpr int kW = 16;
  // Forty rows give each of the ten stripes four rows: stripe i covers rows 4i to 4i+3. The height
  // must stay a multiple of kBits for the stripes to fall on whole rows.
  constexpr int kH = 40;
  // Passthrough keeps ffmpeg from repeating or dropping frames to hold a steady rate, which would
  // hide or fake the very steps the tests measure. Gray raw video is one byte per pixel without
  // headers, so every frame is exactly 16 x 40 = 640 bytes.
  const RunResult r = run_process({"ffmpeg", "-v", "error", "-i", file, "-vf", fmt::format("scale={}:{}:flags=area", kW, kH),
                                   "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  EXPECT_TRUE(r.ok()) << r.err_tail();
  std::vector<long long> numbers;
  const size_t frame = static_cast<size_t>(kW) * kH;
  // The condition asks for a whole frame, so a cut-off tail is left out and empty output gives an
  // empty list.
  for (size_t at = 0; at + frame <= r.out.size(); at += frame) {
    long long n = 0;
    for (int bit = 0; bit < kBits; ++bit) {
      // The row in the middle of the stripe, away from the blended edges: 4 * bit + 2, so bit 0 is
      // read from row 2 and bit 9 from row 38.
      const int row = (2 * bit + 1) * kH / (2 * kBits);
      // Where char is signed, a white pixel (255) would read as -1 and count as black, hence the
      // cast. Comparing with the middle value 128 lets the gray levels drift in the lossy export
      // without changing the number.
      if (static_cast<unsigned char>(r.out[at + static_cast<size_t>(row) * kW + kW / 2]) > 128) n |= 1LL << bit;
    }
    numbers.push_back(n);
  }
  return numbers;
}

double seconds_of(const std::string& file) {
  const RunResult r = run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
  // A failed probe gives 0, so the caller's check on the length fails with a plain number instead
  // of an exception from stod. stod itself stops at the newline after the number.
  return r.ok() ? std::stod(r.out) : 0;
}

// One backend serves all renders of a test, so a choice stored by one request is there for the
// next render.
class SlowMotionRender : public ::testing::Test {
 protected:
  SlowMotionRender() : backend(options()) {}
  // Static because the constructor calls it to build the backend, before any member of the fixture
  // exists.
  static BackendProcess::Options options() {
    BackendProcess::Options o;
    o.env = {{"ZELKO_X264_PRESET", "ultrafast"}, {"ZELKO_DRAFT_DIVISOR", "4"}};
    return o;
  }

  // Renders and answers the finished file's path and the log it wrote.
  std::pair<std::string, std::string> render(const Json& body) {
    // The log grows over all renders of the test. Remembering its length first lets the answer
    // hold only this render's lines; otherwise "slowed" from a first render would be found again
    // after the second.
    const size_t logged = backend.log_text().size();
    const auto res = backend.send("POST", "/api/render", write_json(body, JsonStyle::kCompactAscii));
    // ASSERT macros can only be used in functions that return void, so a failure is recorded here
    // and an empty pair returned. Callers must check that the path is not empty before they use
    // it.
    EXPECT_EQ(res.status, 200) << res.body;
    if (res.status != 200) return {};
    const auto events = testing::follow_event_stream(backend.port(), "/api/render/progress/" + parse_json(res.body)["job_id"].get<std::string>(),
                                                     nullptr, std::chrono::seconds(300)).events;
    // The last event decides: a stream that ends in anything but "done" counts as a failed render,
    // and its data goes into the failure message.
    if (events.empty() || events.back().name != "done") {
      ADD_FAILURE() << (events.empty() ? "no events" : events.back().data) << backend.log_text();
      return {};
    }
    return {parse_json(events.back().data)["output_path"].get<std::string>(), backend.log_text().substr(logged)};
  }

  BackendProcess backend;
};

TEST_F(SlowMotionRender, TheStretchAtThePeakShowsEverySourceFrameAndTheRestEverySecond) {
  const std::string clip = counter_clip(60).string();
  // The clip reads back as itself.
  const auto source = frame_numbers(clip);
  ASSERT_EQ(source.size(), 360u);
  // Every number is checked before the export. Without this, a fault in making or reading the
  // stripes would look like a fault in slow motion.
  for (size_t i = 0; i < source.size(); ++i) ASSERT_EQ(source[i], static_cast<long long>(i)) << "source frame " << i;

  // The moment runs from 1 to 5 s with its peak at 3 s. The slowed stretch is 1.5 s long and
  // centred on the peak: 3 - 0.75 = 2.25 to 3 + 0.75 = 3.75 s.
  const Json moment{{"video_path", clip}, {"timecode", "0:01"}, {"end_timecode", "0:05"}, {"pre_roll", 0}, {"padding", 0},
                    {"peak", 3.0}};
  const auto [slowed, log] = render(Json{{"moments", Json::array({moment})}, {"slow_motion", true}});
  ASSERT_FALSE(slowed.empty());
  EXPECT_NE(log.find("slowed to 1/2 speed from 2.25 to 3.75 s"), std::string::npos) << log;
  const auto shown = frame_numbers(slowed);
  // The loop below starts at the second frame, so a nearly empty file would pass it without a
  // single check.
  ASSERT_GT(shown.size(), 100u);
  EXPECT_EQ(shown.front(), 60);  // the window starts at 1 s
  size_t ones = 0;
  size_t twos = 0;
  for (size_t i = 1; i < shown.size(); ++i) {
    // How many source frames one output frame moves on. At 60 fps in and 30 fps out, normal speed
    // takes 2 and half speed takes 1; 0 would be a repeated frame and 3 a lost one.
    const long long step = shown[i] - shown[i - 1];
    ASSERT_GE(step, 1) << "output frame " << i << " repeats or goes back (" << shown[i - 1] << " -> " << shown[i] << ")";
    ASSERT_LE(step, 2) << "output frame " << i;
    // The step is judged by where it starts in the source: frame 135 is 2.25 s. The upper bound of
    // 3.74 takes in frame 224 (3.733 s), the last one inside the stretch, and leaves out frame 225
    // (3.75 s).
    const double source_sec = static_cast<double>(shown[i - 1]) / 60;
    if (source_sec >= 2.25 && source_sec < 3.74) {
      EXPECT_EQ(step, 1) << "in the stretch at " << source_sec;
    }
    // From 2.0 to 2.25 s and from 3.74 to 4.0 s the speed is changing, so steps of 1 and 2 are
    // both accepted there.
    if (source_sec < 2.0 || source_sec >= 4.0) {
      EXPECT_EQ(step, 2) << "outside the stretch at " << source_sec;
    }
    (step == 1 ? ones : twos) += 1;
  }
  // The stretch holds 1.5 x 60 = 90 source frames; one fewer is accepted for where its edge falls.
  EXPECT_GE(ones, 89u);  // 1.5 s of source frames one by one
  // The window ends at 5 s, which is frame 300, so 299 is the last frame that may show. Up to
  // three may be lost at the end, as an output step can jump over them.
  EXPECT_LE(shown.back(), 299);
  EXPECT_GE(shown.back(), 296);
  // 4 s of source plays 1.5 s (and a few ramp frames) longer, at 30 fps.
  EXPECT_NEAR(seconds_of(slowed), 5.5, 0.25);
  const RunResult rate = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate",
                                      "-of", "csv=p=0", slowed});
  // ffprobe prints the rate as a fraction with a newline after it, so only the first four
  // characters are compared.
  EXPECT_EQ(rate.out.substr(0, 4), "30/1");

  // Without the choice the same moment keeps its speed (and its 60 fps).
  const auto [plain, plain_log] = render(Json{{"moments", Json::array({moment})}});
  ASSERT_FALSE(plain.empty());
  EXPECT_NEAR(seconds_of(plain), 4.0, 0.1);
  // This works only because render returns the log of its own run: the first render of this test
  // did write "slowed".
  EXPECT_EQ(plain_log.find("slowed"), std::string::npos) << plain_log;
}

TEST_F(SlowMotionRender, SlowFootageAndSpeechAtThePeakKeepTheirSpeedAndTheLogSaysWhy) {
  const std::string fast = counter_clip(60).string();
  const std::string normal = counter_clip(30).string();
  // The peak at 2.0 s lies inside the speech from 1.8 to 2.4 s. The footage is 60 fps, so speech
  // is the only reason left to refuse it.
  const Json talking{{"video_path", fast},   {"timecode", "0:01"}, {"end_timecode", "0:03"},
                     {"pre_roll", 0},        {"padding", 0},       {"peak", 2.0},
                     {"speech_windows", Json::array({Json::array({"0:01.8", "0:02.4"})})}};
  // No peak is given here, and the refusal for 30 fps footage must come all the same.
  const Json thirty{{"video_path", normal}, {"timecode", "0:01"}, {"end_timecode", "0:03"}, {"pre_roll", 0}, {"padding", 0}};
  const auto [out, log] = render(Json{{"moments", Json::array({talking, thirty})}, {"slow_motion", true}});
  ASSERT_FALSE(out.empty());
  EXPECT_NE(log.find("at 0:01 is not slowed: someone speaks at its peak"), std::string::npos) << log;
  EXPECT_NE(log.find("is not slowed: 30 fps footage in a 30 fps export has no frames to spare"), std::string::npos) << log;
  EXPECT_NE(log.find("0 of 2 moment(s) slowed"), std::string::npos) << log;
  // Two moments of 2 s each at normal speed make 4 s; a slowed stretch in either would push the
  // length past the tolerance.
  EXPECT_NEAR(seconds_of(out), 4.0, 0.15);
}

TEST_F(SlowMotionRender, TheRidersPeakAndChoiceAreStoredAndTheRenderReadsThem) {
  const std::string clip = counter_clip(60).string();
  // The session is written straight into the backend's folder. Its peak starts as 3.0 from
  // "middle", so the later values 1.75 and "rider" can only come from the request.
  write_session(backend.folders().sessions_dir, "jump",
                Json{{"id", "jump"},
                     {"label", "Jump"},
                     {"results", Json::array({Json{{"video_path", clip},
                                                   {"highlights", Json::array({Json{{"timecode", "0:01"},
                                                                                    {"end_timecode", "0:05"},
                                                                                    {"peak", 3.0},
                                                                                    {"peak_from", "middle"},
                                                                                    {"zelko_level", 9}}})}}})}});
  const auto post = [&](const Json& body) {
    return backend.send("POST", "/api/sessions/jump/slow-motion", write_json(body, JsonStyle::kCompactAscii));
  };
  // The clip path and start timecode together name the moment. Each request below starts from this
  // pair and adds what it wants to change.
  const Json at{{"video_path", clip}, {"timecode", "0:01"}};
  Json moved = at;
  // With 1.75 the 1.5 s stretch begins exactly at the moment's start: 1.75 - 0.75 = 1.00 s, ending
  // at 2.50 s.
  moved["peak"] = 1.75;
  const auto set = post(moved);
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(parse_json(set.body)["results"][0]["highlights"][0]["peak"], 1.75);
  // The answer alone could come from memory, so the file on disk is read as well.
  const Json stored = parse_json(read_file(backend.folders().sessions_dir / "jump.json"))["results"][0]["highlights"][0];
  EXPECT_EQ(stored["peak"], 1.75);
  EXPECT_EQ(stored["peak_from"], "rider");
  // Refused: a peak outside the moment, a moment that is not there, nothing to say.
  Json outside = at;
  // The moment ends at 5 s, so 7.5 lies past it. The render below still centres on 1.75, which
  // shows that the refused value was not stored.
  outside["peak"] = 7.5;
  Json missing{{"video_path", clip}, {"timecode", "0:03"}, {"slow_motion", false}};
  for (const auto& [body, status] : std::vector<std::pair<Json, int>>{{outside, 422}, {missing, 404}, {at, 422}}) {
    EXPECT_EQ(post(body).status, status) << body;
  }

  // The export names the moment; the peak it carries is not trusted.
  const Json named{{"video_path", clip}, {"timecode", "0:01"}, {"end_timecode", "0:05"}, {"pre_roll", 0},
                   {"padding", 0},       {"peak", 4.0},        {"shows", Json::array({"0:01"})}};
  // The session id leads the render to the stored choice. The same body is sent twice, so the
  // difference between the two exports comes from the stored session alone.
  const Json body{{"moments", Json::array({named})}, {"slow_motion", true}, {"session_id", "jump"}};
  const auto [slowed, log] = render(body);
  ASSERT_FALSE(slowed.empty());
  // The peak of 4.0 sent in the request would have given 3.25 to 4.75 s, so this range proves that
  // the stored 1.75 was used.
  EXPECT_NE(log.find("slowed to 1/2 speed from 1.00 to 2.50 s"), std::string::npos) << log;

  Json off = at;
  // Only the switch is sent, without a peak: either of the two is enough for a valid request,
  // while neither gives the 422 above.
  off["slow_motion"] = false;
  ASSERT_EQ(post(off).status, 200);
  EXPECT_EQ(parse_json(read_file(backend.folders().sessions_dir / "jump.json"))["results"][0]["highlights"][0]["slow_motion"], false);
  const auto [kept, kept_log] = render(body);
  ASSERT_FALSE(kept.empty());
  EXPECT_NE(kept_log.find("is not slowed: slow motion is off for it"), std::string::npos) << kept_log;
  EXPECT_NEAR(seconds_of(kept), 4.0, 0.1);
}

}  // namespace
}  // namespace zelko
