// The Kdenlive and Shotcut projects, played by MLT's own engine (melt):
// clips whose every frame says which clip it is (its colour, below) and
// which of its frames (its number in bits, above) are cut at three rates
// into a 25 fps sequence; the rendered frames must show exactly the cut's
// clips in order, each over its planned source window, the markers at
// their moments, the other camera at its place once its track is turned
// on, the sound with the picture, and a slowed stretch at the speed of its
// ramp, silent while slowed.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <fstream>
#include <map>
#include <regex>

#include <fmt/format.h>

#include "core/subprocess.hpp"
#include "support/made_once.hpp"
#include "support/temp_dir.hpp"
#include "support/test_output.hpp"
#include "timeline/cut.hpp"
#include "timeline/editors.hpp"
#include "timeline/kdenlive.hpp"
#include "timeline/mlt.hpp"
#include "timeline/mlt_layout.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;

struct Made {
  fs::path path;
  Rate rate;
  char colour;  // 'r', 'g', 'b', 'y' or 'm'
};

// A 160x90 clip of `seconds` at `rate` with a tone: the top half shows the
// frame's number in eight bits (20 pixels each, lowest on the left, white
// for 1), the bottom half the clip's colour.
Made make_clip(const fs::path& path, Rate rate, char colour, double seconds = 4) {
  const std::map<char, std::array<int, 3>> rgb{
      {'r', {255, 0, 0}}, {'g', {0, 255, 0}}, {'b', {0, 0, 255}}, {'y', {255, 255, 0}}, {'m', {255, 0, 255}}};
  const auto& c = rgb.at(colour);
  const std::string bit = "255*mod(floor(N/pow(2,floor(X/20))),2)";
  const auto channel = [&](int v) { return "'if(lt(Y,45)," + bit + "," + std::to_string(v) + ")'"; };
  fs::create_directories(path.parent_path());
  testing::make_with_ffmpeg({"-f", "lavfi", "-i",
                             "color=c=black:s=160x90:r=" + rate.text() + ",format=gbrp,geq=r=" + channel(c[0]) +
                                 ":g=" + channel(c[1]) + ":b=" + channel(c[2]),
                             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", std::to_string(seconds),
                             "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", "-g", "10",
                             "-c:a", "aac", path.string()});
  return {path, rate, colour};
}

Json info_of(const Made& m, double seconds = 4) {
  return Json{{"fps_num", m.rate.num}, {"fps_den", m.rate.den}, {"duration", seconds}, {"disp_width", 160},
              {"disp_height", 90},      {"has_audio", true},      {"audio_rate", 48000},  {"audio_channels", 2}};
}

// What one rendered frame shows: the clip's colour ('-' when none) and
// the clip frame it is.
struct Shown {
  char colour = '-';
  long long frame = -1;
};

