// Reading a clip's sound and picture with FFmpeg for the local analyzer.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/media_path.hpp"
#include "core/plugin.hpp"
#include "core/records.hpp"
#include "media/probe.hpp"
#include "core/subprocess.hpp"
#include "local_analysis/local_analyzer.hpp"
#include "local_analysis/speech_helper.hpp"

namespace zelko {
namespace {

// The filter graph spells out 16000 and AudioSignals::kFrameSec spells out 10 ms, so a change to
// the helper's rate or frame size has to be carried into both.
constexpr int kRate = kSpeechRate;
constexpr size_t kFrameSamples = kSpeechFrameSamples;  // 10 ms
constexpr int kPictureWidth = 64;
constexpr int kPictureHeight = 36;
constexpr size_t kPictureBytes = static_cast<size_t>(kPictureWidth) * kPictureHeight;
constexpr int kDarkPixel = 40;
// The picture in blocks of 4x4 pixels (16 x 9 of them), for the change in
// its busiest part.
constexpr size_t kBlockSide = 4;
// The block side must divide 64 and 36 exactly: with a remainder, pixels at the right edge would
// count towards the next row of blocks and those at the bottom would index past the array.
constexpr size_t kBlocksAcross = kPictureWidth / kBlockSide;
constexpr size_t kBlocks = kBlocksAcross * (kPictureHeight / kBlockSide);
// Pitch: read every kPitchFrames frames over that many frames, where the
// band is not near silence.
constexpr size_t kPitchFrames = 3;
// A window at or below this level gets pitch 0 without being correlated.
constexpr double kPitchGateDb = -50.0;
constexpr double kPitchMinHz = 80.0;
constexpr double kPitchMaxHz = 600.0;
constexpr double kPeriodicCorrelation = 0.6;

// Runs FFmpeg to its end, handing its output to `on_out` as it arrives. Both failures leave by
// exception, so a reader returns no half-filled signals.
RunResult run_reader(const std::vector<std::string>& argv, const std::function<void(std::string_view)>& on_out,
                     const std::atomic<bool>* cancel) {
  RunOptions options;
  options.on_stdout = on_out;
  options.cancel = cancel;
  options.stderr_keep_bytes = 16 * 1024;
  RunResult r = run_process(argv, options);
  // Cancelling is tested first, so that a stopped run is not reported as a clip FFmpeg could not
  // read.
  if (r.cancelled) throw std::runtime_error("local analysis cancelled");
  if (!r.ok()) throw std::runtime_error("FFmpeg could not read the clip: " + r.err_tail(300));
  return r;
}

}  // namespace

// One FFmpeg run delivers both bands as interleaved stereo, full band first. Levels, crossings and
// pitch are worked out while it streams, the voice decisions after it has ended. A last piece
// shorter than 10 ms is dropped.
AudioSignals read_audio_signals(const FfmpegTools& tools, const std::string& media, const std::atomic<bool>* cancel) {
  // Two channels out: the full band (loudness) and the speech band (voice).
  const std::string graph =
      "[0:a:0]aformat=channel_layouts=mono,aresample=16000,asplit=2[f][b];"
      "[f]aformat=sample_fmts=fltp:sample_rates=16000:channel_layouts=mono[full];"
      "[b]highpass=f=250:poles=2,highpass=f=250:poles=2,lowpass=f=3500,"
      "aformat=sample_fmts=fltp:sample_rates=16000:channel_layouts=mono[band];"
      "[full][band]amerge=inputs=2[out]";
  const std::vector<std::string> argv{tools.ffmpeg, "-nostdin", "-hide_banner", "-v", "error",
                                      "-i", ffmpeg_input(media), "-filter_complex", graph, "-map", "[out]",
                                      "-ac", "2", "-ar", std::to_string(kRate), "-f", "s16le", "pipe:1"};
  AudioSignals out;
  SpeechBand speech;
  std::string pending;
  std::vector<std::int16_t> frame(kFrameSamples * 2);
  std::vector<std::int16_t> band(kFrameSamples);
  std::vector<std::int16_t> pitch_window;
  pitch_window.reserve(kFrameSamples * kPitchFrames);
  const size_t frame_bytes = frame.size() * sizeof(std::int16_t);
  run_reader(argv,
             [&](std::string_view chunk) {
               // Chunks end anywhere, even in the middle of a sample, so bytes short of a whole
               // frame wait in `pending` for the next chunk.
               pending.append(chunk);
               size_t at = 0;
               for (; at + frame_bytes <= pending.size(); at += frame_bytes) {
                 std::memcpy(frame.data(), pending.data() + at, frame_bytes);
                 for (size_t i = 0; i < kFrameSamples; ++i) band[i] = frame[i * 2 + 1];
                 // Stride 2 from the first sample picks the full band out of the interleaved
                 // pairs; the speech band is the odd samples copied above.
                 out.level_db.push_back(static_cast<float>(level_db(frame.data(), kFrameSamples, 2)));
                 out.band_db.push_back(static_cast<float>(level_db(band.data(), kFrameSamples, 1)));
                 speech.add(band.data());
                 size_t crossings = 0;
                 // Zero counts as positive. At 16 kHz a 3000 Hz tone changes sign about 60 times
                 // in a frame, 60 / 159 = 0.38, while a 500 Hz one gives about 10 / 159 = 0.06.
                 for (size_t i = 1; i < kFrameSamples; ++i) crossings += (band[i] >= 0) != (band[i - 1] >= 0);
                 out.crossings.push_back(static_cast<float>(crossings) / static_cast<float>(kFrameSamples - 1));
                 pitch_window.insert(pitch_window.end(), band.begin(), band.end());
                 // Equality is enough, as the window grows by whole frames. Its 30 ms hold two
                 // periods of the lowest pitch, 80 Hz (12.5 ms each).
                 if (pitch_window.size() == kFrameSamples * kPitchFrames) {
                   const double level = level_db(pitch_window.data(), pitch_window.size());
                   const auto hz = static_cast<float>(
                       level > kPitchGateDb ? pitch_hz(pitch_window.data(), pitch_window.size(), kRate) : 0.0);
                   // The window's pitch is repeated for each of its frames, which keeps this list
                   // on the same index as the levels.
                   out.pitch_hz.insert(out.pitch_hz.end(), kPitchFrames, hz);
                   pitch_window.clear();
                 }
               }
               pending.erase(0, at);
             },
             cancel);
  // One or two frames left over at the end never fill a window and get pitch 0: of 100 frames, 99
  // are measured and the last is padded.
  out.pitch_hz.resize(out.level_db.size(), 0.0f);
  // The voice decisions, by the helper; without them nothing is heard as
  // voice (loudness, motion and GPS still count), and the result says why.
  out.voice.assign(out.level_db.size(), 0);
  if (speech.frames() == 0) return out;
  try {
    // When this throws, the assignment does not happen and the zeros set above stay, one a frame.
    out.voice = speech.hear(cancel);
  } catch (const HelperStopped&) {
    throw std::runtime_error("local analysis cancelled");
  } catch (const StatusError& e) {  // PluginMissing, HelperFailed
    out.voice_unheard = e.what();
  }
  return out;
}

PictureSignals read_picture_signals(const FfmpegTools& tools, const std::string& media,
                                    const std::atomic<bool>* cancel) {
  // Five frames a second, or the file's own rate when it is slower (no
  // repeated frames, which would read as a frozen picture).
  PictureSignals out;
  std::string rate = "5";
  if (const auto info = get_video_info(tools, media)) {
    const double num = member_or_null(*info, "fps_num").is_number() ? (*info)["fps_num"].get<double>() : 0;
    const double den = member_or_null(*info, "fps_den").is_number() ? (*info)["fps_den"].get<double>() : 0;
    // A proxy of 1/1 fps gives the filter "1/1" and frame_sec 1.0; 30000/1001 is above 5 and keeps
    // "5" and 0.2. The rate and frame_sec must change together, or frame indexes turn into wrong
    // times.
    if (num > 0 && den > 0 && num / den < 5) {
      rate = fmt::format("{}/{}", static_cast<long long>(num), static_cast<long long>(den));
      out.frame_sec = den / num;
    }
  }
  const std::string filters = "fps=" + rate + ",scale=" + std::to_string(kPictureWidth) + ":" + std::to_string(kPictureHeight) +
                              ":flags=area,format=gray";
  const std::vector<std::string> argv{tools.ffmpeg, "-nostdin", "-hide_banner", "-v", "error", "-i",
                                      ffmpeg_input(media), "-map", "0:v:0", "-an", "-sn", "-dn", "-vf", filters,
                                      "-f", "rawvideo", "pipe:1"};
  std::string pending;
  std::string previous;
  run_reader(argv,
             [&](std::string_view chunk) {
               pending.append(chunk);
               size_t at = 0;
               for (; at + kPictureBytes <= pending.size(); at += kPictureBytes) {
                 const auto* px = reinterpret_cast<const unsigned char*>(pending.data() + at);
                 const auto* before = reinterpret_cast<const unsigned char*>(previous.data());
                 size_t dark = 0;
                 long long diff = 0;
                 int largest = 0;
                 std::array<int, kBlocks> block{};
                 for (size_t i = 0; i < kPictureBytes; ++i) {
                   // Counted before the skip below, so the first frame has a dark share although
                   // it has no difference yet; its three change values are 0.
                   if (px[i] <= kDarkPixel) ++dark;
                   if (previous.empty()) continue;
                   const int d = std::abs(int{px[i]} - int{before[i]});
                   diff += d;
                   largest = std::max(largest, d);
                   const size_t x = i % kPictureWidth;
                   const size_t y = i / kPictureWidth;
                   // Pixel 1000 lies at x 40, y 15, so it adds to block 3 * 16 + 10 = 58.
                   block[(y / kBlockSide) * kBlocksAcross + x / kBlockSide] += d;
                 }
                 out.dark_share.push_back(static_cast<float>(dark) / static_cast<float>(kPictureBytes));
                 out.motion.push_back(previous.empty() ? 0.0f
                                                       : static_cast<float>(diff) / static_cast<float>(kPictureBytes));
                 const int busiest = *std::max_element(block.begin(), block.end());
                 // A summed change of 48 inside one block reads as 3 here but only as 48 / 2304 =
                 // 0.02 in `motion`, which is how a small moving subject still shows.
                 out.local_change.push_back(static_cast<float>(busiest) / static_cast<float>(kBlockSide * kBlockSide));
                 out.largest_change.push_back(static_cast<std::uint8_t>(largest));
                 // A copy is needed, because the bytes in `pending` are erased after the loop.
                 previous.assign(pending.data() + at, kPictureBytes);
               }
               pending.erase(0, at);
             },
             cancel);
  return out;
}

// Ten times the logarithm of the mean square, full scale being 0 dBFS: a steady 3277 is a tenth of
// full scale and gives -20. The 1e-12 limit is itself -120 dB, so the scale has no jump at
// silence.
double level_db(const std::int16_t* samples, size_t count, size_t stride) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const double v = samples[i * stride] / 32768.0;
    sum += v * v;
  }
  const double mean = sum / static_cast<double>(count);
  return mean > 1e-12 ? 10.0 * std::log10(mean) : -120.0;
}

