// The render job through the real backend and real FFmpeg: mixed sources
// (sizes, 30/29.97/60 fps, rotated, silent, 10-bit) and the real GoPro clip
// with overlays; stream copy; a copy/encode mix; a narrow source in a
// vertical render; titles as file names; cancelling midway; clips missing
// at the start or deleted while the render runs; refusals.
// Frames of a render are kept in build/test-output/render for a look.
// Over 500 lines on purpose: every test here shares the clips made once
// below and the backend fixture; apart, each file would make them again.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <thread>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "core/subprocess.hpp"
#include "store/session_index.hpp"
#include "store/session_paths.hpp"
#include "support/backend_process.hpp"
#include "support/media_fixtures.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/test_output.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;
using testing::SseEvent;

// Runs FFmpeg with the given arguments, overwriting an existing target. ASSERT_TRUE needs a
// function that returns void, and on failure it leaves only this helper: the calling test is
// marked as failed but goes on without the clip.
void make(const std::vector<std::string>& args) {
  std::vector<std::string> full{"ffmpeg", "-v", "error", "-y"};
  full.insert(full.end(), args.begin(), args.end());
  const RunResult r = run_process(full);
  ASSERT_TRUE(r.ok()) << r.err;
}

const testing::RenderClips& clips() { return testing::render_clips(); }

// The margins widen the window on both sides, so the default 0:02 to 0:03 plays from 0:01 to 0:04,
// which is 3 s. The durations expected further down are added up this way.
Json moment(const std::filesystem::path& clip, const std::string& start = "0:02", const std::string& end = "0:03") {
  return Json{{"video_path", clip.string()}, {"timecode", start}, {"end_timecode", end}, {"pre_roll", 1.0}, {"padding", 1.0}};
}

// Fields of a stream that the file lacks keep their zero or empty value, so a missing audio track
// shows up as a failed comparison of audio_codec.
struct Probe {
  int width = 0, height = 0;
  std::string rate, video_codec, audio_codec;
  int audio_rate = 0, channels = 0;
  double duration = 0;
};