std::vector<Shown> frames_of(const fs::path& video) {
  const RunResult r = run_process({"ffmpeg", "-v", "error", "-i", video.string(), "-vf", "scale=8:2:flags=area", "-f",
                                   "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (!r.ok()) throw std::runtime_error("no frames of " + video.string() + ": " + r.err_tail());
  std::vector<Shown> out;
  for (size_t at = 0; at + 48 <= r.out.size(); at += 48) {
    const auto px = [&](size_t i) { return static_cast<unsigned char>(r.out[at + i]); };
    Shown s;
    s.frame = 0;
    for (size_t k = 0; k < 8; ++k) {
      const int level = (px(3 * k) + px(3 * k + 1) + px(3 * k + 2)) / 3;
      if (level > 128) s.frame |= 1LL << k;
    }
    int sum[3] = {0, 0, 0};
    for (size_t k = 8; k < 16; ++k) {
      for (size_t ch = 0; ch < 3; ++ch) sum[ch] += px(3 * k + ch) / 8;
    }
    const bool r_on = sum[0] > 160, g_on = sum[1] > 160, b_on = sum[2] > 160;
    const bool r_off = sum[0] < 90, g_off = sum[1] < 90, b_off = sum[2] < 90;
    if (r_on && g_off && b_off) s.colour = 'r';
    if (g_on && r_off && b_off) s.colour = 'g';
    if (b_on && r_off && g_off) s.colour = 'b';
    if (r_on && g_on && b_off) s.colour = 'y';
    if (r_on && b_on && g_off) s.colour = 'm';
    if (s.colour == '-') s.frame = -1;
    out.push_back(s);
  }
  return out;
}

// melt is a test dependency (scripts/setup.sh installs it): its absence
// fails the test, never skips it.
void require_melt() {
  bool found = true;
  try {
    found = run_process({"melt", "-version"}).exit_code == 0;
  } catch (const ProcessStartError&) {
    found = false;
  }
  ASSERT_TRUE(found) << "MLT's player melt is not installed (Debian package melt; scripts/setup.sh installs it)";
}

// `doc` written beside the clips as `name` and rendered by melt to MP4.
fs::path render(const std::string& doc, const fs::path& dir, const std::string& name) {
  const fs::path project = dir / name;
  std::ofstream(project, std::ios::binary) << doc;
  std::ofstream(testing::test_output_dir("mlt-projects") / name, std::ios::binary) << doc;
  const fs::path out = dir / (name + ".mp4");
  RunOptions options;
  options.timeout = std::chrono::minutes(2);
  const RunResult r = run_process({"melt", "-quiet", project.string(), "-consumer", "avformat:" + out.string(), "vcodec=libx264",
                                   "preset=ultrafast", "qp=0", "acodec=aac", "real_time=-1"},
                                  options);
  if (!r.ok() || !fs::exists(out)) throw std::runtime_error("melt did not render " + name + ": " + r.err_tail());
  return out;
}

struct Span {
  char colour;
  size_t first;   // output frame
  size_t length;  // output frames
  std::vector<long long> frames;
};

std::vector<Span> runs_of(const std::vector<Shown>& shown) {
  std::vector<Span> runs;
  for (size_t f = 0; f < shown.size(); ++f) {
    if (runs.empty() || runs.back().colour != shown[f].colour) runs.push_back({shown[f].colour, f, 0, {}});
    runs.back().length += 1;
    runs.back().frames.push_back(shown[f].frame);
  }
  return runs;
}

// The largest distance of a span's clip frames from those `expected`
// says, and the frame where it is.
std::pair<double, size_t> worst_miss(const Span& span, const std::function<double(size_t)>& expected) {
  std::pair<double, size_t> worst{0, 0};
  for (size_t k = 0; k < span.frames.size(); ++k) {
    const double miss = std::abs(static_cast<double>(span.frames[k]) - expected(k));
    if (miss > worst.first) worst = {miss, k};
  }
  return worst;
}

// The loudness of a video's sound (dB; -91 for silence or none), whole or
// from `from` for `seconds`.
double mean_volume(const fs::path& video, double from = 0, double seconds = 0) {
  std::vector<std::string> argv{"ffmpeg", "-v", "info", "-nostats", "-i", video.string(), "-vn"};
  if (seconds > 0) argv.insert(argv.end(), {"-af", fmt::format("atrim={}:{},volumedetect", from, from + seconds)});
  if (seconds <= 0) argv.insert(argv.end(), {"-af", "volumedetect"});
  argv.insert(argv.end(), {"-f", "null", "-"});
  const RunResult r = run_process(argv);
  std::smatch m;
  return std::regex_search(r.err, m, std::regex("mean_volume: (-?[0-9.]+) dB")) ? std::stod(m[1]) : -91;
}

std::string colours_of(const std::vector<Span>& runs) {
  std::string out;
  for (const auto& r : runs) out.push_back(r.colour);
  return out;
}

// The timeline frames of the document's markers: Shotcut's clock times or
// Kdenlive's guides.
std::vector<long long> marker_frames(const std::string& doc, double fps) {
  std::vector<long long> out;
  const std::regex clock("<property name=\"start\">(\\d+):(\\d+):(\\d+\\.\\d+)</property>");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), clock); it != std::sregex_iterator(); ++it) {
    const double s = std::stod((*it)[1]) * 3600 + std::stod((*it)[2]) * 60 + std::stod((*it)[3]);
    out.push_back(std::llround(s * fps));
  }
  std::smatch guides;
  if (std::regex_search(doc, guides, std::regex("docproperties.guides\">([^<]*)</property>"))) {
    const std::string text = std::regex_replace(guides[1].str(), std::regex("&quot;"), "\"");
    for (const auto& g : Json::parse(text)) out.push_back(g.at("pos").get<long long>());
  }
  return out;
}

