#include "app/batch_media.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "media/probe.hpp"

namespace zelko {

std::vector<std::string> find_videos(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) return {path};
  if (std::filesystem::is_directory(path, ec)) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.front() == '.' || !has_video_extension(entry.path())) continue;
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) {
      std::cout << "No video files found in " << path << std::endl;
      std::exit(1);
    }
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back((std::filesystem::path(path) / n).string());
    std::cout << "Found " << out.size() << " video files in " << path << std::endl;
    return out;
  }
  std::cout << "ERROR: " << path << " is not a file or directory." << std::endl;
  std::exit(1);
}

}  // namespace zelko
