// The analysis job: a list of source clips becomes a stored session. Clips
// are probed, then transcoded (one at a time), uploaded (one at a time, with
// processing waits in parallel) and analysed in clip order, so that the
// stages of different clips overlap. Long clips are analysed in chunks.
// The rider's tracks are read and aligned with the clips first; their
// telemetry joins the clips' own (milestones, the stationary filter, the
// local analyzer's scoring), and the moments marked with the camera's
// HiLight button become highlights.
// With the local analyzer nothing is uploaded: each proxy is analysed on this
// computer as soon as it is made, whole.
// Progress reaches the job's event stream through its sender; the session
// file is written at the end. A failing clip fails alone (a clip gone, or
// turned into a pipe, included: each step checks the clip before reading
// it) and is kept in the session's "failed_clips"; a capability that fails
// (voice detection, lining cameras up), or any step over the whole ride
// that fails, is left out, said in a "warning" event ({"message"}) and kept
// in the session's "warnings", and the rest is stored. A skip ends the
// work after the current clip (proxies being made ahead stop at once); a
// cancel stops everything at once. Either way the clips analysed are
// stored, with the others named in the session's "pending_clips"; a cancel
// before any clip finished stores nothing.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/gemini_calls.hpp"
#include "analysis/chunking.hpp"
#include "core/folders.hpp"
#include "core/json.hpp"
#include "jobs/job_registry.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

inline constexpr int UPLOAD_TIMEOUT_SEC = 600;

// Who analyses the clips: the AI service, or the local analyzer on this
// computer (no upload, no key).
inline constexpr const char* kAnalyzerAi = "ai";
inline constexpr const char* kAnalyzerLocal = "local";

struct AnalyzeRequest {
  std::vector<std::string> paths;
  std::vector<std::string> tracks;  // the rider's tracks (GPX, TCX, FIT, ...)
  std::string analyzer = kAnalyzerAi;
  std::string sport = "dirtbike";
  std::optional<double> target_minutes;
  std::optional<std::string> session_id;
  // A stored session whose clips not yet analysed (its "pending_clips")
  // this analysis adds, `paths` being those of them to analyse now (the
  // others stay pending): its results are kept, the new ones join them, and
  // milestones, sync and angles are worked out again over all of them.
  std::optional<std::string> continue_session;
  std::optional<std::string> session_name;
  std::optional<std::string> auth_token;
};

// What a job needs from the service.
struct AnalysisServices {
  FfmpegTools tools;
  Folders folders;
  AiTiming timing;
  std::chrono::seconds upload_timeout{UPLOAD_TIMEOUT_SEC};
};

// One step over a whole ride (tracks, sync, ride order, telemetry,
// angles), and what the rider is told when it fails ("The cameras were not
// lined up by their sound").
struct RideStep {
  const char* failure;
  std::function<void()> run;
};

// Runs `steps` in order. A step that throws is said to `warn`
// ("<failure>: <why>") and the next one runs, so that what was analysed is
// stored whatever a step threw; a stop of the service (ShutdownError) ends
// them.
void run_ride_steps(const std::vector<RideStep>& steps, const std::function<void(const std::string&)>& warn);

// Registers the job and starts its thread; returns the job identifier.
std::string start_analysis(JobRegistries& jobs, const AnalysisServices& services, AnalyzeRequest request);

// The message of missing AI access for an analysis, which names the local
// analyzer when no AI access is configured at all.
std::string analysis_access_message(AiAccessProblem problem);

// The error category of a crashed job, from its message.
std::string crash_category(const std::string& message);

}  // namespace zelko
