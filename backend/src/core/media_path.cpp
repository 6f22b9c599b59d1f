#include "core/media_path.hpp"

#include <filesystem>

namespace zelko {

std::optional<MediaPathProblem> media_path_problem(std::string_view path) {
  if (path.empty()) return MediaPathProblem::kEmpty;
  if (path.find('\0') != std::string_view::npos) return MediaPathProblem::kNulCharacter;
  const std::filesystem::path p{std::string(path)};
  if (!p.is_absolute()) return MediaPathProblem::kNotAbsolute;
  std::error_code ec;
  const auto status = std::filesystem::status(p, ec);  // links followed
  if (ec || !std::filesystem::exists(status)) return MediaPathProblem::kMissing;
  if (!std::filesystem::is_regular_file(status)) return MediaPathProblem::kNotRegularFile;
  return std::nullopt;
}

std::string describe(MediaPathProblem problem) {
  switch (problem) {
    case MediaPathProblem::kEmpty: return "empty path";
    case MediaPathProblem::kNulCharacter: return "path contains a NUL character";
    case MediaPathProblem::kNotAbsolute: return "not an absolute path";
    case MediaPathProblem::kMissing: return "file not found";
    case MediaPathProblem::kNotRegularFile: return "not a regular file";
  }
  return "not a local file";
}

std::string ffmpeg_input(std::string_view path) { return "file:" + std::string(path); }

}  // namespace zelko
