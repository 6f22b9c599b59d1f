#include "local_analysis/local_analyzer.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <future>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "core/records.hpp"
#include "core/timecode.hpp"
#include "local_analysis/camera_junk.hpp"
#include "telemetry/climbs.hpp"

namespace zelko {
namespace {

// Stands for no signal at all. Levels within 1 dB of it are left out of noise floors and medians.
constexpr double kSilenceDb = -120.0;

// Speech: the band level must stand this far over the clip's noise floor
// (its 10th percentile), and never below an absolute floor.
constexpr double kSpeechGateDb = 8.0;
constexpr double kSpeechAbsoluteDb = -55.0;
// Frames whose speech band crosses zero this often are hiss (wind, white
// noise), not voiced sound.
constexpr double kHissCrossings = 0.2;
constexpr double kSpeechFillSec = 0.3;     // gaps closed inside a segment
constexpr double kSpeechMinPieceSec = 0.3; // pieces shorter than this are noise
constexpr double kSpeechJoinSec = 0.8;     // pieces this close are one segment
constexpr double kSpeechMinSec = 0.5;
// A voice has a pitch: a segment with too few periodic frames is noise the
// detector took for one (wind, an engine revving).
constexpr double kSpeechPeriodicShare = 0.25;

// Loud bursts, over 100 ms windows.
constexpr double kWindowSec = 0.1;
constexpr double kLoudOverMedianDb = 10.0;
constexpr double kLoudRiseDb = 6.0;
constexpr double kLoudAbsoluteDb = -35.0;
constexpr double kLoudJoinSec = 1.0;
constexpr double kLoudSpacingSec = 5.0;
// Rise time: from the last 10 ms kRiseFromDb under the burst's loudest
// 100 ms to the first within kRiseEdgeDb of it.
constexpr double kRiseEdgeDb = 3.0;
constexpr double kRiseFromDb = 15.0;
constexpr double kRiseMaxSec = 3.0;

// Picture.
constexpr double kDarkShare = 0.98;
constexpr double kBlackMinSec = 1.0;
// Without the block and pixel changes: a frame changing less than this on
// average is still (and frozen).
constexpr double kFrozenMotion = 0.5;
// A frame is still while no 4x4 block of it changes by this much on average
// (a camera's noise stays near 1; a rider of 3x3 pixels moves a block by
// tens), and a repeat while no pixel changes by more than this (re-encoding
// one picture again moves pixels by 1 at most).
constexpr double kStillBlockChange = 3.0;
constexpr int kRepeatPixelChange = 1;
// A still stretch is frozen when nearly all its frames repeat exactly and
// the picture changed as a whole just before (it was moving, or cut in):
// the camera stopped dead. One that began still, or where only a part of
// the picture moved before (a rider leaving a fixed camera's view), is
// a still picture.
constexpr double kFrozenRepeatShare = 0.9;
constexpr double kWholePictureChange = 2.0;
// Three seconds and three frames: a picture shown twice (a 1-frame-a-second
// proxy picks one twice where its source's frames fall unevenly) is no
// still or frozen picture.
constexpr double kFrozenMinSec = 3.0;
constexpr size_t kFrozenMinFrames = 3;

// Frame i (from 1) against the one before: still when no part of the
// picture changed, a repeat when no pixel of it did either.
bool still_frame(const PictureSignals& p, size_t i) {
  if (i < p.local_change.size()) return p.local_change[i] < kStillBlockChange;
  return i < p.motion.size() && p.motion[i] < kFrozenMotion;
}
bool repeated_frame(const PictureSignals& p, size_t i) {
  if (i < p.largest_change.size()) return still_frame(p, i) && p.largest_change[i] <= kRepeatPixelChange;
  return still_frame(p, i);
}
constexpr double kActivityWindowSec = 20.0;
constexpr double kActivityMinSec = 8.0;
constexpr double kActivityMinMotion = 1.0;

// Telemetry.
constexpr double kLandingG = 1.8;
constexpr double kLandingWithinSec = 0.6;
constexpr double kImpactG = 2.5;

// Padding before and after a moment, so that a cut includes its build-up and its outcome.
constexpr double kLeadSec = 3.0;
constexpr double kTailSec = 2.0;

// Takes a copy because nth_element reorders it. The rank is p times the count, capped at the last
// index: with ten values, p 0.5 picks the sixth smallest. Empty input gives silence.
double percentile(std::vector<float> values, double p) {
  if (values.empty()) return kSilenceDb;
  const size_t k = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// Levels are averaged as power, because decibels are logarithmic: -20 and -40 dB average to about
// -23 dB, not -30.
double power_of(double db) { return std::pow(10.0, db / 10.0); }
// The cut-off at 1e-12 equals -120 dB, so zero power gives kSilenceDb instead of minus infinity.
double db_of(double power) { return power > 1e-12 ? 10.0 * std::log10(power) : kSilenceDb; }

// Frames the voice detector called voiced whose band level clears the gate.
std::vector<std::uint8_t> voiced_frames(const AudioSignals& audio) {
  // The tracks may differ in length; frames lacking either value are left out.
  const size_t n = std::min(audio.voice.size(), audio.band_db.size());
  std::vector<float> heard;
  for (size_t i = 0; i < n; ++i) {
    if (audio.band_db[i] > kSilenceDb + 1) heard.push_back(audio.band_db[i]);
  }
  // A noise floor of -60 dB puts the gate at -52. A floor of -70 would give -62, so the absolute
  // limit of -55 applies instead. A wholly silent clip also ends at -55.
  const double gate = std::max(percentile(heard, 0.10) + kSpeechGateDb, kSpeechAbsoluteDb);
  std::vector<std::uint8_t> out(n, 0);
  for (size_t i = 0; i < n; ++i) {
    // Frames without a crossing value are not taken for hiss.
    const bool hiss = i < audio.crossings.size() && audio.crossings[i] >= kHissCrossings;
    out[i] = audio.voice[i] != 0 && audio.band_db[i] > gate && !hiss;
  }
  return out;
}

// Runs of true frames as spans, with gaps up to `fill` closed first.
std::vector<TimeSpan> runs_of(const std::vector<std::uint8_t>& on, double frame_sec, double fill) {
  std::vector<TimeSpan> out;
  // Gaps are counted in whole frames: 0.3 s at 10 ms a frame is 30, so 30 off frames are bridged
  // and the 31st ends the run.
  const auto gap_frames = static_cast<size_t>(std::lround(fill / frame_sec));
  size_t i = 0;
  while (i < on.size()) {
    if (!on[i]) {
      ++i;
      continue;
    }
    size_t end = i + 1;  // one past the last true frame of the run
    // `end` moves on just when another true frame turns up, so a gap is included if the run
    // resumes after it, and trailing off frames never lengthen the span.
    for (size_t j = end; j < on.size(); ++j) {
      if (on[j]) {
        end = j + 1;
      } else if (j - end + 1 > gap_frames) {
        break;
      }
    }
    out.push_back({static_cast<double>(i) * frame_sec, static_cast<double>(end) * frame_sec});
    i = end;
  }
  return out;
}

// Expects spans ordered by start. With `within` at 0.8, 1.0-2.0 and 2.5-3.0 become 1.0-3.0. The
// max keeps the longer end if one span lies inside another.
std::vector<TimeSpan> join_close(const std::vector<TimeSpan>& spans, double within) {
  std::vector<TimeSpan> out;
  for (const auto& s : spans) {
    if (!out.empty() && s.start - out.back().end <= within) {
      out.back().end = std::max(out.back().end, s.end);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

// A highlight candidate, in seconds. Its padded start and end may fall outside the clip;
// start_code and end_code bring them back when the timecodes are written.
struct Moment {
  double start = 0;
  double end = 0;
  std::string category;
  int excitement = 1;
  std::string description;
  bool audio_cue = false;
};

// The scoring table of the header, one row a kind of moment: its category,
// its level at `from` (in the row's own measure), one level more every
// `per` beyond, at most `top` (bonuses included), and `below` under `from`.
enum class Cue { kShout, kCheer, kSuddenSound, kNoise, kAirtime, kImpact, kTopSpeed, kClimb, kDescent, kSpin, kFlip, kActivity };

struct ScoreRule {
  Cue cue;
  const char* category;
  int base;
  double from;
  double per;  // 0: the level stays `base`
  int top;
  int below;
};

// Sound: dB over the clip's median; airtime: seconds; impact: g; speed:
// mph; climbs: metres; spins: degrees rounded to the half turn.
constexpr double kReactionOverDb = 12.0;
constexpr double kSoundOverDb = 10.0;
constexpr ScoreRule kRules[] = {
    {Cue::kShout, "reaction", 5, kReactionOverDb, 4.0, 9, 5},
    {Cue::kCheer, "reaction", 5, kReactionOverDb, 4.0, 9, 5},
    {Cue::kSuddenSound, "other", 4, kSoundOverDb, 5.0, 7, 4},
    {Cue::kNoise, "other", 2, kSoundOverDb, 0.0, 2, 2},
    {Cue::kAirtime, "technical", 6, kAirMinSec, 0.4, 10, 6},
    {Cue::kImpact, "obstacle", 5, kImpactG, 0.5, 8, 5},
    {Cue::kTopSpeed, "speed", 4, 10.0, 10.0, 8, 2},
    {Cue::kClimb, "climb", 5, kClimbMinMetres, 50.0, 8, 5},
    {Cue::kDescent, "descent", 5, kClimbMinMetres, 50.0, 8, 5},
    {Cue::kSpin, "technical", 7, 2 * kSpinRoundDeg, kSpinRoundDeg, 10, 7},
    {Cue::kFlip, "technical", 8, 0.0, 0.0, 8, 8},
    {Cue::kActivity, "activity", 3, 0.0, 0.0, 3, 3},
};

const ScoreRule& rule_for(Cue cue) {
  for (const auto& r : kRules) {
    if (r.cue == cue) return r;
  }
  throw std::logic_error("no scoring rule");
}

// The level of `value` by its rule, with `bonus` levels more (up to the top).
int level_by_rule(const ScoreRule& r, double value, int bonus = 0) {
  if (value < r.from - 1e-9) return r.below;
  const int steps = r.per > 0 ? static_cast<int>(std::floor((value - r.from) / r.per + 1e-9)) : 0;
  return std::clamp(r.base + steps + bonus, r.base, r.top);
}

// What a burst of sound is, by how it stands out (the header's table).
constexpr double kVoiceShare = 0.3;
constexpr double kHeldVoiceShare = 0.7;  // a reaction's voice is held, talk pauses between words
constexpr double kPeriodicShare = 0.3;
constexpr double kReactionMaxSec = 5.0;   // longer loud voice is talk
constexpr double kShoutMaxSec = 1.0;      // longer reactions are cheers
constexpr double kRaisedVoiceDb = -20.0;  // a voice this loud at the camera is raised
constexpr double kHighVoiceHz = 250.0;
constexpr double kSuddenRiseSec = 0.2;

std::optional<Cue> sound_cue(const LoudEvent& ev) {
  const bool voice = ev.voice_share >= kVoiceShare && ev.periodic_share >= kPeriodicShare;
  if (voice) {
    const bool raised = ev.peak_db >= kRaisedVoiceDb || ev.pitch_hz >= kHighVoiceHz;
    if (ev.rise_db < kReactionOverDb || !raised || ev.voice_share < kHeldVoiceShare ||
        ev.end - ev.start > kReactionMaxSec) {
      return std::nullopt;
    }
    return ev.end - ev.start <= kShoutMaxSec ? Cue::kShout : Cue::kCheer;
  }
  return ev.rise_sec <= kSuddenRiseSec ? Cue::kSuddenSound : Cue::kNoise;
}

// "1:05" for 65 seconds.
std::string minutes_seconds(double sec) {
  const auto whole = static_cast<long long>(std::lround(std::max(0.0, sec)));
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

// Whole seconds for timecodes: starts rounded down, ends rounded up, both
// inside the clip.
std::string start_code(double t, double duration) {
  // In a 12.7 s clip a start of -1.5 becomes 0, and one of 7.9 becomes 7.
  return seconds_to_timecode(std::floor(std::clamp(t, 0.0, std::max(0.0, duration))));
}
std::string end_code(double t, double duration) {
  // The last whole second inside the clip caps the end: at 12.7 s, an end of 10.2 becomes 11 and
  // one of 14.1 becomes 12.
  const double last = std::max(0.0, std::floor(duration));
  return seconds_to_timecode(std::min(std::ceil(std::max(t, 0.0)), last));
}

// The steady-riding stretch's words, with the scene the camera saw there.
std::string riding_description(const std::vector<SceneSample>& scenes, const TimeSpan& span) {
  const std::string where = scene_phrase(dominant_scenes(scenes, span.start, span.end));
  return where.empty() ? "Riding footage with steady motion" : "Riding " + where + " with steady motion";
}

// A face held to the camera makes the speech it meets "to_camera" (a
// reaction stays one); a face met by no speech is a to-camera entry of its
// own.
void mark_faces_to_camera(Json& speech, const std::vector<FaceHold>& faces, double duration) {
  for (const auto& face : faces) {
    bool met = false;
    for (auto& sp : speech) {
      const double a = timecode_to_seconds(text_member(sp, "timecode"));
      const double b = timecode_to_seconds(text_member(sp, "end_timecode"));
      if (a > face.end || b < face.start) continue;
      met = true;
      if (sp["kind"] != "dialogue") continue;
      sp["kind"] = "to_camera";
      sp["description"] = fmt::format("Someone speaks to the camera ({:.0f} s)", std::max(1.0, b - a));
    }
    if (met) continue;
    speech.push_back(Json{{"timecode", start_code(face.start, duration)},
                          {"end_timecode", end_code(face.end, duration)},
                          {"description", fmt::format("Face to the camera for {:.0f} s", face.end - face.start)},
                          {"speaker", "unknown"},
                          {"kind", "to_camera"}});
  }
  std::stable_sort(speech.begin(), speech.end(), [](const Json& a, const Json& b) {
    return timecode_to_seconds(text_member(a, "timecode")) < timecode_to_seconds(text_member(b, "timecode"));
  });
}

// Overlapping moments (activity aside) become one.
std::vector<Moment> merge_overlaps(std::vector<Moment> moments) {
  // Ordered by start so that a moment can be compared with the last one kept.
  std::sort(moments.begin(), moments.end(), [](const Moment& a, const Moment& b) { return a.start < b.start; });
  std::vector<Moment> out;
  for (auto& m : moments) {
    if (!out.empty() && m.category != "activity" && out.back().category != "activity" && m.start < out.back().end) {
      Moment& into = out.back();
      // The category must be settled before the level is raised, or the comparison could never
      // succeed. Speed at level 6 from 10 to 17 s and airtime at level 8 from 15 to 21 s become
      // one technical moment at level 8 from 10 to 21 s. On a tie the earlier category stays.
      if (m.excitement > into.excitement) into.category = m.category;
      into.excitement = std::max(into.excitement, m.excitement);
      into.description += "; " + m.description;
      into.audio_cue = into.audio_cue || m.audio_cue;
      into.end = std::max(into.end, m.end);
      continue;
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

std::vector<TimeSpan> detect_speech(const AudioSignals& audio) {
  std::vector<TimeSpan> pieces;
  for (const auto& s : runs_of(voiced_frames(audio), AudioSignals::kFrameSec, kSpeechFillSec)) {
    if (s.end - s.start >= kSpeechMinPieceSec) pieces.push_back(s);
  }
  std::vector<TimeSpan> out;
  for (const auto& s : join_close(pieces, kSpeechJoinSec)) {
    if (s.end - s.start < kSpeechMinSec) continue;
    const auto from = static_cast<size_t>(s.start / AudioSignals::kFrameSec);
    const auto to = std::min(audio.pitch_hz.size(), static_cast<size_t>(s.end / AudioSignals::kFrameSec));
    if (to > from) {
      const auto periodic = std::count_if(audio.pitch_hz.begin() + static_cast<std::ptrdiff_t>(from),
                                          audio.pitch_hz.begin() + static_cast<std::ptrdiff_t>(to), [](float hz) { return hz > 0; });
      if (static_cast<double>(periodic) < kSpeechPeriodicShare * static_cast<double>(to - from)) continue;
    }
    out.push_back(s);
  }
  return out;
}

std::vector<LoudEvent> detect_loud_events(const AudioSignals& audio, const PictureSignals& picture) {
  // 100 ms loudness from the 10 ms levels (power averaged).
  const size_t per = static_cast<size_t>(std::lround(kWindowSec / AudioSignals::kFrameSec));
  std::vector<float> windows;
  for (size_t i = 0; i + per <= audio.level_db.size(); i += per) {
    double power = 0;
    for (size_t k = 0; k < per; ++k) power += power_of(audio.level_db[i + k]);
    windows.push_back(static_cast<float>(db_of(power / static_cast<double>(per))));
  }
  if (windows.size() < 20) return {};
  std::vector<float> heard;
  for (float w : windows) {
    if (w > kSilenceDb + 1) heard.push_back(w);
  }
  const double median = percentile(heard, 0.5);
  const double loud = std::max(median + kLoudOverMedianDb, kLoudAbsoluteDb);

  // Bursts: an onset that rises over the second before, continued while loud.
  std::vector<TimeSpan> spans;
  std::vector<size_t> peaks;
  for (size_t w = 10; w < windows.size(); ++w) {
    if (windows[w] < loud) continue;
    double before = 0;
    for (size_t k = w - 10; k < w; ++k) before += power_of(windows[k]);
    if (windows[w] < db_of(before / 10.0) + kLoudRiseDb) continue;
    // Continued while loud, across dips shorter than kLoudJoinSec (a swell
    // of noise wavers, a shout has syllables).
    size_t end = w;
    size_t peak = w;
    for (size_t k = w + 1; k < windows.size(); ++k) {
      if (windows[k] >= loud) {
        end = k;
        if (windows[k] > windows[peak]) peak = k;
      } else if (static_cast<double>(k - end) * kWindowSec > kLoudJoinSec) {
        break;
      }
    }
    const TimeSpan span{static_cast<double>(w) * kWindowSec, static_cast<double>(end + 1) * kWindowSec};
    if (!spans.empty() && span.start - spans.back().end <= kLoudJoinSec) {
      spans.back().end = span.end;
      if (windows[peak] > windows[peaks.back()]) peaks.back() = peak;
    } else {
      spans.push_back(span);
      peaks.push_back(peak);
    }
    w = end;
  }

  const auto voiced = voiced_frames(audio);
  std::vector<float> motion_sorted = picture.motion;
  const double motion_median = percentile(motion_sorted, 0.5);
  std::vector<LoudEvent> events;
  for (size_t e = 0; e < spans.size(); ++e) {
    LoudEvent ev;
    ev.start = spans[e].start;
    ev.end = spans[e].end;
    ev.peak = (static_cast<double>(peaks[e]) + 0.5) * kWindowSec;
    ev.rise_db = windows[peaks[e]] - median;
    const auto from = static_cast<size_t>(ev.start / AudioSignals::kFrameSec);
    const auto to = std::min(voiced.size(), static_cast<size_t>(ev.end / AudioSignals::kFrameSec));
    if (to > from) {
      ev.voice_share = static_cast<double>(std::count(voiced.begin() + static_cast<std::ptrdiff_t>(from),
                                                      voiced.begin() + static_cast<std::ptrdiff_t>(to), 1)) /
                       static_cast<double>(to - from);
    }
    ev.peak_db = windows[peaks[e]];
    {
      // 10 ms levels over 50 ms, so that one quiet frame inside a swell of
      // noise does not end it.
      const auto level_at = [&](size_t k) {
        double sum = 0;
        size_t n = 0;
        for (size_t j = k >= 2 ? k - 2 : 0; j <= k + 2 && j < audio.level_db.size(); ++j, ++n) sum += power_of(audio.level_db[j]);
        return db_of(sum / static_cast<double>(n));
      };
      // Back from the loudest 100 ms: to the first frame within 3 dB of it,
      // then to the last one still kRiseFromDb under it (less for a burst
      // that stands less over the clip), at most kRiseMaxSec.
      size_t top = std::min(audio.level_db.size() - 1, peaks[e] * per + per / 2);
      while (top > 0 && level_at(top - 1) >= ev.peak_db - kRiseEdgeDb) --top;
      const double floor_db = ev.peak_db - std::min(kRiseFromDb, ev.rise_db - kRiseEdgeDb);
      const auto longest = static_cast<size_t>(std::lround(kRiseMaxSec / AudioSignals::kFrameSec));
      size_t low = top;
      while (low > 0 && top - low < longest && level_at(low - 1) > floor_db) --low;
      ev.rise_sec = static_cast<double>(top - low) * AudioSignals::kFrameSec;
    }
    {
      std::vector<float> pitches;
      size_t frames = 0;
      const auto last = std::min(audio.pitch_hz.size(), static_cast<size_t>(ev.end / AudioSignals::kFrameSec));
      for (size_t k = from; k < last; ++k, ++frames) {
        if (audio.pitch_hz[k] > 0) pitches.push_back(audio.pitch_hz[k]);
      }
      ev.periodic_share = frames > 0 ? static_cast<double>(pitches.size()) / static_cast<double>(frames) : 0;
      ev.pitch_hz = pitches.empty() ? 0 : percentile(pitches, 0.5);
    }
    const double jolt = std::max(3.0 * motion_median, motion_median + 8.0);
    for (size_t f = 0; f < picture.motion.size(); ++f) {
      const double t = static_cast<double>(f) * picture.frame_sec;
      if (t >= ev.start - 0.4 && t <= ev.end + 0.4 && picture.motion[f] >= jolt) ev.camera_jolt = true;
    }
    events.push_back(ev);
  }

  // The strongest bursts, a few per clip and not too close together.
  const double duration = static_cast<double>(audio.level_db.size()) * AudioSignals::kFrameSec;
  const size_t keep = std::max<size_t>(3, static_cast<size_t>(duration / 20.0));
  std::stable_sort(events.begin(), events.end(), [](const LoudEvent& a, const LoudEvent& b) { return a.rise_db > b.rise_db; });
  std::vector<LoudEvent> kept;
  for (const auto& ev : events) {
    if (kept.size() >= keep) break;
    const bool close = std::any_of(kept.begin(), kept.end(),
                                   [&](const LoudEvent& k) { return std::abs(k.peak - ev.peak) < kLoudSpacingSec; });
    if (!close) kept.push_back(ev);
  }
  std::sort(kept.begin(), kept.end(), [](const LoudEvent& a, const LoudEvent& b) { return a.start < b.start; });
  return kept;
}

std::vector<DeadStretch> detect_dead_stretches(const PictureSignals& picture) {
  const double f = picture.frame_sec;
  const size_t n = picture.dark_share.size();
  std::vector<std::uint8_t> black(n, 0);
  for (size_t i = 0; i < n; ++i) black[i] = picture.dark_share[i] >= kDarkShare;
  std::vector<DeadStretch> out;
  for (const auto& s : runs_of(black, f, 0.0)) {
    if (s.end - s.start >= kBlackMinSec) out.push_back({s, "Black picture"});
  }
  // k still frames in a row from frame i: frames i-1 .. i+k-1 are one picture,
  // frozen when it repeats exactly after the whole picture changed.
  const size_t m = std::min(n, picture.motion.size());
  for (size_t i = 1; i < m;) {
    size_t k = 0;
    size_t repeats = 0;
    while (i + k < m && still_frame(picture, i + k) && !black[i + k] && !black[i + k - 1]) {
      repeats += repeated_frame(picture, i + k);
      ++k;
    }
    if (k == 0) {
      ++i;
      continue;
    }
    const TimeSpan span{static_cast<double>(i - 1) * f, static_cast<double>(i + k) * f};
    if (span.end - span.start >= kFrozenMinSec && k + 1 >= kFrozenMinFrames) {
      const bool frozen = i > 1 && picture.motion[i - 1] >= kWholePictureChange &&
                          static_cast<double>(repeats) >= kFrozenRepeatShare * static_cast<double>(k);
      out.push_back({span, frozen ? "Frozen picture" : "Still picture"});
    }
    i += k;
  }
  std::sort(out.begin(), out.end(), [](const DeadStretch& a, const DeadStretch& b) { return a.span.start < b.span.start; });
  return out;
}

double usable_picture_share(const PictureSignals& picture, const Json& dead_zones, double start, double end) {
  const size_t m = std::min(picture.motion.size(), picture.dark_share.size());
  size_t frames = 0;
  size_t good = 0;
  for (size_t i = 0; i < m; ++i) {
    const double t = static_cast<double>(i) * picture.frame_sec;
    if (t < start || t > end) continue;
    ++frames;
    if (picture.dark_share[i] < kDarkShare && (i == 0 || !still_frame(picture, i))) ++good;
  }
  const double seen = frames == 0 ? 1.0 : static_cast<double>(good) / static_cast<double>(frames);
  double covered = 0;
  if (dead_zones.is_array() && end > start) {
    for (const auto& z : dead_zones) {
      if (!z.is_object()) continue;
      covered += std::max(0.0, std::min(end, moment_end(z)) - std::max(start, moment_start(z)));
    }
  }
  const double clear = end > start ? std::max(0.0, 1.0 - covered / (end - start)) : 1.0;
  return seen * clear;
}

std::vector<MotionEvent> detect_motion_events(const std::vector<FullRecord>& records) {
  std::vector<MotionEvent> out;
  if (records.empty()) return out;
  // Top speed: the fastest sample (the earliest on a tie).
  const auto fastest = std::max_element(records.begin(), records.end(),
                                        [](const FullRecord& a, const FullRecord& b) { return a.mph < b.mph; });
  if (fastest->mph > 0) out.push_back({MotionEvent::Kind::kTopSpeed, fastest->time, fastest->time, fastest->mph});

  for (const auto& c : detect_climbs(records)) {
    const bool up = c.metres > 0;
    out.push_back({up ? MotionEvent::Kind::kClimb : MotionEvent::Kind::kDescent, c.end, c.start, std::abs(c.metres)});
  }

  const bool has_accelerometer =
      std::any_of(records.begin(), records.end(), [](const FullRecord& r) { return r.g != 1.0; });
  if (!has_accelerometer) return out;
  const double step = records.size() > 1 ? (records.back().time - records.front().time) /
                                               static_cast<double>(records.size() - 1)
                                         : 0.1;
  double landing_until = -1;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].g < kAirG) {
      size_t last = i;
      while (last + 1 < records.size() && records[last + 1].g < kAirG) ++last;
      const double air = records[last].time - records[i].time + step;
      size_t land = last + 1;
      while (land < records.size() && records[land].time - records[last].time <= kLandingWithinSec &&
             records[land].g < kLandingG) {
        ++land;
      }
      if (air >= kAirMinSec && land < records.size() && records[land].g >= kLandingG &&
          records[land].time - records[last].time <= kLandingWithinSec) {
        out.push_back({MotionEvent::Kind::kAirtime, records[land].time, records[i].time, std::round(air * 10) / 10});
        landing_until = records[land].time + 1.0;
      }
      i = last;
      continue;
    }
    if (records[i].g >= kImpactG && records[i].time > landing_until) {
      size_t peak = i;
      size_t j = i;
      while (j + 1 < records.size() && records[j + 1].time - records[i].time <= 1.0) {
        ++j;
        if (records[j].g > records[peak].g) peak = j;
      }
      out.push_back({MotionEvent::Kind::kImpact, records[peak].time, records[peak].time, records[peak].g});
      i = j;
    }
  }
  return out;
}

// Picks the window with the highest mean motion among those clear of dead stretches. The window is
// 20 s, or the clip's length if shorter. Returns one span or none.
std::vector<TimeSpan> steadiest_stretch(const PictureSignals& picture, const std::vector<DeadStretch>& dead,
                                        double duration) {
  const double f = picture.frame_sec;
  const size_t n = picture.motion.size();
  const double length = std::min(kActivityWindowSec, duration);
  if (length < kActivityMinSec || n < 2) return {};
  // At most n-1, since n frames give n-1 differences.
  const auto frames = std::min(n - 1, static_cast<size_t>(std::lround(length / f)));
  // Prefix sums over frames 1.. (frame 0 has no predecessor).
  std::vector<double> sum(n + 1, 0);
  // sum[i + 1] holds the motion of frames 1 to i, so any window's total is a single subtraction
  // instead of a loop.
  for (size_t i = 1; i < n; ++i) sum[i + 1] = sum[i] + picture.motion[i];
  double best = -1;
  size_t best_at = 0;
  // Candidate windows start about one second apart.
  const size_t step = std::max<size_t>(1, static_cast<size_t>(std::lround(1.0 / f)));
  for (size_t s = 1; s + frames <= n; s += step) {
    // The difference at s begins with frame s-1, so the window's time starts one frame earlier.
    const double a = static_cast<double>(s - 1) * f;
    const double b = a + static_cast<double>(frames) * f;
    const bool overlaps_dead =
        std::any_of(dead.begin(), dead.end(), [&](const DeadStretch& d) { return d.span.start < b && d.span.end > a; });
    if (overlaps_dead) continue;
    const double mean = (sum[s + frames] - sum[s]) / static_cast<double>(frames);
    if (mean > best) {
      best = mean;
      best_at = s;
    }
  }
  // Also covers the case where no window was free, as best is then still -1.
  if (best < kActivityMinMotion) return {};
  const double start = static_cast<double>(best_at - 1) * f;
  return {{start, std::min(duration, start + static_cast<double>(frames) * f)}};
}

CombinedAnalysis score_local_signals(const LocalSignals& s) {
  const double duration = s.duration;
  std::vector<Moment> moments;

  const auto speech = detect_speech(s.audio);
  const auto loud = detect_loud_events(s.audio, s.picture);
  std::vector<TimeSpan> reactions;
  for (const auto& ev : loud) {
    const auto cue = sound_cue(ev);
    if (!cue) continue;  // talk: its speech segment says it
    const ScoreRule& rule = rule_for(*cue);
    const bool sudden = ev.rise_sec <= kSuddenRiseSec;
    const bool high = ev.pitch_hz >= kHighVoiceHz;
    const bool voiced = *cue == Cue::kShout || *cue == Cue::kCheer;
    const bool jolt = ev.camera_jolt && *cue != Cue::kNoise;
    int bonus = jolt ? 1 : 0;
    std::string text;
    switch (*cue) {
      case Cue::kShout:
      case Cue::kCheer: {
        bonus += (sudden ? 1 : 0) + (high ? 1 : 0);
        std::vector<std::string> why;
        if (sudden) why.push_back("sudden");
        if (high) why.push_back(fmt::format("high voice {:.0f} Hz", ev.pitch_hz));
        if (!high) why.push_back(fmt::format("{:.0f} dBFS", ev.peak_db));
        text = fmt::format("{}, {:.0f} dB over the clip ({})", *cue == Cue::kShout ? "Shout" : "Cheer", ev.rise_db,
                           fmt::join(why, ", "));
        reactions.push_back({ev.start, ev.end});
        break;
      }
      case Cue::kSuddenSound:
        text = fmt::format("Sudden loud sound, {:.0f} dB over the clip", ev.rise_db);
        break;
      default:
        text = fmt::format("Loud noise, {:.0f} dB over the clip, rising over {:.1f} s", ev.rise_db, ev.rise_sec);
        break;
    }
    if (jolt) text += " with a sudden camera movement";
    moments.push_back({ev.start - kLeadSec, ev.end + kTailSec, rule.category, level_by_rule(rule, ev.rise_db, bonus),
                       text, voiced || *cue == Cue::kSuddenSound});
  }

  for (const auto& ev : detect_motion_events(s.telemetry)) {
    switch (ev.kind) {
      case MotionEvent::Kind::kTopSpeed: {
        const ScoreRule& rule = rule_for(Cue::kTopSpeed);
        moments.push_back({ev.time - 4.0, ev.time + 3.0, rule.category, level_by_rule(rule, ev.value),
                           fmt::format("Top speed {:.0f} mph", ev.value), false});
        break;
      }
      case MotionEvent::Kind::kAirtime: {
        const ScoreRule& rule = rule_for(Cue::kAirtime);
        moments.push_back({ev.start - kLeadSec, ev.time + kTailSec, rule.category, level_by_rule(rule, ev.value),
                           fmt::format("Airtime {:.1f} s", ev.value), false});
        break;
      }
      case MotionEvent::Kind::kImpact: {
        const ScoreRule& rule = rule_for(Cue::kImpact);
        moments.push_back({ev.time - kLeadSec, ev.time + kTailSec, rule.category, level_by_rule(rule, ev.value),
                           fmt::format("Hard impact {:.1f} g", ev.value), false});
        break;
      }
      case MotionEvent::Kind::kClimb:
      case MotionEvent::Kind::kDescent: {
        const bool up = ev.kind == MotionEvent::Kind::kClimb;
        const ScoreRule& rule = rule_for(up ? Cue::kClimb : Cue::kDescent);
        moments.push_back({ev.start - kLeadSec, ev.time + kTailSec, rule.category, level_by_rule(rule, ev.value),
                           fmt::format("{} of {:.0f} m in {}", up ? "Climb" : "Descent", ev.value,
                                       minutes_seconds(ev.time - ev.start)),
                           false});
        break;
      }
    }
  }

  for (const auto& t : s.tricks) {
    const bool spin = t.kind == CameraTrick::Kind::kSpin;
    const ScoreRule& rule = rule_for(spin ? Cue::kSpin : Cue::kFlip);
    moments.push_back({t.start - kLeadSec, t.end + kTailSec, rule.category,
                       level_by_rule(rule, spin ? rounded_spin_degrees(t.degrees) : 0.0), trick_description(t), false});
  }

  const auto dead = with_camera_junk(detect_dead_stretches(s.picture), s.camera_junk);
  for (const auto& span : steadiest_stretch(s.picture, dead, duration)) {
    const ScoreRule& rule = rule_for(Cue::kActivity);
    moments.push_back({span.start, span.end, rule.category, rule.base, riding_description(s.scenes, span), false});
  }

  CombinedAnalysis out;
  for (const auto& m : merge_overlaps(std::move(moments))) {
    out.highlights.push_back(Json{{"timecode", start_code(m.start, duration)},
                                  {"end_timecode", end_code(m.end, duration)},
                                  {"category", m.category},
                                  {"excitement", m.excitement},
                                  {"description", m.description},
                                  {"audio_cue", m.audio_cue}});
  }
  for (const auto& sp : speech) {
    const bool reaction = std::any_of(reactions.begin(), reactions.end(),
                                      [&](const TimeSpan& r) { return r.start < sp.end && r.end > sp.start; });
    out.speech.push_back(Json{{"timecode", start_code(sp.start, duration)},
                              {"end_timecode", end_code(sp.end, duration)},
                              {"description", fmt::format("Someone speaks ({:.0f} s)", std::max(1.0, sp.end - sp.start))},
                              {"speaker", "unknown"},
                              {"kind", reaction ? "reaction" : "dialogue"}});
  }
  mark_faces_to_camera(out.speech, s.faces, duration);
  for (const auto& d : dead) {
    const std::string start = seconds_to_timecode(d.span.start);
    const std::string end = seconds_to_timecode(std::min(d.span.end, duration));
    if (start == end) continue;
    out.dead_zones.push_back(Json{{"start", start}, {"end", end}, {"reason", d.reason}});
  }
  keep_highlights_out_of(out.highlights, s.camera_junk, duration);
  out.scenes = dominant_scenes(s.scenes);
  return out;
}

CombinedAnalysis analyze_clip_locally(const FfmpegTools& tools, const LocalClip& clip, const std::atomic<bool>* cancel,
                                      LocalSignals* signals) {
  LocalSignals s;
  s.duration = clip.duration;
  s.telemetry = clip.telemetry;
  const CameraSensors sensors = read_camera_sensors(clip.source.empty() ? clip.media : clip.source);
  s.camera_junk = camera_junk_stretches(sensors, clip.duration);
  s.tricks = detect_camera_tricks(sensors);
  s.scenes = sensors.scenes;
  s.faces = faces_to_camera(sensors.faces);
  auto picture = std::async(std::launch::async, [&] { return read_picture_signals(tools, clip.media, cancel); });
  try {
    if (clip.has_audio) s.audio = read_audio_signals(tools, clip.media, cancel);
  } catch (...) {
    picture.wait();
    throw;
  }
  s.picture = picture.get();
  CombinedAnalysis out = score_local_signals(s);
  if (!s.audio.voice_unheard.empty()) {
    out.warnings.push_back(s.audio.voice_unheard + " Moments were found without listening for speech.");
  }
  if (signals != nullptr) *signals = std::move(s);
  return out;
}

}  // namespace zelko
