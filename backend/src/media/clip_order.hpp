// The order in which a camera shot its clips. GoPro cameras split a long
// recording into chapters and number them in the name: GX010234, GX020234,
// then GX010235 (the chapter before the file number), or GOPR0234 followed
// by GP010234 on older models; sorted as text, the chapters of one recording
// come apart. Recording times, where the files carry them, come first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace zelko {

// A key that sorts clip names in shooting order: GoPro names by file number,
// then chapter; other names as they are (after every GoPro name).
std::string chapter_name_key(std::string_view file_name);

// A GoPro chapter: the recording it belongs to ("GX0102": the kind of file
// and its number) and its place among the chapters (1 for GX01… and GOPR…,
// 2 for GX02… and GP01…).
struct GoProChapter {
  std::string recording;
  int chapter = 1;
};
std::optional<GoProChapter> gopro_chapter(std::string_view file_name);

// One clip as the ordering sees it: its path, and its recording time as the
// container gives it (ISO 8601 text, "" when unknown).
struct ClipToOrder {
  std::string path;
  std::string recorded_at;
};

// Whether `a` was shot before `b`: by recording time when both carry one
// (and they differ), else by the chapter-aware name key, then the path.
bool shot_before(const ClipToOrder& a, const ClipToOrder& b);

// The paths in shooting order (a stable sort).
std::vector<std::string> in_shooting_order(std::vector<ClipToOrder> clips);

// The recording time of a session result (its `video_info.recorded_at`), or "".
std::string recorded_at_of(const Json& result);

}  // namespace zelko
