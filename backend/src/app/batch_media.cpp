/*
 * Resolves a command-line path into a list of clips and finds the folder name that goes with it.
 * find_videos prints what it found and ends the process itself on failure, so its callers always
 * get at least one path; folder_name reports failure as an empty string.
 */
#include "app/batch_media.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "media/clip_order.hpp"
#include "media/probe.hpp"

namespace zelko {

std::vector<std::string> find_videos(const std::string& path) {
  std::error_code ec;
  // Absolute paths: results and links written from them must still work
  // from another folder.
  const auto absolute = [](const std::filesystem::path& p) { return std::filesystem::absolute(p).lexically_normal().string(); };
  // A file named directly is taken whatever its extension. The error code keeps a failed check
  // from throwing, so a bad path falls through to the message at the end.
  if (std::filesystem::is_regular_file(path, ec)) return {absolute(path)};
  if (std::filesystem::is_directory(path, ec)) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty iteration and ends as one without videos.
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.front() == '.' || !has_video_extension(entry.path())) continue;
      names.push_back(name);
    }
    // Shooting order: a GoPro's chapters stay together.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return chapter_name_key(a) < chapter_name_key(b); });
    if (names.empty()) {
      std::cout << "No video files found in " << path << std::endl;
      std::exit(1);
    }
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(absolute(std::filesystem::path(path) / n));
    std::cout << "Found " << out.size() << " video files in " << path << std::endl;
    return out;
  }
  std::cout << "ERROR: " << path << " is not a file or directory." << std::endl;
  std::exit(1);
}

std::string folder_name(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return "";
  // A trailing slash leaves no filename, so "ride/" steps up to "ride"; a file steps up to its
  // folder.
  if (!std::filesystem::is_directory(p, ec) || !p.has_filename()) p = p.parent_path();
  return p.filename().string();
}

}  // namespace zelko