// Reads the finished file back through ffprobe. The file must have a duration, so tests call this
// after they know that the render ended in "done". With several streams of one kind, the last one
// wins.
Probe probe(const std::filesystem::path& file) {
  const RunResult r = run_process({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", file.string()});
  Probe p;
  const Json doc = parse_json(r.out);
  for (const auto& s : doc["streams"]) {
    if (s["codec_type"] == "video") {
      p.width = s["width"];
      p.height = s["height"];
      // ffprobe gives the rate as a fraction such as "30000/1001". Kept as text, it can be
      // compared exactly.
      p.rate = s["r_frame_rate"];
      p.video_codec = s["codec_name"];
    } else if (s["codec_type"] == "audio") {
      p.audio_codec = s["codec_name"];
      // ffprobe writes the sample rate and the duration as JSON strings but width, height and
      // channels as numbers, hence the conversion here and below.
      p.audio_rate = std::stoi(s["sample_rate"].get<std::string>());
      p.channels = s["channels"];
    }
  }
  // This is the container's duration, not that of the video stream.
  p.duration = std::stod(doc["format"]["duration"].get<std::string>());
  return p;
}

// The matches keep their order in the stream, so a test can address them by position, such as the
// first and second warning.
std::vector<SseEvent> of_name(const std::vector<SseEvent>& events, const std::string& name) {
  std::vector<SseEvent> out;
  for (const auto& e : events) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

// Renders run as drafts (a quarter of the canvas) unless a test looks at
// the full size.
class Render : public ::testing::Test {
 protected:
  // The default argument lets GoogleTest construct the fixture without arguments, while a derived
  // fixture can pass options that must be set before the backend is constructed.
  explicit Render(BackendProcess::Options options = {}) : backend(std::move(options)) {}

  // GoogleTest runs this once before the first test of a suite, and a derived fixture inherits it.
  // Making the clips here keeps that work out of the tests that measure time.
  static void SetUpTestSuite() {
    testing::media_fixtures();
    clips();
  }

  // Posts a render and returns its job id, or an empty string when the answer is not 200. The
  // check is an EXPECT because ASSERT cannot be used in a function that returns a value, so
  // callers test the id or the later "done" event themselves.
  std::string start(const Json& body, int expect = 200) {
    const auto res = backend.send("POST", "/api/render", write_json(body, JsonStyle::kCompactAscii));
    EXPECT_EQ(res.status, expect) << res.body;
    // This also covers refusals the caller asked for with `expect`: their body carries no job_id
    // to read.
    if (res.status != 200) return "";
    const std::string id = parse_json(res.body)["job_id"];
    // The id becomes part of the progress, cancel and file URLs and names the job's folder under
    // render_dir. An id such as render_0a1b2c3d fits.
    EXPECT_TRUE(std::regex_match(id, std::regex("render_[0-9a-f]{8}"))) << id;
    return id;
  }

  // Blocks until the stream ends or 300 s have passed and returns the events in order. `on_event`
  // runs while the render is still going, which is how tests cancel a job or change a clip midway.
  std::vector<SseEvent> follow(const std::string& id, const std::function<void(const SseEvent&)>& on_event = nullptr) {
    return testing::follow_event_stream(backend.port(), "/api/render/progress/" + id, on_event, std::chrono::seconds(300)).events;
  }

  // Gives the data of "done" only if it is the last event. A stream that ended in an error, was
  // cut off or was empty gives null, which callers assert on before they read fields.
  static Json done_of(const std::vector<SseEvent>& events) {
    if (events.empty() || events.back().name != "done") return Json();
    return parse_json(events.back().data);
  }

  // GoogleTest builds a new fixture object for each test, so each test gets its own
  // BackendProcess, which ends with the fixture.
  BackendProcess backend;
};

class RenderAtFullSize : public Render {
 protected:
  RenderAtFullSize() : Render(full_size()) {}

  // Static because the result is an argument to the base constructor, which runs before this
  // object's own part exists.
  static BackendProcess::Options full_size() {
    BackendProcess::Options o;
    // A divisor of 1 leaves the canvas whole. Under plain Render a 1280 wide picture comes out at
    // 1280 / 4 = 320, so tests that check 720p or 1080p sizes need this fixture.
    o.env["ZELKO_DRAFT_DIVISOR"] = "1";
    return o;
  }
};

// Saves the frame at `seconds` of a video as a PNG to look at.
void keep_frame(const std::filesystem::path& video, double seconds, const std::string& name) {
  // The result is ignored on purpose of the helper being a viewing aid: a frame that cannot be
  // taken does not fail a test.
  run_process({"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(seconds), "-i", video.string(), "-frames:v", "1",
               (testing::test_output_dir("render") / name).string()});
}

TEST_F(RenderAtFullSize, MixedSourcesWithTitleOverlaysWatermarkAndEndCard) {
  const auto& c = clips();
  const auto& f = testing::media_fixtures();
  // With the margins of 1 s this plays 0:00 to 0:04, so the segment is 4 s long where the default
  // moments give 3 s.
  Json gopro = moment(f.gopro, "0:01", "0:03");
  gopro["overlay_speed"] = true;
  gopro["overlay_altitude"] = true;
  gopro["overlay_gforce"] = true;
  const Json moments = Json::array({moment(c.c30), moment(c.c2997), moment(c.c60), moment(f.portrait, "0:00", "0:01"),
                                    moment(c.silent), moment(c.tenbit), gopro});
  const std::string id = start(Json{{"moments", moments}, {"resolution", "720p"}, {"title_text", "Ridge Day 1"}, {"watermark", true}});
  ASSERT_FALSE(id.empty());
  const auto events = follow(id);
  const Json done = done_of(events);
  ASSERT_FALSE(done.is_null()) << (events.empty() ? "no events" : events.back().data);

  // The event sequence: title, each segment from 0 to 100, end card, join, done.
  std::vector<std::string> seq;
  for (const auto& e : events) {
    const Json d = parse_json(e.data);
    // Running progress carries done_sec and is skipped, because how many such events arrive
    // depends on encoding speed. What is left is both ends of the two cards and the 0 of each
    // moment.
    if (e.name == "segment" && (d["percent"] == 0 || d["percent"] == 100) && d.contains("clip") && !d.contains("done_sec")) {
      seq.push_back(std::to_string(d["index"].get<int>()) + ":" + std::to_string(d["percent"].get<int>()));
    } else if (e.name != "segment") {
      // Other events go in by name, so a warning about a clip that was left out would also break
      // the comparison with the expected list.
      seq.push_back(e.name);
    }
  }
  // The title card has index -1, the seven moments have 0 to 6 and the end card has 7, one past
  // the last moment.
  std::vector<std::string> expected{"-1:0", "-1:100"};
  for (int i = 0; i < 7; ++i) expected.push_back(std::to_string(i) + ":0");
  expected.insert(expected.end(), {"7:0", "7:100", "concat", "done"});
  EXPECT_EQ(seq, expected);

  const std::filesystem::path out = done["output_path"].get<std::string>();
  EXPECT_EQ(done["filename"], "Ridge Day 1.mp4");  // without a session: in the job folder, under its own name
  EXPECT_EQ(out.filename(), "Ridge Day 1.mp4");
  const Probe p = probe(out);
  EXPECT_EQ(p.height, 720);
  EXPECT_EQ(p.width, 1280);  // the most common display size is 16:9
  EXPECT_EQ(p.video_codec, "h264");
  EXPECT_EQ(p.audio_codec, "aac");
  EXPECT_EQ(p.audio_rate, 48000);
  EXPECT_EQ(p.channels, 2);
  // The sources run at 30, 29.97 and 60 fps, and either of the two lower rates is accepted for the
  // joined file.
  EXPECT_TRUE(p.rate == "30/1" || p.rate == "30000/1001") << p.rate;
  // Cards of 4 s and segments of 3 s (the portrait one 1 s, the GoPro one 4 s).
  const double planned = 4 + 3 * 5 + 1 + 4 + 4;
  // The plan adds up to 4 + 15 + 1 + 4 + 4 = 28 s. The tolerance is 0.04 s for each of seven
  // moments plus 0.3 s, 0.58 s in total, so losing even the 1 s portrait segment would fail.
  EXPECT_NEAR(p.duration, planned, 7 * 0.04 + 0.3) << p.duration;

  keep_frame(out, 2.0, "title.png");
  // The GoPro segment starts at 4 + 15 + 1 = 20 s, so this frame at 22 s lies in its middle. The
  // end card starts at 24 s, and the next frame, at 25.5 s, falls inside it.
  keep_frame(out, 4 + 15 + 1 + 2.0, "overlay_and_watermark.png");
  keep_frame(out, planned - 2.5, "end_card.png");
  // The GoPro moment carried its speed series; the job folder keeps only the finished file.
  EXPECT_NE(backend.log_text().find("GPS speed samples for overlay"), std::string::npos);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(backend.folders().render_dir / id)) {
    left.push_back(e.path().filename().string());
  }
  // The whole listing is compared, so a leftover piece or list file from the join would fail here.
  EXPECT_EQ(left, std::vector<std::string>{"Ridge Day 1.mp4"});
}

TEST_F(Render, HdrSourcesComeOutToneMappedInSdr) {
  const auto& f = testing::media_fixtures();
  // The reference is made once, outside the loop, so both resolutions are measured against the
  // same colours.
  const auto reference = testing::reference_sdr_strip(f.hlg, 1.0);
  // 720p, and the source's own size, where SDR clips would be copied: an
  // HLG clip is encoded and tone-mapped both times.
  for (const char* resolution : {"720p", "source"}) {
    SCOPED_TRACE(resolution);
    const std::string id = start(Json{{"moments", {moment(f.hlg, "0:00", "0:01")}}, {"resolution", resolution}});
    ASSERT_FALSE(id.empty());
    const Json done = done_of(follow(id));
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["encoder"], "libx264");
    const std::filesystem::path out = done["output_path"].get<std::string>();
    const RunResult streams = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=codec_name,pix_fmt,color_transfer", "-of", "json", out.string()});
    const Json video = parse_json(streams.out)["streams"][0];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    // arib-std-b67 is FFmpeg's name for the HLG transfer. If the tag stayed on the tone-mapped
    // file, a player would treat SDR values as HLG. ffprobe may leave the field out, hence the
    // default.
    EXPECT_NE(video.value("color_transfer", ""), "arib-std-b67");
    // The strips need not be equal, because the picture has been scaled and encoded with loss
    // since the source.
    EXPECT_LE(testing::strip_difference(testing::colour_strip(out, 0.5), reference), 12);
    // Comparing two char pointers would compare addresses, so one side is turned into a
    // std::string first.
    if (std::string(resolution) == "720p") {
      // For looking at: the render's picture beside the untreated conversion.
      run_process({"ffmpeg", "-v", "error", "-y", "-ss", "0.5", "-i", out.string(), "-ss", "1", "-i", f.hlg.string(),
                   "-filter_complex", "[0:v]scale=640:360[a];[1:v]scale=640:360,format=yuv420p[b];[a][b]hstack",
                   "-frames:v", "1", (testing::test_output_dir("render") / "hlg_tonemapped_beside_untreated.png").string()});
    }
  }
  const std::string log = backend.log_text();
  EXPECT_NE(log.find("is HLG HDR (10-bit): tone-mapped to SDR BT.709"), std::string::npos) << log;
  EXPECT_NE(log.find("written with libx264"), std::string::npos);
}

// The largest luma code (10-bit) of the picture at `seconds`.
int brightest_luma10(const std::filesystem::path& video, double seconds) {
  // FFmpeg writes the luma plane of one frame to stdout as raw gray10le: two bytes for each
  // sample, the low byte first. The bytes D1 02 give 0x2D1 = 721.
  const RunResult r = run_process({"ffmpeg", "-v", "error", "-ss", std::to_string(seconds), "-i", video.string(),
                                   "-frames:v", "1", "-vf", "extractplanes=y,format=gray10le", "-f", "rawvideo", "-"});
  // If FFmpeg gives no picture the result stays 0, which fails the lower bound that the caller
  // checks.
  int top = 0;
  for (size_t i = 0; i + 1 < r.out.size(); i += 2) {
    // char may be signed, and a byte such as 0xD1 would then widen to a negative number and spoil
    // the sum of the two halves. The casts prevent that.
    top = std::max(top, static_cast<unsigned char>(r.out[i]) | (static_cast<unsigned char>(r.out[i + 1]) << 8));
  }
  return top;
}

TEST_F(Render, AnHdrExportIsHevcMain10InTheSourcesTransfer) {
  const auto& f = testing::media_fixtures();
  const auto& c = clips();
  // One HLG moment beside an SDR one is enough to get an HDR export, so the SDR clip has to be
  // brought into the same transfer before the join.
  const Json moments = {moment(f.hlg, "0:00", "0:01"), moment(c.c30)};
  Json body{{"moments", moments}, {"resolution", "720p"}, {"title_text", "HDR Day"}, {"watermark", true}};
  // Reduces a stream to its order of steps. std::unique drops only neighbours that are equal, so
  // "segment, segment, concat, done" becomes "segment, concat, done". The number of progress
  // events varies with encoding speed and must not count.
  const auto names = [](const std::vector<SseEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  // The SDR render comes first as the yardstick for steps and duration. The HDR one then uses the
  // same body with a single field added, so a difference comes from dynamic_range alone.
  const auto sdr_events = follow(start(body));
  const Json sdr_done = done_of(sdr_events);
  ASSERT_FALSE(sdr_done.is_null());
  body["dynamic_range"] = "hdr";
  const auto hdr_events = follow(start(body));
  const Json done = done_of(hdr_events);
  ASSERT_FALSE(done.is_null()) << (hdr_events.empty() ? "no events" : hdr_events.back().data);
  EXPECT_EQ(done["encoder"], "libx265");
  EXPECT_EQ(done["dynamic_range"], "hdr");
  EXPECT_EQ(sdr_done["dynamic_range"], "sdr");
  EXPECT_EQ(names(hdr_events), names(sdr_events));  // the same steps as any render
  const std::filesystem::path out = done["output_path"].get<std::string>();
  const RunResult streams = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "stream=codec_name,profile,pix_fmt,color_transfer,color_primaries", "-of",
                                         "json", out.string()});
  const Json video = parse_json(streams.out)["streams"][0];
  EXPECT_EQ(video["codec_name"], "hevc");
  EXPECT_EQ(video["profile"], "Main 10");
  EXPECT_EQ(video["pix_fmt"], "yuv420p10le");
  EXPECT_EQ(video["color_transfer"], "arib-std-b67");
  EXPECT_EQ(video["color_primaries"], "bt2020");
  EXPECT_NEAR(probe(out).duration, probe(sdr_done["output_path"].get<std::string>()).duration, 0.2);
  // The title's white text sits at HLG's reference white (75 %: code 721),
  // not at its peak (940).
  const int white = brightest_luma10(out, 2.0);
  // The frame at 2 s lies inside the title card of 4 s. The range of 680 to 760 leaves room for
  // encoding loss around 721 and stays well below 940.
  EXPECT_GE(white, 680);
  EXPECT_LE(white, 760);

  // PQ footage gives a PQ export; footage without HDR an SDR one.
  const Json pq_done = done_of(follow(start(Json{{"moments", {moment(f.pq, "0:00", "0:01")}}, {"dynamic_range", "hdr"}})));
  ASSERT_FALSE(pq_done.is_null());
  const RunResult pq_stream = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=color_transfer", "-of", "csv=p=0", pq_done["output_path"].get<std::string>()});
  // smpte2084 is FFmpeg's name for the PQ transfer. ffprobe ends its line with a newline, which
  // trim removes.
  EXPECT_EQ(std::string(trim(pq_stream.out)), "smpte2084");
  // Asking for HDR without an HDR source is not an error: the job runs and reports "sdr" in its
  // result. An unknown value such as "wide", tested below, is refused with 422 instead.
  const Json plain = done_of(follow(start(Json{{"moments", {moment(c.c30)}}, {"dynamic_range", "hdr"}})));
  EXPECT_EQ(plain["dynamic_range"], "sdr");
  EXPECT_EQ(plain["encoder"], "libx264");
  EXPECT_TRUE(start(Json{{"moments", {moment(c.c30)}}, {"dynamic_range", "wide"}}, 422).empty());
}

