// The FCPXML writer: the numbers of the 29.97 example digit for digit,
// markers and cut mode, two clips, odd texts and paths, markers kept inside
// their clips, deep cuts at the exact rate; every document is checked
// against Apple's DTD with xmllint, for both target editors.
#include <gtest/gtest.h>

#include "support/backend_process.hpp"
#include "support/fcpxml_check.hpp"
#include "media/slow_motion.hpp"
#include "timeline/cut.hpp"
#include "timeline/fcpxml.hpp"

namespace zelko {
namespace {

Json info(long long num, long long den, double seconds, long long start = 0) {
  return Json{{"fps_num", num}, {"fps_den", den}, {"width", 1920}, {"height", 1080}, {"duration", seconds}, {"start_frames", start}};
}

// Passing null for excitement or category leaves the key out altogether, which is how the tests
// reach the note OTHER [?/10]. The defaults give TECHNICAL [7/10].
Json hl(const std::string& start, const std::string& end, Json excitement = 7, const std::string& description = "a moment",
        Json category = "technical") {
  Json h{{"timecode", start}, {"end_timecode", end}, {"description", description}};
  if (!excitement.is_null()) h["excitement"] = excitement;
  if (!category.is_null()) h["category"] = category;
  return h;
}

// An empty answer means the document is valid, so a failed comparison prints the problems
// themselves.
std::string dtd_problems(const std::string& doc) { return testing::fcpxml_dtd_problems(doc); }

// Values come in document order and still escaped as in the XML. An element without the attribute
// adds nothing, so a list can be shorter than the number of elements, as with audioRole when one
// clip is silent. The sequence's own format precedes those of the clips, so front() on a format
// list reads the timeline's.
std::vector<std::string> attrs(const std::string& doc, const std::string& element, const std::string& attribute) {
  return testing::fcpxml_attributes(doc, element, attribute);
}

TEST(Fcpxml, The2997ExampleDigitForDigit) {
  const std::vector<FcpxmlEntry> one{{"/Volumes/Card/GX010001.MP4", info(30000, 1001, 60), Json::array({hl("0:10", "0:14")})}};
  FcpxmlOptions cut;
  cut.cut = true;
  // The pre-roll comes on top of the default padding of 2 s: the cut starts at 10 - 2 - 2 = 6 s,
  // which is frame 180 (180 x 1001 = 180180), and ends at 14 + 2 = 16 s. That makes 10 s, or 300
  // frames. The marker stays at the moment's own start, 10 s, also frame 300.
  cut.pre_roll = 2;
  const std::string doc = write_fcpxml(one, cut);
  // rfind with position 0 can match only at the very start, so nothing may precede the XML
  // declaration.
  EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.13\">\n", 0), 0u);
  EXPECT_NE(doc.find("<format id=\"r1\" frameDuration=\"1001/30000s\" width=\"1920\" height=\"1080\" colorSpace=\"1-1-1 (Rec. 709)\"/>"),
            std::string::npos);
  // 60 s at 30000/1001 is 1798.2 frames, rounded to 1798, and 1798 x 1001 = 1799798. The record
  // says nothing of audio, and the asset is then written with stereo sound at 48 kHz.
  EXPECT_NE(doc.find("<asset id=\"r2\" name=\"GX010001\" uid=\"GX010001_0\" start=\"0/30000s\" duration=\"1799798/30000s\" "
                     "hasVideo=\"1\" format=\"r100\" hasAudio=\"1\" videoSources=\"1\" audioSources=\"1\" audioChannels=\"2\" "
                     "audioRate=\"48000\">\n            <media-rep kind=\"original-media\" src=\"file:///Volumes/Card/GX010001.MP4\"/>"),
            std::string::npos);
  EXPECT_NE(doc.find("<asset-clip ref=\"r2\" offset=\"0/30000s\" name=\"GX010001\" start=\"180180/30000s\" duration=\"300300/30000s\" "
                     "format=\"r100\" tcFormat=\"NDF\" audioRole=\"dialogue\">"),
            std::string::npos);
  EXPECT_NE(doc.find("<marker start=\"300300/30000s\" duration=\"1001/30000s\" value=\"a moment\" note=\"TECHNICAL [7/10]\"/>"),
            std::string::npos);
  EXPECT_NE(doc.find("<sequence format=\"r1\" duration=\"300300/30000s\" tcStart=\"0s\" tcFormat=\"NDF\" audioLayout=\"stereo\" audioRate=\"48k\">"),
            std::string::npos);  // the next offset: 300 frames
  EXPECT_NE(doc.find("<event name=\"GX010001 - Highlights\">\n        <project name=\"GX010001 - Highlights\">"), std::string::npos);
  EXPECT_EQ(dtd_problems(doc), "");
}

