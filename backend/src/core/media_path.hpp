// Media paths that come from outside (requests, saved sessions): before any
// tool sees one, it must name an existing regular file on this computer,
// and tools get it in a form they cannot read as a protocol or a device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelko {

enum class MediaPathProblem { kEmpty, kNulCharacter, kNotAbsolute, kMissing, kNotRegularFile };

// Why `path` is not a local media file, or nothing when it is one: an
// absolute path without NUL characters that resolves (links followed) to an
// existing regular file. A FIFO, a device, a folder or a URL is refused.
std::optional<MediaPathProblem> media_path_problem(std::string_view path);

// The problem in a few words ("not a regular file").
std::string describe(MediaPathProblem problem);

// The path as FFmpeg and FFprobe must be given it: "file:" in front, so
// that "http://...", "concat:..." or "pipe:..." stay file names.
std::string ffmpeg_input(std::string_view path);

}  // namespace zelko
