#include "core/media_path.hpp"

#include <filesystem>
#include <stdexcept>
#include <unordered_set>

namespace zelko {

namespace {

// The problem of a path from outside that must name an existing `kind` of
// entry (links followed), or nothing.
std::optional<MediaPathProblem> path_problem(std::string_view path, std::filesystem::file_type kind) {
  if (path.empty()) return MediaPathProblem::kEmpty;
  if (has_nul_character(path)) return MediaPathProblem::kNulCharacter;
  const std::filesystem::path p{std::string(path)};
  if (!p.is_absolute()) return MediaPathProblem::kNotAbsolute;
  std::error_code ec;
  const auto status = std::filesystem::status(p, ec);  // links followed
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
  return "not a local file";
}

std::vector<std::string> without_repeated_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& path : paths) {
    std::error_code ec;
    const auto resolved = has_nul_character(path) ? std::filesystem::path() : std::filesystem::weakly_canonical(path, ec);
    if (seen.insert(ec || resolved.empty() ? path : resolved.string()).second) out.push_back(path);
  }
  return out;
}

std::string ffmpeg_input(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  std::error_code ec;
  const auto status = std::filesystem::status(p, ec);  // links followed
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    const std::string what = std::filesystem::is_directory(status) ? "a folder"
                             : std::filesystem::is_fifo(status)    ? "a pipe"
                                                                    : "a device or other special file";
    throw std::runtime_error(p.filename().string() + " cannot be read: it is " + what + ", not a video file");
  }
  return "file:" + std::string(path);
}

std::optional<std::string> file_version(const std::string& path) {
  std::error_code size_ec;
  std::error_code time_ec;
  const auto bytes = std::filesystem::file_size(path, size_ec);
  const auto written = std::filesystem::last_write_time(path, time_ec);
  if (size_ec || time_ec) return std::nullopt;
  return path + "\n" + std::to_string(bytes) + "\n" + std::to_string(written.time_since_epoch().count());
}

}  // namespace zelko