TEST(Fcpxml, HdrSourcesCarryTheirColourSpace) {
  Json hlg = info(30000, 1001, 60);
  hlg["color_transfer"] = "arib-std-b67";
  Json pq = info(30000, 1001, 60);
  pq["color_transfer"] = "smpte2084";
  const std::vector<FcpxmlEntry> three{{"/v/A.MP4", hlg, Json::array({hl("0:10", "0:14")})},
                                       {"/v/B.MP4", pq, Json::array({hl("0:10", "0:14")})},
                                       {"/v/C.MP4", info(30000, 1001, 60), Json::array({hl("0:10", "0:14")})}};
  // Three clips give four formats: the sequence's, then one for each source in entry order.
  const std::string doc = write_fcpxml(three, FcpxmlOptions{});
  // The timeline stays Rec. 709; each source's format says what it is.
  EXPECT_EQ(attrs(doc, "format", "colorSpace"),
            (std::vector<std::string>{"1-1-1 (Rec. 709)", "9-18-9 (Rec. 2020 HLG)", "9-16-9 (Rec. 2020 PQ)",
                                      "1-1-1 (Rec. 709)"}));
  EXPECT_EQ(dtd_problems(doc), "");
}

TEST(Fcpxml, LayoutsTable) {
  struct Case {
    const char* name;
    std::vector<FcpxmlEntry> entries;
    FcpxmlOptions options;
    std::map<std::string, std::vector<std::string>> expect;  // "element@attribute" -> values in order
  };
  FcpxmlOptions markers;
  FcpxmlOptions cut;
  cut.cut = true;
  FcpxmlOptions resolve;
  resolve.target = FcpxmlTarget::kResolve;
  // With 100 start frames, 30 s is frame 899 plus 100, and 999 x 1001 = 999999. The 20 s highlight
  // without length counts as one second, so padding makes it 18 to 23 s, 150 frames. A marker at
  // 11 s in a 300-frame clip is pulled back to the last frame, 299. Fifty minutes in, 2998 s is
  // frame 89850; counting at a flat 30 would give 89940, about 3 s off. The Resolve target gets
  // document version 1.10, where the default target gets 1.13.
  const Case cases[] = {
      {"markers at the exact rate, from the start frame",
       {{"/c/A.MP4", info(30000, 1001, 60, 100), Json::array({hl("0:10", "0:12"), hl("0:30", "0:31")})}}, markers,
       {{"asset-clip@start", {"100100/30000s"}}, {"asset-clip@duration", {"1799798/30000s"}},
        {"marker@start", {"400400/30000s", "999999/30000s"}}}},
      {"two entries: batch name, ids, offsets in sequence frames",
       {{"/c/A.MP4", info(30, 1, 10), Json::array({hl("0:01", "0:02")})}, {"/c/B.MOV", info(60, 1, 10), Json::array({hl("0:03", "0:04")})}},
       markers,
       {{"asset@id", {"r2", "r3"}}, {"format@id", {"r1", "r100", "r101"}}, {"asset-clip@offset", {"0/30s", "300/30s"}},
        {"event@name", {"Batch Highlights"}}, {"sequence@duration", {"600/30s"}}}},
      {"a highlight whose end equals its start lasts a second (plus padding)",
       {{"/c/A.MP4", info(30, 1, 60), Json::array({hl("0:20", "0:20")})}}, cut,
       {{"asset-clip@start", {"540/30s"}}, {"asset-clip@duration", {"150/30s"}}, {"marker@start", {"600/30s"}}}},
      {"the asset is the whole clip; a marker past its end stays inside its asset-clip",
       {{"/c/A.MP4", info(30, 1, 10), Json::array({hl("0:09", "0:10"), hl("0:11", "0:12")})}}, markers,
       {{"asset@duration", {"300/30s"}}, {"asset-clip@duration", {"300/30s"}}, {"marker@start", {"270/30s", "299/30s"}}}},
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
      // The '@' parts the element from the attribute. Whole lists are compared, so an extra or
      // missing element fails just as a wrong value does.
      const auto at = key.find('@');
      EXPECT_EQ(attrs(doc, key.substr(0, at), key.substr(at + 1)), values) << c.name << ": " << key;
    }
    EXPECT_EQ(dtd_problems(doc), "") << c.name << "\n" << doc;
  }
  // Without entries there is nothing to lay out, and the writer throws instead of returning an
  // empty document; the route answers 400 for the same input.
  EXPECT_THROW(write_fcpxml({}, markers), std::invalid_argument);
}