TEST_F(Render, UniformSourcesAreStreamCopiedAndAMixIsEncodedWhole) {
  const auto& c = clips();
  // Same sources, "source" size, no title: every segment is copied.
  const std::string copy = start(Json{{"moments", {moment(c.c30), moment(c.c30, "0:04", "0:05")}}, {"resolution", "source"}});
  // A copied segment has no stages in between, so it reports just 0 and 100. A value such as 37
  // would show that the segment went through an encoder.
  const auto copied = follow(copy);
  ASSERT_FALSE(done_of(copied).is_null());
  for (const auto& e : copied) {
    const Json d = parse_json(e.data);
    if (e.name == "segment" && d.contains("clip")) {
      EXPECT_TRUE(d["percent"] == 0 || d["percent"] == 100) << e.data;
    }
  }
  // One flipped moment: all segments are encoded alike, so the join is sound.
  Json flipped = moment(c.c30, "0:04", "0:05");
  // Turning the picture needs an encode. The first moment could still be copied by itself, but
  // copied and encoded pieces may differ in stream parameters, which a join without re-encoding
  // cannot bridge.
  flipped["upside_down"] = true;
  const std::string mix = start(Json{{"moments", {moment(c.c30), flipped}}, {"resolution", "source"}});
  const auto mixed = follow(mix);
  const Json done = done_of(mixed);
  ASSERT_FALSE(done.is_null());
  bool progress = false;
  for (const auto& e : mixed) progress = progress || (e.name == "segment" && e.data.find("done_sec") != std::string::npos &&
                                                      e.data.find("\"percent\": 100") == std::string::npos);
  const std::filesystem::path out = done["output_path"].get<std::string>();
  // Decodes the whole file and throws the result away. FFmpeg can report damaged frames and still
  // exit with 0, so the error text must be empty as well.
  const RunResult decode = run_process({"ffmpeg", "-v", "error", "-i", out.string(), "-f", "null", "-"});
  EXPECT_TRUE(decode.ok());
  EXPECT_EQ(decode.err, "") << "the joined file decodes cleanly";
  const Probe p = probe(out);
  EXPECT_EQ(p.width, 1280 / 4);  // a draft of the source size
  // The windows are 0:01 to 0:04 and 0:03 to 0:06, so 3 + 3 = 6 s.
  EXPECT_NEAR(p.duration, 6, 0.2);

  // The finished file is there for a page to download; nothing else is.
  const auto file = backend.get("/api/render/" + mix + "/file");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body.size(), std::filesystem::file_size(out));
  // A well-formed id without a job and a name that climbs out of the render folder get the same
  // 404.
  EXPECT_EQ(backend.get("/api/render/render_00000000/file").status, 404);
  EXPECT_EQ(backend.get("/api/render/..%2f..%2fetc%2fpasswd/file").status, 404);
}

