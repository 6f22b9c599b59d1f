/*
 * Decides whether a path from outside names a file or folder that may be used, says in words why
 * not, and reads files through a descriptor that was checked after opening. `path_problem` holds
 * the rules shared by the file and folder checks, and `cannot_read` shapes most of the sentences
 * shown for a refused file. The path checks tell only how things stand at that moment, while
 * `MediaFile` keeps hold of what it checked. `path_key` and `file_version` give texts for
 * comparing paths and for noticing changed files.
 */
#include "core/media_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/text.hpp"

namespace zelko {
namespace {

// Callers rule out regular files first, so the last answer covers only devices, sockets and the
// like.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  return "a device or other special file";
}

// What stands at `path` (links followed) when it is there but is not a
// regular file ("a pipe"); nothing otherwise.
std::optional<std::string> special_file_kind(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return kind_of(st.st_mode);
}

std::string cannot_read(const std::filesystem::path& path, const std::string& why) {
  std::string name = path.filename().string();
  // what() is a C string and would end at a NUL, losing the reason; "a\0b.mp4" is shown as
  // "a?b.mp4".
  std::replace(name.begin(), name.end(), '\0', '?');
  return name + " cannot be read: " + why;
}

// The problem of a path from outside that must name an existing `kind` of
// entry (links followed), or nothing.
std::optional<MediaPathProblem> path_problem(std::string_view path, std::filesystem::file_type kind) {
  // The order matters: a NUL must be found before any system call, which would read the path only
  // up to it, and a relative path is refused before it can be looked up against the working
  // directory.
  if (path.empty()) return MediaPathProblem::kEmpty;
  if (has_nul_character(path)) return MediaPathProblem::kNulCharacter;
  const std::filesystem::path p{std::string(path)};
  if (!p.is_absolute()) return MediaPathProblem::kNotAbsolute;
  std::error_code ec;
  const auto status = std::filesystem::status(p, ec);  // links followed
  // A lookup that fails for another reason, such as a folder that may not be searched, counts as
  // missing too.
  if (ec || !std::filesystem::exists(status)) return MediaPathProblem::kMissing;
  if (status.type() != kind) {
    return kind == std::filesystem::file_type::directory ? MediaPathProblem::kNotFolder
                                                         : MediaPathProblem::kNotRegularFile;
  }
  return std::nullopt;
}

}  // namespace

bool has_nul_character(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::optional<MediaPathProblem> media_path_problem(std::string_view path) {
  return path_problem(path, std::filesystem::file_type::regular);
}

std::optional<MediaPathProblem> folder_path_problem(std::string_view path) {
  return path_problem(path, std::filesystem::file_type::directory);
}

std::string describe(MediaPathProblem problem) {
  switch (problem) {
    case MediaPathProblem::kEmpty: return "empty path";
    case MediaPathProblem::kNulCharacter: return "path contains a NUL character";
    case MediaPathProblem::kNotAbsolute: return "not an absolute path";
    case MediaPathProblem::kMissing: return "file not found";
    case MediaPathProblem::kNotRegularFile: return "not a regular file";
    case MediaPathProblem::kNotFolder: return "not a folder";
  }
  // Reached only by a value outside the enumeration; without a default case, compilers can warn
  // when a new problem has no text here.
  return "not a local file";
}

// weakly_canonical resolves the part of the path that exists and tidies the rest as text, so a
// file not there yet still gets a key. A path with a NUL is its own key, as the system would
// resolve a shorter one.
std::string path_key(const std::string& path) {
  if (has_nul_character(path)) return path;
  std::error_code ec;
  const auto resolved = std::filesystem::weakly_canonical(path, ec);
  return ec || resolved.empty() ? path : resolved.string();
}

std::vector<std::string> without_repeated_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& path : paths) {
    // The key decides, the given spelling is kept: "/v/a.mp4", "/v/./a.mp4", "/v/b.mp4" gives the
    // first and the third.
    if (seen.insert(path_key(path)).second) out.push_back(path);
  }
  return out;
}