// The line of the asset named `name`.
std::string asset_line(const std::string& doc, const std::string& name) {
  // The search text runs on into the id attribute, so asset-clip elements don't match. The quotes
  // around the name keep A from matching AB, and the name is compared as it stands in the XML, so
  // one with markup characters would have to be passed escaped. Only the opening tag's line comes
  // back, as the media-rep stands on the next. No match gives an empty string, which makes the
  // callers' find checks fail.
  const auto at = doc.find("<asset id=\"r");
  for (auto from = at; from != std::string::npos; from = doc.find("<asset id=\"r", from + 1)) {
    const std::string line = doc.substr(from, doc.find('\n', from) - from);
    if (line.find(" name=\"" + name + "\"") != std::string::npos) return line;
  }
  return "";
}

TEST(Fcpxml, EachAssetIsItsClipAsShownWithItsOwnSound) {
  // The phone stores 1920 by 1080 but is shown at 1080 by 1920, and the size as shown decides its
  // format. The gopro record has no such size, so its width and height are used.
  Json phone = info(30, 1, 12.5);
  phone.update(Json{{"width", 1920}, {"height", 1080}, {"disp_width", 1080}, {"disp_height", 1920}, {"has_audio", true},
                    {"audio_rate", 44100}, {"audio_channels", 1}});
  Json drone = info(30, 1, 20);
  drone.update(Json{{"width", 3840}, {"height", 2160}, {"disp_width", 3840}, {"disp_height", 2160}, {"has_audio", false},
                    {"audio_rate", 0}, {"audio_channels", 0}});
  Json gopro = info(60, 1, 8);
  gopro.update(Json{{"has_audio", true}, {"audio_rate", 48000}, {"audio_channels", 2}});
  const Json older = info(25, 1, 4);  // a record from before sizes as shown and channels were kept
  const std::vector<FcpxmlEntry> four{{"/c/IMG_0001.MOV", phone, Json::array({hl("0:01", "0:02")})},
                                      {"/c/DJI_0002.MP4", drone, Json::array({hl("0:01", "0:02")})},
                                      {"/c/GX010003.MP4", gopro, Json::array({hl("0:01", "0:02")})},
                                      {"/c/OLD.MP4", older, Json::array({hl("0:01", "0:02")})}};
  // Durations are the whole clip in frames at its own rate: 12.5 s x 30 = 375 and 8 s x 60 = 480.
  // Each line runs to the closing bracket, so an attribute added at the end fails too; for the
  // drone this proves that no audio attributes follow. OLD has no audio keys and is taken to have
  // stereo sound, while the drone says outright that it has none.
  const struct {
    const char* name;
    const char* line;  // the asset's audio, exactly, from hasVideo on
    const char* duration;
  } assets[] = {
      {"IMG_0001",
       R"(hasVideo="1" format="r100" hasAudio="1" videoSources="1" audioSources="1" audioChannels="1" audioRate="44100">)",
       "375/30s"},
      {"DJI_0002", R"(hasVideo="1" format="r101" videoSources="1">)", "600/30s"},
      {"GX010003",
       R"(hasVideo="1" format="r102" hasAudio="1" videoSources="1" audioSources="1" audioChannels="2" audioRate="48000">)",
       "480/60s"},
      {"OLD", R"(hasVideo="1" format="r103" hasAudio="1" videoSources="1" audioSources="1" audioChannels="2" audioRate="48000">)",
       "100/25s"},
  };
  // Mode and target must not change the assets: a cut plays only part of a clip, but its asset
  // still describes the whole of it.
  for (const bool cut : {false, true}) {
    for (const auto target : {FcpxmlTarget::kFinalCut, FcpxmlTarget::kResolve}) {
      FcpxmlOptions options;
      options.cut = cut;
      options.target = target;
      const std::string doc = write_fcpxml(four, options);
      for (const auto& a : assets) {
        const std::string line = asset_line(doc, a.name);
        EXPECT_NE(line.find(a.line), std::string::npos) << a.name << ": " << line;
        EXPECT_NE(line.find(std::string(" duration=\"") + a.duration + "\""), std::string::npos) << a.name << ": " << line;
      }
      // The phone's portrait picture is tall; the timeline stands as most
      // clips do, at the size of the first of them (the drone's).
      EXPECT_EQ(attrs(doc, "format", "width"), (std::vector<std::string>{"3840", "1080", "3840", "1920", "1920"}));
      EXPECT_EQ(attrs(doc, "format", "height"), (std::vector<std::string>{"2160", "1920", "2160", "1080", "1080"}));
      // A clip without sound has no audio role in the timeline.
      EXPECT_EQ(attrs(doc, "asset-clip", "audioRole"), (std::vector<std::string>{"dialogue", "dialogue", "dialogue"}));
      EXPECT_EQ(dtd_problems(doc), "") << doc;
    }
  }
}

