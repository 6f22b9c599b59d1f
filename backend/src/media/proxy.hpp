// Proxies: small copies of source clips (at most 360 lines, one frame per
// second, 16 kHz mono audio) that the analysis uploads and that stills and previews are cut
// from. A proxy is named after the source's base name plus a short digest of
// its absolute path, so that same-named clips of different cards (every
// GoPro card starts at GX010001.MP4) never share one.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

inline constexpr int kProxyHeight = 360;
inline constexpr int kProxyAudioChannels = 1;
inline constexpr int kProxyAudioRate = 16000;
inline constexpr const char* kProxyAudioBitrate = "32k";
// A proxy has one picture a second. It is made from the source's key frames
// alone (much quicker to decode) only when they lie at most this far apart
// (a camera's one-second GOP, at 29.97 frames a second too); sparser key
// frames (x264's default of 250 frames, many phones and drones) would
// repeat one picture for seconds, so such a source has every frame decoded.
inline constexpr double kKeyFrameProxyMaxGapSec = 1.05;
// Whether a source with this key-frame interval (unknown: nothing) has its
// proxy made from key frames alone.
bool proxy_from_key_frames(std::optional<double> keyframe_interval);
// Durations within this many seconds are the same clip's.
inline constexpr double kCompanionDurationTolerance = 0.25;

// "<stem>_<8 hex digits of the MD5 of the absolute path>_proxy<height>p_1fps_mono16k.mp4"
// (the name says the settings, so proxies made with others are never reused).
std::string proxy_file_name(const std::string& source, int height = kProxyHeight);

// The low-resolution copy a GoPro writes beside a clip ("GL010123.LRV" for
// "GX010123.MP4" or "GH010123.MP4", "GOPR0123.LRV" for "GOPR0123.MP4") when
// one is there as a regular file.
std::optional<std::filesystem::path> gopro_low_res_companion(const std::string& source);

// The service proxy's path in `proxy_dir` (whether or not it exists).
std::filesystem::path proxy_path_for(const std::filesystem::path& proxy_dir, const std::string& source);

// The existing service proxy of a source, if any.
std::optional<std::filesystem::path> existing_proxy(const std::filesystem::path& proxy_dir,
                                                    const std::string& source);

// The path to upload for a source: the source itself when it is 360 lines or
// fewer, else its proxy in `proxy_dir` (reused while newer than the source
// and made from every frame when the source needs that, else made, from the camera's low-resolution copy when it has the same
// duration, reporting whole percentages to `progress`), or the source when
// the transcode fails. Throws std::runtime_error for a clip of duration 0,
// and when `stop` turns true while the proxy is made (nothing is left).
std::string downrez_with_progress(const FfmpegTools& tools, const std::filesystem::path& proxy_dir,
                                   const std::string& source, const Json& video_info,
                                   const std::function<void(int)>& progress,
                                   const std::function<bool()>& stop = {});

// The command-line variant: probes the source itself, keeps the proxy in
// `proxy_dir` (made when missing; the service's proxy cache, never the
// shared temporary folder), reports to the log.
std::string downrez_video(const FfmpegTools& tools, const std::filesystem::path& proxy_dir, const std::string& source,
                          int max_height = kProxyHeight);

// The position of an FFmpeg progress line ("... time=00:01:02.50 ..."), if
// it carries one that parses.
std::optional<double> ffmpeg_progress_seconds(std::string_view line);

}  // namespace zelko
