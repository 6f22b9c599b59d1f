#include "media/ffmpeg_tools.hpp"

#include <unistd.h>

namespace zelko {
namespace {

FfmpegTools g_tools;

std::string beside_or_bare(const std::filesystem::path& exe_dir, const char* name) {
  if (exe_dir.empty()) return name;
  const std::filesystem::path candidate = exe_dir / name;
  std::error_code ec;
  if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
    return candidate.string();
  }
  return name;
}

}  // namespace

FfmpegTools resolve_service_tools(const std::filesystem::path& exe_dir) {
  return FfmpegTools{beside_or_bare(exe_dir, "ffmpeg"), beside_or_bare(exe_dir, "ffprobe")};
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

const FfmpegTools& service_tools() { return g_tools; }

void set_service_tools(const FfmpegTools& tools) { g_tools = tools; }

}  // namespace zelko