TEST(Fcpxml, TheTimelineStandsAsMostOfItsClipsDo) {
  Json phone = info(30, 1, 10);
  phone.update(Json{{"width", 1920}, {"height", 1080}, {"disp_width", 1080}, {"disp_height", 1920}});
  const Json gopro = info(30, 1, 10);
  const auto entry = [](const char* path, const Json& i) { return FcpxmlEntry{path, i, Json::array({hl("0:01", "0:02")})}; };
  // The majority decides the orientation, and the size then comes from the first clip that stands
  // that way. A tie goes to landscape, even when the portrait clip comes first.
  const struct {
    const char* name;
    std::vector<FcpxmlEntry> entries;
    const char* width;
    const char* height;
  } cases[] = {
      {"opens on the phone, mostly landscape", {entry("/c/IMG_1.MOV", phone), entry("/c/GX1.MP4", gopro), entry("/c/GX2.MP4", gopro)}, "1920", "1080"},
      {"one of each", {entry("/c/IMG_1.MOV", phone), entry("/c/GX1.MP4", gopro)}, "1920", "1080"},
      {"mostly portrait", {entry("/c/GX1.MP4", gopro), entry("/c/IMG_1.MOV", phone), entry("/c/IMG_2.MOV", phone)}, "1080", "1920"},
      {"the phone alone", {entry("/c/IMG_1.MOV", phone)}, "1080", "1920"},
  };
  for (const auto& c : cases) {
    const std::string doc = write_fcpxml(c.entries, FcpxmlOptions{});
    EXPECT_EQ(attrs(doc, "format", "width").front(), c.width) << c.name;
    EXPECT_EQ(attrs(doc, "format", "height").front(), c.height) << c.name;
    EXPECT_EQ(dtd_problems(doc), "") << c.name;
  }
}

