// Clips of one ride filmed by several cameras, lined up by their sound.
//
// Each clip's sound (16 kHz mono) becomes an onset envelope at 100 Hz (how
// fast the loudness rises, frame by frame); the envelopes of two clips are
// cross-correlated with FFTW to find where one starts on the other's time
// (in the band that agrees best), confirmed by a second band and by most
// 5 s windows of the overlap each finding the same place on its own (one
// loud onset in each clip lines up anything; two cameras of one moment
// share wind, engine and voices all along), then refined on the samples
// themselves at the beginning and the end of the overlap, which also gives
// the drift of the two cameras' clocks. The confidence is the correlation
// the middle window reaches there (at most the third best window's), so one
// burst over noise scores low; a pair below it is not synced. Stateless and safe to run in parallel.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

inline constexpr int kSyncRate = 16000;      // samples per second of the decoded sound
inline constexpr int kEnvelopeRate = 100;    // envelope frames per second
inline constexpr double kSyncMinScore = 0.3;  // normalised correlation of the envelopes
inline constexpr double kSyncMinRatio = 1.4;  // best peak over the best one 1 s away
inline constexpr double kSyncMinAgreement = 0.6;  // share of the overlap's windows that agree
inline constexpr int kSyncMinAgreeingWindows = 3;  // and at least this many (a shout reaches two)

// Where clip `b` lies on clip `a`'s time: b's second t is a's second
// offset + t × (1 + drift_ppm / 1e6).
struct SyncPair {
  size_t a = 0;
  size_t b = 0;
  double offset = 0;
  double drift_ppm = 0;
  double confidence = 0;  // 0..1: the median window's correlation at the offset (see above)
};

// The sound of a clip as 16 kHz mono samples (empty without sound).
std::vector<float> decode_sync_audio(const FfmpegTools& tools, const std::string& path);

// Onset envelope at 100 Hz: the positive change of log energy per 10 ms
// frame, zero mean and unit variance, of one band of the sound: 0 the whole
// sound, 1 its first difference (the highs, above most wind and engine
// rumble), 2 its second difference (higher still).
inline constexpr int kSyncBands = 3;
std::vector<float> onset_envelope(const std::vector<float>& samples, int band = 0);

// The lag (seconds; positive when b starts later on a's time) at which two
// envelopes agree best, searched within [min_lag, max_lag], with the
// normalised correlation there and its ratio to the best peak at least a
// second away. Nothing when they overlap by less than 15 seconds anywhere.
struct EnvelopeMatch {
  double lag = 0;
  double score = 0;
  double ratio = 0;
};
std::optional<EnvelopeMatch> match_envelopes(const std::vector<float>& a, const std::vector<float>& b, double min_lag,
                                             double max_lag);

// A clip's sound made ready for syncing with any number of others: its
// length, its first difference (the samples the offsets are refined on)
// and the onset envelope of every band. Made once per clip.
struct SyncSound {
  double seconds = 0;
  std::vector<float> diff;
  std::array<std::vector<float>, kSyncBands> envelopes;
};
SyncSound prepare_sync_sound(const std::vector<float>& samples);

// The pair's offset and drift from their samples, or nothing when they do
// not share enough sound with confidence. `expected` narrows the search to
// ±120 s around an offset the recording times suggest.
std::optional<SyncPair> sync_pair(const std::vector<float>& a, const std::vector<float>& b,
                                  std::optional<double> expected = std::nullopt);
std::optional<SyncPair> sync_pair(const SyncSound& a, const SyncSound& b, std::optional<double> expected = std::nullopt);

// Clips joined by synced pairs: groups of clip indices, each with every
// clip's start on the group's timeline (the first clip of a group at 0) and
// its drift against it. Clips synced to nothing are groups of one.
struct SyncGroup {
  std::vector<size_t> clips;
  std::vector<double> starts;
  std::vector<double> drift_ppm;
};
std::vector<SyncGroup> sync_groups(size_t clip_count, const std::vector<SyncPair>& pairs);

// Clips to line up: the file (for the record), the file whose sound is
// decoded (a proxy's is quicker), its recording time (seconds since the
// epoch) and length when known.
struct SyncInput {
  std::string path;
  std::string media;
  std::optional<double> recorded_at;
  double duration = 0;
  bool has_audio = true;
};

// Two cameras of one moment may disagree by whole hours (clock_hour_shifts
// in core/utc_time.hpp) and a little more: clips whose recorded spans stay
// more than this apart (seconds) under every such shift cannot overlap.
inline constexpr double kSyncTimeSlack = 120;

// Where b may start on a's time by their recording times: gap − h hours for
// every whole-hour shift h under which the two meet (give or take the
// slack), the smallest shift first; empty when they cannot overlap or a
// time is not known.
std::vector<double> clock_shifts_between(const SyncInput& a, const SyncInput& b);

// Whether each clip's recording time can be trusted to rule pairs out: it
// is known and, among three or more clips with times, meets at least one
// other's (a clock that agrees with none of the others is a camera whose
// clock was never set).
std::vector<bool> trusted_clocks(const std::vector<SyncInput>& clips);

// Every pair worth trying (clips whose trusted recording times meet under
// some whole-hour shift; any two without trusted times, in a set of up to
// 12) lined up, and the groups found: the session's "sync" record ({"groups":
// [{"clips": [{video_path, start, drift_ppm}]}], "pairs": [{a, b, offset,
// drift_ppm, confidence}]}), or null when nothing is synced. `stop` is
// asked between clips and pairs. In this process: the service has the
// helper program do it (sync_clips_by_sound in sync_helper.hpp).
Json line_up_by_sound(const FfmpegTools& tools, const std::vector<SyncInput>& clips,
                      const std::function<bool()>& stop = nullptr);

}  // namespace zelko