class MltProjects : public ::testing::Test {
 protected:
  void SetUp() override { require_melt(); }
  testing::TempDir dir;
};

TEST_F(MltProjects, MeltPlaysTheCutOfClipsAtThreeRatesInOrder) {
  const Made a = make_clip(dir / "ride clips" / "\u00c9t\u00e9 a.mp4", {25, 1}, 'r');
  const Made b = make_clip(dir / "b.mp4", {30, 1}, 'g');
  const Made c = make_clip(dir / "c.mp4", {30000, 1001}, 'b');
  const Made d = make_clip(dir / "other & \"camera\".mp4", {30, 1}, 'y');
  const std::vector<FcpxmlEntry> entries{{a.path.string(), info_of(a), Json::array(), Json::array()},
                                         {b.path.string(), info_of(b), Json::array(), Json::array()},
                                         {c.path.string(), info_of(c), Json::array(), Json::array()}};
  const std::vector<Made> made{a, b, c, d};
  FcpxmlOptions options;
  options.cut = true;
  options.angle_clips = {{d.path.string(), info_of(d), Json::array(), Json::array()}};
  const auto moment = [](const char* from, const char* to, const char* words) {
    return Json{{"timecode", from}, {"end_timecode", to}, {"description", words}, {"category", "jump"}, {"excitement", 8}};
  };
  Json with_angle = moment("0:01", "0:01", "Drop & \"turn\" <fast>");
  with_angle["angles"] = Json::array({Json{{"video_path", d.path.string()}, {"offset", 0.8}}});
  options.pieces = {{0, 1.0, 2.0, moment("0:01", "0:02", "Été start")}, {1, 0.5, 1.7, with_angle}, {2, 2.0, 3.2, moment("0:02", "0:03", "Landing")}};
  const Cut cut = cut_of(entries, options);
  ASSERT_EQ(cut.rate, (Rate{25, 1}));
  ASSERT_EQ(cut.pieces.size(), 3u);
  ASSERT_EQ(cut.pieces[1].angles.size(), 1u);
  const double fps = 25;

  for (const char* editor : {"kdenlive", "shotcut"}) {
    SCOPED_TRACE(editor);
    const TimelineEditor* e = find_timeline_editor(editor);
    ASSERT_NE(e, nullptr);
    const std::string doc = e->write(entries, options);
    EXPECT_NE(doc.find(mlt_xml_text(a.path.string())), std::string::npos) << "the clip's plain absolute path";
    const fs::path video = render(doc, dir.path(), std::string("cut.") + e->extension);
    const std::vector<Shown> shown = frames_of(video);
    const std::vector<Span> runs = runs_of(shown);
    // The clips' sound plays with their pictures (the tone, about -21 dB).
    EXPECT_GT(mean_volume(video), -30);
    // Exactly the cut's clips, in order: nothing else (no black, no other camera).
    ASSERT_EQ(colours_of(runs), "rgb");
    double planned_start = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      const CutPiece& p = cut.pieces[i];
      const Made& m = made[p.clip];
      const double rate = m.rate.value();
      const Span& run = runs[i];
      EXPECT_NEAR(static_cast<double>(run.first), planned_start * fps, 2) << "piece " << i;
      EXPECT_NEAR(static_cast<double>(run.length), (p.out - p.in) * fps, 2) << "piece " << i;
      // Every frame is the source frame of its moment in the window (a
      // frame or two either way).
      const auto [worst, at] = worst_miss(run, [&](size_t k) { return (p.in + static_cast<double>(k) / fps) * rate; });
      EXPECT_LE(worst, 2) << "piece " << i << ", its frame " << at;
      EXPECT_NEAR(static_cast<double>(run.frames.back()) / rate, p.out - 1 / fps, 2 / rate) << "piece " << i;
      planned_start += p.played_seconds();
    }
    // A marker at each moment: the frame there shows the moment's second.
    const std::vector<long long> marks = marker_frames(doc, fps);
    ASSERT_EQ(marks.size(), 3u);
    for (size_t i = 0; i < marks.size(); ++i) {
      ASSERT_LT(static_cast<size_t>(marks[i]), shown.size());
      const Shown& at = shown[static_cast<size_t>(marks[i])];
      const Made& m = made[cut.pieces[i].clip];
      EXPECT_EQ(at.colour, m.colour) << "marker " << i;
      EXPECT_NEAR(static_cast<double>(at.frame), cut.pieces[i].marker->at * m.rate.value(), 2) << "marker " << i;
    }
    // The other camera, once its track is on, shows the same ride seconds
    // over its piece: B's 0.5..1.7 is D's 1.3..2.5.
    const std::string on = std::regex_replace(doc, std::regex("hide=\"both\""), "hide=\"audio\"");
    const std::vector<Span> with_angle_runs = runs_of(frames_of(render(on, dir.path(), std::string("angles.") + e->extension)));
    ASSERT_EQ(colours_of(with_angle_runs), "ryb");
    const Span& view = with_angle_runs[1];
    EXPECT_NEAR(static_cast<double>(view.length), 1.2 * fps, 2);
    EXPECT_NEAR(static_cast<double>(view.frames.front()), 1.3 * 30, 2);
    EXPECT_NEAR(static_cast<double>(view.frames.back()), (2.5 - 1 / fps) * 30, 2);
  }
}