TEST_F(RenderAtFullSize, ANarrowSourceFillsAVerticalCanvas) {
  // No resolution is sent here, so the 1080 by 1920 below is what 9:16 gives by default. The wide
  // second clip has to fit the same canvas.
  const std::string id = start(Json{{"moments", {moment(clips().narrow), moment(clips().c30)}}, {"aspect_ratio", "9:16"}});
  const Json done = done_of(follow(id));
  ASSERT_FALSE(done.is_null());
  const Probe p = probe(done["output_path"].get<std::string>());
  EXPECT_EQ(p.width, 1080);
  EXPECT_EQ(p.height, 1920);
  keep_frame(done["output_path"].get<std::string>(), 1, "vertical_narrow.png");
}

TEST_F(Render, TitlesNameTheFilesInTheSessionsExports) {
  const auto sessions = backend.folders().sessions_dir;
  std::filesystem::create_directories(sessions);
  // The session file must be there before the first render, since a session_id that is not stored
  // is refused with 404.
  write_file_atomically(sessions / "ride.json", R"({"id": "ride", "label": "Ridge"})");
  struct Case {
    std::string title;
    std::string file;
  };
  // Slashes, colons and question marks do not survive, and the gaps they leave shrink to one
  // space: "My/Trip: Day 1?" becomes "My Trip Day 1". Leading dots go too, and a title with
  // nothing left becomes "export". The order matters: the second row gets "(2)" because the first
  // row's file already exists.
  const Case cases[] = {{"My/Trip: Day 1?", "My Trip Day 1.mp4"},
                        {"My/Trip: Day 1?", "My Trip Day 1 (2).mp4"},
                        {"???", "export.mp4"},
                        {"../../etc/passwd", "etc passwd.mp4"},
                        {".hidden", "hidden.mp4"}};
  for (const auto& c : cases) {
    const std::string id = start(Json{{"moments", {moment(clips().c30)}}, {"title_text", c.title}, {"session_id", "ride"}});
    // Following each render to its end before the next one starts makes the numbering predictable.
    const Json done = done_of(follow(id));
    ASSERT_FALSE(done.is_null()) << c.title;
    const std::filesystem::path out = done["output_path"].get<std::string>();
    EXPECT_EQ(out.filename(), c.file) << c.title;
    // With a session_id the file goes to the session's exports folder. Without one it would stay
    // in the job's folder.
    EXPECT_EQ(out.parent_path().filename(), "exports") << c.title;
    EXPECT_TRUE(std::filesystem::is_regular_file(out)) << c.title;
    EXPECT_EQ(done["filename"], c.file);
  }
}

TEST_F(Render, CancellingMidwayLeavesNoOutput) {
  const auto& c = clips();
  const std::string id = start(Json{{"moments", {moment(c.long_clip, "0:00", "0:12"), moment(c.long_clip, "0:15", "0:30"),
                                                 moment(c.long_clip, "0:20", "0:38")}},
                                    {"resolution", "1080p"}, {"quality", "high"}});
  bool cancelled = false;
  const auto events = follow(id, [&](const SseEvent& e) {
    // Waits for running progress on the second moment, so one piece is finished and another half
    // written when the cancel arrives. The search depends on the space after the colon in the
    // event's JSON. With three moments and no title, index 1 cannot be confused with 10.
    if (!cancelled && e.name == "segment" && e.data.find("\"index\": 1") != std::string::npos &&
        e.data.find("done_sec") != std::string::npos) {
      // Set before the request, so that later progress events do not send a second cancel.
      cancelled = true;
      EXPECT_EQ(backend.send("POST", "/api/render/" + id + "/cancel").status, 200);
    }
  });
  ASSERT_TRUE(cancelled);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "error");
  EXPECT_EQ(parse_json(events.back().data), parse_json(R"({"message": "Render cancelled", "code": "cancelled"})"));
  for (const auto& e : events) EXPECT_NE(e.name, "done");
  // There is no waiting here: by the time the stream has ended, the job's folder must already be
  // gone.
  EXPECT_FALSE(std::filesystem::exists(backend.folders().render_dir / id));
  const auto again = backend.send("POST", "/api/render/" + id + "/cancel");
  // The job is still known after it ended, so a second cancel gets 409. An id that never existed
  // gets 404.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(parse_json(again.body)["detail"], "This export has already finished.");
  EXPECT_EQ(parse_json(again.body)["code"], "conflict");
}

