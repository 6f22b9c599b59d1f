/*
 * Builds the FFmpeg argument lists for encoding and decoding, runs FFmpeg to list its encoders and
 * to extract sound, and condenses its error output into a short message. The resolved tools carry
 * one shared encoder choice, so copies of them reuse a single answer. The argument builders ask
 * that choice, which means the first of them to run may have to wait for an FFmpeg process.
 * Failure text is split into lines, stripped of noise, narrowed to lines that look like errors,
 * then joined or cut to length.
 */
#include "media/ffmpeg_tools.hpp"

#include <cctype>

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/media_path.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"

namespace zelko {
namespace {

// The error_code overload keeps a missing or unreadable path from throwing. A file without execute
// permission counts as absent, so the bare name is used instead.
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
  // Built from the path just resolved, so the encoder question goes to the same program that will
  // encode. Nothing runs yet.
  tools.encoder = std::make_shared<const EncoderChoice>(tools.ffmpeg);
  static constexpr std::string_view kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                                  "medium",    "slow",      "slower",   "veryslow"};
  if (const char* preset = std::getenv("ZELKO_X264_PRESET"); preset != nullptr) {
    // Only an exact, lower-case match is taken; "Fast" or an empty value leaves the default preset
    // in place.
    if (std::find(std::begin(kPresets), std::end(kPresets), std::string_view(preset)) != std::end(kPresets)) {
      tools.x264_preset = preset;
    }
  }
  return tools;
}

bool EncoderChoice::videotoolbox() const {
  // Concurrent first callers wait here until the flag is written, which is why the plain bool can
  // then be read without a lock.
  std::call_once(once_, [this] { videotoolbox_ = has_videotoolbox_encoder(ffmpeg_); });
  return videotoolbox_;
}

