// Media paths that come from outside (requests, saved sessions): before any
// tool sees one, it must name an existing regular file on this computer,
// and tools get it in a form they cannot read as a protocol or a device.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelko {

enum class MediaPathProblem { kEmpty, kNulCharacter, kNotAbsolute, kMissing, kNotRegularFile, kNotFolder };

// Whether `path` holds a NUL character: the system would read it only up to
// there, a shorter path than the one given, so it names nothing of ours.
bool has_nul_character(std::string_view path);

// Why `path` is not a local media file, or nothing when it is one: an
// absolute path without NUL characters that resolves (links followed) to an
// existing regular file. A FIFO, a device, a folder or a URL is refused.
std::optional<MediaPathProblem> media_path_problem(std::string_view path);

// Why `path` is not a folder on this computer, or nothing when it is one:
// an absolute path without NUL characters that resolves (links followed)
// to an existing folder.
std::optional<MediaPathProblem> folder_path_problem(std::string_view path);

// The problem in a few words ("not a regular file").
std::string describe(MediaPathProblem problem);

// `paths` with every path that resolves (links, "." and "..") to one named
// before it left out; the first spelling stays, in the given order.
std::vector<std::string> without_repeated_paths(const std::vector<std::string>& paths);

// The version of the file at `path` as one text (its path, size and
// modification time: a file written since is another version), for answers
// about it kept while it stays the same; nothing when it cannot be read.
std::optional<std::string> file_version(const std::string& path);

// The path as FFmpeg and FFprobe must be given it: "file:" in front, so
// that "http://...", "concat:..." or "pipe:..." stay file names. Checked
// right before the run: a path that is there but is not a regular file (a
// FIFO, a device, a folder), which would leave the tool waiting forever or
// reading something else, throws std::runtime_error in the rider's words.
std::string ffmpeg_input(std::string_view path);

}  // namespace zelko