TEST_F(Render, AClipTurnedIntoAPipeMidRenderEndsItInSecondsAndNothingStaysRunning) {
  const auto& c = clips();
  testing::TempDir work;
  const auto second = work / "second.mp4";
  // The test destroys this file, so it works on a copy and leaves the shared clip whole for the
  // other tests.
  std::filesystem::copy_file(c.c30, second);
  const std::string id = start(Json{{"moments", {moment(c.long_clip, "0:00", "0:12"), moment(second, "0:01", "0:04")}},
                                    {"resolution", "1080p"}});
  bool swapped = false;
  std::chrono::steady_clock::time_point when;
  const auto events = follow(id, [&](const SseEvent& e) {
    // While the first segment encodes, the second clip becomes a pipe that
    // nobody writes to (FFmpeg would wait on it for ever).
    if (!swapped && e.name == "segment") {
      std::filesystem::remove(second);
      // The path stays the same and only the kind of file changes, so a check made when the job
      // was accepted cannot notice it. A failing ASSERT leaves just the lambda; `swapped` then
      // stays false and the test stops after the stream.
      ASSERT_EQ(::mkfifo(second.c_str(), 0600), 0);
      swapped = true;
      when = std::chrono::steady_clock::now();
    }
  });
  ASSERT_TRUE(swapped);
  ASSERT_FALSE(events.empty());
  // The limit is well below the 300 s that follow() would wait, so a render stuck on the pipe
  // fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - when, std::chrono::seconds(60));
  ASSERT_EQ(events.back().name, "error") << events.back().data;
  EXPECT_NE(events.back().data.find("second.mp4 cannot be read: it is a pipe"), std::string::npos) << events.back().data;
  EXPECT_FALSE(std::filesystem::exists(backend.folders().render_dir / id));
  // The job may still count as running for a moment after its last event. The loop gives it up to
  // 100 times 50 ms, about 5 s, and the check below then asks once more.
  for (int i = 0; i < 100 && parse_json(backend.get("/api/jobs").body)["running"] != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(parse_json(backend.get("/api/jobs").body)["running"], 0);
}

TEST_F(Render, CancelEndsARenderAtOnceWhateverFfmpegPrints) {
  const auto& c = clips();
  const std::string id = start(Json{{"moments", {moment(c.long_clip, "0:00", "0:38")}}, {"resolution", "1080p"},
                                    {"quality", "high"}});
  std::chrono::steady_clock::time_point asked;
  bool cancelled = false;
  const auto events = follow(id, [&](const SseEvent& e) {
    // The first segment event is enough, whether or not the encoder has reported progress yet.
    if (!cancelled && e.name == "segment") {
      cancelled = true;
      // Taken before the request goes out, so the 5 s limit covers the cancel call, stopping
      // FFmpeg and closing the stream.
      asked = std::chrono::steady_clock::now();
      EXPECT_EQ(backend.send("POST", "/api/render/" + id + "/cancel").status, 200);
    }
  });
  ASSERT_TRUE(cancelled);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(parse_json(events.back().data)["message"], "Render cancelled");
  EXPECT_EQ(parse_json(events.back().data)["code"], "cancelled");
  // The encode of a 38 s moment takes far longer than this.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  EXPECT_FALSE(std::filesystem::exists(backend.folders().render_dir / id));
}

TEST_F(Render, AClipThatVanishedIsLeftOutAndNamed) {
  const auto& c = clips();
  testing::TempDir work;
  // This path is never created. The request is still accepted because other clips exist; when the
  // sole clip is missing, the answer is 400.
  const auto gone = work / "GX010102.MP4";
  const std::string id = start(Json{{"moments", {moment(c.c30), moment(gone, "0:01", "0:02"), moment(gone, "0:03", "0:04"),
                                                 moment(c.silent)}}});
  const auto events = follow(id);
  const Json done = done_of(events);
  ASSERT_FALSE(done.is_null()) << (events.empty() ? "" : events.back().data);
  std::vector<std::string> warnings;
  for (const auto& e : events) {
    if (e.name == "warning") warnings.push_back(parse_json(e.data)["message"].get<std::string>());
  }
  // Two moments share the missing clip and give one warning with a count, not one warning each.
  EXPECT_EQ(warnings, std::vector<std::string>{"GX010102.MP4 could not be found, so its 2 moments were left out."});
  EXPECT_TRUE(std::filesystem::is_regular_file(done["output_path"].get<std::string>()));
}

// The rider deletes the third clip (or unplugs its drive) once the first
// piece is under way: the render says so as it would have at the start and
// joins the other two. Full size, so that the first two pieces take a
// while to encode and the third has not been started when the file goes.
TEST_F(RenderAtFullSize, AClipDeletedWhileTheRenderRunsIsLeftOutAndTheRestIsJoined) {
  const auto& c = clips();
  testing::TempDir work;
  const auto third = work / "third.mp4";
  std::filesystem::copy_file(c.c30, third);
  // With margins, the two long moments play 0:00 to 0:10 and 0:20 to 0:30. They keep the encoder
  // busy before the third moment's turn comes.
  const std::string id = start(Json{{"moments", {moment(c.long_clip, "0:01", "0:09"), moment(c.long_clip, "0:21", "0:29"),
                                                 moment(third)}},
                                    {"resolution", "720p"}});
  bool deleted = false;
  bool third_begun = false;
  const auto events = follow(id, [&](const SseEvent& e) {
    if (e.name != "segment") return;
    const Json p = parse_json(e.data);
    // Only an event for index 2 that comes before the deletion counts. One that comes later is
    // allowed, since the render may announce the piece and then find its clip gone.
    if (p["index"] == 2) third_begun = third_begun || !deleted;
    // remove() returns true only if it took a file away, so `deleted` also proves that the copy
    // was there.
    if (!deleted && p["index"] == 0) deleted = std::filesystem::remove(third);
  });
  ASSERT_TRUE(deleted);
  // Checks the test's own premise: if the third piece had begun earlier, the result would say
  // nothing about a clip lost before its turn.
  ASSERT_FALSE(third_begun) << "the third piece began before its clip was deleted";
  const Json done = done_of(events);
  ASSERT_FALSE(done.is_null()) << (events.empty() ? "no events" : events.back().data) << backend.log_text();
  const std::vector<std::string> said{"third.mp4 could not be found, so its moment was left out."};
  std::vector<std::string> warnings;
  for (const auto& e : of_name(events, "warning")) warnings.push_back(parse_json(e.data)["message"].get<std::string>());
  EXPECT_EQ(warnings, said);
  for (const auto& e : of_name(events, "segment")) {
    const Json p = parse_json(e.data);
    // The third piece may be announced but must not be reported as complete.
    EXPECT_FALSE(p["index"] == 2 && p["percent"] == 100) << e.data;
  }
  // Two pieces of 10 s (a second of lead-in and padding around each).
  EXPECT_NEAR(probe(done["output_path"].get<std::string>()).duration, 20, 0.15);
}

constexpr const char* kInvalidSessionId =
    "Invalid session_id: a session id is a plain name of at most 236 bytes, without slashes or control characters";

TEST_F(Render, RequestsRefusedBeforeAnyWork) {
  struct Case {
    Json body;
    int status;
    std::string detail;
    std::string code;
  };
  // Fields that are missing or malformed give 422. A well-formed request with no moments or with a
  // file that is not there gives 400, and a session that is not stored gives 404. A URL as
  // video_path is treated as a file name and reported as not found. An empty detail here means
  // that the text is not compared.
  const Case cases[] = {
      {Json{{"moments", Json::array()}}, 400, "No moments to render", "invalid_request"},
      {Json{{"moments", {moment("/no/such/clip.mp4")}}}, 400, "File not found: /no/such/clip.mp4", "clip_missing"},
      {Json{{"moments", {moment("http://example.com/a.mp4")}}}, 400, "File not found: http://example.com/a.mp4", "clip_missing"},
      {Json{{"moments", {Json{{"video_path", clips().c30.string()}}}}}, 422, "", "invalid_request"},
      {Json{{"resolution", "720p"}}, 422, "", "invalid_request"},
      {Json{{"moments", {moment(clips().c30)}}, {"units", "furlongs"}}, 422, "units must be \"imperial\" or \"metric\"", "invalid_request"},
      {Json{{"moments", {moment(clips().c30)}}, {"session_id", "../x"}}, 422, kInvalidSessionId, "invalid_request"},
      {Json{{"moments", {moment(clips().c30)}}, {"session_id", "ride\r\n[ERROR] forged"}}, 422, kInvalidSessionId, "invalid_request"},
      {Json{{"moments", {moment(clips().c30)}}, {"session_id", "never-stored"}}, 404, kNoStoredSession, "not_found"},
      {Json{{"moments", {moment(clips().c30)}}, {"session_id", "never-stored"}, {"title_text", "Moab"}}, 404, kNoStoredSession, "not_found"},
  };
  for (const auto& c : cases) {
    const auto res = backend.send("POST", "/api/render", write_json(c.body, JsonStyle::kCompactAscii));
    EXPECT_EQ(res.status, c.status) << c.body;
    if (!c.detail.empty()) {
      EXPECT_EQ(parse_json(res.body)["detail"], c.detail);
    }
    EXPECT_EQ(parse_json(res.body)["code"], c.code) << c.body;
  }
  // No session folder, index entry or job for a session that is not stored.
  for (const auto& e : std::filesystem::directory_iterator(backend.folders().movies_root)) {
    // A refused request must not create a visible folder, so each name found here has to start
    // with a dot.
    EXPECT_EQ(e.path().filename().string().front(), '.') << e.path();  // the caches only
  }
  EXPECT_FALSE(is_indexed(backend.folders().session_index_file, "never-stored"));
  // The list is empty, not just free of running jobs: a refusal leaves no finished or failed job
  // behind either.
  EXPECT_EQ(parse_json(backend.get("/api/jobs").body)["jobs"], Json::array());
  EXPECT_EQ(backend.get("/api/render/progress/render_00000000").status, 404);
  EXPECT_EQ(backend.send("POST", "/api/render/render_00000000/cancel").status, 404);
}

TEST_F(Render, MusicIsMixedUnderTheJoinedVideo) {
  testing::TempDir dir;
  const auto music = dir / "song.mp3";
  // The song lasts 3 s and the video about 6 s, so the test also covers music that is shorter than
  // the picture.
  make({"-f", "lavfi", "-i", "sine=frequency=500:duration=3", "-c:a", "libmp3lame", music.string()});
  // The beats lie beside the song in a JSON file with the same stem. The first piece is 3 s long
  // and so ends at the beat at 3.0 s.
  write_file_atomically(dir / "song.json", R"({"beats": [1.0, 2.0, 3.0, 4.0, 5.0], "tempo_confidence": 0.9})");
  Json first = moment(clips().c30);
  // The times are on the clip's own clock and lie inside the window of this moment, which plays
  // 0:01 to 0:04.
  first["speech_windows"] = Json::array({Json::array({"0:01.5", "0:02.5"})});
  const std::string id = start(Json{{"moments", {first, moment(clips().c2997)}}, {"music_track", music.string()},
                                    {"beat_sync", "soft"}, {"mix_ratio", 0.5}});
  const auto events = follow(id);
  const Json done = done_of(events);
  ASSERT_FALSE(done.is_null());
  bool mixing = false;
  // Mixing has no event name of its own: it is reported as a stage inside "concat".
  for (const auto& e : events) mixing = mixing || (e.name == "concat" && e.data.find("mixing_music") != std::string::npos);
  EXPECT_TRUE(mixing);
  const Probe p = probe(done["output_path"].get<std::string>());
  EXPECT_EQ(p.audio_codec, "aac");
  EXPECT_NEAR(p.duration, 6, 0.3);  // snapping moved the first cut from 3.0 s by at most 0.8 s
}

// Solid-colour clips with sound: cuts between them are easy to find.
TEST_F(Render, MomentsOutsideTheirClipAreLeftOutAndTheRestRenders) {
  const auto& c = clips();
  Json past = moment(c.c30, "0:30", "0:35");  // the clip is 6 s long
  // Start and end are equal, and both margins are set to 0 below. With the usual margins of 1 s
  // this moment would still be 2 s long and would be rendered.
  Json empty = moment(c.c30, "0:02", "0:02");
  empty["pre_roll"] = 0;
  empty["padding"] = 0;
  const std::string id = start(Json{{"moments", {past, moment(c.c30), empty}}, {"resolution", "source"}});
  const auto events = follow(id);
  const Json done = done_of(events);
  ASSERT_FALSE(done.is_null()) << (events.empty() ? "no events" : events.back().data);
  const auto warnings = of_name(events, "warning");
  ASSERT_EQ(warnings.size(), 2u);
  // The sentence counts from 1 while the `moment` field counts from 0: the third entry, `empty`,
  // is 2 below. Both refer to the list as it was sent, not to what is left of it.
  EXPECT_EQ(parse_json(warnings[0].data)["message"], "Moment 1 was left out: it starts at 0:30 but c30.mp4 ends at 0:06.");
  EXPECT_EQ(parse_json(warnings[1].data)["moment"], 2);
  EXPECT_NEAR(probe(done["output_path"].get<std::string>()).duration, 3, 0.2);

  // Nothing left at all: one sentence, no FFmpeg banner.
  const std::string none = start(Json{{"moments", {past}}});
  const auto failed = follow(none);
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.back().name, "error");
  EXPECT_EQ(parse_json(failed.back().data)["message"], "Nothing to export: the chosen moment lies outside its clip.");
}