// For 480 samples at 16 kHz, r is 8000 and m is 240, so lags 13 to 100 are searched. Lags are
// whole samples, which makes high pitches coarse: lag 13 is 615 Hz, lag 14 is 571 Hz.
double pitch_hz(const std::int16_t* samples, size_t count, int rate) {
  // Halved rate (pairs averaged): the band ends at 3.5 kHz.
  const int r = rate / 2;
  const size_t m = count / 2;
  std::vector<double> x(m);
  for (size_t i = 0; i < m; ++i) x[i] = (static_cast<double>(samples[2 * i]) + static_cast<double>(samples[2 * i + 1])) / 2.0;
  std::vector<double> energy(m + 1, 0);  // prefix sums of x^2
  for (size_t i = 0; i < m; ++i) energy[i + 1] = energy[i] + x[i] * x[i];
  const auto min_lag = static_cast<size_t>(std::floor(r / kPitchMaxHz));
  // At most half the window, so that at least half of it still overlaps its shifted copy.
  const auto max_lag = std::min(m / 2, static_cast<size_t>(std::ceil(r / kPitchMinHz)));
  if (min_lag < 2 || max_lag <= min_lag + 2) return 0;
  std::vector<double> corr(max_lag + 2, 0);
  double best = 0;
  // One lag more on each side gives the peak test below its neighbours; they do not count towards
  // `best`.
  for (size_t lag = min_lag - 1; lag <= max_lag + 1 && lag < m; ++lag) {
    double sum = 0;
    for (size_t i = 0; i + lag < m; ++i) sum += x[i] * x[i + lag];
    // The energies of just the two overlapping parts, from the prefix sums, so a voice swelling or
    // fading within the window still correlates near 1.
    const double norm = std::sqrt(energy[m - lag] * (energy[m] - energy[lag]));
    corr[lag] = norm > 0 ? sum / norm : 0;
    if (lag >= min_lag && lag <= max_lag) best = std::max(best, corr[lag]);
  }
  if (best < kPeriodicCorrelation) return 0;
  // The shortest period that is a peak nearly as strong as the best: its
  // multiples correlate as well.
  for (size_t lag = min_lag; lag <= max_lag; ++lag) {
    // A 200 Hz tone peaks at lag 40 and again at 80; taking the first peak gives 200 Hz, not 100.
    if (corr[lag] >= 0.9 * best && corr[lag] >= corr[lag - 1] && corr[lag] >= corr[lag + 1]) {
      return static_cast<double>(r) / static_cast<double>(lag);
    }
  }
  // Reached when the correlation is strong but only slopes towards an end of the range, without a
  // peak inside it.
  return 0;
}

}  // namespace zelko
