/*
 * Looks beside the clip for a subtitle file and searches its first 64 KiB for "latitude" or
 * "gps(", in lower case so that capitals do not matter.
 */
#include "core/sidecar.hpp"

#include "core/media_path.hpp"
#include "core/text.hpp"

namespace zelko {

std::optional<std::filesystem::path> telemetry_sidecar(const std::string& video_path) {
  const std::filesystem::path video(video_path);
  std::error_code ec;
  const auto folder = video.has_parent_path() ? video.parent_path() : std::filesystem::path(".");
  const std::string stem = video.stem().string();
  for (const char* ext : {".SRT", ".srt", ".Srt"}) {
    const auto candidate = folder / (stem + ext);
    // With ec, a failed look-up counts as no file instead of throwing.
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    // Positions show within the first frames' entries.
    std::string head;
    try {
      head = MediaFile::open(candidate).read_head(64 * 1024);
    } catch (const MediaFileError&) {
      continue;  // changed since it was looked at
    }
    const std::string lower = to_lower_ascii(head);
    if (lower.find("latitude") != std::string::npos || lower.find("gps(") != std::string::npos) return candidate;
    // The first sidecar that can be read decides; other spellings are not tried after it.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zelko
