// Media paths that come from outside (requests, saved sessions): before any
// tool sees one, it must name an existing regular file on this computer,
// and tools get it in a form they cannot read as a protocol or a device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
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

// A file of the rider's that cannot be opened for reading: what() says it
// in a sentence ("GX010001.MP4 cannot be read: it is a pipe").
class MediaFileError : public std::runtime_error {
 public:
  MediaFileError(MediaPathProblem problem, const std::string& message)
      : std::runtime_error(message), problem_(problem) {}
  MediaPathProblem problem() const { return problem_; }

 private:
  MediaPathProblem problem_;
};

// A clip, sidecar or track read in this process. It is opened without
// waiting (a pipe or a device would hold the thread in open() for good) and
// the opened descriptor is then checked to be a regular file: whatever
// stands at the path when it is opened is what is checked and read.
class MediaFile {
 public:
  // Throws MediaFileError when `path` is missing, not a regular file or
  // not readable.
  static MediaFile open(const std::filesystem::path& path);
  MediaFile(MediaFile&& other) noexcept;
  MediaFile& operator=(MediaFile&& other) noexcept;
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;
  ~MediaFile();

  // Its size in bytes when it was opened.
  std::uint64_t size() const { return size_; }
  // Up to `n` bytes from `offset` into `out`; fewer only at the end of the
  // file. Throws MediaFileError when the read fails.
  size_t read_at(std::uint64_t offset, char* out, size_t n) const;
  // Its first `limit` bytes (the whole file when it is shorter).
  std::string read_head(std::uint64_t limit) const;

 private:
  MediaFile(int fd, std::uint64_t size, std::string name) : fd_(fd), size_(size), name_(std::move(name)) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string name_;
};

// A clip of the job as it stands now: nothing when it is a readable
// regular file, else why not in a sentence naming it ("GX010001.MP4 cannot
// be read: file not found"). Asked before each step that reads it.
std::optional<std::string> unreadable_clip(const std::string& path);

// The path `paths` are compared by: resolved (links, "." and "..") where
// it can be, else as given.
std::string path_key(const std::string& path);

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
