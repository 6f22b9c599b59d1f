// Parsing one hour of synthetic GoPro telemetry (3,600 one-second GPS5
// blocks of 18 samples, each with 200 accelerometer samples) and detecting
// the ride milestones over it.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "telemetry/gpmf_builder.hpp"
#include "telemetry/gpmf_parser.hpp"
#include "telemetry/telemetry_milestones.hpp"

using namespace zelko;

// The sample values come from sines and cosines, not random numbers, so each run parses the same
// track and the times of two runs can be compared.
int main() {
  std::string track;
  for (int block = 0; block < 3600; ++block) {
    std::vector<std::vector<double>> samples;
    for (int i = 0; i < 18; ++i) {
      // Time runs on across blocks: sample 9 of block 2 lies at 2 + 9/18 = 2.5 s, so the curves
      // below have no jump where a block ends.
      const double t = block + i / 18.0;
      samples.push_back({39.5 + 0.01 * std::sin(t / 600), -105.0 + 0.01 * std::cos(t / 600), 1600 + 200 * std::sin(t / 900),
                         8 + 4 * std::sin(t / 30)});
    }
    track += testing::accl_block(200, 0.3, 0.2, 9.8) + testing::gps_block(samples);
  }
  using clock = std::chrono::steady_clock;
  // The clock starts once the track is complete, which keeps the cost of building it out of the
  // parse time.
  auto t0 = clock::now();
  const auto series = parse_gpmf_full(track);
  const double parse_ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
  t0 = clock::now();
  const Json milestones = detect_milestones({{"/ride/GX010001.MP4", series}});
  const double detect_ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
  std::printf("one hour of telemetry: %.1f MB track, %zu records\n", static_cast<double>(track.size()) / 1048576.0,
              series.size());
  std::printf("parse: %.1f ms; milestone detection: %.1f ms (%zu milestones)\n", parse_ms, detect_ms, milestones.size());
  return 0;
}
