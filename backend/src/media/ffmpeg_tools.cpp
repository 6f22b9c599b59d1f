#include "media/ffmpeg_tools.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <chrono>

#include "core/subprocess.hpp"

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
  FfmpegTools tools{beside_or_bare(exe_dir, "ffmpeg"), beside_or_bare(exe_dir, "ffprobe"), {}};
  tools.encoder = std::make_shared<const EncoderChoice>(tools.ffmpeg);
  return tools;
}

bool EncoderChoice::videotoolbox() const {
  std::call_once(once_, [this] { videotoolbox_ = has_videotoolbox_encoder(ffmpeg_); });
  return videotoolbox_;
}

bool has_videotoolbox_encoder(const std::string& ffmpeg) {
  try {
    RunOptions options;
    options.timeout = std::chrono::seconds(20);
    const RunResult run = run_process({ffmpeg, "-hide_banner", "-encoders"}, options);
    return run.ok() && run.out.find(" h264_videotoolbox ") != std::string::npos;
  } catch (const ProcessStartError&) {
    return false;
  }
}

std::vector<std::string> h264_encoder_args(const FfmpegTools& tools, const std::string& bitrate,
                                           bool allow_sw) {
  if (tools.videotoolbox()) {
    std::vector<std::string> args{"-c:v", "h264_videotoolbox"};
    if (allow_sw) args.insert(args.end(), {"-allow_sw", "1"});
    args.insert(args.end(), {"-b:v", bitrate});
    return args;
  }
  return {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-b:v", bitrate};
}

std::vector<std::string> hw_decode_args(const FfmpegTools& tools) {
  if (tools.videotoolbox()) return {"-hwaccel", "videotoolbox"};
  return {};
}

const FfmpegTools& service_tools() { return g_tools; }

void set_service_tools(const FfmpegTools& tools) { g_tools = tools; }

std::string ffmpeg_seconds(double seconds) { return fmt::format("{:.3f}", seconds); }

}  // namespace zelko