TEST_F(Render, CutsFallOnTheBeatsOfTheFinishedVideo) {
  testing::TempDir dir;
  const auto music = dir / "clicks.mp3";
  // 100 BPM: a beat every 0.6 s.
  make({"-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t\\,0.6)\\,0.02)\\,0.9*sin(2*PI*1000*t)\\,0)':s=44100:d=30", "-c:a",
        "libmp3lame", music.string()});
  // Fifty beats reach 29.4 s, past the end of a video of about 22.8 s, so both cuts have beats
  // around them.
  Json beats = Json::array();
  for (int i = 0; i < 50; ++i) beats.push_back(0.6 * i);
  write_file_atomically(dir / "clicks.json", write_json(Json{{"beats", beats}, {"tempo_confidence", 0.9}}, JsonStyle::kCompactAscii));
  // The interface's defaults: 2 s of pre-roll and padding, and a title card.
  const auto with_defaults = [](const std::filesystem::path& clip, const char* start, const char* end) {
    Json m = moment(clip, start, end);
    m["pre_roll"] = 2.0;
    m["padding"] = 2.0;
    return m;
  };
  // The pieces would last 6.3, 5.5 and 7 s. After the title card of 4 s the cuts would fall at
  // 10.3 and 15.8 s, both off the grid of 0.6 s, so the test cannot pass without snapping. Nor is
  // 4 s a multiple of 0.6, so the card's length has to be counted in.
  const std::string id = start(Json{{"moments", {with_defaults(testing::colour_clip("red"), "0:02", "0:04.3"),
                                                 with_defaults(testing::colour_clip("lime"), "0:02", "0:03.5"),
                                                 with_defaults(testing::colour_clip("blue"), "0:02", "0:05")}},
                                    {"resolution", "720p"}, {"title_text", "Beat Day"}, {"music_track", music.string()},
                                    {"beat_sync", "soft"}});
  const Json done = done_of(follow(id));
  ASSERT_FALSE(done.is_null());
  const std::filesystem::path out = done["output_path"].get<std::string>();
  // The check below turns frame numbers into seconds by dividing by 30, which holds only at
  // exactly this rate.
  EXPECT_EQ(probe(out).rate, "30/1");
  const std::string colours = testing::frame_colours(out);
  // The text has one letter for each frame, so the position of the first "g" is the number of the
  // first green frame, and that is the cut.
  const size_t green = colours.find('g');
  const size_t blue = colours.find('b');
  ASSERT_NE(green, std::string::npos) << colours;
  ASSERT_NE(blue, std::string::npos) << colours;
  for (const size_t frame : {green, blue}) {
    const double t = static_cast<double>(frame) / 30.0;
    // Frame 306 is at 10.2 s, and 10.2 / 0.6 = 17, so it lies right on a beat. One frame of
    // distance is allowed because a cut can fall only on a frame; the extra 1e-6 absorbs rounding.
    const double nearest = std::round(t / 0.6) * 0.6;
    EXPECT_LE(std::abs(t - nearest), 1.0 / 30 + 1e-6) << "cut at " << t << " s; frames: " << colours;
  }
  keep_frame(out, static_cast<double>(green) / 30.0, "beat_cut.png");
}