TEST(Fcpxml, TheEventAndProjectCarryTheRidesTitle) {
  const FcpxmlEntry a{"/c/A.MP4", info(30, 1, 10), Json::array({hl("0:01", "0:02")})};
  const FcpxmlEntry b{"/c/B.MP4", info(30, 1, 10), Json::array({hl("0:01", "0:02")})};
  // Titles are trimmed, and one that is blank after that falls back on the clips: the file's stem
  // for a single entry, Batch Highlights for two. Comparing with one-element lists also checks
  // that just one event and one project are written.
  const struct {
    const char* title;
    std::vector<FcpxmlEntry> entries;
    const char* name;
  } cases[] = {
      {"Moab, Sunday", {a, b}, "Moab, Sunday"},
      {"  Moab  ", {a}, "Moab"},
      {"Ride & \"Co\" <1>", {a, b}, "Ride &amp; &quot;Co&quot; &lt;1>"},
      {"", {a}, "A - Highlights"},
      {" \t", {a, b}, "Batch Highlights"},
  };
  for (const auto& c : cases) {
    FcpxmlOptions options;
    options.title = c.title;
    const std::string doc = write_fcpxml(c.entries, options);
    EXPECT_EQ(attrs(doc, "event", "name"), std::vector<std::string>{c.name}) << c.title;
    EXPECT_EQ(attrs(doc, "project", "name"), std::vector<std::string>{c.name}) << c.title;
    EXPECT_EQ(dtd_problems(doc), "") << doc;
  }
}

TEST(Fcpxml, MarkersTellTheMomentsInTheRidersUnits) {
  // Only figures in the other system are converted: 41 mph x 1.609 is 66 km/h, 120 m x 3.281 is
  // 394 ft, and 12.3 km / 1.609 is 7.6 mi. A figure already in the wanted units keeps its exact
  // spelling, which is why 12.3km has no space in the metric list.
  const FcpxmlEntry a{"/c/A.MP4", info(30, 1, 20),
                      Json::array({hl("0:01", "0:03", 7, "Top speed 41 mph"), hl("0:05", "0:07", 7, "Climb of 120 m in 0:40"),
                                   hl("0:09", "0:11", 7, "Furthest point \u2014 12.3km from start")})};
  const struct {
    Units units;
    std::vector<std::string> markers;
  } cases[] = {
      {Units::kImperial, {"Top speed 41 mph", "Climb of 394 ft in 0:40", "Furthest point \u2014 7.6 mi from start"}},
      {Units::kMetric, {"Top speed 66 km/h", "Climb of 120 m in 0:40", "Furthest point \u2014 12.3km from start"}},
  };
  for (const auto& c : cases) {
    for (const bool cut : {false, true}) {
      FcpxmlOptions options;
      options.units = c.units;
      options.cut = cut;
      const std::string doc = write_fcpxml({a}, options);
      EXPECT_EQ(attrs(doc, "marker", "value"), c.markers) << units_name(c.units) << (cut ? " cut" : " markers");
      EXPECT_EQ(dtd_problems(doc), "") << doc;
    }
    // The other editors' cut carries the same texts.
    FcpxmlOptions options;
    options.units = c.units;
    options.cut = true;
    std::vector<std::string> told;
    for (const auto& p : cut_of({a}, options).pieces) {
      if (p.marker) told.push_back(p.marker->description);
    }
    EXPECT_EQ(told, c.markers) << units_name(c.units);
  }
}