std::string ffmpeg_input(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  // A path where nothing can be found passes, and the tool itself then reports it; only something
  // present of the wrong kind is refused here.
  if (const auto kind = special_file_kind(p)) {
    throw MediaFileError(MediaPathProblem::kNotRegularFile, cannot_read(p, "it is " + *kind + ", not a video file"));
  }
  return "file:" + std::string(path);
}

std::optional<std::string> unreadable_clip(const std::string& path) {
  const auto problem = media_path_problem(path);
  if (!problem) return std::nullopt;
  const std::filesystem::path p{path};
  if (*problem == MediaPathProblem::kNotRegularFile) {
    // This looks at the path a second time. If it has changed in between and no special kind is
    // found, the general text below is used.
    if (const auto kind = special_file_kind(p)) return cannot_read(p, "it is " + *kind + ", not a video file");
  }
  return cannot_read(p, describe(*problem));
}

MediaFile MediaFile::open(const std::filesystem::path& path) {
  if (has_nul_character(path.native())) {
    throw MediaFileError(MediaPathProblem::kNulCharacter, cannot_read(path, describe(MediaPathProblem::kNulCharacter)));
  }
  // O_NONBLOCK: a pipe without a writer opens at once instead of waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Kept at once, since later calls may change errno.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      throw MediaFileError(MediaPathProblem::kMissing, cannot_read(path, describe(MediaPathProblem::kMissing)));
    }
    std::string why = std::error_code(err, std::generic_category()).message();
    // The system's text begins with a capital; it follows a colon here, so "Permission denied"
    // becomes "permission denied".
    if (!why.empty()) why = to_lower_ascii(why.substr(0, 1)) + why.substr(1);
    throw MediaFileError(MediaPathProblem::kNotRegularFile, cannot_read(path, why));
  }
  // Asked of the descriptor, not the path, so replacing the file after open() cannot change what
  // was checked.
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw MediaFileError(MediaPathProblem::kNotRegularFile,
                         cannot_read(path, stated ? "it is " + kind_of(st.st_mode) : "its kind cannot be told"));
  }
  // Reads of a regular file never wait; the flag was for open() alone.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return MediaFile(fd, static_cast<std::uint64_t>(st.st_size), path.filename().string());
}

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
MediaFile::MediaFile(MediaFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), name_(std::move(other.name_)) {}

MediaFile& MediaFile::operator=(MediaFile&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor it goes on using.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    name_ = std::move(other.name_);
  }
  return *this;
}

MediaFile::~MediaFile() {
  if (fd_ >= 0) ::close(fd_);
}

// pread may give fewer bytes than asked before the end, so it is repeated until `n` are there or
// it returns 0. It leaves the file position alone, so reads do not depend on earlier ones. `out`
// must have room for `n` bytes.
size_t MediaFile::read_at(std::uint64_t offset, char* out, size_t n) const {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      throw MediaFileError(MediaPathProblem::kNotRegularFile,
                           name_ + " cannot be read: " + std::error_code(errno, std::generic_category()).message());
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

std::string MediaFile::read_head(std::uint64_t limit) const {
  // Sized by the length at opening, then cut to what was read, in case the file has shrunk since.
  std::string out(static_cast<size_t>(std::min(limit, size_)), '\0');
  out.resize(read_at(0, out.data(), out.size()));
  return out;
}

std::optional<std::string> file_version(const std::string& path) {
  // Two error codes, because a success clears the code it is given: with one, a good second call
  // would hide a failed first.
  std::error_code size_ec;
  std::error_code time_ec;
  const auto bytes = std::filesystem::file_size(path, size_ec);
  const auto written = std::filesystem::last_write_time(path, time_ec);
  if (size_ec || time_ec) return std::nullopt;
  return path + "\n" + std::to_string(bytes) + "\n" + std::to_string(written.time_since_epoch().count());
}

}  // namespace zelko
