// Media clips made at test time with FFmpeg's generators into the build tree
// (never committed). Made once per build tree; every test process that asks
// waits for the first one to finish them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelko::testing {

struct MediaFixtures {
  std::filesystem::path dir;
  std::filesystem::path hd_with_audio;   // 1920x1080, 30 fps, 2 s, AAC 48 kHz
  std::filesystem::path no_audio;        // 320x240, 25 fps, 1 s
  std::filesystem::path landscape;       // 1920x1080, 30 fps, 1 s, no display rotation
  std::filesystem::path portrait;        // the same stream, display rotation -90
  std::filesystem::path turned_90;       // the same stream, display rotation 90
  std::filesystem::path turned_180;      // the same stream, display rotation 180 (upside down)
  std::filesystem::path phone;           // as a phone held upright writes it: 1920x1080 stream, display
                                         // rotation 90, 30 fps, 2 s, AAC 44.1 kHz mono
  std::filesystem::path timecode_drop;   // .mov, 01:00:00;00 at 30000/1001
  std::filesystem::path timecode_24;     // .mov, 00:00:10:12 at 24000/1001
  std::filesystem::path prores;          // .mov, ProRes
  std::filesystem::path short_04;        // 0.4 s
  std::filesystem::path short_06;        // 0.6 s
  std::filesystem::path corrupt;         // .mp4 name, not a video
  std::filesystem::path hlg;             // 640x360 HEVC 10-bit, BT.2020 HLG, 2 s of still SMPTE bars
  std::filesystem::path pq;              // the same in PQ
  std::filesystem::path gopro;           // the real GoPro MAX clip of the shared fixtures
};

const MediaFixtures& media_fixtures();

// The clips the render tests cut from (made once per build tree).
struct RenderClips {
  std::filesystem::path dir;
  // 6 s each with a tone (but `silent`), a key frame every half second.
  std::filesystem::path c30, c2997, c60, silent, tenbit, narrow;
  std::filesystem::path long_clip;  // 1920x1080, 30 fps, 40 s with a tone: FFmpeg is at work a while
};

const RenderClips& render_clips();

// The picture of `file` at `seconds`, after `filters` ("" for none), shrunk
// to 8 x 1 pixels: 24 numbers, R G B of each eighth from the left. Throws
// when FFmpeg fails.
std::vector<int> colour_strip(const std::filesystem::path& file, double seconds, const std::string& filters = "");

// The strip of the same picture tone-mapped to SDR BT.709 by FFmpeg's
// zscale and tonemap filters (the common recipe, written out here
// independently of the service's own chain).
std::vector<int> reference_sdr_strip(const std::filesystem::path& hdr_file, double seconds);

// A clip of one of FFmpeg's colours ("red", "lime", ...) at `size`: 8 s at
// 30 fps with a tone, a key frame every second (made once per build tree).
std::filesystem::path colour_clip(const std::string& colour, const std::string& size = "320x240");

// The dominant colour of every frame of a video ('r', 'g', 'b', or '-' for
// dark or mixed).
std::string frame_colours(const std::filesystem::path& video);

// The largest difference between two strips, channel by channel.
int strip_difference(const std::vector<int>& a, const std::vector<int>& b);

// Copies `from` to `to` (making folders) and sets its modification time to
// `mtime_seconds` after the epoch.
void copy_with_mtime(const std::filesystem::path& from, const std::filesystem::path& to,
                     long long mtime_seconds);

}  // namespace zelko::testing