TEST_F(Render, SilentSourceClipsTakeMusicInAStreamCopiedRender) {
  testing::TempDir dir;
  const auto music = dir / "song.mp3";
  make({"-f", "lavfi", "-i", "sine=frequency=500:duration=3", "-c:a", "libmp3lame", music.string()});
  // At "source" size these clips can be copied without encoding. They bring no sound, so the audio
  // track checked below has to come from the music.
  const std::string id = start(Json{{"moments", {moment(clips().silent), moment(clips().silent, "0:04", "0:05")}},
                                    {"resolution", "source"}, {"music_track", music.string()}});
  const auto events = follow(id);
  const Json done = done_of(events);
  ASSERT_FALSE(done.is_null()) << (events.empty() ? "" : events.back().data);
  const Probe p = probe(done["output_path"].get<std::string>());
  EXPECT_EQ(p.audio_codec, "aac");
  EXPECT_NEAR(p.duration, 6, 0.5);  // two windows of 3 s
}

TEST_F(Render, RendersOfOneTitleStartedTogetherKeepEveryFile) {
  const auto sessions = backend.folders().sessions_dir;
  std::filesystem::create_directories(sessions);
  write_file_atomically(sessions / "same.json", R"({"id": "same", "label": "Same"})");
  const Json body{{"moments", {moment(testing::media_fixtures().no_audio, "0:00", "0:01")}},
                  {"title_text", "Same Title"}, {"session_id", "same"}, {"resolution", "source"}};
  std::vector<std::string> ids;
  // The three jobs are started without following one in between, so they overlap and compete for
  // the same file name.
  for (int i = 0; i < 3; ++i) ids.push_back(start(body));
  // The vector has its full size before the threads start. Each thread writes only its own
  // element, so no lock is needed. `i` is captured by value because the loop goes on changing it.
  std::vector<Json> dones(3);
  std::vector<std::thread> followers;
  for (int i = 0; i < 3; ++i) followers.emplace_back([&, i] { dones[i] = done_of(follow(ids[i])); });
  for (auto& t : followers) t.join();
  std::set<std::string> names;
  for (const auto& d : dones) {
    ASSERT_FALSE(d.is_null());
    names.insert(d["filename"].get<std::string>());
    EXPECT_TRUE(std::filesystem::is_regular_file(d["output_path"].get<std::string>()));
    EXPECT_EQ(std::filesystem::path(d["output_path"].get<std::string>()).filename(), d["filename"].get<std::string>());
  }
  // Which job finishes first is not fixed, so the names are compared as a set. A file that
  // overwrote another would leave fewer than three names.
  EXPECT_EQ(names, (std::set<std::string>{"Same Title.mp4", "Same Title (2).mp4", "Same Title (3).mp4"}));
  // Finished renders leave no work folder behind.
  for (const auto& id : ids) EXPECT_FALSE(std::filesystem::exists(backend.folders().render_dir / id)) << id;
}

TEST_F(Render, ACancelAfterThePageLeftStillCancels) {
  const auto sessions = backend.folders().sessions_dir;
  std::filesystem::create_directories(sessions);
  write_file_atomically(sessions / "gone.json", R"({"id": "gone", "label": "Gone"})");
  const auto& c = clips();
  const std::string id = start(Json{{"moments", {moment(c.long_clip, "0:00", "0:12"), moment(c.long_clip, "0:15", "0:30")}},
                                    {"resolution", "1080p"}, {"quality", "high"}, {"session_id", "gone"},
                                    {"title_text", "Never"}});
  // The page reads the stream's start and goes away.
  const int fd = testing::open_stream_socket(backend.port(), "/api/render/progress/" + id);
  char buf[256];
  // Waiting for the first bytes makes sure that the stream was really open before it is closed.
  ASSERT_GT(::read(fd, buf, sizeof buf), 0);
  ::close(fd);
  // Closing the stream must not end the job: it still counts as running and can be cancelled by
  // its id.
  EXPECT_EQ(parse_json(backend.get("/api/jobs").body)["running"], 1);
  EXPECT_EQ(backend.send("POST", "/api/render/" + id + "/cancel").status, 200);
  // The job ends soon after; no file appears, its work folder is gone.
  bool ended = false;
  // No stream is open any more, so the end is found by asking, up to 600 times at 100 ms, about a
  // minute.
  for (int i = 0; i < 600 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = parse_json(backend.get("/api/jobs").body)["running"] == 0;
  }
  ASSERT_TRUE(ended);
  const auto exports = backend.home() / "Videos" / "Zelko";
  // The whole tree is searched, so an .mp4 in another folder or under another name also fails the
  // test.
  for (const auto& e : std::filesystem::recursive_directory_iterator(exports)) {
    EXPECT_NE(e.path().extension(), ".mp4") << e.path();
  }
  EXPECT_FALSE(std::filesystem::exists(backend.folders().render_dir / id));
}

}  // namespace
}  // namespace zelko

