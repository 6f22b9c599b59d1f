// The action's crop path of a stretch of a clip, worked out once: kept in
// the cache folder under a digest of the clip (path, size, modification
// time), the stretch and the crop's width, so that a reel rendered again or
// remixed does not look at the footage again.
#pragma once

#include <filesystem>
#include <string>

#include "reframe/crop_path.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

CropPath cached_crop_path(const FfmpegTools& tools, const std::filesystem::path& cache_dir, const std::string& video_path,
                          double start, double end, double width_share);

}  // namespace zelko
