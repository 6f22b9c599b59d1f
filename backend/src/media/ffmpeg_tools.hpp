// Where the FFmpeg programs are. The service uses the "ffmpeg" and "ffprobe"
// files beside its own executable when they exist there (the packaged
// application ships them side by side), else the bare names, resolved through
// the executable search path when a process starts. Resolved once at start-up.
#pragma once

#include <filesystem>

#include "core/folders.hpp"
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelko {

// Whether an FFmpeg has Apple's H.264 encoder, asked once (at the first
// encode: listing the encoders costs a quarter of a second, which start-up
// should not pay) and remembered. Thread-safe.
class EncoderChoice {
 public:
  explicit EncoderChoice(std::string ffmpeg) : ffmpeg_(std::move(ffmpeg)) {}
  bool videotoolbox() const;

 private:
  std::string ffmpeg_;
  mutable std::once_flag once_;
  mutable bool videotoolbox_ = false;
};

struct FfmpegTools {
  std::string ffmpeg = "ffmpeg";
  std::string ffprobe = "ffprobe";
  // The H.264 encoder choice of this FFmpeg; none means libx264.
  std::shared_ptr<const EncoderChoice> encoder;
  // libx264's speed preset: "veryfast", or what ZELKO_X264_PRESET names
  // (a slow machine, or the test suites, trade size for speed).
  std::string x264_preset = "veryfast";

  bool videotoolbox() const { return encoder && encoder->videotoolbox(); }
};

// The pair for a service whose executable lives in `exe_dir`; the H.264
// encoder is chosen once from that FFmpeg's encoder list, libx264's preset
// read from ZELKO_X264_PRESET (one of x264's preset names) when it is set.
FfmpegTools resolve_service_tools(const std::filesystem::path& exe_dir);

// Whether `ffmpeg` lists the "h264_videotoolbox" encoder (false when it
// cannot be run).
bool has_videotoolbox_encoder(const std::string& ffmpeg);

// The encoder arguments of every H.264 encode at `bitrate` ("200k", "1M"):
// "h264_videotoolbox" with "-allow_sw" "1" (when `allow_sw`) where present,
// else libx264 with a fast preset in 8-bit 4:2:0 that every player takes.
std::vector<std::string> h264_encoder_args(const FfmpegTools& tools, const std::string& bitrate,
                                           bool allow_sw = true);

// The same at a constant quality (libx264's CRF) that never passes
// `bitrate` (its cap, with a buffer of twice that): a calm picture takes
// what it needs, a busy one the cap. VideoToolbox has no CRF: the cap is
// its bitrate.
std::vector<std::string> h264_quality_args(const FfmpegTools& tools, int crf, const std::string& bitrate);

// Twice a bitrate as FFmpeg writes it ("8M" -> "16M", "200k" -> "400k").
std::string doubled_bitrate(const std::string& bitrate);

// Bits a second of a bitrate as FFmpeg writes it ("8M" -> 8e6, "200k" ->
// 2e5, "1500" -> 1500); 0 for text that is not one.
double bitrate_bits(const std::string& bitrate);

// The name of the encoder h264_encoder_args chooses ("libx264",
// "h264_videotoolbox").
std::string h264_encoder_name(const FfmpegTools& tools);

// Hardware decoding arguments for before "-i" (VideoToolbox only).
std::vector<std::string> hw_decode_args(const FfmpegTools& tools);


// What went wrong in a failed FFmpeg run, for a message: the last
// meaningful lines of its error output (progress lines, the banner and
// "Conversion failed!" left out), as many whole lines as fit in `max_chars`,
// a single longer line cut at a word boundary with an ellipsis. "FFmpeg
// ended with status N" when it printed nothing useful.
std::string ffmpeg_failure(const std::string& err, int exit_code, size_t max_chars = 200);

// Whether a failed FFmpeg run's error output says its input is no media it
// can use (a text file, a file without the streams asked for): the rider's
// file, not our fault.
bool ffmpeg_input_unusable(const std::string& err);

// A time in seconds as an FFmpeg option value ("-ss", "-to", "-t"): fixed
// point with millisecond precision, never an exponent ("12.500").
std::string ffmpeg_seconds(double seconds);

// The first sound of `path` as mono float samples at `rate` Hz (empty when
// it has none that lasts). Throws std::runtime_error ("the sound could not
// be decoded: <what FFmpeg said>") when FFmpeg fails or cannot be started.
std::vector<float> decode_mono_sound(const FfmpegTools& tools, const std::string& path, int rate);

}  // namespace zelko