namespace zelko {
namespace {

// The page goes away mid-render and comes back: the job is listed for its
// session with its progress, its stream is followed again to the end, and
// the finished file is listed among the session's exports and can be played.
TEST_F(Render, APageThatCameBackFollowsTheRenderAndFindsItsExport) {
  const auto sessions = backend.folders().sessions_dir;
  std::filesystem::create_directories(sessions);
  write_file_atomically(sessions / "back.json", R"({"id": "back", "label": "Back Again"})");
  const auto& c = clips();
  const std::string id = start(Json{{"moments", {moment(c.long_clip, "0:00", "0:12"), moment(c.long_clip, "0:15", "0:30")}},
                                    {"resolution", "1080p"}, {"quality", "high"}, {"session_id", "back"},
                                    {"title_text", "Came Back"}});
  const int fd = testing::open_stream_socket(backend.port(), "/api/render/progress/" + id);
  char buf[256];
  ASSERT_GT(::read(fd, buf, sizeof buf), 0);
  ::close(fd);

  Json listed;
  // The job may be listed before it has sent a first event, and its progress_event is then not a
  // string. The loop waits up to 300 times 50 ms, about 15 s, for an entry that has one.
  for (int i = 0; i < 300 && listed.is_null(); ++i) {
    const Json answer = parse_json(backend.get("/api/jobs").body);
    for (const auto& job : answer["jobs"]) {
      if (job["job_id"] == id && job["progress_event"].is_string()) listed = job;
    }
    if (listed.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(listed.is_null()) << backend.get("/api/jobs").body;
  EXPECT_EQ(listed["kind"], "render");
  EXPECT_EQ(listed["session_id"], "back");
  EXPECT_EQ(listed["status"], "running");
  EXPECT_EQ(listed["progress_event"], "segment");
  EXPECT_TRUE(listed["progress"].contains("total")) << listed.dump();
  // The time is in seconds since the Unix epoch, where 1.7e9 falls in November 2023. A zero or a
  // count since the backend started would be far too small.
  EXPECT_GT(listed["started_at"].get<double>(), 1.7e9);

  // This opens the same progress address a second time, and the new stream must still lead to
  // "done".
  const auto again = follow(id);
  const Json done = done_of(again);
  ASSERT_FALSE(done.is_null());
  const Json after = parse_json(backend.get("/api/jobs").body);
  EXPECT_EQ(after["running"], 0);

  const auto res = backend.get("/api/sessions/back/exports");
  ASSERT_EQ(res.status, 200) << res.body;
  const Json exports = parse_json(res.body)["exports"];
  ASSERT_EQ(exports.size(), 1u) << res.body;
  EXPECT_EQ(exports[0]["name"], "Came Back.mp4");
  EXPECT_EQ(exports[0]["kind"], "video");
  // The listing and the render's own result must name the same file, or a page could not match the
  // two.
  EXPECT_EQ(exports[0]["path"], done["output_path"]);
  const auto file = backend.get("/api/sessions/back/exports/Came%20Back.mp4");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body.size(), std::filesystem::file_size(done["output_path"].get<std::string>()));

  // Only the session's finished exports are reachable by name.
  write_file_atomically(sessions / ".." / "outside.mp4", "x");
  // A hidden .tmp name in the exports folder itself stands for a file still being written. It
  // exists, so the 404 below is a refusal and not just a missing file.
  write_file_atomically(std::filesystem::path(done["output_path"].get<std::string>()).parent_path() / ".Came Back.mp4.1234.tmp", "x");
  for (const char* path : {"/api/sessions/back/exports/..%2F..%2Foutside.mp4", "/api/sessions/back/exports/.Came%20Back.mp4.1234.tmp",
                           "/api/sessions/back/exports/nothing.mp4", "/api/sessions/gone/exports/Came%20Back.mp4",
                           "/api/sessions/gone/exports"}) {
    // The list covers a path out of the folder, the hidden file, a name that does not exist and a
    // session that is not stored. They get the same answer.
    EXPECT_EQ(backend.get(path).status, 404) << path;
  }
  // Asked again now that the hidden file lies in the folder: it must not be listed either.
  EXPECT_EQ(parse_json(backend.get("/api/sessions/back/exports").body)["exports"].size(), 1u);
}

}  // namespace
}  // namespace zelko

namespace zelko {
namespace {

// The watermark of a vertical export stays legible on bright footage (snow,
// sand, sky): a dark edge runs around the light logo.
TEST_F(Render, TheWatermarkStaysLegibleOnBrightFootage) {
  const auto snow = testing::media_fixtures().dir / "snow.mp4";
  // The clip is kept among the shared fixtures, so a later run finds it and skips the encode.
  if (!std::filesystem::exists(snow)) {
    // The process id keeps test processes that run side by side from writing to the same file.
    const auto temp = snow.parent_path() / (std::to_string(::getpid()) + "-snow.mp4");
    // Both lavfi inputs are endless, so -t 4 is what ends the encode.
    make({"-f", "lavfi", "-i", "color=c=0xF4F4F0:size=1280x720:rate=30", "-f", "lavfi", "-i", "sine=frequency=300", "-t", "4",
          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", temp.string()});
    // A rename within one folder is atomic, so another process sees either no clip or a complete
    // one, not one half written.
    std::filesystem::rename(temp, snow);
  }
  // Without margins the export is 2 s long, so the frame taken at 1 s is in its middle.
  const std::string id = start(Json{{"moments", {Json{{"video_path", snow.string()}, {"timecode", "0:01"}, {"end_timecode", "0:03"},
                                                      {"pre_roll", 0}, {"padding", 0}}}},
                                    {"watermark", true}, {"aspect_ratio", "9:16"}});
  const Json done = done_of(follow(id));
  ASSERT_FALSE(done.is_null());
  // The darkest pixel of the logo's corner, and of the footage above it.
  const auto darkest = [&](const std::string& crop) {
    const RunResult r = run_process({"ffmpeg", "-v", "error", "-ss", "1", "-i", done["output_path"].get<std::string>(), "-frames:v", "1",
                                     "-vf", crop + ",format=gray", "-f", "rawvideo", "-"});
    EXPECT_TRUE(r.ok()) << r.err;
    // Starting at 255 means that an empty picture would look bright. The check on r.ok() above
    // reports a failed FFmpeg run.
    int low = 255;
    for (unsigned char c : r.out) low = std::min(low, static_cast<int>(c));
    return low;
  };
  // This crop is the left half of the bottom sixth. On a draft of 270 by 480 that is 135 by 80
  // pixels starting at row 400. The footage is almost white, so a value below 80 has to come from
  // the watermark's dark edge.
  EXPECT_LT(darkest("crop=iw/2:ih/6:0:ih*5/6"), 80);
  // The top third holds footage alone. It must stay bright, which shows that the dark pixels
  // belong to the watermark and not to a darkened picture or black bars.
  EXPECT_GT(darkest("crop=iw:ih/3:0:0"), 200);
  keep_frame(done["output_path"].get<std::string>(), 1, "watermark-on-snow.png");
}

}  // namespace
}  // namespace zelko

namespace zelko {
namespace {

// A clip cut short (a card pulled while the camera wrote): its moments play
// up to what can be read, a moment past that is left out and named.
TEST_F(Render, AClipCutShortRendersWhatCanBeRead) {
  testing::TempDir work;
  const auto whole = work / "whole.mp4";
  // +faststart puts the MP4 index at the front of the file. By default it is written at the end,
  // and cutting the file would then take away the index and leave nothing readable.
  make({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i", "sine=frequency=300", "-t", "30", "-c:v",
        "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart", whole.string()});
  const std::string bytes = read_file(whole);
  const auto cut = work / "cut.mp4";
  // Two fifths of the bytes of a 30 s clip hold about 12 s of it, as the index in front takes
  // little room.
  write_file_atomically(cut, bytes.substr(0, bytes.size() * 2 / 5));
  // With margins, the windows are 0:01 to 0:06, 0:08 to 0:21 and 0:19 to 0:26. The first lies
  // wholly in the readable part, the second runs over its end and the third starts past it.
  const std::string id = start(Json{{"moments", {moment(cut, "0:02", "0:05"), moment(cut, "0:09", "0:20"), moment(cut, "0:20", "0:25")}}});
  const auto events = follow(id);
  const Json done = done_of(events);
  ASSERT_FALSE(done.is_null()) << (events.empty() ? "" : events.back().data);
  std::vector<std::string> warnings;
  for (const auto& e : events) {
    if (e.name == "warning") warnings.push_back(parse_json(e.data)["message"]);
  }
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 tests whether the text starts this way. It stops at "0:1" because the
  // last readable second depends on how the encoder spread the bytes, so 0:10 to 0:19 is accepted.
  EXPECT_EQ(warnings[0].rfind("Moment 3 was left out: it starts at 0:20 but cut.mp4 is cut short and can be read only up to 0:1", 0), 0u)
      << warnings[0];
  // 0:01-0:06, then 0:08 to the readable end (about 0:12).
  const double length = probe(done["output_path"].get<std::string>()).duration;
  // The first moment gives 5 s and the second about 4 s. Without the second the file would be 5 s
  // long, and with the second played in full it would be 18 s, so the bounds rule out both.
  EXPECT_GT(length, 7.5);
  EXPECT_LT(length, 11);
}

}  // namespace
}  // namespace zelko
