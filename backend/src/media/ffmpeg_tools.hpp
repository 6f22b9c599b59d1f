// Where the FFmpeg programs are. The service uses the "ffmpeg" and "ffprobe"
// files beside its own executable when they exist there (the packaged
// application ships them side by side), else the bare names, resolved through
// the executable search path when a process starts. Resolved once at start-up.
#pragma once

#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace zelko {

struct FfmpegTools {
  std::string ffmpeg = "ffmpeg";
  std::string ffprobe = "ffprobe";
  // Whether Apple's H.264 encoder is there (macOS builds of FFmpeg). Found
  // out in the background at start-up so that listing FFmpeg's encoders does
  // not delay the service; the first encode waits for the answer. No answer
  // given means no.
  std::shared_future<bool> videotoolbox_probe;

  bool videotoolbox() const { return videotoolbox_probe.valid() && videotoolbox_probe.get(); }
};

// The pair for a service whose executable lives in `exe_dir`; the H.264
// encoder is chosen (once) from that FFmpeg's encoder list.
FfmpegTools resolve_service_tools(const std::filesystem::path& exe_dir);

// Whether `ffmpeg` lists the "h264_videotoolbox" encoder (false when it
// cannot be run).
bool has_videotoolbox_encoder(const std::string& ffmpeg);

// The encoder arguments of every H.264 encode at `bitrate` ("200k", "1M"):
// "h264_videotoolbox" with "-allow_sw" "1" (when `allow_sw`) where present,
// else libx264 with a fast preset in 8-bit 4:2:0 that every player takes.
std::vector<std::string> h264_encoder_args(const FfmpegTools& tools, const std::string& bitrate,
                                           bool allow_sw = true);

// Hardware decoding arguments for before "-i" (VideoToolbox only).
std::vector<std::string> hw_decode_args(const FfmpegTools& tools);

// The folder of the running executable (empty when it cannot be told).
std::filesystem::path executable_dir();

// The pair of this process, set once at start-up.
const FfmpegTools& service_tools();
void set_service_tools(const FfmpegTools& tools);

}  // namespace zelko
