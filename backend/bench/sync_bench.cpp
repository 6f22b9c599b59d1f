// Lining up 8 clips of 10 minutes by their sound: 8 "cameras" cut from one
// 20-minute ride (clicks and thumps at random times over pink noise), each starting 90 s
// after the one before. Prints the decode time per clip, the time per pair
// and for all 28 pairs, and how many pairs were synced.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/subprocess.hpp"
#include "sound_sync/audio_sync.hpp"
#include "local_analysis/local_analyzer.hpp"

using namespace zelko;

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "zelko-sync-bench";
  std::filesystem::create_directories(dir);
  const auto ride = dir / "ride.wav";
  if (!std::filesystem::exists(ride)) {
    std::printf("making a 20-minute ride sound...\n");
    // Clicks and thumps at random times over pink noise: nothing repeats.
    const RunResult made = run_process(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc=exprs='0.9*gt(random(1)\\,0.9997)':s=16000:d=1200,lowpass=f=2000",
         "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.05:seed=5:sample_rate=16000:duration=1200",
         "-filter_complex", "[0:a][1:a]amix=inputs=2:normalize=0", "-ac", "1", ride.string()});
    if (!made.ok()) {
      std::fprintf(stderr, "cannot make the sound: %s\n", made.err_tail().c_str());
      return 1;
    }
  }
  using clock = std::chrono::steady_clock;
  const auto seconds = [](clock::time_point t0) { return std::chrono::duration<double>(clock::now() - t0).count(); };
  const FfmpegTools tools;
  std::vector<SyncSound> clips;
  const auto t0 = clock::now();
  for (int i = 0; i < 8; ++i) {
    const auto clip = dir / ("cam" + std::to_string(i) + ".m4a");
    if (!std::filesystem::exists(clip)) {
      run_process({"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(i * 90), "-t", "600", "-i", ride.string(),
                   "-c:a", "aac", clip.string()});
    }
    clips.push_back(prepare_sync_sound(decode_sync_audio(tools, clip.string())));
  }
  const double decode = seconds(t0) / 8;  // and the envelopes, once per clip
  const auto t1 = clock::now();
  int synced = 0;
  int overlapping = 0;
  for (size_t i = 0; i < clips.size(); ++i) {
    for (size_t j = i + 1; j < clips.size(); ++j) {
      synced += sync_pair(clips[i], clips[j]).has_value() ? 1 : 0;
      overlapping += static_cast<double>(j - i) * 90 <= 585 ? 1 : 0;
    }
  }
  const double all = seconds(t1);
  std::printf("8 clips of 10 min: decode %.2f s per clip; 28 pairs in %.1f s (%.2f s per pair); %d pairs synced "
              "of the %d that overlap by 15 s or more\n",
              decode, all, all / 28, synced, overlapping);
  // Against the analysis: the local analyzer's sound pass alone over one
  // of the clips (its picture pass and an AI service's reply come on top).
  const auto t2 = clock::now();
  const AudioSignals sound = read_audio_signals(tools, (dir / "cam0.m4a").string());
  const double analysis = seconds(t2);
  std::printf("local analysis, sound pass only: %.2f s per clip (%zu frames); sync of the set (decode and pairs) is "
              "%.0f%% of the sound pass of the 8 clips\n",
              analysis, sound.level_db.size(), 100.0 * (decode * 8 + all) / (analysis * 8));
  return 0;
}