TEST_F(MltProjects, ASlowedStretchPlaysAtTheSpeedOfItsRamp) {
  const Made s = make_clip(dir / "fast.mp4", {60, 1}, 'm');
  const std::vector<FcpxmlEntry> entries{{s.path.string(), info_of(s), Json::array(), Json::array()}};
  FcpxmlOptions options;
  options.cut = true;
  options.slow_motion = true;
  options.pieces = {{0, 0.5, 3.5, Json{{"timecode", "0:01"}, {"end_timecode", "0:03"}, {"peak", 2.0}, {"description", "Air"}}}};
  const Cut cut = cut_of(entries, options);
  ASSERT_EQ(cut.pieces.size(), 1u);
  ASSERT_TRUE(cut.pieces[0].ramp.has_value());
  const SpeedRamp& ramp = *cut.pieces[0].ramp;
  const double fps = cut.rate.value();
  using Writer = std::string (*)(const std::vector<FcpxmlEntry>&, const FcpxmlOptions&);
  const std::pair<std::string, Writer> writers[] = {{"slowed.kdenlive", write_kdenlive}, {"slowed.mlt", write_shotcut_mlt}};
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    const std::string doc = write(entries, options);
    EXPECT_NE(doc.find("<property name=\"mlt_service\">timewarp</property>"), std::string::npos);
    const fs::path video = render(doc, dir.path(), name);
    const std::vector<Span> runs = runs_of(frames_of(video));
    ASSERT_EQ(colours_of(runs), "m");
    // Sound before and after the ramp, none while it is slowed (as the
    // finished video has it).
    const double ramp_in = ramp.to_output(ramp.ramp_in), ramp_out = ramp.to_output(ramp.ramp_out);
    EXPECT_GT(mean_volume(video, 0, ramp_in - 0.1), -30);
    EXPECT_LT(mean_volume(video, ramp_in + 0.1, ramp_out - ramp_in - 0.2), -60);
    EXPECT_GT(mean_volume(video, ramp_out + 0.1, ramp.output_seconds() - ramp_out - 0.2), -30);
    EXPECT_NEAR(static_cast<double>(runs[0].length), ramp.output_seconds() * fps, 2);
    const auto [worst, at] = worst_miss(runs[0], [&](size_t k) { return (0.5 + ramp.to_source(static_cast<double>(k) / fps)) * 60; });
    EXPECT_LE(worst, 2.5) << "frame " << at;
    // The slowed stretch shows each source frame about once a frame shown
    // (60 fps footage in a 30 fps sequence: half speed).
    const size_t middle = static_cast<size_t>(ramp.to_output((ramp.slow_start + ramp.slow_end) / 2) * fps);
    ASSERT_LT(middle + 5, runs[0].frames.size());
    EXPECT_NEAR(static_cast<double>(runs[0].frames[middle + 5] - runs[0].frames[middle]), 5, 1);
  }
}

}  // namespace
}  // namespace zelko