bool has_videotoolbox_encoder(const std::string& ffmpeg) {
  try {
    RunOptions options;
    options.timeout = std::chrono::seconds(20);
    const RunResult run = run_process({ffmpeg, "-hide_banner", "-encoders"}, options);
    // The spaces on both sides match the name as a whole column of the listing, not as part of a
    // longer name.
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
  return {"-c:v", "libx264", "-preset", tools.x264_preset, "-pix_fmt", "yuv420p", "-b:v", bitrate};
}

std::string doubled_bitrate(const std::string& bitrate) {
  size_t digits = 0;
  while (digits < bitrate.size() && (std::isdigit(static_cast<unsigned char>(bitrate[digits])) != 0)) ++digits;
  if (digits == 0) return bitrate;
  // For "200k", digits is 3: 200 * 2 gives "400" and the "k" is put back.
  return std::to_string(std::stoll(bitrate.substr(0, digits)) * 2) + bitrate.substr(digits);
}

double bitrate_bits(const std::string& bitrate) {
  size_t digits = 0;
  while (digits < bitrate.size() && (std::isdigit(static_cast<unsigned char>(bitrate[digits])) != 0)) ++digits;
  if (digits == 0) return 0;
  const double value = static_cast<double>(std::stoll(bitrate.substr(0, digits)));
  const std::string unit = bitrate.substr(digits);
  if (unit == "k" || unit == "K") return value * 1e3;
  if (unit == "M" || unit == "m") return value * 1e6;
  // The unit must be exactly one known letter or absent: "8M" gives 8000000, while "8Mb" gives 0.
  return unit.empty() ? value : 0;
}

std::vector<std::string> h264_quality_args(const FfmpegTools& tools, int crf, const std::string& bitrate) {
  if (tools.videotoolbox()) return h264_encoder_args(tools, bitrate);
  return {"-c:v",  "libx264", "-preset",  tools.x264_preset, "-pix_fmt", "yuv420p", "-crf", std::to_string(crf),
          "-maxrate", bitrate, "-bufsize", doubled_bitrate(bitrate)};
}

std::string h264_encoder_name(const FfmpegTools& tools) {
  return tools.videotoolbox() ? "h264_videotoolbox" : "libx264";
}

std::vector<std::string> hw_decode_args(const FfmpegTools& tools) {
  // The encoder's presence also decides decoding; no separate check of the decoders is made.
  if (tools.videotoolbox()) return {"-hwaccel", "videotoolbox"};
  return {};
}

namespace {

// Prefixes are compared before trimming, so their leading spaces matter: six spaces drop deeply
// indented detail. Blank lines count as noise too.
bool noise_line(std::string_view line) {
  static constexpr std::string_view kNoise[] = {
      "frame=",   "size=",          "video:",      "Press [q]", "Conversion failed!", "ffmpeg version", "  built with",
      "  configuration:", "  lib",  "Exiting normally", "[out#", "Stream mapping:", "  Stream #",  "Input #", "Output #",
      "  Metadata:", "  Duration:", "      ",
  };
  for (auto prefix : kNoise) {
    if (line.substr(0, prefix.size()) == prefix) return true;
  }
  return trim(line).empty();
}

// `text` cut to at most `max_chars` characters at a space, with an ellipsis.
std::string cut_at_word(const std::string& text, size_t max_chars) {
  if (utf8_prefix(text, max_chars).size() == text.size()) return text;
  // One character is held back for the ellipsis.
  std::string cut = utf8_prefix(text, max_chars > 1 ? max_chars - 1 : 0);
  const auto space = cut.find_last_of(' ');
  // A space in the first half is ignored, so a long path is cut mid-word instead of vanishing: in
  // a 40-byte cut whose last space is at 6, nothing more is removed.
  if (space != std::string::npos && space > cut.size() / 2) cut.erase(space);
  while (!cut.empty() && (cut.back() == ' ' || cut.back() == ',' || cut.back() == ':')) cut.pop_back();
  return cut + "\u2026";
}

// Lines that say what went wrong, as opposed to statistics and notes.
bool error_like(const std::string& line) {
  static constexpr std::string_view kSigns[] = {"error", "no space", "invalid", "failed", "cannot", "could not", "not found",
                                                "denied", "no such", "unable", "matches no streams", "does not contain",
                                                "quota", "read-only"};
  const std::string lower = to_lower_ascii(line);
  for (auto sign : kSigns) {
    if (lower.find(sign) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool ffmpeg_input_unusable(const std::string& err) {
  // Matched with case against the whole output, unlike error_like, which lowers each line first.
  for (const char* sign : {"Invalid data found", "does not contain any stream", "matches no streams", "moov atom not found"}) {
    if (err.find(sign) != std::string::npos) return true;
  }
  return false;
}

std::string ffmpeg_failure(const std::string& err, int exit_code, size_t max_chars) {
  std::vector<std::string> lines;
  std::vector<std::string> errors;
  size_t begin = 0;
  // Repaired before splitting, so the length cuts below work on valid UTF-8.
  const std::string text = repair_utf8(err);
  while (begin <= text.size()) {
    // FFmpeg ends progress updates with a carriage return, so splitting on it as well keeps them
    // from hiding a message that follows.
    size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + begin, end - begin);
    if (!noise_line(line)) {
      std::string kept(trim(line));
      // Copied here before the move below empties it. Only consecutive repeats are dropped.
      if (error_like(kept) && (errors.empty() || errors.back() != kept)) errors.push_back(kept);
      lines.push_back(std::move(kept));
    }
    begin = end + 1;
  }
  // What went wrong when FFmpeg said so; else its last words.
  if (!errors.empty()) lines = std::move(errors);
  if (lines.empty()) return fmt::format("FFmpeg ended with status {}", exit_code);
  std::string out = lines.back();
  if (utf8_prefix(out, max_chars).size() != out.size()) return cut_at_word(out, max_chars);
  // Adds up to two earlier lines in front of the last, stopping at the first that does not fit.
  // With five lines, i takes 3 and 2, then 5 - 1 = 4 ends the loop; with one line the body never
  // runs.
  for (size_t i = lines.size() - 1; i-- > 0 && lines.size() - i <= 3;) {
    const std::string longer = lines[i] + " \u2014 " + out;
    if (utf8_prefix(longer, max_chars).size() != longer.size()) break;
    out = longer;
  }
  return out;
}

std::string ffmpeg_seconds(double seconds) { return fmt::format("{:.3f}", seconds); }

std::vector<float> decode_mono_sound(const FfmpegTools& tools, const std::string& path, int rate) {
  RunOptions options;
  options.timeout = std::chrono::minutes(10);
  RunResult run;
  try {
    // Raw 32-bit little-endian floats come back on standard output, while "-v error" leaves
    // standard error to the messages used on failure.
    run = run_process({tools.ffmpeg, "-hide_banner", "-v", "error", "-nostdin", "-i", ffmpeg_input(path), "-vn", "-ac", "1",
                       "-ar", std::to_string(rate), "-f", "f32le", "-"},
                      options);
  } catch (const ProcessStartError& e) {
    throw std::runtime_error(std::string("the sound could not be decoded: ") + e.what());
  }
  if (!run.ok()) throw std::runtime_error("the sound could not be decoded: " + ffmpeg_failure(run.err, run.exit_code));
  // Integer division drops an incomplete last sample: 10 bytes give 2 samples, and 8 bytes are
  // copied.
  std::vector<float> samples(run.out.size() / sizeof(float));
  std::memcpy(samples.data(), run.out.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace zelko
