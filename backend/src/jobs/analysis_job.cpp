// The analysis job's life: AI access opened, the clips worked through in
// order, a cancel or skip heard, the end reported; and starting one.
#include "jobs/analysis_job.hpp"

#include "jobs/analysis_work.hpp"

namespace zelko::analysis_work {

void Job::run() {
  if (!open_ai_access()) return;
  helpers_.spawn("cancel watch", [this](std::stop_token) { watch_for_cancel(); });
  if (request_.continue_session) {
    load_prior();
    if (!prior_) return;
  }
  probe_clips();
  if (stopping()) return end_cancelled();
  const bool any_readable =
      std::any_of(clips_.begin(), clips_.end(), [](const Clip& c) { return c.unreadable.empty(); });
  if (!any_readable) {
    send("error", error_event("No valid video files found", "config", false, FailureCode::kUnreadableMedia));
    return;
  }
  // Clips gone (or turned into something else) since they were chosen.
  for (size_t i = 0; i < clips_.size(); ++i) {
    if (!clips_[i].unreadable.empty()) send_failure(i, clips_[i].unreadable, false);
  }
  const auto warner = [this](const std::string& message) { warn(message); };
  run_ride_steps({{"The rider's tracks were not read", [this] { load_tracks(); }}}, warner);
  if (stopping()) return end_cancelled();
  start_pipeline();
  analyse_in_order();
  stop_ = true;  // no more transcodes or uploads start
  if (helpers_.token().stop_requested()) return end_cancelled();
  run_ride_steps({{"The cameras were not lined up by their sound", [this] { sync_by_sound(); }},
                  {"The clips were not put in the order they were filmed",
                   [this] {
                     // The session lists its clips as they were filmed, across cameras.
                     std::lock_guard lock(records_mu_);
                     sort_in_ride_order(results_, sync_);
                   }},
                  {"The telemetry was not merged into the moments", [this] { apply_telemetry(); }},
                  {"Moments filmed by several cameras were not joined", [this] { join_angles(); }}},
                 warner);
  finish();
}

// A cancel stops every helper at once: FFmpeg runs are killed, AI requests
// end (AbortTransfersOn), waits return.
void Job::watch_for_cancel() {
  while (!ended_ && !helpers_.token().stop_requested()) {
    if (cancelled()) {
      log::info("Analysis job {} cancelled", id_);
      helpers_.request_stop();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// After a cancel: what finished is stored, with the rest pending; with
// nothing finished, nothing is stored and the job ends with an error that
// says so. (A stop of the service says nothing.)
void Job::end_cancelled() {
  if (!cancelled()) return;
  size_t finished = 0;
  for (size_t i = 0; i < analysed_.size(); ++i) finished += analysed_[i] && !done_[i];
  size_t kept = 0;
  {
    std::lock_guard lock(records_mu_);
    kept = results_.size();
  }
  if (finished == 0 || kept == 0) {
    const std::string message = prior_ ? "Analysis cancelled before another clip finished: the session is as it was."
                                       : "Analysis cancelled before any clip finished: nothing was stored.";
    send("error", error_event(message, "cancelled", false, FailureCode::kCancelled));
    return;
  }
  finish();
}

// Access: the AI service may be used for this request, and the job's client.
bool Job::open_ai_access() {
  if (local()) return true;
  api_key_ = gemini_api_key();
  if (auto problem = check_ai_access(request_.auth_token)) {
    send("error", error_event(analysis_access_message(*problem), "config", false, ai_access_failure(*problem)));
    return false;
  }
  try {
    client_ = make_gemini_client(api_key_, token(), session_for_ai());
  } catch (const std::exception& e) {
    send("error", error_event(std::string("Could not initialize Gemini client: ") + e.what(), "config", false,
                             failure_code_of(e)));
    return false;
  }
  return true;
}

void Job::run_safely(std::stop_token stop) {
  // A stop of the service reaches every helper of the job.
  std::stop_callback forward(stop, [this] { helpers_.request_stop(); });
  const AbortTransfersOn abort(helpers_.token());
  try {
    run();
  } catch (const ShutdownError&) {
    log::info("Analysis job {} stopped: the service is shutting down", id_);
  } catch (const std::exception& e) {
    log::error("ANALYSIS CRASHED job={}: {}", id_, e.what());
    const std::string message = utf8_prefix(repair_utf8(e.what()), 500);
    send("error", error_event(message, crash_category(message), true, failure_code_of(e)));
  } catch (...) {
    log::error("ANALYSIS CRASHED job={}: unknown error", id_);
    send("error", error_event("unknown error", "unknown", true, FailureCode::kInternal));
  }
  stop_ = true;
  ended_ = true;
  helpers_.join();
}

}  // namespace zelko::analysis_work

namespace zelko {

using analysis_work::Job;

std::string analysis_access_message(AiAccessProblem problem) {
  std::string message = ai_access_message(problem);
  if (problem == AiAccessProblem::kNotConfigured) {
    message += " Local analysis (\"analyzer\": \"local\") works on this computer without any AI service.";
  }
  return message;
}

std::string crash_category(const std::string& message) {
  const std::string m = to_lower_ascii(message);
  auto has = [&](const char* s) { return m.find(s) != std::string::npos; };
  if (has("safety") || has("blocked")) return "safety_block";
  if (has("timeout") || has("timed out")) return "upload_timeout";
  if (has("gemini") || has("generativelanguage")) return "gemini_api";
  return "unknown";
}

void run_ride_steps(const std::vector<RideStep>& steps, const std::function<void(const std::string&)>& warn) {
  for (const auto& step : steps) {
    try {
      step.run();
    } catch (const ShutdownError&) {
      throw;
    } catch (const std::exception& e) {
      warn(std::string(step.failure) + ": " + utf8_prefix(repair_utf8(e.what()), 400));
    }
  }
}

std::string start_analysis(JobRegistries& jobs, const AnalysisServices& services, AnalyzeRequest request) {
  auto [id, sender] = jobs.register_job(JobKind::kAnalysis, JobSubject{request.continue_session.value_or(request.session_id.value_or("")), Json::object()});
  auto job = std::make_shared<Job>(id, sender, jobs, services, std::move(request));
  jobs.start(id, [job](std::stop_token stop) { job->run_safely(stop); });
  return id;
}

}  // namespace zelko
