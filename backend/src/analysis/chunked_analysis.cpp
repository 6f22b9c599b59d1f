/*
 * Takes each piece of a proxy through upload, wait and analysis, reporting phases along the way.
 * With no chunks to work on, the whole proxy takes the same path once. Each piece gets its own
 * client and uploaded file, which go to the done callback after the analysis; the local chunk file
 * is removed last.
 */
#include "analysis/chunked_analysis.hpp"

#include <chrono>
#include <filesystem>

#include "analysis/chunk_merge.hpp"
#include "analysis/chunking.hpp"
#include "core/log.hpp"
#include "core/rounding.hpp"
#include "core/sizes.hpp"

namespace zelko {

CombinedAnalysis analyze_in_chunks(const ChunkedAnalysisRequest& request, const std::string& proxy, double duration,
                                   const ClipPhaseReport& report, const UploadedFileDone& done) {
  const auto chunks = split_proxy_into_chunks(request.tools, proxy, duration);
  if (chunks.empty()) {
    report("uploading", Json::object());
    auto [client, file] = upload_bytes_only(request.api_key, proxy, request.auth_token, request.ai_session);
    report("processing", Json{{"elapsed", 0}});
    const AiFileRef ready = wait_for_active(*client, file, {}, request.timing);
    CombinedAnalysis a = analyze_video_combined(
        *client, ready, request.sport, true, request.selectivity,
        [&report](int elapsed) { report("analyzing", Json{{"elapsed", elapsed}}); }, duration, request.timing);
    done(client, ready);
    return a;
  }

  using Clock = std::chrono::steady_clock;
  const auto loop_start = Clock::now();
  // Seconds count from the start of the loop, not of the chunk, so the figure keeps rising from
  // one chunk to the next.
  const auto elapsed = [loop_start] {
    return static_cast<long long>(round_half_even(std::chrono::duration<double>(Clock::now() - loop_start).count()));
  };
  ChunkMerge merged;
  const size_t n = chunks.size();
  for (size_t k = 0; k < n; ++k) {
    const double start = static_cast<double>(k) * CHUNK_DURATION_SEC;
    const Json numbers{{"chunk", k + 1}, {"total_chunks", n}};
    Json uploading = numbers;
    uploading["proxy_mb"] = round_half_even(file_megabytes(chunks[k]), 1);
    report("uploading", uploading);
    auto [client, file] = upload_bytes_only(request.api_key, chunks[k], request.auth_token, request.ai_session);
    Json processing = numbers;
    processing["elapsed"] = 0;
    report("processing", processing);
    const AiFileRef ready = wait_for_active(*client, file, {}, request.timing);
    Json analyzing = numbers;
    analyzing["elapsed"] = elapsed();
    report("analyzing", analyzing);
    // Media length for the usage figures. For a 2000-second clip cut in three, the first two count
    // 930 seconds and the last 2000 - 1800 = 200.
    const double media = k + 1 < n ? CHUNK_DURATION_SEC + CHUNK_OVERLAP_SEC : duration - start;
    // Only the analysis and the merge are guarded: a failed upload or wait leaves the loop and
    // fails the clip. After a caught failure the uploaded file still goes to done and the chunk
    // file is still removed.
    try {
      CombinedAnalysis part = analyze_video_combined(
          *client, ready, request.sport, true, request.selectivity,
          [&report, &numbers, &elapsed](int) {
            Json p = numbers;
            p["elapsed"] = elapsed();
            report("analyzing", p);
          },
          media, request.timing);
      merged.add(part, start);
    } catch (const std::exception& e) {
      log::warning("{} chunk {}/{} analysis failed: {} \u2014 skipping chunk", request.clip_name, k + 1, n, e.what());
    }
    done(client, ready);
    std::error_code ec;
    // The error code overload keeps a file that cannot be removed from failing the clip.
    std::filesystem::remove(chunks[k], ec);
  }
  return merged.finish();
}

}  // namespace zelko
