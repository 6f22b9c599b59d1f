// Thumbnails (JPEG stills at a moment) and previews (short silent MP4 clips
// of a moment), cut from the clip's proxy when there is one, else from the
// source. Both are named by an MD5 of the source path as received, the
// timecode texts exactly as received and the flip state, so "04:36" and
// "4:36" are two files. Safe to call from several threads.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/folders.hpp"
#include "core/task_group.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

// "<md5 of 'path:timecode:flip|normal'>.jpg"
std::string thumbnail_file_name(const std::string& source, const std::string& timecode, bool flip);

// "preview_<md5 of 'path:start:end:flip|normal'>.mp4"
std::string preview_file_name(const std::string& source, const std::string& start,
                              const std::string& end, bool flip);

// The still at `timecode` in the thumbnail cache (made when missing, with a
// 10-second limit); its file name, or nothing when FFmpeg fails.
std::optional<std::string> extract_thumbnail(const FfmpegTools& tools, const Folders& folders,
                                             const std::string& source, const std::string& timecode,
                                             bool flip = false);

// The preview of [start, end] (end <= start means start + 5 s) in the
// preview cache, made when missing; its file name. Throws std::runtime_error
// when FFmpeg fails. REQUIRES: `source` exists.
std::string make_preview(const FfmpegTools& tools, const Folders& folders, const std::string& source,
                         const std::string& start, const std::string& end, bool flip,
                         const std::filesystem::path& cut_from);

// The stills of one clip, made in the background by two workers on
// `helpers` in the order of `timecodes`, each FFmpeg run making up to eight
// (half the clip's stills each); `on_still(i, filename)` is called from a
// worker for each still made (a failed one is logged and skipped).
// `in_flight` counts the workers until each has ended; a stop of `helpers`
// ends them after the run at hand.
struct ClipStills {
  std::string source;
  std::string clip_name;  // for the log
  bool flip = false;
  std::vector<std::string> timecodes;
};
void extract_stills_in_background(TaskGroup& helpers, WorkInFlight& in_flight, const FfmpegTools& tools,
                                  const Folders& folders, ClipStills stills,
                                  std::function<void(size_t, const std::string&)> on_still);

}  // namespace zelko
