// A long clip's analysis by the AI service: its proxy cut into chunks (see
// chunking.hpp), each uploaded, analysed and merged in turn; a chunk that
// fails is skipped, and a proxy that cannot be cut goes up whole.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ai/gemini_calls.hpp"
#include "analysis/clip_analysis.hpp"
#include "core/json.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

struct ChunkedAnalysisRequest {
  std::string clip_name;  // for the log
  FfmpegTools tools;
  AiTiming timing;
  std::string api_key;
  std::string auth_token;
  std::string ai_session;  // the session id the AI relay bills
  std::string sport;
  std::string selectivity;
};

// A phase of the clip: "uploading" (with "proxy_mb"), "processing" and
// "analyzing" (with "elapsed" seconds), each with "chunk" and
// "total_chunks" when the clip is cut.
using ClipPhaseReport = std::function<void(const char* phase, const Json& extra)>;

// Receives each uploaded file once its analysis is over, for deletion.
using UploadedFileDone = std::function<void(std::shared_ptr<AiClient>, AiFileRef)>;

// Chunk files are removed once analysed. Throws for an upload or a whole
// clip's analysis that fails.
CombinedAnalysis analyze_in_chunks(const ChunkedAnalysisRequest& request, const std::string& proxy, double duration,
                                   const ClipPhaseReport& report, const UploadedFileDone& done);

}  // namespace zelko