TEST(Fcpxml, ASlowedHighlightIsARetimeOfItsClipForBothEditors) {
  Json slowed = hl("0:05", "0:09");
  slowed["peak"] = 7.0;
  Json kept = hl("0:12", "0:14");
  kept["slow_motion"] = false;
  const Json talking = hl("0:16", "0:18");
  // The last array marks 16.5 to 17.5 s, which lies inside the third highlight. That highlight and
  // the one with slow_motion set to false must both keep their 2 s, 120 frames; only the first,
  // with its peak at 7 s, is stretched.
  FcpxmlEntry entry{"/c/GX010001.MP4", info(60, 1, 20), Json::array({slowed, kept, talking}),
                    Json::array({Json{{"timecode", "0:16.5"}, {"end_timecode", "0:17.5"}}})};
  // This repeats the plan expected of the writer: a window of 4 s, its peak 7 - 5 = 2 s in, 60 fps
  // footage in a 30 fps sequence. It holds only because padding is set to 0 below; any padding
  // would lengthen the window and move the peak within it. The added time is counted in 60ths of a
  // second, the unit of the times checked below.
  const SlowMotionPlan plan = plan_speed_ramp(4, 2, {60, 1}, {30, 1});
  ASSERT_TRUE(plan.ramp);
  const long long added = std::llround(plan.ramp->added_seconds() * 60);
  for (const auto target : {FcpxmlTarget::kFinalCut, FcpxmlTarget::kResolve}) {
    FcpxmlOptions options;
    options.cut = true;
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
    // A point's time is where it shows in the retimed clip, its value the media shown there.
    // Points 1 and 6 bound the window, media frames 300 to 540, points 3 and 4 the slow stretch,
    // and point 7 is the media's end at 20 s, frame 1200. Up to the window both numbers are equal;
    // from its end on, time runs ahead by the added frames, so the rest plays at normal speed.
    ASSERT_EQ(times.size(), 8u) << doc;
    EXPECT_EQ(times[0], "0/60s");
    EXPECT_EQ(times[1], "300/60s");
    EXPECT_EQ(values[1], "300/60s");
    EXPECT_EQ(values[3], std::to_string(300 + std::llround(plan.ramp->slow_start * 60)) + "/60s");
    EXPECT_EQ(values[4], std::to_string(300 + std::llround(plan.ramp->slow_end * 60)) + "/60s");
    EXPECT_EQ(times[6], std::to_string(300 + 240 + added) + "/60s");
    EXPECT_EQ(values[6], "540/60s");
    EXPECT_EQ(values[7], "1200/60s");
    EXPECT_EQ(times[7], std::to_string(1200 + added) + "/60s");
    // The marker sits where the moment's start shows in the retimed clip.
    EXPECT_EQ(attrs(doc, "marker", "start").front(), "300/60s");
  }
  // Without the choice, nothing is retimed and the sequence keeps 60 fps.
  FcpxmlOptions plain;
  plain.cut = true;
  const std::string doc = write_fcpxml({entry}, plain);
  EXPECT_EQ(doc.find("timeMap"), std::string::npos);
  EXPECT_EQ(attrs(doc, "format", "frameDuration").front(), "1/60s");
}

