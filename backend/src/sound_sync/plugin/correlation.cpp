// The sound-sync plugin (zelko-sound-sync.so): cross-correlation by FFTW.
// Only this file includes FFTW, and only the plugin links it.
#include <algorithm>
#include <mutex>

#include <fftw3.h>

#include "sound_sync/correlation_plugin.hpp"

namespace zelko {
namespace {

// FFTW's planner is not thread-safe; plans are made and destroyed under it.
std::mutex& planner_mutex() {
  // A function-local static is built once, at first use, even when several threads arrive
  // together.
  static std::mutex mu;
  return mu;
}

// Rounds up to a power of two by doubling: 5 gives 8, 8 stays 8, and 0 or 1 gives 1.
size_t fft_size(size_t n) {
  size_t size = 1;
  while (size < n) size <<= 1;
  return size;
}

std::vector<double> cross_correlate(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t na = a.size();
  const size_t nb = b.size();
  // The transform treats its input as circular. Zero padding to at least na + nb keeps the
  // negative shifts, which wrap to the end, apart from the positive ones at the start.
  const size_t n = fft_size(na + nb);
  const size_t bins = n / 2 + 1;
  std::vector<float> in_a(n, 0.0f);
  std::vector<float> in_b(n, 0.0f);
  std::copy(a.begin(), a.end(), in_a.begin());
  std::copy(b.begin(), b.end(), in_b.begin());
  std::vector<fftwf_complex> fa(bins);
  std::vector<fftwf_complex> fb(bins);
  std::vector<float> out(n);
  fftwf_plan pa = nullptr;
  fftwf_plan pb = nullptr;
  fftwf_plan back = nullptr;
  {
    std::lock_guard lock(planner_mutex());
    const int size = static_cast<int>(n);
    // FFTW_ESTIMATE plans without touching the arrays, so the inputs may be filled beforehand. A
    // measuring planner mode would overwrite them.
    pa = fftwf_plan_dft_r2c_1d(size, in_a.data(), fa.data(), FFTW_ESTIMATE);
    pb = fftwf_plan_dft_r2c_1d(size, in_b.data(), fb.data(), FFTW_ESTIMATE);
    back = fftwf_plan_dft_c2r_1d(size, fa.data(), out.data(), FFTW_ESTIMATE);
  }
  fftwf_execute(pa);
  fftwf_execute(pb);
  for (size_t i = 0; i < bins; ++i) {
    // A · conj(B)
    const float re = fa[i][0] * fb[i][0] + fa[i][1] * fb[i][1];
    const float im = fa[i][1] * fb[i][0] - fa[i][0] * fb[i][1];
    fa[i][0] = re;
    fa[i][1] = im;
  }
  fftwf_execute(back);
  {
    std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(pa);
    fftwf_destroy_plan(pb);
    fftwf_destroy_plan(back);
  }
  std::vector<double> c(na + nb - 1);
  for (size_t idx = 0; idx < c.size(); ++idx) {
    const long long k = static_cast<long long>(idx) - static_cast<long long>(nb - 1);
    // Negative shifts sit at the end of the circular output. With na = 3 and nb = 2, n is 8: index
    // 0 is k = -1, read from out[7], and index 1 is k = 0, read from out[0].
    const size_t at = k >= 0 ? static_cast<size_t>(k) : n - static_cast<size_t>(-k);
    // FFTW's inverse transform is unscaled, so its sums come out n times too large.
    c[idx] = static_cast<double>(out[at]) / static_cast<double>(n);
  }
  return c;
}

const SoundSyncPlugin kTable{cross_correlate};

}  // namespace
}  // namespace zelko

extern "C" const void* zelko_sound_sync_plugin() { return &zelko::kTable; }
