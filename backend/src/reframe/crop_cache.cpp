/*
 * Keeps each analysed crop path as a JSON file named by a hash of all that shapes the result, so
 * asking again for the same stretch skips the analysis. A failed read or write of the cache costs
 * only time, whereas errors of the analysis itself reach the caller.
 */
#include "reframe/crop_cache.hpp"

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "reframe/subject_path.hpp"

namespace zelko {

CropPath cached_crop_path(const FfmpegTools& tools, const std::filesystem::path& cache_dir, const std::string& video_path,
                          double start, double end, double width_share) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(video_path, ec);
  const auto changed = std::filesystem::last_write_time(video_path, ec).time_since_epoch().count();
  // Rounding lets near-equal requests share a file: starts of 1.0001 and 1.0004 both become 1.000.
  // Raising kCropPathVersion makes earlier entries unreachable.
  const std::string key = md5_hex(fmt::format("{}\n{}\n{}\n{:.3f}\n{:.3f}\n{:.4f}\n{}", video_path, ec ? 0 : size, ec ? 0 : changed,
                                              start, end, width_share, kCropPathVersion));
  const auto file = cache_dir / (key + ".json");
  if (std::filesystem::exists(file, ec)) {
    try {
      if (auto path = crop_path_from_json(parse_json(read_file(file)))) return *path;
    } catch (const std::exception& e) {
      log::warning("[reframe] cached crop path {} unreadable: {}", file.filename().string(), e.what());
    }
  }
  CropPath path = analyse_crop_path(tools, video_path, start, end, width_share);
  try {
    std::filesystem::create_directories(cache_dir);
    write_file_atomically(file, write_json(crop_path_json(path), JsonStyle::kCompactAscii));
  } catch (const std::exception& e) {
    log::warning("[reframe] crop path not kept: {}", e.what());
  }
  return path;
}

}  // namespace zelko
