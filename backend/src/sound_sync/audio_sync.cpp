#include "sound_sync/audio_sync.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <mutex>
#include <numeric>

#include "core/plugin.hpp"
#include "core/rounding.hpp"
#include "core/utc_time.hpp"
#include "sound_sync/correlation_plugin.hpp"

namespace zelko {
namespace {

constexpr int kHop = kSyncRate / kEnvelopeRate;  // samples per envelope frame
constexpr double kMinOverlapSec = 15;
constexpr double kSearchAroundExpected = 120;
constexpr double kRefineWindowSec = 6;
constexpr double kRefineReachSec = 0.05;  // the sample search reaches this far either side
constexpr double kDriftMinOverlapSec = 40;
// Agreement over the whole overlap: 5 s windows, each searched 1.5 s beyond
// a tolerance of 60 ms (and 300 ppm of drift from the overlap's middle).
constexpr double kAgreementWindowSec = 5;
constexpr double kAgreementToleranceSec = 0.06;
constexpr double kAgreementDriftPerSec = 300e-6;
constexpr double kAgreementReachSec = 1.5;

struct WindowAgreement {
  int windows = 0;
  int agreeing = 0;
  double score = 0;  // the middle window's correlation at the pair's lag, at most the third best's
};

// Cross-correlation c[k] = Σ a[i + k] · b[i] for k in [-(nb - 1), na - 1],
// returned with index k + nb - 1 (FFTW, in the sound-sync plugin).
std::vector<double> cross_correlate(const std::vector<float>& a, const std::vector<float>& b) {
  // For 5 values in a and 3 in b the result has 7 entries: index 0 is k = -2, index 2 is k = 0 and
  // index 6 is k = 4.
  return plugin<SoundSyncPlugin>("sound-sync", "Lining up cameras by their sound").cross_correlate(a, b);
}

// Running sums of squares with a leading zero, so the energy of frames [i, j) is p[j] - p[i]
// without another loop. For {1, 2, 3} the sums are {0, 1, 5, 14}, and the last two values have
// energy 14 - 1 = 13.
std::vector<double> prefix_energy(const std::vector<float>& v) {
  std::vector<double> p(v.size() + 1, 0.0);
  for (size_t i = 0; i < v.size(); ++i) p[i + 1] = p[i] + static_cast<double>(v[i]) * v[i];
  return p;
}

// The vertex of the parabola through three neighbouring values, as a
// fraction of a step from the middle one.
double parabola(double left, double mid, double right) {
  const double denom = left - 2 * mid + right;
  // Three values on a line have no vertex, so the middle one stands. Otherwise 0.6, 1.0, 0.8 give
  // 0.5 × -0.2 / -0.6 = 0.17, a peak slightly to the right.
  if (std::fabs(denom) < 1e-12) return 0;
  return std::clamp(0.5 * (left - right) / denom, -0.5, 0.5);
}

// Onset envelope of one band's samples (see onset_envelope).
std::vector<float> envelope_of(const std::vector<float>& source);

// Keeps the length, with 0 in the first place, so index i still means the same moment as in the
// samples.
std::vector<float> first_difference(const std::vector<float>& x) {
  std::vector<float> d(x.size(), 0.0f);
  for (size_t i = 1; i < x.size(); ++i) d[i] = x[i] - x[i - 1];
  return d;
}

// Where b's second `tb` lies on a's time, from the samples (first
// differences, so that low rumble counts little), searched ±50 ms around
// the coarse lag. Nothing when the window leaves either clip.
std::optional<double> refine_on_samples(const std::vector<float>& da, const std::vector<float>& db, double tb,
                                        double lag) {
  // At 16 kHz the window is 96000 samples and the reach 800.
  const auto len = static_cast<long long>(kRefineWindowSec * kSyncRate);
  const auto reach = static_cast<long long>(kRefineReachSec * kSyncRate);
  const auto b0 = static_cast<long long>(std::llround(tb * kSyncRate));
  const auto a0 = static_cast<long long>(std::llround((tb + lag) * kSyncRate));
  if (b0 < 0 || b0 + len > static_cast<long long>(db.size())) return std::nullopt;
  // a needs the reach on both sides as well, because each shift is scored over a full window.
  if (a0 - reach < 0 || a0 + len + reach > static_cast<long long>(da.size())) return std::nullopt;
  // Every shift at once: the window of b against a's stretch around it,
  // correlated by FFT; a's energy under each shift from running sums.
  const std::vector<float> a_part(da.begin() + (a0 - reach), da.begin() + (a0 + len + reach));
  const std::vector<float> b_part(db.begin() + b0, db.begin() + (b0 + len));
  const std::vector<double> c = cross_correlate(a_part, b_part);
  std::vector<double> squares(a_part.size() + 1, 0.0);
  for (size_t i = 0; i < a_part.size(); ++i) squares[i + 1] = squares[i] + static_cast<double>(a_part[i]) * a_part[i];
  double eb = 0;
  for (const float v : b_part) eb += static_cast<double>(v) * v;
  std::vector<double> scores;
  scores.reserve(static_cast<size_t>(2 * reach + 1));
  for (long long k = 0; k <= 2 * reach; ++k) {
    // k is the place of b's window within a_part, from 0 to 2 × reach, so each shift scored here
    // has b's window wholly inside. k = reach is the coarse lag itself.
    const double sum = c[static_cast<size_t>(k + len - 1)];
    const double ea = squares[static_cast<size_t>(k + len)] - squares[static_cast<size_t>(k)];
    // Dividing by both energies keeps a loud stretch of a from winning merely by being loud. A
    // silent window scores 0 instead of dividing by zero.
    scores.push_back(ea > 0 && eb > 0 ? sum / std::sqrt(ea * eb) : 0);
  }
  const auto best = std::max_element(scores.begin(), scores.end());
  const auto i = static_cast<size_t>(best - scores.begin());
  // Counted from the coarse lag: a best index of 805 with a reach of 800 is 5 samples later, about
  // 0.3 ms. The parabola adds a fraction of a sample, except at either end of the range, where a
  // neighbour is missing.
  double shift = static_cast<double>(i) - static_cast<double>(reach);
  if (i > 0 && i + 1 < scores.size()) shift += parabola(scores[i - 1], scores[i], scores[i + 1]);
  // Returns a's time minus b's time at tb, in the same form as the lag passed in, so it can
  // replace that lag directly.
  return (static_cast<double>(a0) + shift) / kSyncRate - tb;
}

// How the envelopes agree window by window over the overlap at `lag` (a's
// frame i + lag is b's frame i): for each window of b, the lag within
// reach where it agrees best (Pearson correlation) and its correlation
// there. A window agrees when its own best lag is the pair's, within a
// tolerance that widens with the distance from the overlap's middle (the
// cameras' clocks drift apart).
WindowAgreement agreement_of(const std::vector<float>& a, const std::vector<float>& b, double lag) {
  WindowAgreement out;
  const auto na = static_cast<long long>(a.size());
  const auto nb = static_cast<long long>(b.size());
  const auto k0 = static_cast<long long>(std::llround(lag * kEnvelopeRate));
  const long long i0 = std::max(0LL, -k0);
  const long long i1 = std::min(nb, na - k0);
  const auto width = static_cast<long long>(kAgreementWindowSec * kEnvelopeRate);
  if (i1 - i0 < width) return out;
  const long long count = (i1 - i0) / width;
  const long long first = i0 + ((i1 - i0) - count * width) / 2;
  const double middle = 0.5 * static_cast<double>(i0 + i1);
  const auto pa = prefix_energy(a);
  std::vector<double> sum_a(a.size() + 1, 0.0);
  for (size_t i = 0; i < a.size(); ++i) sum_a[i + 1] = sum_a[i] + a[i];
  std::vector<double> scores;
  for (long long w = 0; w < count; ++w) {
    const long long s = first + w * width;
    const double away = std::fabs(static_cast<double>(s) + 0.5 * static_cast<double>(width) - middle) / kEnvelopeRate;
    const auto tolerance = static_cast<long long>(
        std::ceil((kAgreementToleranceSec + kAgreementDriftPerSec * away) * kEnvelopeRate));
    const long long reach = tolerance + static_cast<long long>(kAgreementReachSec * kEnvelopeRate);
    double mean_b = 0;
    for (long long i = s; i < s + width; ++i) mean_b += b[static_cast<size_t>(i)];
    mean_b /= static_cast<double>(width);
    double var_b = 0;
    for (long long i = s; i < s + width; ++i) var_b += (b[static_cast<size_t>(i)] - mean_b) * (b[static_cast<size_t>(i)] - mean_b);
    double best = -2;
    long long best_k = k0;
    double near = 0;  // the best correlation within the tolerance of the pair's lag
    for (long long k = k0 - reach; k <= k0 + reach; ++k) {
      if (s + k < 0 || s + k + width > na) continue;
      const auto from = static_cast<size_t>(s + k);
      const auto to = static_cast<size_t>(s + k + width);
      const double mean_a = (sum_a[to] - sum_a[from]) / static_cast<double>(width);
      const double var_a = (pa[to] - pa[from]) - static_cast<double>(width) * mean_a * mean_a;
      double cross = 0;
      for (long long i = 0; i < width; ++i) {
        cross += (a[from + static_cast<size_t>(i)] - mean_a) * (b[static_cast<size_t>(s + i)] - mean_b);
      }
      const double r = var_a > 1e-9 && var_b > 1e-9 ? cross / std::sqrt(var_a * var_b) : 0;
      if (r > best) {
        best = r;
        best_k = k;
      }
      if (std::llabs(k - k0) <= tolerance) near = std::max(near, r);
    }
    ++out.windows;
    if (std::llabs(best_k - k0) <= tolerance && best > 0) ++out.agreeing;
    scores.push_back(near);
  }
  std::sort(scores.begin(), scores.end());
  const size_t n = scores.size();
  const double median = n % 2 == 1 ? scores[n / 2] : 0.5 * (scores[n / 2 - 1] + scores[n / 2]);
  // A shout shorter than a window reaches two of them at most: the third
  // best window caps the score, however few windows there are.
  out.score = n >= 3 ? std::min(median, scores[n - 3]) : 0;
  return out;
}

}  // namespace

std::vector<float> decode_sync_audio(const FfmpegTools& tools, const std::string& path) {
  try {
    return decode_mono_sound(tools, path, kSyncRate);
  } catch (const std::runtime_error&) {
    return {};
  }
}

std::vector<float> onset_envelope(const std::vector<float>& samples, int band) {
  std::vector<float> source = samples;
  for (int i = 0; i < band; ++i) source = first_difference(source);
  return envelope_of(source);
}

// Gives the same bands as onset_envelope, but keeps the first difference, since band 1, band 2 and
// the refining all need it. Empty samples leave diff empty, which the callers read as no sound.
SyncSound prepare_sync_sound(const std::vector<float>& samples) {
  SyncSound out;
  out.seconds = static_cast<double>(samples.size()) / kSyncRate;
  if (samples.empty()) return out;
  out.envelopes[0] = envelope_of(samples);
  out.diff = first_difference(samples);
  out.envelopes[1] = envelope_of(out.diff);
  out.envelopes[2] = envelope_of(first_difference(out.diff));
  return out;
}

namespace {

std::vector<float> envelope_of(const std::vector<float>& source) {
  // Samples after the last full frame are ignored; sound shorter than one frame gives an empty
  // envelope.
  const size_t frames = source.size() / kHop;
  std::vector<float> out(frames, 0.0f);
  double previous = 0;
  for (size_t f = 0; f < frames; ++f) {
    double energy = 0;
    for (size_t i = f * kHop; i < (f + 1) * kHop; ++i) energy += static_cast<double>(source[i]) * source[i];
    // The small constant keeps the logarithm finite in digital silence, where the level becomes
    // -100 dB.
    const double level = 10 * std::log10(energy / kHop + 1e-10);
    // Rises alone count: from -40 to -28 dB gives 12, and the fall back gives 0. The first frame
    // has nothing before it, so it is 0 rather than a false onset.
    out[f] = f == 0 ? 0.0f : static_cast<float>(std::max(0.0, level - previous));
    previous = level;
  }
  if (frames == 0) return out;
  const double mean = std::accumulate(out.begin(), out.end(), 0.0) / static_cast<double>(frames);
  double var = 0;
  for (const float v : out) var += (v - mean) * (v - mean);
  const double sd = std::sqrt(var / static_cast<double>(frames));
  // An envelope without variation becomes all zeros. Its energy is then 0 and match_envelopes
  // skips it.
  for (float& v : out) v = sd > 1e-9 ? static_cast<float>((v - mean) / sd) : 0.0f;
  return out;
}

}  // namespace

std::optional<EnvelopeMatch> match_envelopes(const std::vector<float>& a, const std::vector<float>& b, double min_lag,
                                             double max_lag) {
  if (a.empty() || b.empty()) return std::nullopt;
  const auto c = cross_correlate(a, b);
  const auto pa = prefix_energy(a);
  const auto pb = prefix_energy(b);
  const auto na = static_cast<long long>(a.size());
  const auto nb = static_cast<long long>(b.size());
  const auto min_overlap = static_cast<long long>(kMinOverlapSec * kEnvelopeRate);
  // Lags become whole frames, rounded outwards so the requested limits stay inside the search, and
  // are cut to those where at least one frame overlaps. That also keeps the index into c valid.
  const auto lo = std::max(-(nb - 1), static_cast<long long>(std::floor(min_lag * kEnvelopeRate)));
  const auto hi = std::min(na - 1, static_cast<long long>(std::ceil(max_lag * kEnvelopeRate)));
  std::vector<std::pair<long long, double>> scores;
  for (long long k = lo; k <= hi; ++k) {
    // b's frames i overlapping a's frames i + k.
    const long long i0 = std::max(0LL, -k);
    // With 5000 frames in a, 3000 in b and k = -200, i runs from 200 to 3000, an overlap of 2800
    // frames. The minimum is 15 × 100 = 1500; a shorter overlap could score high by chance.
    const long long i1 = std::min(nb, na - k);
    if (i1 - i0 < min_overlap) continue;
    const double eb = pb[static_cast<size_t>(i1)] - pb[static_cast<size_t>(i0)];
    const double ea = pa[static_cast<size_t>(i1 + k)] - pa[static_cast<size_t>(i0 + k)];
    if (ea <= 0 || eb <= 0) continue;
    // Each lag is divided by the energy of its own overlap, so long and short overlaps can be
    // compared.
    scores.emplace_back(k, c[static_cast<size_t>(k + nb - 1)] / std::sqrt(ea * eb));
  }
  if (scores.empty()) return std::nullopt;
  const auto best = std::max_element(scores.begin(), scores.end(),
                                     [](const auto& x, const auto& y) { return x.second < y.second; });
  double runner_up = 0;
  for (const auto& [k, s] : scores) {
    // Lags within a second of the best belong to the same peak and would make any match look
    // doubtful. If no lag lies further away, runner_up stays 0 and the ratio becomes very large,
    // so it means little in a narrow search.
    if (std::llabs(k - best->first) >= kEnvelopeRate) runner_up = std::max(runner_up, s);
  }
  double lag = static_cast<double>(best->first);
  const auto at = static_cast<size_t>(best - scores.begin());
  // Skipped lags leave gaps in scores, so the neighbours in the list must also be the neighbouring
  // lags before a parabola is laid through them.
  if (at > 0 && at + 1 < scores.size() && scores[at - 1].first == best->first - 1 &&
      scores[at + 1].first == best->first + 1) {
    lag += parabola(scores[at - 1].second, best->second, scores[at + 1].second);
  }
  return EnvelopeMatch{lag / kEnvelopeRate, best->second, best->second / std::max(runner_up, 1e-3)};
}

// Prepares both sounds on every call; for a clip compared with several others, prepare once and
// use the other overload.
std::optional<SyncPair> sync_pair(const std::vector<float>& a, const std::vector<float>& b,
                                  std::optional<double> expected) {
  return sync_pair(prepare_sync_sound(a), prepare_sync_sound(b), expected);
}

std::optional<SyncPair> sync_pair(const SyncSound& a, const SyncSound& b, std::optional<double> expected) {
  if (a.diff.empty() || b.diff.empty()) return std::nullopt;
  const double a_sec = a.seconds;
  const double b_sec = b.seconds;
  double min_lag = -(b_sec - kMinOverlapSec);
  double max_lag = a_sec - kMinOverlapSec;
  if (expected) {
    min_lag = std::max(min_lag, *expected - kSearchAroundExpected);
    max_lag = std::min(max_lag, *expected + kSearchAroundExpected);
  }
  if (max_lag < min_lag) return std::nullopt;
  // The band that agrees best leads (wind drowns the whole sound's onsets,
  // the highs keep them); another band must agree on the same place.
  const auto& env_a = a.envelopes;
  const auto& env_b = b.envelopes;
  std::optional<EnvelopeMatch> lead;
  int lead_band = -1;
  for (int band = 0; band < kSyncBands; ++band) {
    const auto m = match_envelopes(env_a[static_cast<size_t>(band)], env_b[static_cast<size_t>(band)], min_lag, max_lag);
    if (!m || m->score < kSyncMinScore || m->ratio < kSyncMinRatio) continue;
    if (!lead || m->score * m->ratio > lead->score * lead->ratio) {
      lead = m;
      lead_band = band;
    }
  }
  if (!lead) return std::nullopt;
  bool confirmed = false;
  for (int band = 0; band < kSyncBands && !confirmed; ++band) {
    if (band == lead_band) continue;
    const auto m = match_envelopes(env_a[static_cast<size_t>(band)], env_b[static_cast<size_t>(band)], lead->lag - 0.5,
                                   lead->lag + 0.5);
    confirmed = m && std::fabs(m->lag - lead->lag) <= 0.05 && m->score >= kSyncMinScore / 2;
  }
  if (!confirmed) return std::nullopt;
  const auto& full = lead;
  // One loud onset lines up anything: the sound must agree all along.
  const auto agreement = agreement_of(env_a[static_cast<size_t>(lead_band)], env_b[static_cast<size_t>(lead_band)], full->lag);
  if (agreement.agreeing < kSyncMinAgreeingWindows || agreement.agreeing < kSyncMinAgreement * agreement.windows ||
      agreement.score < kSyncMinScore) {
    return std::nullopt;
  }

  // On the samples, near both ends of the overlap (b's time).
  const double from = std::max(0.0, -full->lag);
  const double to = std::min(b_sec, a_sec - full->lag);
  const auto& da = a.diff;
  const auto& db = b.diff;
  SyncPair pair;
  pair.confidence = std::clamp(agreement.score, 0.0, 1.0);
  const double margin = 1.0;
  if (to - from >= kDriftMinOverlapSec) {
    const double t1 = from + margin;
    const double t2 = to - margin - kRefineWindowSec;
    const auto o1 = refine_on_samples(da, db, t1, full->lag);
    const auto o2 = refine_on_samples(da, db, t2, full->lag);
    if (o1 && o2) {
      // Window centres: a(t) = offset + t (1 + d)  =>  a(t) - t = offset + d t.
      const double c1 = t1 + kRefineWindowSec / 2;
      const double c2 = t2 + kRefineWindowSec / 2;
      const double d = (*o2 - *o1) / (c2 - c1);
      pair.drift_ppm = d * 1e6;
      pair.offset = *o1 - d * c1;
      return pair;
    }
  }
  const double middle = std::max(from, (from + to - kRefineWindowSec) / 2);
  if (const auto o = refine_on_samples(da, db, middle, full->lag)) {
    pair.offset = *o;
  } else {
    pair.offset = full->lag;
  }
  return pair;
}

std::vector<SyncGroup> sync_groups(size_t clip_count, const std::vector<SyncPair>& pairs) {
  // Breadth first from the lowest index of each group; the first pair that
  // reaches a clip places it.
  std::vector<std::optional<double>> start(clip_count);
  std::vector<double> drift(clip_count, 0);
  std::vector<SyncGroup> groups;
  for (size_t root = 0; root < clip_count; ++root) {
    // A start that is set also marks the clip as placed, so each clip joins one group and loops
    // among the pairs end.
    if (start[root]) continue;
    SyncGroup g;
    start[root] = 0.0;
    std::vector<size_t> queue{root};
    // Walked by index because clips are added to the queue while it is read.
    for (size_t q = 0; q < queue.size(); ++q) {
      const size_t at = queue[q];
      for (const SyncPair& p : pairs) {
        if (p.a >= clip_count || p.b >= clip_count) continue;
        if (p.a == at && !start[p.b]) {
          // Offsets add up along the chain: b at 10 on a, and c at -4 on b, puts c at 6. Drifts
          // are simply added, which is close enough for values in parts per million.
          start[p.b] = *start[at] + p.offset;
          drift[p.b] = drift[at] + p.drift_ppm;
          queue.push_back(p.b);
        } else if (p.b == at && !start[p.a]) {
          // The pair is followed backwards here, from b to a, so both signs turn round.
          start[p.a] = *start[at] - p.offset;
          drift[p.a] = drift[at] - p.drift_ppm;
          queue.push_back(p.a);
        }
      }
    }
    // The root has the lowest index of its group, as lower ones were placed before, so it stays
    // first with its start of 0. Other starts can be negative.
    std::sort(queue.begin(), queue.end());
    for (const size_t c : queue) {
      g.clips.push_back(c);
      g.starts.push_back(*start[c]);
      g.drift_ppm.push_back(drift[c]);
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

std::vector<double> clock_shifts_between(const SyncInput& a, const SyncInput& b) {
  std::vector<double> out;
  if (!a.recorded_at || !b.recorded_at) return out;
  const double gap = *b.recorded_at - *a.recorded_at;
  for (const double shift : clock_hour_shifts()) {
    const double expected = gap - shift;
    if (expected <= a.duration + kSyncTimeSlack && -expected <= b.duration + kSyncTimeSlack) out.push_back(expected);
  }
  return out;
}

std::vector<bool> trusted_clocks(const std::vector<SyncInput>& clips) {
  std::vector<bool> trusted(clips.size(), false);
  size_t timed = 0;
  for (const auto& c : clips) timed += c.recorded_at ? 1 : 0;
  for (size_t i = 0; i < clips.size(); ++i) {
    if (!clips[i].recorded_at) continue;
    // With two clocks alone, neither can be told wrong.
    bool meets = timed < 3;
    for (size_t j = 0; j < clips.size() && !meets; ++j) {
      meets = j != i && !clock_shifts_between(clips[i], clips[j]).empty();
    }
    trusted[i] = meets;
  }
  return trusted;
}

Json line_up_by_sound(const FfmpegTools& tools, const std::vector<SyncInput>& clips, const std::function<bool()>& stop) {
  constexpr size_t kAnyPairUpTo = 12;
  const auto stopped = [&stop] { return stop && stop(); };
  if (clips.size() < 2) return nullptr;
  std::vector<SyncSound> sound(clips.size());
  for (size_t i = 0; i < clips.size(); ++i) {
    if (stopped()) return nullptr;
    if (clips[i].has_audio) sound[i] = prepare_sync_sound(decode_sync_audio(tools, clips[i].media));
  }
  const std::vector<bool> trusted = trusted_clocks(clips);
  std::vector<SyncPair> pairs;
  for (size_t i = 0; i < clips.size(); ++i) {
    for (size_t j = i + 1; j < clips.size(); ++j) {
      if (stopped()) return nullptr;
      if (sound[i].diff.empty() || sound[j].diff.empty()) continue;
      std::optional<SyncPair> p;
      if (trusted[i] && trusted[j]) {
        // Clocks that say the two cannot overlap (under any whole-hour
        // shift) rule the pair out, however alike the sound.
        for (const double expected : clock_shifts_between(clips[i], clips[j])) {
          if ((p = sync_pair(sound[i], sound[j], expected))) break;
        }
      } else if (clips.size() <= kAnyPairUpTo) {
        p = sync_pair(sound[i], sound[j]);
      }
      if (p) {
        p->a = i;
        p->b = j;
        pairs.push_back(*p);
      }
    }
  }
  if (pairs.empty()) return nullptr;
  Json groups = Json::array();
  for (const SyncGroup& g : sync_groups(clips.size(), pairs)) {
    if (g.clips.size() < 2) continue;
    Json members = Json::array();
    for (size_t k = 0; k < g.clips.size(); ++k) {
      members.push_back(Json{{"video_path", clips[g.clips[k]].path},
                             {"start", round_half_even(g.starts[k], 3)},
                             {"drift_ppm", round_half_even(g.drift_ppm[k], 1)}});
    }
    groups.push_back(Json{{"clips", std::move(members)}});
  }
  Json records = Json::array();
  for (const SyncPair& p : pairs) {
    records.push_back(Json{{"a", clips[p.a].path},
                           {"b", clips[p.b].path},
                           {"offset", round_half_even(p.offset, 3)},
                           {"drift_ppm", round_half_even(p.drift_ppm, 1)},
                           {"confidence", round_half_even(p.confidence, 2)}});
  }
  return Json{{"groups", std::move(groups)}, {"pairs", std::move(records)}};
}

}  // namespace zelko
