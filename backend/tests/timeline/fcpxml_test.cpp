// The FCPXML writer: the numbers of the 29.97 example digit for digit,
// markers and cut mode, two clips, odd texts and paths, markers kept inside
// their clips, deep cuts at the exact rate; every document is checked
// against Apple's DTD with xmllint, for both target editors.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "support/backend_process.hpp"
#include "support/temp_dir.hpp"
#include "media/slow_motion.hpp"
#include "timeline/fcpxml.hpp"

namespace zelko {
namespace {

// Builds the video facts a clip carries into the writer. The frame rate stays a fraction, num/den,
// so 29.97 fps is exactly 30000/1001; start is the frame number of the first picture, which shifts
// each source time the writer emits.
Json info(long long num, long long den, double seconds, long long start = 0) {
  return Json{{"fps_num", num}, {"fps_den", den}, {"width", 1920}, {"height", 1080}, {"duration", seconds}, {"start_frames", start}};
}

// Times are minute:second text. A null excitement or category leaves its key out instead of
// storing null, which is how the tests reach the note's fallbacks: both missing gives "OTHER
// [?/10]", while the defaults here give "TECHNICAL [7/10]".
Json hl(const std::string& start, const std::string& end, Json excitement = 7, const std::string& description = "a moment",
        Json category = "technical") {
  Json h{{"timecode", start}, {"end_timecode", end}, {"description", description}};
  if (!excitement.is_null()) h["excitement"] = excitement;
  if (!category.is_null()) h["category"] = category;
  return h;
}

// Validates against the shared DTD with the version the document declares.
std::string dtd_problems(const std::string& doc) {
  // Static, so the folder outlives the call and the DTD for each declared version is written once
  // and then reused by later calls. The document itself is overwritten each time.
  static testing::TempDir dir;
  const std::regex version_re("fcpxml version=\"([0-9.]+)\"");
  std::smatch m;
  // A non-empty result means failure to the callers, which compare with "", so a document without
  // a version can't pass by skipping validation.
  if (!std::regex_search(doc, m, version_re)) return "no version";
  const auto dtd = dir / ("fcpxml-" + m[1].str() + ".dtd");
  if (!std::filesystem::exists(dtd)) {
    std::string text = read_file(std::filesystem::path(ZELKO_SHARED_FIXTURES) / "fcpxml" / "FCPXMLv1_11.dtd");
    // The shared DTD fixes the version attribute to 1.11, and a validating parser rejects any
    // other value. Swapping in the declared version lets the same grammar judge the 1.10 and 1.13
    // documents too.
    text = std::regex_replace(text, std::regex("#FIXED \"1\\.11\""), "#FIXED \"" + m[1].str() + "\"");
    write_file_atomically(dtd, text);
  }
  const auto file = dir / "doc.fcpxml";
  write_file_atomically(file, doc);
  const RunResult r = run_process({"xmllint", "--noout", "--dtdvalid", dtd.string(), file.string()});
  return r.ok() ? "" : r.err;
}

// Collects one attribute from matching elements in document order, as raw text with its XML
// escapes still in place. The space after the element name keeps "asset" from matching
// "asset-clip", and the search stays within one line, so an attribute must share its element's
// line. Elements lacking the attribute add nothing: a lane list of just {"1"} therefore shows that
// a single clip has a lane.
std::vector<std::string> attrs(const std::string& doc, const std::string& element, const std::string& attribute) {
  std::vector<std::string> out;
  const std::regex re("<" + element + " [^\n]*?\\b" + attribute + "=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), re); it != std::sregex_iterator(); ++it) out.push_back((*it)[1]);
  return out;
}

// Times are whole frames times 1001 over 30000. The highlight at 10 s is frame 300; 2 s of
// pre-roll and the default 2 s of padding, counted as 30 frames a second, move the cut to frame
// 180, so start is 180 * 1001 = 180180. Its length is 4 s plus 2 s pre-roll plus 2 s padding on
// both sides: 10 s, 300 frames, 300300.
TEST(Fcpxml, The2997ExampleDigitForDigit) {
  const std::vector<FcpxmlEntry> one{{"/Volumes/Card/GX010001.MP4", info(30000, 1001, 60), Json::array({hl("0:10", "0:14")})}};
  FcpxmlOptions cut;
  cut.cut = true;
  cut.pre_roll = 2;
  const std::string doc = write_fcpxml(one, cut);
  // Searching backwards from position 0 can only match at the very start, so this checks a prefix:
  // nothing may come before the XML declaration.
  EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.13\">\n", 0), 0u);
  EXPECT_NE(doc.find("<format id=\"r1\" frameDuration=\"1001/30000s\" width=\"1920\" height=\"1080\" colorSpace=\"1-1-1 (Rec. 709)\"/>"),
            std::string::npos);
  // The asset is two seconds shorter than the clip: 60 s at 29.97 is 1798 whole frames, less 60
  // gives 1738, and 1738 * 1001 = 1739738.
  EXPECT_NE(doc.find("<asset id=\"r2\" name=\"GX010001\" uid=\"GX010001_0\" start=\"0/30000s\" duration=\"1739738/30000s\" "
                     "hasVideo=\"1\" format=\"r100\" hasAudio=\"1\" videoSources=\"1\" audioSources=\"1\" audioChannels=\"2\" "
                     "audioRate=\"48000\">\n            <media-rep kind=\"original-media\" src=\"file:///Volumes/Card/GX010001.MP4\"/>"),
            std::string::npos);
  EXPECT_NE(doc.find("<asset-clip ref=\"r2\" offset=\"0/30000s\" name=\"GX010001\" start=\"180180/30000s\" duration=\"300300/30000s\" "
                     "format=\"r100\" tcFormat=\"NDF\" audioRole=\"dialogue\">"),
            std::string::npos);
  // A marker's start is in source time, not counted from the cut: frame 300 of the media, 120
  // frames after the clip's own start at frame 180. It equals the clip's duration only by
  // coincidence.
  EXPECT_NE(doc.find("<marker start=\"300300/30000s\" duration=\"1001/30000s\" value=\"a moment\" note=\"TECHNICAL [7/10]\"/>"),
            std::string::npos);
  EXPECT_NE(doc.find("<sequence format=\"r1\" duration=\"300300/30000s\" tcStart=\"0s\" tcFormat=\"NDF\" audioLayout=\"stereo\" audioRate=\"48k\">"),
            std::string::npos);  // the next offset: 300 frames
  EXPECT_NE(doc.find("<event name=\"GX010001 - Highlights\">\n        <project name=\"GX010001 - Highlights\">"), std::string::npos);
  EXPECT_EQ(dtd_problems(doc), "");
}

// The transfer name in the video info picks the colour space of the source's format. The third
// clip has no such key and falls back to Rec. 709.
TEST(Fcpxml, HdrSourcesCarryTheirColourSpace) {
  Json hlg = info(30000, 1001, 60);
  hlg["color_transfer"] = "arib-std-b67";
  Json pq = info(30000, 1001, 60);
  pq["color_transfer"] = "smpte2084";
  const std::vector<FcpxmlEntry> three{{"/v/A.MP4", hlg, Json::array({hl("0:10", "0:14")})},
                                       {"/v/B.MP4", pq, Json::array({hl("0:10", "0:14")})},
                                       {"/v/C.MP4", info(30000, 1001, 60), Json::array({hl("0:10", "0:14")})}};
  // Three sources give four formats, because the sequence's own format is written first. It must
  // stay Rec. 709 even though the first entry is HLG.
  const std::string doc = write_fcpxml(three, FcpxmlOptions{});
  // The timeline stays Rec. 709; each source's format says what it is.
  EXPECT_EQ(attrs(doc, "format", "colorSpace"),
            (std::vector<std::string>{"1-1-1 (Rec. 709)", "9-18-9 (Rec. 2020 HLG)", "9-16-9 (Rec. 2020 PQ)",
                                      "1-1-1 (Rec. 709)"}));
  EXPECT_EQ(dtd_problems(doc), "");
}

// Each row lists just the attributes it is about, but the whole document still has to validate.
// Attribute values are compared as complete lists, so an extra or missing element fails as well as
// a wrong number.
TEST(Fcpxml, LayoutsTable) {
  struct Case {
    const char* name;
    std::vector<FcpxmlEntry> entries;
    FcpxmlOptions options;
    std::map<std::string, std::vector<std::string>> expect;  // "element@attribute" -> values in order
  };
  FcpxmlOptions markers;
  // Padding is left at its default of 2 s. In the row with equal start and end at 30 fps, the cut
  // begins at 600 - 60 = 540 and lasts 60 + 30 + 60 = 150 frames.
  FcpxmlOptions cut;
  cut.cut = true;
  FcpxmlOptions resolve;
  resolve.target = FcpxmlTarget::kResolve;
  // Rounding happens once, on the real rate: 50:00 is 3000 * 30000 / 1001, about 89910.09, so
  // frame 89910 and 89999910/30000s. Counting 30 frames a second would give 90000, three seconds
  // late. A start frame of 100 is added afterwards: 0:30 is frame 899, written as 999 * 1001. In
  // the ten-second clip only 240 frames are usable, so a marker at frame 270 is pulled back to
  // 239, the last one inside.
  const Case cases[] = {
      {"markers at the exact rate, from the start frame",
       {{"/c/A.MP4", info(30000, 1001, 60, 100), Json::array({hl("0:10", "0:12"), hl("0:30", "0:31")})}}, markers,
       {{"asset-clip@start", {"100100/30000s"}}, {"asset-clip@duration", {"1739738/30000s"}},
        {"marker@start", {"400400/30000s", "999999/30000s"}}}},
      {"two entries: batch name, ids, offsets in sequence frames",
       {{"/c/A.MP4", info(30, 1, 10), Json::array({hl("0:01", "0:02")})}, {"/c/B.MOV", info(60, 1, 10), Json::array({hl("0:03", "0:04")})}},
       markers,
       {{"asset@id", {"r2", "r3"}}, {"format@id", {"r1", "r100", "r101"}}, {"asset-clip@offset", {"0/30s", "240/30s"}},
        {"event@name", {"Batch Highlights"}}, {"sequence@duration", {"480/30s"}}}},
      {"a highlight whose end equals its start lasts a second (plus padding)",
       {{"/c/A.MP4", info(30, 1, 60), Json::array({hl("0:20", "0:20")})}}, cut,
       {{"asset-clip@start", {"540/30s"}}, {"asset-clip@duration", {"150/30s"}}, {"marker@start", {"600/30s"}}}},
      {"a marker in the last two seconds stays inside its asset-clip",
       {{"/c/A.MP4", info(30, 1, 10), Json::array({hl("0:09", "0:10")})}}, markers,
       {{"asset-clip@duration", {"240/30s"}}, {"marker@start", {"239/30s"}}}},
      {"a cut 50 minutes into a 29.97 clip lands at the exact rate",
       {{"/c/A.MP4", info(30000, 1001, 3600), Json::array({hl("50:00", "50:04")})}}, cut,
       {{"asset-clip@start", {"89939850/30000s"}}, {"marker@start", {"89999910/30000s"}}}},
      {"texts and paths with spaces and markup",
       {{"/c/My Ride & \"Co\" <1>.MP4", info(25, 1, 20), Json::array({hl("0:05", "0:06", nullptr, "Jump <b>big</b> & \"clean\"", nullptr)})}},
       resolve,
       {{"fcpxml@version", {"1.10"}}, {"asset@name", {"My Ride &amp; &quot;Co&quot; &lt;1>"}},
        {"media-rep@src", {"file:///c/My%20Ride%20&amp;%20%22Co%22%20%3C1%3E.MP4"}},
        {"marker@value", {"Jump &lt;b>big&lt;/b> &amp; &quot;clean&quot;"}}, {"marker@note", {"OTHER [?/10]"}}}},
      {"characters XML forbids are dropped; '#', '%' and non-ASCII are encoded in the file URL",
       {{"/c/Run #2 100% caf\u00e9.MP4", info(25, 1, 20), Json::array({hl("0:05", "0:06", nullptr, "odd\uFFFE\uFFFF one", nullptr)})}},
       resolve,
       {{"media-rep@src", {"file:///c/Run%20%232%20100%25%20caf%C3%A9.MP4"}}, {"marker@value", {"odd one"}}}},
  };
  for (const auto& c : cases) {
    const std::string doc = write_fcpxml(c.entries, c.options);
    for (const auto& [key, values] : c.expect) {
      const auto at = key.find('@');
      EXPECT_EQ(attrs(doc, key.substr(0, at), key.substr(at + 1)), values) << c.name << ": " << key;
    }
    EXPECT_EQ(dtd_problems(doc), "") << c.name << "\n" << doc;
  }
  // A timeline needs at least one entry, since the first one sets the sequence's rate. The route
  // reports the same condition as status 400.
  EXPECT_THROW(write_fcpxml({}, markers), std::invalid_argument);
}

// Three highlights share one source, but only the first may be retimed. The second opts out with
// slow_motion false, and the third overlaps the range from 16.5 to 17.5 s given in the entry's
// last member.
TEST(Fcpxml, ASlowedHighlightIsARetimeOfItsClipForBothEditors) {
  Json slowed = hl("0:05", "0:09");
  slowed["peak"] = 7.0;
  Json kept = hl("0:12", "0:14");
  kept["slow_motion"] = false;
  const Json talking = hl("0:16", "0:18");
  FcpxmlEntry entry{"/c/GX010001.MP4", info(60, 1, 20), Json::array({slowed, kept, talking}),
                    Json::array({Json{{"timecode", "0:16.5"}, {"end_timecode", "0:17.5"}}})};
  // Works out the expected ramp independently of the document: a 4 s moment whose peak at 7 s lies
  // 2 s after its start at 5 s, from 60 fps to 30 fps. The expectations below follow the plan
  // instead of fixing its numbers.
  const SlowMotionPlan plan = plan_speed_ramp(4, 2, {60, 1}, {30, 1});
  ASSERT_TRUE(plan.ramp);
  // Rounded to whole source frames, because the writer's times here are counted in sixtieths.
  const long long added = std::llround(plan.ramp->added_seconds() * 60);
  for (const auto target : {FcpxmlTarget::kFinalCut, FcpxmlTarget::kResolve}) {
    FcpxmlOptions options;
    options.cut = true;
    // Without padding the cut window is exactly the highlight, so the unstretched lengths are 4 s
    // = 240 and 2 s = 120 frames.
    options.padding = 0;
    options.target = target;
    options.slow_motion = true;
    const std::string doc = write_fcpxml({entry}, options);
    EXPECT_EQ(dtd_problems(doc), "") << doc;
    // The sequence runs at the slowed export's rate; one clip is retimed.
    EXPECT_EQ(attrs(doc, "format", "frameDuration").front(), "1/30s");
    EXPECT_EQ(attrs(doc, "asset-clip", "duration"),
              (std::vector<std::string>{std::to_string(240 + added) + "/60s", "120/60s", "120/60s"}));
    size_t maps = 0;
    for (size_t at = doc.find("<timeMap>"); at != std::string::npos; at = doc.find("<timeMap>", at + 1)) ++maps;
    EXPECT_EQ(maps, 1u);
    // Media time before the window, the ramp's corners, then the rest of
    // the media later by what the stretch adds.
    const auto times = attrs(doc, "timept", "time");
    const auto values = attrs(doc, "timept", "value");
    // Stops the test before the fixed indices below could read past the end of a shorter list.
    ASSERT_EQ(times.size(), 8u) << doc;
    EXPECT_EQ(times[0], "0/60s");
    EXPECT_EQ(times[1], "300/60s");
    EXPECT_EQ(values[1], "300/60s");
    EXPECT_EQ(values[3], std::to_string(300 + std::llround(plan.ramp->slow_start * 60)) + "/60s");
    EXPECT_EQ(values[4], std::to_string(300 + std::llround(plan.ramp->slow_end * 60)) + "/60s");
    // The slowed window ends at source frame 300 + 240 = 540, which plays later by the added
    // frames. The map then runs on to frame 1080, the 18 s usable from a 20 s clip, with the same
    // delay, so normal speed resumes after the window.
    EXPECT_EQ(times[6], std::to_string(300 + 240 + added) + "/60s");
    EXPECT_EQ(values[6], "540/60s");
    EXPECT_EQ(values[7], "1080/60s");
    EXPECT_EQ(times[7], std::to_string(1080 + added) + "/60s");
    // The marker sits where the moment's start shows in the retimed clip.
    EXPECT_EQ(attrs(doc, "marker", "start").front(), "300/60s");
  }
  // Without the choice, nothing is retimed and the sequence keeps 60 fps.
  FcpxmlOptions plain;
  // The highlight still has its peak here; leaving slow_motion at its default is enough to keep
  // the source rate.
  plain.cut = true;
  const std::string doc = write_fcpxml({entry}, plain);
  EXPECT_EQ(doc.find("timeMap"), std::string::npos);
  EXPECT_EQ(attrs(doc, "format", "frameDuration").front(), "1/60s");
}

// Checks both ways of lining cameras up. Whole clips are placed by their starts in the sync
// groups; cut highlights use each angle's offset, where camera time is the highlight's time plus
// the offset. A connected clip's offset is counted in its carrier's source time, and its start in
// its own.
TEST(Fcpxml, SyncedCamerasLineUpOnTheRide) {
  // B (25 fps) started 13.4 s into A (30 fps).
  const Json sync{{"groups", Json::array({Json{{"clips", Json::array({Json{{"video_path", "/c/A.MP4"}, {"start", 0}},
                                                                      Json{{"video_path", "/c/B.MP4"}, {"start", 13.4}}})}}})}};
  const FcpxmlEntry a{"/c/A.MP4", info(30, 1, 60), Json::array({hl("0:30", "0:31")})};
  const FcpxmlEntry b{"/c/B.MP4", info(25, 1, 60), Json::array({hl("0:17", "0:18")})};
  // Padding widens this to 28-40 s. B's time is 28 - 13.4 = 14.6 s, frame 365 at 25 fps, and 12 s
  // make 300 frames. The second angle names a file with no entry and no angle clip, so it must
  // disappear without an error.
  Json jump = hl("0:30", "0:38");
  jump["angles"] = Json::array({Json{{"video_path", "/c/B.MP4"}, {"offset", -13.4}}, Json{{"video_path", "/c/gone.MP4"}, {"offset", 2}}});
  // Padded to 3-14 s, this begins before B was recording. B can only join at 13.4 s, frame 402 of
  // A, from its own frame 0, and covers the last 0.6 s: 15 frames at 25 fps.
  Json early = hl("0:05", "0:12");
  early["angles"] = Json::array({Json{{"video_path", "/c/B.MP4"}, {"offset", -13.4}}});
  struct Case {
    const char* name;
    std::vector<FcpxmlEntry> entries;
    bool cut;
    std::map<std::string, std::vector<std::string>> expect;
  };
  // In the whole-clip row, B is listed first and so gets the first asset id and sets the
  // sequence's 25 fps, yet A starts earlier and becomes the carrier. The sequence lasts A's 58 s,
  // 1450/25s. B's marker precedes A's because the connected clip is written inside A, ahead of A's
  // own markers.
  const Case cases[] = {
      {"whole clips: the first on the ride carries the other in lane 1, 13.4 s (402 of its frames) in; the sequence "
       "keeps the first entry's rate",
       {b, a}, false,
       {{"asset@id", {"r2", "r3"}}, {"asset-clip@ref", {"r3", "r2"}}, {"asset-clip@lane", {"1"}},
        {"asset-clip@offset", {"0/25s", "402/30s"}}, {"asset-clip@start", {"0/30s", "0/25s"}},
        {"asset-clip@duration", {"1740/30s", "1450/25s"}}, {"sequence@duration", {"1450/25s"}},
        {"marker@start", {"425/25s", "900/30s"}}}},
      {"a cut highlight carries its angle over the same ride seconds; an angle without an asset is left out",
       {{"/c/A.MP4", info(30, 1, 60), Json::array({jump})}}, true,
       {{"asset@id", {"r2", "r3"}}, {"asset-clip@ref", {"r2", "r3"}}, {"asset-clip@lane", {"1"}},
        {"asset-clip@offset", {"0/30s", "840/30s"}}, {"asset-clip@start", {"840/30s", "365/25s"}},
        {"asset-clip@duration", {"360/30s", "300/25s"}}}},
      {"an angle whose camera started later begins where it started",
       {{"/c/A.MP4", info(30, 1, 60), Json::array({early})}}, true,
       {{"asset-clip@offset", {"0/30s", "402/30s"}}, {"asset-clip@start", {"90/30s", "0/25s"}},
        {"asset-clip@duration", {"330/30s", "15/25s"}}}},
  };
  for (const auto& c : cases) {
    for (const FcpxmlTarget target : {FcpxmlTarget::kFinalCut, FcpxmlTarget::kResolve}) {
      FcpxmlOptions options;
      options.cut = c.cut;
      options.target = target;
      options.ride = RideTimeline::from_sync(sync);
      // Supplies the video facts for an angle whose file isn't an entry. In the whole-clip row B
      // is also an entry, and the asset ids show that it still gets just one asset.
      options.angle_clips = {{"/c/B.MP4", info(25, 1, 60), Json::array()}};
      const std::string doc = write_fcpxml(c.entries, options);
      for (const auto& [key, values] : c.expect) {
        const auto at = key.find('@');
        EXPECT_EQ(attrs(doc, key.substr(0, at), key.substr(at + 1)), values) << c.name << ": " << key << "\n" << doc;
      }
      EXPECT_EQ(dtd_problems(doc), "") << c.name << "\n" << doc;
    }
  }
}

// These values are finite, well-formed JSON numbers, so parsing alone doesn't stop them. They are
// far beyond any usable frame count and must be refused as bad input, with status 422, rather than
// reach the frame arithmetic.
TEST(Fcpxml, TheRouteRefusesNumbersNoTimelineHolds) {
  testing::BackendProcess backend;
  const Json entry{{"video_path", "/c/A.MP4"}, {"video_info", info(30, 1, 60)}, {"highlights", Json::array({hl("0:10", "0:14")})}};
  Json huge_rate = entry;
  huge_rate["video_info"]["fps_num"] = 1e300;
  const Json cases[] = {
      Json{{"entries", {entry}}, {"padding", -1e308}},
      Json{{"entries", {entry}}, {"pre_roll", 1e12}},
      Json{{"entries", {huge_rate}}},
  };
  for (const auto& body : cases) {
    EXPECT_EQ(backend.send("POST", "/api/fcpxml", write_json(body, JsonStyle::kCompactAscii)).status, 422) << body;
  }
}

// The route must add nothing to the writer's output, so the bodies are compared byte for byte.
// Padding is set on neither side, which also ties the route's default to that of FcpxmlOptions.
TEST(Fcpxml, TheRouteAnswersTheWritersBytes) {
  testing::BackendProcess backend;
  const Json entries = Json::array({Json{{"video_path", "/c/A.MP4"}, {"video_info", info(30000, 1001, 60)},
                                         {"highlights", Json::array({hl("0:10", "0:14")})}}});
  const auto res = backend.send("POST", "/api/fcpxml",
                                write_json(Json{{"entries", entries}, {"mode", "cut"}, {"pre_roll", 2}, {"target", "resolve"}},
                                           JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.header("content-type"), "application/xml");
  FcpxmlOptions options;
  options.cut = true;
  options.pre_roll = 2;
  options.target = FcpxmlTarget::kResolve;
  EXPECT_EQ(res.body, write_fcpxml({{"/c/A.MP4", info(30000, 1001, 60), Json::array({hl("0:10", "0:14")})}}, options));
  // An empty list is well formed but has nothing to write, hence 400; a missing list, a wrong type
  // or an unknown mode is 422. The last request has both an empty list and a bad mode and expects
  // 422, so validation of the fields has to come before the check for emptiness.
  EXPECT_EQ(backend.send("POST", "/api/fcpxml", R"({"entries": []})").status, 400);
  EXPECT_EQ(backend.send("POST", "/api/fcpxml", R"({"mode": "cut"})").status, 422);
  EXPECT_EQ(backend.send("POST", "/api/fcpxml", R"({"entries": [{"video_path": 5}]})").status, 422);
  EXPECT_EQ(backend.send("POST", "/api/fcpxml", R"({"entries": [], "mode": "film"})").status, 422);
}

}  // namespace
}  // namespace zelko
