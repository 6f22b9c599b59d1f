// The local analyzer: one clip analysed on this computer, without any AI
// service. It reads three kinds of signal and turns them into the same
// records the AI service gives (highlights, speech, dead zones), so that
// every later step works on its result unchanged:
//
//   sound    FFmpeg decodes the audio to 16 kHz mono twice over (full band
//            for loudness, 250-3500 Hz for speech); every 10 ms frame gets
//            its level and a voice decision of WebRTC's voice-activity
//            detector (run by the helper program zelko-hear-speech over the
//            speech band, see speech_helper.hpp), kept only where the band level stands clear of the
//            clip's noise floor and the band is not hiss (many zero
//            crossings): the detector alone takes engine noise and white
//            noise for a voice. Every 30 ms also gets the speech band's
//            pitch (autocorrelation, 80-600 Hz), none where it is not periodic.
//   picture  FFmpeg decodes the picture at 5 frames a second (fewer when the
//            file has fewer, like the proxies), 64x36 grey;
//            every frame gets its difference from the one before (motion:
//            over the whole frame, and in its busiest 4x4 block, and the
//            largest change of any pixel) and its share of dark pixels.
//   motion   the clip's telemetry when it has any (GoPro GPMF, an SRT
//            sidecar, a rider's track): speed, g-force and altitude.
//
// Scoring table (excitement is the 1-11 level of the AI records; kRules in
// the .cpp is this table, one row a kind of moment):
//
//   signal                          category  level                        description
//   shout: a short voiced burst     reaction  5 at 12 dB over the clip's   "Shout, 18 dB over the clip
//     (1 s of loud voice at most)             median, +1 per 4 dB more,      (sudden, high voice 320 Hz)"
//   cheer: the same, longer         reaction  +1 sudden, +1 high voice     "Cheer, 15 dB over the clip (-14 dBFS)"
//                                             (up to 9)
//     (a voiced burst is a reaction when it stands 12 dB over the clip, is periodic, is
//      voiced for 70% of it (held, where talk pauses between words), lasts at most 5 s, and
//      is either loud for a voice (-20 dBFS or more) or high (250 Hz or more); other voiced
//      bursts are talk: kept as speech, no highlight)
//   sudden sound without a voice    other     4 at 10 dB over, +1 per 5 dB "Sudden loud sound, 20 dB over the clip"
//     (rising within 0.2 s, from 15 dB        (up to 7)
//      under its loudest 100 ms to within 3 dB of it)
//   swelling noise without a voice  other     2                            "Loud noise, 12 dB over the clip, rising over 1.4 s"
//     (wind, an engine revving)
//     (a burst: 100 ms loudness at least 10 dB over the clip's median and 6 dB over the
//      second before, and above -35 dBFS. A sudden camera movement at the same time adds
//      a level to a reaction or a sudden sound, never to swelling noise: a fast pan
//      through the wind is no moment, and a picture moving alone makes none)
//   airtime (g under 0.45 for       technical 6, +1 per 0.4 s more (up to 10)  "Airtime 0.8 s"
//     0.25 s or more, then a landing of 1.8 g within 0.6 s)
//   spin (300° or more about        technical 7 at 360, +1 per 180 more    "360 spin in 0.8 s"
//     gravity within 2 s, GPMF)               (up to 10)
//   flip (gravity through upside    technical 8                            "Backflip", "Frontflip",
//     down within 2 s, GPMF)                                               "Sideflip"
//     (see telemetry/camera_tricks.hpp)
//   hard impact (2.5 g or more,     obstacle  5, +1 per 0.5 g (up to 8)    "Hard impact 3.1 g"
//     not a landing)
//   top speed of the clip (GPS)     speed     4 at 10 mph, +1 per 10 mph   "Top speed 41 mph"
//                                             (up to 8; 2 under 10 mph)
//   climb or descent (altitude,     climb /   5 at 50 m, +1 per 50 m more  "Climb of 120 m in 0:40"
//     see telemetry/climbs.hpp)     descent   (up to 8)
//   steadiest riding stretch        activity  3                            "Riding footage with steady motion",
//     (the 20 s of most motion,                                            "Riding through snow with steady
//      when the picture moves at all)                                      motion" where the camera named the
//                                                                          stretch's scene (camera_scenes.hpp)
//   speech                          speech segment, speaker "unknown", kind "reaction" when it
//                                   meets a reaction, else "dialogue"
//                                   (a segment needs a pitch in a quarter of its frames)
//   a face held to the camera       the speech segments it meets become kind "to_camera"
//     (FACE, camera_scenes.hpp)     ("Someone speaks to the camera (4 s)"); without any, a
//                                   speech entry of its own, kind "to_camera", "Face to the
//                                   camera for 2 s"
//   the clip's scenes (SCEN)        the result's `scenes`: "snow", "vegetation", ...
//   black picture for 1 s or more  dead zone "Black picture"
//   still picture for 3 s or more  dead zone "Still picture": no part of the
//     (no 4x4 block changing by 3    picture changes, so a fixed camera with
//      or more on average)           a rider crossing a corner of it is not still
//   frozen picture for 3 s or more dead zone "Frozen picture": a picture that
//     (frames repeating exactly: no  moved as a whole and stopped dead (a camera
//      pixel changes by more than 1) or decoder stall); one still from the
//                                    clip's start, or after only a part of it
//                                    moved, is a still picture
//   camera at the ground or sky,   dead zone, no highlight inside (camera_junk.hpp)
//     or its lens covered (GPMF)
//
// "Over the clip" is over the median loudness of the clip's own sound, so a
// level says how far a moment stands out from its own ride, not how loud
// the microphone was.
//
// Moments start 3 s before the action and end 2 s after it, as the AI
// service is asked to do. Overlapping highlights become one (the stronger
// one's category, the higher level, both descriptions).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/reply_parsing.hpp"
#include "media/ffmpeg_tools.hpp"
#include "telemetry/camera_scenes.hpp"
#include "telemetry/camera_tricks.hpp"
#include "telemetry/gpmf_parser.hpp"