TEST(Fcpxml, SyncedCamerasLineUpOnTheRide) {
  // B (25 fps) started 13.4 s into A (30 fps).
  const Json sync{{"groups", Json::array({Json{{"clips", Json::array({Json{{"video_path", "/c/A.MP4"}, {"start", 0}},
                                                                      Json{{"video_path", "/c/B.MP4"}, {"start", 13.4}}})}}})}};
  const FcpxmlEntry a{"/c/A.MP4", info(30, 1, 60), Json::array({hl("0:30", "0:31")})};
  const FcpxmlEntry b{"/c/B.MP4", info(25, 1, 60), Json::array({hl("0:17", "0:18")})};
  Json jump = hl("0:30", "0:38");
  // The signs differ on purpose: sync gives B's start on the ride, +13.4, while an angle's offset
  // turns A's seconds into B's, so 30 s in A is 16.6 s in B.
  jump["angles"] = Json::array({Json{{"video_path", "/c/B.MP4"}, {"offset", -13.4}}, Json{{"video_path", "/c/gone.MP4"}, {"offset", 2}}});
  Json early = hl("0:05", "0:12");
  early["angles"] = Json::array({Json{{"video_path", "/c/B.MP4"}, {"offset", -13.4}}});
  struct Case {
    const char* name;
    std::vector<FcpxmlEntry> entries;
    bool cut;
    std::map<std::string, std::vector<std::string>> expect;
  };
  // In the first case B is entered first and so gets r2 and sets the rate, yet A leads because it
  // started earlier. B is nested in A, which puts its marker first. A connected clip's offset is
  // in its parent's time. The padded jump is 28 to 40 s of A, so B starts at 28 - 13.4 = 14.6 s,
  // frame 365 at 25 fps. The early highlight is 3 to 14 s of A, where B would begin at -10.4 s;
  // instead it enters at 13.4 s from its own zero and lasts 0.6 s, 15 frames.
  const Case cases[] = {
      {"whole clips: the first on the ride carries the other in lane 1, 13.4 s (402 of its frames) in; the sequence "
       "keeps the first entry's rate",
       {b, a}, false,
       {{"asset@id", {"r2", "r3"}}, {"asset-clip@ref", {"r3", "r2"}}, {"asset-clip@lane", {"1"}},
        {"asset-clip@offset", {"0/25s", "402/30s"}}, {"asset-clip@start", {"0/30s", "0/25s"}},
        {"asset-clip@duration", {"1800/30s", "1500/25s"}}, {"sequence@duration", {"1500/25s"}},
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
      // These records let an angle have an asset when its camera is not among the entries;
      // gone.MP4 has no record here and is dropped. In the first case B is an entry as well and
      // still gets a single asset.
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

TEST(Fcpxml, TheRouteRefusesNumbersNoTimelineHolds) {
  testing::BackendProcess backend;
  const Json entry{{"video_path", "/c/A.MP4"}, {"video_info", info(30, 1, 60)}, {"highlights", Json::array({hl("0:10", "0:14")})}};
  Json huge_rate = entry;
  huge_rate["video_info"]["fps_num"] = 1e300;
  // Each of these is a valid JSON number, so a check of types alone would let it through; the size
  // of the value has to be refused. The rate of 1e300 is also far beyond what a long long holds.
  const Json cases[] = {
      Json{{"entries", {entry}}, {"padding", -1e308}},
      Json{{"entries", {entry}}, {"pre_roll", 1e12}},
      Json{{"entries", {huge_rate}}},
  };
  for (const auto& body : cases) {
    EXPECT_EQ(backend.send("POST", "/api/fcpxml", write_json(body, JsonStyle::kCompactAscii)).status, 422) << body;
  }
}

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
  // The options repeat the request's, with mode cut as cut = true. Since all bytes must match, the
  // document can hold nothing that changes from one call to the next, such as a time or a random
  // id.
  EXPECT_EQ(res.body, write_fcpxml({{"/c/A.MP4", info(30000, 1001, 60), Json::array({hl("0:10", "0:14")})}}, options));
  // An empty list is well formed and gets 400, while a missing list, a path of the wrong type or
  // an unknown mode gets 422. The last body is both empty and wrong in its mode and must answer
  // 422, so the mode has to be refused before the empty list is.
  EXPECT_EQ(backend.send("POST", "/api/fcpxml", R"({"entries": []})").status, 400);
  EXPECT_EQ(backend.send("POST", "/api/fcpxml", R"({"mode": "cut"})").status, 422);
  EXPECT_EQ(backend.send("POST", "/api/fcpxml", R"({"entries": [{"video_path": 5}]})").status, 422);
  EXPECT_EQ(backend.send("POST", "/api/fcpxml", R"({"entries": [], "mode": "film"})").status, 422);
}

}  // namespace
}  // namespace zelko
