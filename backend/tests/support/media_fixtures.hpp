// Media clips made at test time with FFmpeg's generators into the build tree
// (never committed). Made once per build tree; every test process that asks
// waits for the first one to finish them.
#pragma once

#include <filesystem>
#include <string>

namespace zelko::testing {

struct MediaFixtures {
  std::filesystem::path dir;
  std::filesystem::path hd_with_audio;   // 1920x1080, 30 fps, 2 s, AAC 48 kHz
  std::filesystem::path no_audio;        // 320x240, 25 fps, 1 s
  std::filesystem::path portrait;        // 1920x1080 stream, display rotation -90
  std::filesystem::path timecode_drop;   // .mov, 01:00:00;00 at 30000/1001
  std::filesystem::path timecode_24;     // .mov, 00:00:10:12 at 24000/1001
  std::filesystem::path prores;          // .mov, ProRes
  std::filesystem::path short_04;        // 0.4 s
  std::filesystem::path short_06;        // 0.6 s
  std::filesystem::path corrupt;         // .mp4 name, not a video
  std::filesystem::path gopro;           // the real GoPro MAX clip of the shared fixtures
};

const MediaFixtures& media_fixtures();

// Copies `from` to `to` (making folders) and sets its modification time to
// `mtime_seconds` after the epoch.
void copy_with_mtime(const std::filesystem::path& from, const std::filesystem::path& to,
                     long long mtime_seconds);

}  // namespace zelko::testing
