/*
 * Cuts a proxy into overlapping files by running FFmpeg once per chunk, in order of start time.
 * Each piece runs past the start of the next, so an event on a boundary that is shorter than the
 * overlap fits whole into the earlier piece. A duration of zero or less yields an empty list.
 */
#include "analysis/chunking.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "core/media_path.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/subprocess.hpp"

namespace zelko {

std::vector<std::string> split_proxy_into_chunks(const FfmpegTools& tools, const std::string& proxy, double duration) {
  std::vector<std::string> chunks;
  const std::filesystem::path p(proxy);
  int index = 0;
  for (double start = 0; start < duration; start += CHUNK_DURATION_SEC, ++index) {
    const std::string chunk =
        (p.parent_path() / fmt::format("{}_chunk{:02}.mp4", p.stem().string(), index)).string();
    // The last piece takes what is left: at 2000 seconds the starts are 0, 900 and 1800 and the
    // lengths 930, 930 and 200.
    const double length = std::min(CHUNK_DURATION_SEC + CHUNK_OVERLAP_SEC, duration - start);
    RunOptions options;
    options.timeout = std::chrono::seconds(120);
    // Placed before -i, -ss and -t apply to the input, so FFmpeg seeks to the start instead of
    // decoding up to it. -y replaces a chunk file left by an earlier run.
    const RunResult run = run_process({tools.ffmpeg, "-hide_banner", "-nostats", "-y", "-ss", ffmpeg_seconds(start), "-t",
                                       ffmpeg_seconds(length), "-i", ffmpeg_input(proxy), "-c", "copy", chunk},
                                      options);
    if (run.timed_out) throw std::runtime_error("Splitting " + p.filename().string() + " into chunks timed out");
    std::error_code ec;
    if (!run.ok() || !std::filesystem::exists(chunk, ec)) {
      log::warning("[chunking] chunk {} of {} could not be made: {}", index, p.filename().string(), run.err_tail(200));
      continue;
    }
    chunks.push_back(chunk);
  }
  return chunks;
}

}  // namespace zelko
