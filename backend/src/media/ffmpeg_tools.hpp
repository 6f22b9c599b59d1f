// Where the FFmpeg programs are. The service uses the "ffmpeg" and "ffprobe"
// files beside its own executable when they exist there (the packaged
// application ships them side by side), else the bare names, resolved through
// the executable search path when a process starts. Resolved once at start-up.
#pragma once

#include <filesystem>
#include <string>

namespace zelko {

struct FfmpegTools {
  std::string ffmpeg = "ffmpeg";
  std::string ffprobe = "ffprobe";
};

// The pair for a service whose executable lives in `exe_dir`.
FfmpegTools resolve_service_tools(const std::filesystem::path& exe_dir);

// The folder of the running executable (empty when it cannot be told).
std::filesystem::path executable_dir();

// The pair of this process, set once at start-up.
const FfmpegTools& service_tools();
void set_service_tools(const FfmpegTools& tools);

}  // namespace zelko