namespace zelko {

// Per 10 ms of sound: the full-band level and the speech-band level in
// dBFS, and the voice detector's decision.
struct AudioSignals {
  static constexpr double kFrameSec = 0.01;
  std::vector<float> level_db;
  std::vector<float> band_db;
  std::vector<std::uint8_t> voice;
  std::vector<float> crossings;  // zero crossings per sample of the speech band
  std::vector<float> pitch_hz;   // the speech band's pitch, 0 where it is not periodic
  std::string voice_unheard;     // why there are no voice decisions (a sentence), when there are none
};

// Per frame of picture (5 a second, or every frame of a slower file such as
// the 1-frame-a-second proxy): mean absolute difference from the previous
// frame (0-255) and the share of dark pixels (0-1); the same difference in
// the frame's busiest 4x4-pixel block, and the largest difference of any
// pixel. Signals without the last two (made up elsewhere) are judged by the
// whole frame's difference alone.
struct PictureSignals {
  double frame_sec = 0.2;
  std::vector<float> motion;
  std::vector<float> dark_share;
  std::vector<float> local_change;
  std::vector<std::uint8_t> largest_change;
};

struct TimeSpan {
  double start = 0;
  double end = 0;
};

struct LoudEvent {
  double start = 0;
  double end = 0;
  double peak = 0;         // time of the loudest 100 ms
  double rise_db = 0;      // over the clip's median loudness
  double peak_db = 0;      // the loudest 100 ms (dBFS)
  double rise_sec = 0;     // from 15 dB under its loudest 100 ms to within 3 dB of it
  double voice_share = 0;  // share of voiced frames inside
  double pitch_hz = 0;     // median pitch of its periodic frames, 0 without
  double periodic_share = 0;  // share of frames with a pitch
  bool camera_jolt = false;
};

struct DeadStretch {
  TimeSpan span;
  std::string reason;
};

struct MotionEvent {
  enum class Kind { kAirtime, kImpact, kTopSpeed, kClimb, kDescent };
  Kind kind = Kind::kTopSpeed;
  double time = 0;   // landing, impact or top-speed moment; the end of a climb
  double start = 0;  // take-off for airtime, the start of a climb, else `time`
  double value = 0;  // seconds of air, g, mph, or metres climbed (descended)
};

// Everything read from one clip.
struct LocalSignals {
  double duration = 0;
  AudioSignals audio;
  PictureSignals picture;
  std::vector<FullRecord> telemetry;
  std::vector<DeadStretch> camera_junk;  // from the camera's own sensors (camera_junk.hpp)
  std::vector<CameraTrick> tricks;       // spins and flips, from the same (telemetry/camera_tricks.hpp)
  std::vector<SceneSample> scenes;       // the camera's scene classes (telemetry/camera_scenes.hpp)
  std::vector<FaceHold> faces;           // faces held to the camera, from the same
};

// Airtime in the telemetry: g under this for at least this long.
inline constexpr double kAirG = 0.45;
inline constexpr double kAirMinSec = 0.25;

// The level in dBFS of `count` 16-bit samples taken every `stride`-th
// (-120 for silence).
double level_db(const std::int16_t* samples, size_t count, size_t stride = 1);

// The pitch (Hz, 80-600) of `count` samples at `rate` by their
// autocorrelation, or 0 when they are not periodic enough to have one.
double pitch_hz(const std::int16_t* samples, size_t count, int rate);

// The pure steps, each over the signals above.
std::vector<TimeSpan> detect_speech(const AudioSignals& audio);
std::vector<LoudEvent> detect_loud_events(const AudioSignals& audio, const PictureSignals& picture);
std::vector<DeadStretch> detect_dead_stretches(const PictureSignals& picture);
std::vector<MotionEvent> detect_motion_events(const std::vector<FullRecord>& telemetry);
std::vector<TimeSpan> steadiest_stretch(const PictureSignals& picture, const std::vector<DeadStretch>& dead,
                                        double duration);

// The share of a clip's stretch (seconds) that is usable picture: frames
// neither black nor frozen (all of it when no frame falls there), less the
// share `dead_zones` (records with timecodes) cover.
double usable_picture_share(const PictureSignals& picture, const Json& dead_zones, double start, double end);

// The records of the scoring table above.
CombinedAnalysis score_local_signals(const LocalSignals& signals);

// Reading the signals with FFmpeg. `media` is the file to decode (the proxy
// when there is one); a file without sound or picture gives empty signals.
// Throws std::runtime_error when FFmpeg fails on a file it could open.
AudioSignals read_audio_signals(const FfmpegTools& tools, const std::string& media,
                                const std::atomic<bool>* cancel = nullptr);
PictureSignals read_picture_signals(const FfmpegTools& tools, const std::string& media,
                                    const std::atomic<bool>* cancel = nullptr);

struct LocalClip {
  std::string media;                 // decoded for sound and picture
  double duration = 0;
  bool has_audio = true;
  std::vector<FullRecord> telemetry; // of the source clip, may be empty
  std::string source;                // the clip whose GPMF is read (empty: `media`)
};

// The whole analysis of one clip: sound and picture read side by side.
// A capability that failed (voice detection) leaves its part out, and the
// result's warnings say so. `signals`, when given, gets what was read, for
// the steps after the analysis that need the same sound or picture (where
// moments peak, which angle is best) without decoding the clip again.
CombinedAnalysis analyze_clip_locally(const FfmpegTools& tools, const LocalClip& clip,
                                      const std::atomic<bool>* cancel = nullptr, LocalSignals* signals = nullptr);

}  // namespace zelko
