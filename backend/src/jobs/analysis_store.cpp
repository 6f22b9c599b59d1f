// The analysis job's end: the finished session stored (new, or a continued
// one updated), what is left for later, late thumbnails.
#include "jobs/analysis_work.hpp"

namespace zelko::analysis_work {

// The clips this session has not analysed yet (skipped, cancelled), and
// those of a continued session that this run was not asked to analyse.
Json Job::pending_clips() const {
  std::set<std::string> worked_on;  // by this run, failed ones included
  for (size_t i = 0; i < clips_.size(); ++i) {
    if (done_[i]) continue;
    if (analysed_[i]) worked_on.insert(path_key(clips_[i].path));
  }
  Json out = Json::array();
  std::set<std::string> listed;
  for (const auto& path : prior_pending_) {
    const std::string key = path_key(path);
    if (worked_on.count(key) == 0 && listed.insert(key).second) out.push_back(path);
  }
  for (size_t i = 0; i < clips_.size(); ++i) {
    if (!done_[i] && !analysed_[i] && listed.insert(path_key(clips_[i].path)).second) out.push_back(clips_[i].path);
  }
  return out;
}

// A continued session: its results are this job's first results (milestones
// taken out, to be merged again over every clip), its clips count as done.
void Job::load_prior() {
  prior_ = load_session_data(services_.folders.sessions_dir, *request_.continue_session);
  if (!prior_ || !prior_->is_object()) {
    prior_.reset();
    send("error", error_event("Session not found", "config", false, FailureCode::kNotFound));
    return;
  }
  Json results = member_or_null(*prior_, "results");
  if (!results.is_array()) results = Json::array();
  remove_telemetry_milestones(results);
  for (const auto& r : results) {
    const std::string path = text_member(r, "video_path");
    const Json& info = member_or_null(r, "video_info");
    const Json& duration = member_or_null(info, "duration");
    clips_.push_back(Clip{path, clip_name_of(r), info.is_object() ? info : Json::object(),
                          duration.is_number() ? duration.get<double>() : 0.0, ""});
    done_.push_back(true);
    analysed_.push_back(false);
    failed_.push_back(false);
  }
  for (const auto& p : member_or_null(*prior_, "pending_clips")) {
    if (p.is_string()) prior_pending_.push_back(p.get<std::string>());
  }
  std::lock_guard lock(records_mu_);
  results_ = std::move(results);
}

// Finish: totals, the stored session, `done`, and stills that came late.
void Job::finish() {
  UsageTotals sums;
  size_t stored = 0;
  {
    std::lock_guard lock(records_mu_);
    sums = sum_usage(usages_);
    stored = results_.size();
  }
  const auto [prompt, output, thinking, total, cost] = sums;
  const double source_seconds = round_half_even(total_seconds(), 1);
  Json token_usage = Json::object();
  token_usage["prompt_tokens"] = prompt;
  token_usage["output_tokens"] = output;
  token_usage["thinking_tokens"] = thinking;
  token_usage["total_tokens"] = total;
  token_usage["source_duration_sec"] = source_seconds;
  log::info("SESSION COMPLETE: {} clips, {} tokens, ${:.4f}", stored, with_thousands(total), cost);

  // The stored session first: `done` promises that it is there.
  // Thumbnails still running are added to it when they finish.
  const Json pending = pending_clips();
  const std::string session_id = store_session(request_.session_id.value_or(local_session_id()), token_usage, pending);
  log::info("DONE EVENT session={} clips={} source_duration_sec={} ({:.1f} min)", session_id, clips_.size(),
            format_json_float(source_seconds), total_seconds() / 60.0);
  Json done_usage = token_usage;
  done_usage["clip_count"] = clips_.size();
  done_usage["sport"] = request_.sport;
  Json done{{"total_clips", clips_.size()},
            {"total_tokens", total},
            {"cost", round_half_even(cost, 4)},
            {"session_id", session_id},
            {"story", nullptr},
            {"story_previews", Json::object()},
            {"token_usage", done_usage}};
  // Clips left for later (a skip, a cancel): the session says which.
  if (!pending.empty()) done["pending_clips"] = pending.size();
  if (cancelled()) done["cancelled"] = true;
  send("done", std::move(done));
  store_late_thumbnails(session_id);
}

std::string Job::store_session(const std::string& wanted_id, const Json& token_usage, const Json& pending) {
  AnalysedSession session{wanted_id, request_.session_name, request_.sport, request_.analyzer, 0};
  session.token_usage = token_usage;
  session.tracks = tracks_record();
  session.sync = sync_;
  session.warnings = warnings_;
  {
    std::lock_guard lock(records_mu_);
    session.results = results_;
    session.failed = failed_clips_;
  }
  // Clips analysed, failed ones included.
  session.clip_count = session.results.size() + session.failed.size();
  if (prior_) return store_continued(session, pending);
  try {
    std::filesystem::create_directories(services_.folders.sessions_dir);
    Json doc = new_session_document(session);
    set_clip_counts(doc, session.clip_count, session.clip_count + pending.size());
    if (!pending.empty()) doc["pending_clips"] = pending;
    // Analyses finishing in the same second (here or in another program of
    // ours) each keep their own session: a name in use gets a suffix.
    session.id = write_new_session(services_.folders.sessions_dir, wanted_id, std::move(doc),
                                   [this](const std::string& id) {
                                     return is_indexed(services_.folders.session_index_file, id);
                                   });
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Could not save the session: ") + e.what());
  }
  log::info("Session {} saved", session.id);
  return session.id;
}

// The continued session takes every result, this run's failed clips, the
// clips still pending, the sync found now and the usage of both runs; the
// rest of it (story, the rider's tracks, name) stays.
std::string Job::store_continued(const AnalysedSession& session, const Json& pending) {
  const std::string id = *request_.continue_session;
  const bool found = update_session(services_.folders.sessions_dir, id, [&](Json& doc) {
    doc["results"] = session.results;
    add_failed_clips(doc, session.failed);
    const Json& failed = member_or_null(doc, "failed_clips");
    const size_t analysed = session.results.size() + (failed.is_array() ? failed.size() : 0);
    set_clip_counts(doc, analysed, analysed + pending.size());
    if (pending.empty()) {
      doc.erase("pending_clips");
    } else {
      doc["pending_clips"] = pending;
    }
    if (session.sync.is_object()) {
      doc["sync"] = session.sync;
    } else {
      doc.erase("sync");
    }
    if (session.tracks.is_array() && !session.tracks.empty()) doc["tracks"] = session.tracks;
    // This run's warnings join those of the runs before it.
    Json& warnings = doc["warnings"];
    if (!warnings.is_array()) warnings = Json::array();
    for (const auto& w : session.warnings) {
      if (std::find(warnings.begin(), warnings.end(), w) == warnings.end()) warnings.push_back(w);
    }
    if (warnings.empty()) doc.erase("warnings");
    Json& usage = doc["token_usage"];
    if (!usage.is_object()) usage = Json::object();
    for (const auto& [key, value] : session.token_usage.items()) {
      const Json& before = member_or_null(usage, key.c_str());
      if (before.is_number_integer() && value.is_number_integer()) {
        usage[key] = before.get<long long>() + value.get<long long>();
      } else if (before.is_number() && value.is_number()) {
        usage[key] = before.get<double>() + value.get<double>();
      } else {
        usage[key] = value;
      }
    }
  });
  if (!found) throw std::runtime_error("Could not save the session: it is no longer there");
  log::info("Session {} completed by another {} clip(s)", id, session.results.size());
  return id;
}

void Job::store_late_thumbnails(const std::string& session_id) {
  thumbnails_.wait_for(std::chrono::seconds(30));
  Json results;
  {
    std::lock_guard lock(records_mu_);
    results = results_;
  }
  try {
    update_session(services_.folders.sessions_dir, session_id,
                   [&](Json& doc) { copy_thumbnails(results, doc["results"]); });
  } catch (const std::exception& e) {
    log::warning("Session {}: late thumbnails not stored: {}", session_id, e.what());
  }
}

}  // namespace zelko::analysis_work
