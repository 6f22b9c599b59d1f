// Dropped files and folders -> the ordered clip list of the import screen,
// and the preflight check that runs before an analysis.
#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

// Codecs the preflight accepts without a warning.
inline constexpr const char* PREFLIGHT_ALLOWED_CODECS[] = {"h264", "vp9", "mpeg4",
                                                           "hevc", "h265", "av1"};

// The scan answer for the given files and folders (folders one level deep,
// hidden entries skipped), ordered by modification time then file name (GoPro
// chapters in shooting order); clips that do not probe are left out of
// "clips" and listed in "unreadable" ({path, filename, reason}), and given
// paths that do not exist in "missing". A clip's width and height are its
// displayed size (a clip turned a quarter by its display matrix is tall); it
// carries "recorded_at" where its container has a recording time. Probes up
// to eight clips at a time, each once per file version (get_video_info).
// Never fails.
Json scan_files(const FfmpegTools& tools, const std::vector<std::string>& paths);

// The verdict for one path: {path, ok, reason} or {path, ok, duration,
// codec, has_video, has_audio}. FFprobe gets 10 seconds.
Json preflight_probe_one(const FfmpegTools& tools, const std::string& path);

// The preflight answer: verdicts of up to 8 parallel probes, in request order,
// in one of three shapes (no paths / some invalid / all valid).
Json preflight(const FfmpegTools& tools, const std::vector<std::string>& paths);

}  // namespace zelko
