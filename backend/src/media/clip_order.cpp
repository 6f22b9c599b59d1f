/*
 * Puts clips in the order they were shot and reads the chapter numbers out of GoPro file names.
 * Sorting compares the recording times when both clips have one and they differ, then a text key
 * built from the file name, then the path. The key puts the file number before the chapter, so
 * plain text comparison keeps the chapters of one recording together.
 */
#include "media/clip_order.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>

namespace zelko {
namespace {

// The cast matters: isdigit is undefined for negative values, which bytes above 127 are where char
// is signed.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string chapter_name_key(std::string_view file_name) {
  const std::string name = upper(file_name);
  // Cuts at the first dot; a name without one is taken whole.
  const std::string stem = name.substr(0, name.find('.'));
  // "0" sorts GoPro names before any other; within them: file, chapter.
  if (stem.size() == 8 && stem[0] == 'G') {
    // GH/GX/GS/GL + chapter (2 digits) + file (4 digits): HERO5 and later.
    if (std::string_view("HXSL").find(stem[1]) != std::string_view::npos && digits(stem.substr(2))) {
      // GH020123.MP4 becomes "0 0123 02 GH020123.MP4", after chapter 01 of file 0123 and before
      // all of file 0124.
      return fmt::format("0 {} {} {}", stem.substr(4), stem.substr(2, 2), name);
    }
    // GOPR + file: the first chapter; GP + chapter + file: the ones after.
    if (stem.rfind("GOPR", 0) == 0 && digits(stem.substr(4))) return fmt::format("0 {} 00 {}", stem.substr(4), name);
    if (stem.rfind("GP", 0) == 0 && digits(stem.substr(2))) {
      return fmt::format("0 {} {} {}", stem.substr(4), stem.substr(2, 2), name);
    }
  }
  return "1 " + std::string(file_name);
}

// Takes a path as well as a bare name. GH020123.MP4 gives "GH0123" and chapter 2; the digits are
// checked before stoi, which would throw on other text.
std::optional<GoProChapter> gopro_chapter(std::string_view file_name) {
  const std::string name = upper(std::filesystem::path(std::string(file_name)).filename().string());
  const std::string stem = name.substr(0, name.find('.'));
  if (stem.size() != 8 || stem[0] != 'G') return std::nullopt;
  if (std::string_view("HXSL").find(stem[1]) != std::string_view::npos && digits(stem.substr(2))) {
    return GoProChapter{stem.substr(0, 2) + stem.substr(4), std::stoi(stem.substr(2, 2))};
  }
  // Older cameras: GOPR0234, then GP010234, GP020234 for the chapters after.
  if (stem.rfind("GOPR", 0) == 0 && digits(stem.substr(4))) return GoProChapter{"GP" + stem.substr(4), 1};
  if (stem.rfind("GP", 0) == 0 && digits(stem.substr(2))) {
    // GOPR0234 is already chapter 1, so GP010234 is chapter 2 of the same "GP0234".
    return GoProChapter{"GP" + stem.substr(4), std::stoi(stem.substr(2, 2)) + 1};
  }
  return std::nullopt;
}

bool shot_before(const ClipToOrder& a, const ClipToOrder& b) {
  if (!a.recorded_at.empty() && !b.recorded_at.empty() && a.recorded_at != b.recorded_at) {
    return a.recorded_at < b.recorded_at;
  }
  const auto ka = chapter_name_key(std::filesystem::path(a.path).filename().string());
  const auto kb = chapter_name_key(std::filesystem::path(b.path).filename().string());
  if (ka != kb) return ka < kb;
  return a.path < b.path;
}

std::vector<std::string> in_shooting_order(std::vector<ClipToOrder> clips) {
  std::stable_sort(clips.begin(), clips.end(), shot_before);
  std::vector<std::string> out;
  for (auto& c : clips) out.push_back(std::move(c.path));
  return out;
}

// An empty result means the time is unknown, and shot_before then goes by the names.
std::string recorded_at_of(const Json& result) {
  if (!result.is_object() || !result.contains("video_info") || !result["video_info"].is_object()) return "";
  const Json& info = result["video_info"];
  return info.contains("recorded_at") && info["recorded_at"].is_string() ? info["recorded_at"].get<std::string>() : "";
}

}  // namespace zelko
