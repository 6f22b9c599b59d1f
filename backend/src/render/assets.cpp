/*
 * Finds the folder of shipped data files at each call, probing the disk without throwing on an
 * error.
 */
#include "render/assets.hpp"

#include "media/ffmpeg_tools.hpp"

namespace zelko {

std::filesystem::path assets_dir() {
  std::error_code ec;
  const auto beside = executable_dir() / "assets";
  if (!executable_dir().empty() && std::filesystem::is_directory(beside, ec)) return beside;
  return ZELKO_SOURCE_ASSETS_DIR;
}

}  // namespace zelko
