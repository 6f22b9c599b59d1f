// Long clips are analysed in pieces so that each reply stays within the AI
// service's output limit: 930-second chunks every 900 seconds, cut from the
// proxy without re-encoding and kept beside it until analysed.
#pragma once

#include <string>
#include <vector>

#include "media/ffmpeg_tools.hpp"

namespace zelko {

inline constexpr double CHUNK_THRESHOLD_SEC = 1200;  // longer clips (strictly) are chunked
inline constexpr double CHUNK_DURATION_SEC = 900;    // chunk stride
inline constexpr double CHUNK_OVERLAP_SEC = 30;      // extra seconds per chunk; the dedup window

// The chunk files of a long proxy beside it ("<proxy>_chunk00.mp4", ...).
// Chunks FFmpeg cannot make are left out with a warning; a chunk exceeding
// its 120-second limit fails the clip (std::runtime_error).
std::vector<std::string> split_proxy_into_chunks(const FfmpegTools& tools, const std::string& proxy, double duration);

}  // namespace zelko
