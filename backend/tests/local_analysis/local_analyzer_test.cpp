// The local analyzer: its pure steps over made-up signals, and the whole
// analysis of clips made to measure and of the real GoPro clip.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <tuple>
#include <map>
#include <regex>

#include "core/timecode.hpp"
#include "local_analysis/local_analyzer.hpp"
#include "media/ffmpeg_tools.hpp"
#include "media/probe.hpp"
#include "support/local_clips.hpp"
#include "support/media_fixtures.hpp"
#include "telemetry/climbs.hpp"

namespace zelko {
namespace {

double seconds(const Json& v) { return timecode_to_seconds(v.get<std::string>()); }

// Both ends count as covered. The timecodes in these tests are whole seconds such as "0:05", so a
// moment that must cover 10.8 s has to end at 0:11 or later.
bool covers(const Json& highlight, double t) {
  return seconds(highlight["timecode"]) <= t && seconds(highlight["end_timecode"]) >= t;
}

// Telemetry at 10 samples a second: `g` for each sample from a list of
// (from, to, g) stretches, 1 g elsewhere, and a speed of 20 mph.
std::vector<FullRecord> records(double seconds_long, std::vector<std::tuple<double, double, double>> g) {
  std::vector<FullRecord> out;
  // The last sample falls a tenth of a second before the end: 6.4 s gives 64 samples, from 0 to
  // 6.3 s.
  for (int i = 0; i < static_cast<int>(seconds_long * 10); ++i) {
    FullRecord r;
    r.time = i / 10.0;
    // The constant speed means that every series that isn't empty has a top speed, which is why
    // the expected events below begin with kTopSpeed at 20 unless a sample is raised.
    r.mph = 20;
    r.g = 1.0;
    for (const auto& [from, to, value] : g) {
      // A stretch includes its start and excludes its end, so {4.0, 4.5} sets samples 40 to 44,
      // exactly half a second. The 1e-9 keeps rounding in i / 10.0 from moving a sample across an
      // edge. Where stretches overlap, the later one in the list wins.
      if (r.time >= from - 1e-9 && r.time < to - 1e-9) r.g = value;
    }
    out.push_back(r);
  }
  return out;
}

TEST(LocalMotion, EventsFromTheAccelerometerAndSpeed) {
  struct Case {
    const char* name;
    std::vector<FullRecord> series;
    std::vector<std::pair<MotionEvent::Kind, double>> expected;  // kind and value, in order
  };
  // Takes the series by value, so the caller's records stay as they were. The index counts tenths
  // of a second: 30 is the sample at 3.0 s.
  auto faster_at = [](std::vector<FullRecord> s, size_t i, double mph) {
    s[i].mph = mph;
    return s;
  };
  // Each case lies on one side of a limit. Air from 4.0 to 4.5 s with 2.4 g straight after it
  // counts as 0.5 s of airtime, while 0.2 s of air gives nothing even with the same landing. In
  // the case without a landing, the next peak comes 0.9 s after the air ends. Two neighbouring
  // hard samples, 2.6 and 3.1 g, make one impact with the larger value.
  const std::vector<Case> cases{
      {"half a second of air, then a landing", records(10, {{4.0, 4.5, 0.2}, {4.5, 4.6, 2.4}}),
       {{MotionEvent::Kind::kTopSpeed, 20}, {MotionEvent::Kind::kAirtime, 0.5}}},
      {"a hard impact without air", records(10, {{6.0, 6.1, 2.6}, {6.1, 6.2, 3.1}}),
       {{MotionEvent::Kind::kTopSpeed, 20}, {MotionEvent::Kind::kImpact, 3.1}}},
      {"light for a moment only (0.2 s) is no airtime", records(10, {{4.0, 4.2, 0.2}, {4.2, 4.3, 2.4}}),
       {{MotionEvent::Kind::kTopSpeed, 20}}},
      {"no landing within 0.6 s", records(10, {{4.0, 4.6, 0.2}, {5.5, 5.6, 1.9}}),
       {{MotionEvent::Kind::kTopSpeed, 20}}},
      {"a hard landing is not also an impact", records(10, {{4.0, 4.5, 0.2}, {4.5, 4.6, 3.5}}),
       {{MotionEvent::Kind::kTopSpeed, 20}, {MotionEvent::Kind::kAirtime, 0.5}}},
      {"no accelerometer (1 g throughout): speed only", faster_at(records(5, {}), 30, 41.2),
       {{MotionEvent::Kind::kTopSpeed, 41.2}}},
      {"no telemetry", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = detect_motion_events(c.series);
    // Stops the test on a wrong count, since the loop below indexes both lists with the same i.
    ASSERT_EQ(events.size(), c.expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, c.expected[i].first);
      EXPECT_NEAR(events[i].value, c.expected[i].second, 1e-9);
    }
  }
}

TEST(LocalScoring, TelemetryMomentsReadAsTheTableSays) {
  LocalSignals s;
  s.duration = 30;
  s.telemetry = records(30, {{10.0, 10.8, 0.1}, {10.8, 10.9, 2.2}});
  // Sample 250 is at 25.0 s. It is the only one above 20 mph, so it alone places the top speed,
  // well away from the airtime at 10 s so that the two moments don't merge.
  s.telemetry[250].mph = 41.4;
  const CombinedAnalysis a = score_local_signals(s);
  ASSERT_EQ(a.highlights.size(), 2u) << a.highlights.dump();
  // The moments are read by position, so this also checks that they come in time order: the air at
  // 10 s, then the speed at 25 s.
  const Json& air = a.highlights[0];
  EXPECT_EQ(air["category"], "technical");
  EXPECT_EQ(air["description"], "Airtime 0.8 s");
  EXPECT_EQ(air["excitement"], 7);
  EXPECT_TRUE(covers(air, 10.0) && covers(air, 10.8));
  const Json& speed = a.highlights[1];
  EXPECT_EQ(speed["category"], "speed");
  // The 41.4 mph is written as a whole number.
  EXPECT_EQ(speed["description"], "Top speed 41 mph");
  EXPECT_EQ(speed["excitement"], 7);
  EXPECT_TRUE(covers(speed, 25.0));
  EXPECT_TRUE(a.speech.empty());
  EXPECT_TRUE(a.dead_zones.empty());
}

TEST(LocalScoring, SpinsAndFlipsAreTechnicalByTheirSize) {
  using K = CameraTrick::Kind;
  // The trick's fields are kind, start, end and degrees turned. The measured turns are
  // deliberately a little off, and the description names the nearest multiple of 180: 350 reads as
  // 360, 530 as 540, 1090 as 1080. The seconds are end minus start, so 10 to 11.2 reads as 1.2 s.
  // The flips carry 0 degrees and still expect level 8, so their level can't depend on that field.
  const struct {
    CameraTrick trick;
    const char* description;
    int level;
  } cases[] = {
      {{K::kSpin, 10, 10.8, 350}, "360 spin in 0.8 s", 7},
      {{K::kSpin, 10, 11.2, 530}, "540 spin in 1.2 s", 8},
      {{K::kSpin, 10, 11.5, 700}, "720 spin in 1.5 s", 9},
      {{K::kSpin, 10, 12.0, 1090}, "1080 spin in 2.0 s", 10},
      {{K::kBackflip, 10, 10.5, 0}, "Backflip", 8},
      {{K::kFrontflip, 10, 10.5, 0}, "Frontflip", 8},
      {{K::kSideflip, 10, 10.5, 0}, "Sideflip", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    LocalSignals s;
    s.duration = 30;
    // The trick is the only signal given, with no telemetry, picture or sound, so the single
    // highlight checked below can come from nothing else.
    s.tricks = {c.trick};
    const CombinedAnalysis a = score_local_signals(s);
    ASSERT_EQ(a.highlights.size(), 1u) << a.highlights.dump();
    const Json& h = a.highlights[0];
    EXPECT_EQ(h["category"], "technical");
    EXPECT_EQ(h["description"], c.description);
    EXPECT_EQ(h["excitement"], c.level);
    EXPECT_TRUE(covers(h, c.trick.start) && covers(h, c.trick.end)) << h.dump();
  }
}

TEST(LocalScoring, OverlappingMomentsBecomeOneAndStayInsideTheClip) {
  LocalSignals s;
  s.duration = 6.4;
  // Air right at the start, a top speed a moment later: one moment.
  s.telemetry = records(6.4, {{0.5, 1.0, 0.2}, {1.0, 1.1, 2.0}});
  // Sample 20 is at 2.0 s, one second after the landing at 1.0 s, close enough for the two moments
  // to join.
  s.telemetry[20].mph = 35;
  const CombinedAnalysis a = score_local_signals(s);
  ASSERT_EQ(a.highlights.size(), 1u) << a.highlights.dump();
  const Json& h = a.highlights[0];
  // The air starts at 0.5 s, so the margin before it is cut off at the start of the clip instead
  // of going negative.
  EXPECT_EQ(h["timecode"], "0:00");
  EXPECT_EQ(h["end_timecode"], "0:05");
  EXPECT_EQ(h["excitement"], 6);
  EXPECT_EQ(h["category"], "technical");
  // A joined moment keeps both descriptions, in time order with "; " between them, and here has
  // the airtime's category. Tests that look for one part of a description therefore search within
  // the text.
  EXPECT_EQ(h["description"], "Airtime 0.5 s; Top speed 35 mph");
}

// Altitude at one sample a second: `metres(t)` for `seconds`, 8 m/s on
// the level (a rider or a drone on its way).
std::vector<FullRecord> altitude(int seconds, const std::function<double(double)>& metres) {
  std::vector<FullRecord> out;
  // Unlike records(), this includes the last second: 90 s gives 91 samples, so a ramp can be seen
  // right up to the clip's end.
  for (int i = 0; i <= seconds; ++i) {
    FullRecord r;
    r.time = i;
    r.mph = 18;
    // The records hold feet, while the detector's results and the expectations below are in
    // metres.
    r.feet = metres(i) * kMetresToFeet;
    out.push_back(r);
  }
  return out;
}

// Up (or down) `by` metres from `from` s at a steady rate over `over` s.
std::function<double(double)> ramp(double base, double from, double over, double by) {
  // The clamp keeps the height at base before the ramp and at base + by after it. With ramp(500,
  // 10, 40, 120), 5 s gives 500 m, 30 s gives 560 m and 60 s gives 620 m. The values are captured
  // by copy, so the returned function stays valid after this call, and over must not be zero.
  return [=](double t) { return base + by * std::clamp((t - from) / over, 0.0, 1.0); };
}

TEST(LocalMotion, SustainedClimbsAndDescentsOnly) {
  struct Case {
    const char* name;
    std::vector<FullRecord> series;
    std::vector<std::tuple<double, double, double>> expected;  // metres, start, end (within 3 m and 3 s: a sharp top is smoothed)
  };
  // The two waves add up to at most 5 m either way, so the height can swing by up to 10 m without
  // any real climb.
  const auto wobble = [](double t) { return 3.0 * std::sin(t * 1.7) + 2.0 * std::sin(t * 0.45); };
  auto with_gaps = altitude(180, ramp(800, 20, 60, 90));
  // The zeros fall at 30, 55, 80 s and so on, so some lie inside the climb from 20 to 80 s. Read
  // as real heights, each would be a drop of over 800 m and split the climb; the case expects the
  // single climb of 90 m.
  for (size_t i = 30; i < with_gaps.size(); i += 25) with_gaps[i].feet = 0;  // points without altitude
  // Height and rate both matter. 40 m in 20 s is steep but too small, and 50 m over 300 s is
  // higher but too slow. In the pause case the rider gains 30 m, stays level from 25 to 45 s and
  // gains 30 m more, which must come out as one climb of 60 m from 10 to 60 s. The peak at 75 s
  // must instead split into a climb and a descent.
  const std::vector<Case> cases{
      {"a drone rises 120 m in 40 s and hovers", altitude(90, ramp(500, 10, 40, 120)), {{120, 10, 50}}},
      {"a descent of 80 m in a minute", altitude(120, ramp(1400, 30, 60, -80)), {{-80, 30, 90}}},
      {"up and straight down again", altitude(150, [](double t) { return 300 + 60 * std::clamp(1 - std::fabs(t - 75) / 30, 0.0, 1.0); }),
       {{60, 45, 75}, {-60, 75, 105}}},
      {"a pause on the way up stays inside", altitude(150, [](double t) {
         return 100 + 30 * std::clamp((t - 10) / 15, 0.0, 1.0) + 30 * std::clamp((t - 45) / 15, 0.0, 1.0);
       }),
       {{60, 10, 60}}},
      {"50 m over five minutes is no moment", altitude(400, ramp(200, 50, 300, 50)), {}},
      {"40 m is no moment", altitude(90, ramp(200, 10, 20, 40)), {}},
      {"GPS wobble on the level", altitude(300, [&](double t) { return 650 + wobble(t); }), {}},
      {"points without altitude are no drops to sea level", with_gaps, {{90, 20, 80}}},
      {"no altitude at all", altitude(100, [](double) { return 0.0; }), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = detect_climbs(c.series);
    ASSERT_EQ(found.size(), c.expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      const auto [metres, start, end] = c.expected[i];
      // The sign is checked too: a descent has negative metres, so 80 m down is expected as -80.
      EXPECT_NEAR(found[i].metres, metres, 3.0);
      EXPECT_NEAR(found[i].start, start, 3.0);
      EXPECT_NEAR(found[i].end, end, 3.0);
    }
  }
}

TEST(LocalScoring, AClimbIsAMomentOfItsOwn) {
  LocalSignals s;
  s.duration = 90;
  s.telemetry = altitude(90, ramp(500, 10, 40, 120));
  const CombinedAnalysis a = score_local_signals(s);
  // Looked up by category, not by position, because the constant 18 mph in these records may give
  // a highlight of its own.
  const auto climb = std::find_if(a.highlights.begin(), a.highlights.end(), [](const Json& h) { return h["category"] == "climb"; });
  ASSERT_NE(climb, a.highlights.end()) << a.highlights.dump(2);
  // Height and time both come from the ramp: 120 m between 10 and 50 s is 40 s, written 0:40.
  EXPECT_EQ((*climb)["description"], "Climb of 120 m in 0:40");
  EXPECT_EQ((*climb)["excitement"], 6);
  EXPECT_TRUE(covers(*climb, 10) && covers(*climb, 50)) << climb->dump();
}

// Ten seconds of picture at 5 frames a second and of sound in 10 ms frames
// over a quiet background, with a fast pan from 5 to 6 s; `sound` and
// `telemetry` say what else happens then.
LocalSignals pan_with(const std::function<void(AudioSignals&)>& sound, std::vector<FullRecord> telemetry = {}) {
  LocalSignals s;
  s.duration = 10;
  for (int f = 0; f < 50; ++f) {
    // Frames 25 to 29 at 0.2 s each are the pan from 5 to 6 s. The first frame has no earlier
    // picture to differ from, so its change is 0.
    s.picture.motion.push_back(f == 0 ? 0.0f : f >= 25 && f < 30 ? 45.0f : 2.0f);
    s.picture.dark_share.push_back(0.1f);
  }
  // 1000 frames of 10 ms match the 10 s of picture. The sound vectors share one index, so they
  // must keep the same length.
  s.audio.level_db.assign(1000, -40.0f);
  s.audio.band_db.assign(1000, -45.0f);
  s.audio.voice.assign(1000, 0);
  s.audio.crossings.assign(1000, 0.3f);
  s.audio.pitch_hz.assign(1000, 0.0f);
  // Runs after the background is filled, so the callback only overwrites the frames it needs. The
  // check is needed because pan_with({}) passes an empty std::function, and calling one throws.
  if (sound) sound(s.audio);
  s.telemetry = std::move(telemetry);
  return s;
}

TEST(LocalScoring, AFastPanIsNoMomentButActionDuringItIs) {
  struct Case {
    const char* name;
    LocalSignals signals;
    int lowest, highest;      // the level of the moment at 5.5 s, 0 for none
    const char* description;  // part of it
  };
  const auto wind = [](AudioSignals& a) {  // swelling 18 dB over 1.5 s
    // Frames 500 to 699 are 5 to 7 s. The level climbs evenly from -40 to -22 dB by 6.5 s and then
    // holds: at frame 575 it is 9 dB up, at -31 dB. The slow rise is what sets this apart from the
    // crack below.
    for (size_t i = 500; i < 700; ++i) a.level_db[i] = -40.0f + 18.0f * std::min(1.0f, static_cast<float>(i - 500) / 150.0f);
  };
  const auto crack = [](AudioSignals& a) {
    // Jumps at once to -12 dB from 5.2 to 5.5 s, inside the pan. Against the background of -40 dB
    // that is the 28 dB named in the expected description.
    for (size_t i = 520; i < 550; ++i) a.level_db[i] = -12.0f;
  };
  auto impact = records(10, {{5.4, 5.5, 3.2}});
  const std::vector<Case> cases{
      {"the pan alone", pan_with({}), 0, 0, ""},
      {"the pan through a gust of wind", pan_with(wind), 0, 2, "Loud noise"},
      {"a crack as the camera jolts", pan_with(crack), 5, 7, "Sudden loud sound, 28 dB over the clip with a sudden camera movement"},
      {"a hard impact as the camera jolts", pan_with({}, impact), 5, 8, "Hard impact 3.2 g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CombinedAnalysis a = score_local_signals(c.signals);
    const Json* moment = nullptr;
    for (const auto& h : a.highlights) {
      // Steady-motion stretches have the category "activity" and may lie over the same second, so
      // they don't count as the moment looked for here.
      if (h["category"] != "activity" && covers(h, 5.5)) moment = &h;
    }
    // No moment counts as level 0, so a lowest level of 0 lets a case pass without one, as the
    // gust may.
    const int level = moment ? (*moment)["excitement"].get<int>() : 0;
    EXPECT_GE(level, c.lowest) << a.highlights.dump(2);
    EXPECT_LE(level, c.highest) << a.highlights.dump(2);
    if (moment) {
      EXPECT_NE((*moment)["description"].get<std::string>().find(c.description), std::string::npos) << moment->dump();
    }
  }
}

// A face held to the camera (telemetry/camera_scenes.hpp) makes the words
// said meanwhile "to_camera", and is a to-camera entry of its own when
// nobody speaks. Speech: a voice from 2 to 4 s.
TEST(LocalScoring, AFaceHeldToTheCameraIsAToCameraMoment) {
  const auto talk = [](AudioSignals& a) {
    // Frames 200 to 399 are 2 to 4 s. Only the speech-related signals change; level_db stays at
    // the background, so the talk isn't a loud sound as well.
    for (size_t i = 200; i < 400; ++i) a.band_db[i] = -25.0f, a.voice[i] = 1, a.crossings[i] = 0.05f, a.pitch_hz[i] = 140.0f;
  };
  // A face that overlaps the words changes their kind and adds no entry of its own: in the last
  // case the hold from 3 to 5 s meets the talk from 2 to 4 s for just one second, and that is
  // enough. The hold from 6.2 to 8.4 s widens to whole seconds, 0:06 to 0:09, while its 2.2 s is
  // written as 2 s. That case lists the later face first, yet expects the entries in time order.
  const struct {
    const char* name;
    bool speaks;
    std::vector<FaceHold> faces;
    std::vector<std::string> speech;  // "timecode-end kind: description"
  } cases[] = {
      {"talk, no face", true, {}, {"0:02-0:04 dialogue: Someone speaks (2 s)"}},
      {"talk into the lens", true, {{1.5, 4.5, 0.5, 0.4}}, {"0:02-0:04 to_camera: Someone speaks to the camera (2 s)"}},
      {"a face without words", false, {{6.2, 8.4, 0.5, 0.4}}, {"0:06-0:09 to_camera: Face to the camera for 2 s"}},
      {"both", true, {{6.2, 8.4, 0.5, 0.4}, {3.0, 5.0, 0.5, 0.5}},
       {"0:02-0:04 to_camera: Someone speaks to the camera (2 s)", "0:06-0:09 to_camera: Face to the camera for 2 s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The explicit std::function gives both branches one type; a lambda and nullptr have none in
    // common.
    LocalSignals s = pan_with(c.speaks ? std::function<void(AudioSignals&)>(talk) : nullptr);
    s.faces = c.faces;
    const CombinedAnalysis a = score_local_signals(s);
    // Flattening each entry into one line lets a single comparison check count, order, times, kind
    // and words.
    std::vector<std::string> got;
    for (const auto& sp : a.speech) {
      got.push_back(fmt::format("{}-{} {}: {}", sp["timecode"].get<std::string>(), sp["end_timecode"].get<std::string>(),
                                sp["kind"].get<std::string>(), sp["description"].get<std::string>()));
    }
    EXPECT_EQ(got, c.speech);
  }
}

TEST(LocalPicture, DeadStretchesNeedTheirLength) {
  PictureSignals p;
  // 0-2 s moving, 2-2.6 s black (too short), 2.6-4 s moving, 4-5.4 s black,
  // 5.4-7.0 s frozen (too short), 7-8 s moving, 8-11.4 s frozen.
  auto add = [&](double sec, float motion, float dark) {
    // Rounds instead of truncating, because 0.6 / 0.2 comes out just below 3 in floating point and
    // would lose a frame.
    for (int i = 0; i < static_cast<int>(std::lround(sec / p.frame_sec)); ++i) {
      p.motion.push_back(p.motion.empty() ? 0.0f : motion);
      p.dark_share.push_back(dark);
    }
  };
  add(2, 6, 0.1f);
  add(0.6, 0, 1.0f);
  add(1.4, 6, 0.1f);
  add(1.4, 0, 1.0f);
  // The black stretch before this has no motion either, so the picture stands still for 3 s from 4
  // to 7 s. The black part is reported as black, and the 1.6 s left over must not become a frozen
  // stretch by borrowing its length.
  add(1.6, 0, 0.2f);
  add(1.0, 6, 0.1f);
  // A change of 0.2 is not zero but still counts as frozen. The stretch runs to the last frame, so
  // this also checks that a run still open at the end is reported.
  add(3.4, 0.2f, 0.2f);
  const auto dead = detect_dead_stretches(p);
  ASSERT_EQ(dead.size(), 2u);
  EXPECT_EQ(dead[0].reason, "Black picture");
  EXPECT_NEAR(dead[0].span.start, 4.0, 1e-6);
  EXPECT_NEAR(dead[0].span.end, 5.4, 1e-6);
  EXPECT_EQ(dead[1].reason, "Frozen picture");
  EXPECT_NEAR(dead[1].span.start, 7.8, 1e-6);  // the last moving frame is the first frozen one
  EXPECT_NEAR(dead[1].span.end, 11.4, 1e-6);

  // One frame a second: key frames 2 s apart repeat every other frame, which
  // is no frozen picture; three equal frames in a row are.
  PictureSignals proxy;
  proxy.frame_sec = 1.0;
  // The lone zeros at frames 0, 2, 4 and 6 are each followed by a change and must not count.
  // Frames 8 to 10 are the real repeat: the span starts at frame 7, the picture being repeated,
  // and ends at 11, where the picture changes again.
  proxy.motion = {0, 5, 0, 5, 0, 5, 0, 5, 0, 0, 0, 5};
  proxy.dark_share.assign(proxy.motion.size(), 0.1f);
  const auto frozen = detect_dead_stretches(proxy);
  ASSERT_EQ(frozen.size(), 1u);
  EXPECT_NEAR(frozen[0].span.start, 7.0, 1e-6);
  EXPECT_NEAR(frozen[0].span.end, 11.0, 1e-6);
}

// One frame a second: the whole frame's change, its busiest block's and its
// largest pixel change, per stretch of frames.
TEST(LocalPicture, StillOrFrozenByThePicturesOwnChange) {
  struct Stretch {
    int frames;
    float motion;
    float block;
    std::uint8_t pixel;
  };
  struct Case {
    const char* name;
    std::vector<Stretch> stretches;
    std::vector<std::tuple<const char*, double, double>> expected;
  };
  // The two references differ in all three measures. The rider case mixes them: its whole-frame
  // change of 0.3 is below the noise's 0.5, but its block change of 30 and pixel change of 220 are
  // far above, and these must keep it from being called still.
  const Stretch moving{1, 6.0f, 40.0f, 200};
  const Stretch noise{1, 0.5f, 1.0f, 3};
  // "Frozen" is expected only where the whole picture moved first and then repeats almost exactly,
  // with a pixel change of 1. Noise after movement, with a pixel change of 3, is "Still", and so
  // is exact repetition after a rider who changed just part of the view. In the frozen case frames
  // 0 to 2 move and 3 to 8 repeat, giving 2 to 9 s.
  const std::vector<Case> cases{
      {"a small rider crossing a fixed camera (the whole frame hardly changes)",
       {{12, 0.3f, 30.0f, 220}}, {}},
      {"a still scene with a camera's noise", {{10, 0.5f, 1.0f, 3}}, {{"Still picture", 0, 10}}},
      {"one picture from the first frame", {{10, 0, 0, 0}}, {{"Still picture", 0, 10}}},
      {"moving, then exact repeats: the camera stopped", {moving, moving, moving, {6, 0, 0.1f, 1}, moving},
       {{"Frozen picture", 2, 9}}},
      {"moving, then a still scene with noise", {moving, moving, moving, {6, 0.5f, 1.0f, 3}, moving},
       {{"Still picture", 2, 9}}},
      {"a rider leaving a fixed camera's view: still, not frozen",
       {noise, {4, 0.4f, 25.0f, 200}, {5, 0, 0, 0}}, {{"Still picture", 4, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureSignals p;
    p.frame_sec = 1.0;
    for (const auto& s : c.stretches) {
      for (int i = 0; i < s.frames; ++i) {
        // The first frame has nothing to be compared with, so its changes are zero whatever its
        // stretch says.
        const bool first = p.motion.empty();
        p.motion.push_back(first ? 0.0f : s.motion);
        p.local_change.push_back(first ? 0.0f : s.block);
        p.largest_change.push_back(first ? 0 : s.pixel);
        p.dark_share.push_back(0.1f);
      }
    }
    const auto dead = detect_dead_stretches(p);
    ASSERT_EQ(dead.size(), c.expected.size());
    for (size_t i = 0; i < dead.size(); ++i) {
      EXPECT_EQ(dead[i].reason, std::get<0>(c.expected[i]));
      EXPECT_NEAR(dead[i].span.start, std::get<1>(c.expected[i]), 1e-6);
      EXPECT_NEAR(dead[i].span.end, std::get<2>(c.expected[i]), 1e-6);
    }
    // A picture moving in a part of it is usable picture throughout.
    if (c.expected.empty()) {
      // At one frame a second, the number of frames is also the end of the range in seconds.
      EXPECT_DOUBLE_EQ(usable_picture_share(p, Json::array(), 0, static_cast<double>(p.motion.size())), 1.0);
    }
  }
}

TEST(LocalSound, QuietOrSilentSoundHasNoSpeechAndNoBursts) {
  AudioSignals silent;
  silent.level_db.assign(2000, -120.0f);
  silent.band_db.assign(2000, -120.0f);
  silent.voice.assign(2000, 1);  // the detector's word alone is not enough
  EXPECT_TRUE(detect_speech(silent).empty());
  EXPECT_TRUE(detect_loud_events(silent, {}).empty());
}

TEST(LocalSound, PitchOfPeriodicSoundOnly) {
  struct Case {
    const char* name;
    std::function<double(int)> sample;  // by sample number at 16 kHz, -1..1
    double hz;                          // 0: none
  };
  constexpr double kTau = 6.283185307179586;
  unsigned seed = 12345;
  const auto noise = [&seed](int) {
    // The generator starts from a fixed seed, so the noise is the same on every run. The unsigned
    // product wraps by definition, and the 16 bits taken from it map to -1 up to just under 1. The
    // seed is captured by reference, so copies of the lambda continue one sequence.
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0;
  };
  // The buzz holds nothing at 120 Hz itself: its parts run from 360 to 960 Hz. Together they
  // repeat 120 times a second, so the pitch has to come from the repetition and not from the
  // lowest or strongest tone. Six parts of 0.1 stay within 0.6, so nothing clips.
  const std::vector<Case> cases{
      {"a 150 Hz tone", [&](int i) { return 0.5 * std::sin(kTau * 150 * i / 16000.0); }, 150},
      {"a 320 Hz tone", [&](int i) { return 0.5 * std::sin(kTau * 320 * i / 16000.0); }, 320},
      {"a 120 Hz voice-like buzz (harmonics 3-8 only)",
       [&](int i) {
         double v = 0;
         for (int k = 3; k <= 8; ++k) v += 0.1 * std::sin(kTau * 120 * k * i / 16000.0);
         return v;
       },
       120},
      {"white noise", noise, 0},
      {"silence", [](int) { return 0.0; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int16_t> frame(480);  // 30 ms
    for (int i = 0; i < 480; ++i) frame[static_cast<size_t>(i)] = static_cast<std::int16_t>(std::lround(c.sample(i) * 32767));
    const double hz = pitch_hz(frame.data(), frame.size(), 16000);
    if (c.hz == 0) {
      EXPECT_EQ(hz, 0);
    } else {
      // 5 percent allows for a period measured in whole samples but rejects an octave error: for
      // 150 Hz the range is 142.5 to 157.5, far from 75 or 300.
      EXPECT_NEAR(hz, c.hz, c.hz * 0.05);
    }
  }
}

// Runs the whole analysis on a file the way a caller would: it probes the file for duration and
// sound, fills a LocalClip and hands it over. Telemetry is passed in and not read from the file,
// so a test chooses whether the analysis sees it. The tests share no state through the fixture.
class LocalClipsTest : public ::testing::Test {
 protected:
  static CombinedAnalysis analyse(const std::filesystem::path& file, std::vector<FullRecord> telemetry = {}) {
    const auto info = get_video_info(FfmpegTools{}, file.string());
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and can't be used in
    // a function that returns one.
    EXPECT_TRUE(info.has_value());
    LocalClip clip;
    clip.media = file.string();
    clip.duration = (*info)["duration"].get<double>();
    clip.has_audio = (*info)["has_audio"].get<bool>();
    clip.telemetry = std::move(telemetry);
    return analyze_clip_locally(FfmpegTools{}, clip);
  }
};

TEST_F(LocalClipsTest, ALoudBurstBecomesAHighlightCoveringIt) {
  const CombinedAnalysis a = analyse(testing::local_clips().burst);
  const auto hit = std::find_if(a.highlights.begin(), a.highlights.end(),
                                [](const Json& h) { return h["audio_cue"] == true && covers(h, 12.0); });
  ASSERT_NE(hit, a.highlights.end()) << a.highlights.dump(2);
  EXPECT_GE((*hit)["excitement"].get<int>(), 4);
  EXPECT_NE((*hit)["description"].get<std::string>().find("Sudden loud sound"), std::string::npos);
  // Nothing else in the engine noise is loud.
  for (const auto& h : a.highlights) {
    // The steady-motion stretch may lie anywhere in the clip, so it is left out; each other
    // highlight has to belong to the burst at 12 s.
    if (h["category"] != "activity") {
      EXPECT_TRUE(covers(h, 12.0)) << h.dump();
    }
  }
  // The moving test picture gives the steady-motion stretch.
  EXPECT_TRUE(std::any_of(a.highlights.begin(), a.highlights.end(),
                          [](const Json& h) { return h["category"] == "activity"; }));
}

// Made sounds through the whole analysis: a reaction scores by how far it
// stands out from the clip's own sound, talk stays speech, noise stays low.
TEST_F(LocalClipsTest, MadeSoundsScoreByHowTheyStandOutFromTheClip) {
  struct Case {
    const char* name;
    int lowest, highest;     // level of the sound's moment, 0 for none
    const char* description;  // its form (empty: no moment)
    int speech;               // a speech segment covers it: 1 yes, 0 no, -1 either (a cry too short for one)
  };
  // The patterns must match the whole description, so added words fail as well. For the engine and
  // the wind the entire pattern is optional, which accepts either no moment or a loud noise of
  // level 2 at most.
  const std::vector<Case> cases{
      {"chat", 0, 0, "", 1},
      {"shout", 7, 9, R"(Shout, \d+ dB over the clip \(sudden, .+\))", -1},
      {"shout in a gale", 5, 8, R"(Shout, \d+ dB over the clip \(.+\))", -1},
      {"cheer", 7, 9, R"(Cheer, \d+ dB over the clip \(.+\))", 1},
      {"engine", 0, 2, R"((Loud noise, \d+ dB over the clip, rising over \d+\.\d s)?)", 0},
      {"wind", 0, 2, R"((Loud noise, \d+ dB over the clip, rising over \d+\.\d s)?)", 0},
      {"bang", 4, 7, R"(Sudden loud sound, \d+ dB over the clip)", 0},
  };
  // Kept by name across the loop, so that the sounds can be compared with each other once all are
  // analysed.
  std::map<std::string, int> level;
  std::printf("%-16s %-6s %-8s %s\n", "sound", "level", "speech", "description");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& sounds = testing::local_clips().sounds;
    const auto made = std::find_if(sounds.begin(), sounds.end(), [&](const auto& m) { return m.name == c.name; });
    ASSERT_NE(made, sounds.end());
    const CombinedAnalysis a = analyse(made->clip);
    const Json* moment = nullptr;
    for (const auto& h : a.highlights) {
      // Looks 0.2 s after the sound begins, so that the moment must cover the sound itself and not
      // just touch its start.
      if (h["category"] != "activity" && covers(h, made->at + 0.2)) moment = &h;
    }
    const Json* said = nullptr;
    for (const auto& sp : a.speech) {
      if (covers(sp, made->at + 0.2)) said = &sp;
    }
    level[c.name] = moment ? (*moment)["excitement"].get<int>() : 0;
    const std::string text = moment ? (*moment)["description"].get<std::string>() : "";
    std::printf("%-16s %-6d %-8s %s\n", c.name, level[c.name], said ? (*said)["kind"].get<std::string>().c_str() : "-",
                text.c_str());
    EXPECT_GE(level[c.name], c.lowest) << a.highlights.dump(2);
    EXPECT_LE(level[c.name], c.highest) << a.highlights.dump(2);
    EXPECT_TRUE(std::regex_match(text, std::regex(c.description))) << text;
    if (c.speech >= 0) {
      EXPECT_EQ(said != nullptr, c.speech == 1) << a.speech.dump(2);
    }
    // The two lists have to agree: where a cry is both a reaction highlight and a speech segment,
    // the segment is a reaction too. Speech without a moment, like the chat, stays dialogue.
    if (said && moment && (*moment)["category"] == "reaction") {
      EXPECT_EQ((*said)["kind"], "reaction");
    }
    if (said && !moment) {
      EXPECT_EQ((*said)["kind"], "dialogue");
    }
  }
  // The allowed ranges overlap, since a shout and a bang may both be 7, so the order between the
  // sounds needs its own strict checks.
  EXPECT_GT(std::min(level["shout"], level["cheer"]), level["bang"]);
  EXPECT_GT(level["shout"], level["shout in a gale"]);  // the same cry stands out less
  EXPECT_GT(level["bang"], std::max({level["chat"], level["engine"], level["wind"]}));
}

TEST_F(LocalClipsTest, SpokenWordsOverEngineNoiseAreOneSpeechSegment) {
  const auto& clips = testing::local_clips();
  const auto info = get_video_info(FfmpegTools{}, clips.speech.string());
  ASSERT_TRUE(info.has_value());
  const AudioSignals audio = read_audio_signals(FfmpegTools{}, clips.speech.string());
  // The detector is checked on its own first, where times are fractions of a second and can be
  // held to 0.5 s. The full analysis below gives whole-second timecodes and gets looser checks.
  const auto speech = detect_speech(audio);
  ASSERT_EQ(speech.size(), 1u) << "segments: " << speech.size();
  EXPECT_NEAR(speech[0].start, clips.words_start, 0.5);
  EXPECT_NEAR(speech[0].end, clips.words_end, 0.5);

  const CombinedAnalysis a = analyse(clips.speech);
  ASSERT_EQ(a.speech.size(), 1u) << a.speech.dump(2);
  EXPECT_EQ(a.speech[0]["speaker"], "unknown");
  EXPECT_LE(seconds(a.speech[0]["timecode"]), clips.words_start);
  // Rounded down because the timecode has no fraction: if the words ended at 6.4 s, an end of 0:06
  // would be accepted.
  EXPECT_GE(seconds(a.speech[0]["end_timecode"]), std::floor(clips.words_end));
}

TEST_F(LocalClipsTest, BlackAndFrozenStretchesBecomeDeadZones) {
  const CombinedAnalysis a = analyse(testing::local_clips().dead);
  // The black and the frozen stretch meet at about 7 s and must stay two zones, each with its own
  // reason.
  ASSERT_EQ(a.dead_zones.size(), 2u) << a.dead_zones.dump(2);
  EXPECT_EQ(a.dead_zones[0]["reason"], "Black picture");
  EXPECT_NEAR(seconds(a.dead_zones[0]["start"]), 4, 1);
  EXPECT_NEAR(seconds(a.dead_zones[0]["end"]), 7, 1);
  EXPECT_EQ(a.dead_zones[1]["reason"], "Frozen picture");
  EXPECT_NEAR(seconds(a.dead_zones[1]["start"]), 7, 1);
  EXPECT_NEAR(seconds(a.dead_zones[1]["end"]), 11, 1);
  // The steady-motion stretch stays clear of them.
  for (const auto& h : a.highlights) {
    if (h["category"] == "activity") {
      // Accepts a start from 10 s, although the frozen stretch ends at about 11, the same
      // one-second allowance as in the checks above.
      EXPECT_TRUE(seconds(h["timecode"]) >= 10 || seconds(h["end_timecode"]) <= 4) << h.dump();
    }
  }
}

TEST_F(LocalClipsTest, TheGoProClipGetsItsTopSpeedFromItsTelemetry) {
  const auto path = testing::media_fixtures().gopro;
  const auto telemetry = extract_full_telemetry(path.string());
  // Must come before max_element, whose result can't be dereferenced for an empty series.
  ASSERT_FALSE(telemetry.empty());
  const auto fastest = *std::max_element(telemetry.begin(), telemetry.end(),
                                         [](const FullRecord& a, const FullRecord& b) { return a.mph < b.mph; });
  const CombinedAnalysis a = analyse(path, telemetry);
  const auto speed = std::find_if(a.highlights.begin(), a.highlights.end(), [](const Json& h) {
    return h["description"].get<std::string>().find("Top speed") != std::string::npos;
  });
  ASSERT_NE(speed, a.highlights.end()) << a.highlights.dump(2);
  EXPECT_NE((*speed)["description"].get<std::string>().find(fmt::format("Top speed {:.0f} mph", fastest.mph)),
            std::string::npos);
  // Uses the whole second in which the fastest sample falls, in line with the whole-second
  // timecodes.
  EXPECT_TRUE(covers(*speed, std::floor(fastest.time)));
  EXPECT_EQ((*speed)["excitement"], 2);  // walking pace
}

TEST_F(LocalClipsTest, AClipWithoutSoundHasPictureSignalsOnly) {
  const CombinedAnalysis a = analyse(testing::media_fixtures().no_audio);
  EXPECT_TRUE(a.speech.empty());
  // Holds for an empty list as well; what matters is that no highlight claims a sound cue when the
  // clip has no sound.
  for (const auto& h : a.highlights) EXPECT_FALSE(h["audio_cue"].get<bool>());
}

TEST_F(LocalClipsTest, AFileFfmpegCannotReadIsAnError) {
  // Filled by hand instead of through analyse(), which needs a successful probe first. The made-up
  // duration lets the test reach the analysis itself, where the error must be raised.
  LocalClip clip;
  clip.media = testing::media_fixtures().corrupt.string();
  clip.duration = 5;
  EXPECT_THROW(analyze_clip_locally(FfmpegTools{}, clip), std::runtime_error);
}

}  // namespace
}  // namespace zelko
