/*
 * Moves job events from worker threads to the event loop and folds the same events into a per-job
 * summary. Registering creates the id, queue, summary and sender; starting runs the body and
 * stamps the entry when that work ends. The stamp, and whether a stream holds the entry open,
 * decide when it is dropped. No timer does this: expired entries go when a job is registered,
 * finishes or is opened. Flags and output paths sit beside the entries, keyed by job id.
 */
#include "jobs/job_registry.hpp"
#include "core/memory.hpp"

#include "core/ids.hpp"

#include <algorithm>

namespace zelko {

bool is_terminal_event(const std::string& name) { return name == "done" || name == "error"; }

void EventQueue::push(JobEvent event) {
  if (waiter_) {
    // Taken out before the call: `deliver` may ask for the next event at once, and clearing the
    // waiter afterwards would lose that new request.
    auto deliver = std::move(waiter_);
    waiter_ = nullptr;
    deliver(std::move(event));
    return;
  }
  // A waiter is stored only while the deque is empty, so an event handed straight over cannot
  // overtake a queued one.
  events_.push_back(std::move(event));
}

void EventQueue::on_next(std::function<void(JobEvent)> deliver) {
  if (!events_.empty()) {
    JobEvent e = std::move(events_.front());
    events_.pop_front();
    deliver(std::move(e));
    return;
  }
  waiter_ = std::move(deliver);
}

void JobSender::send(std::string name, Json payload) const {
  // Runs on the calling thread, before the payload is moved below, so the summary can show an
  // event that the loop has yet to queue.
  if (observer_) observer_(name, payload);
  poster_([queue = queue_, name = std::move(name), payload = std::move(payload)]() mutable {
    queue->push(JobEvent{std::move(name), std::move(payload)});
  });
}

std::pair<std::string, JobSender> JobRegistries::register_job(JobKind kind, JobSubject subject) {
  auto queue = std::make_shared<EventQueue>();
  auto summary = std::make_shared<Summary>();
  summary->kind = kind;
  summary->subject = std::move(subject);
  summary->started_at =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::lock_guard lock(mu_);
  std::string id;
  auto& registry = kind == JobKind::kAnalysis ? jobs_ : render_jobs_;
  // The lock is held from before this loop until the insertion, so two callers cannot take the
  // same id. The prefix is part of the test: a reel that draws 1a2b3c4d is looked up as
  // reel_1a2b3c4d.
  do {
    id = new_short_id();
    if (kind == JobKind::kRender) id = "render_" + id;
    if (kind == JobKind::kReel) id = "reel_" + id;
  } while (registry.count(id) > 0);
  forget_unopened_locked();
  registry[id] = Entry{queue, false, std::nullopt, summary};
  // The observer shares the summary, so events sent after the entry is gone still have a place to
  // go. It also holds `this`, so the sender must not be used once the registries are destroyed.
  return {id, JobSender(queue, poster_, [this, summary](const std::string& name, const Json& payload) {
            observe(summary, name, payload);
          })};
}

void JobRegistries::start(const std::string& job_id, std::function<void(std::stop_token)> body) {
  threads_.spawn("job " + job_id, [this, job_id, body = std::move(body)](std::stop_token stop) {
    // A destructor sets the stamp, so it comes after the body and the memory release, and also
    // when an exception unwinds the body.
    struct MarkFinished {
      JobRegistries& registries;
      const std::string& id;
      ~MarkFinished() { registries.mark_finished(id); }
    } mark{*this, job_id};
    body(stop);
    give_back_free_memory();  // a job's peak is not the idle service's
  });
}

void JobRegistries::mark_finished(const std::string& job_id) {
  std::lock_guard lock(mu_);
  for (auto* registry : {&jobs_, &render_jobs_}) {
    if (auto it = registry->find(job_id); it != registry->end()) it->second.finished = std::chrono::steady_clock::now();
  }
  forget_unopened_locked();
}

void JobRegistries::forget_unopened_locked() {
  const auto now = std::chrono::steady_clock::now();
  for (auto* registry : {&jobs_, &render_jobs_}) {
    for (auto it = registry->begin(); it != registry->end();) {
      const Entry& e = it->second;
      // With a grace of ten minutes, an unopened job that finished at 12:00 survives a pass at
      // 12:09 and goes in the first pass from 12:10 on. A running job has no stamp and stays.
      if (!e.opened && e.finished && now - *e.finished >= unopened_grace_) {
        skip_jobs_.erase(it->first);
        render_cancel_jobs_.erase(it->first);
        it = registry->erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::shared_ptr<EventQueue> JobRegistries::open_stream(Registry& registry, const std::string& job_id) {
  std::lock_guard lock(mu_);
  // Sweeping first makes an expired job answer null even when nothing else has swept since its
  // grace ended.
  forget_unopened_locked();
  auto it = registry.find(job_id);
  if (it == registry.end()) return nullptr;
  it->second.opened = true;
  return it->second.queue;
}

std::shared_ptr<EventQueue> JobRegistries::open_analysis_stream(const std::string& job_id) {
  return open_stream(jobs_, job_id);
}

std::shared_ptr<EventQueue> JobRegistries::open_render_stream(const std::string& job_id) {
  return open_stream(render_jobs_, job_id);
}

size_t JobRegistries::registered() const {
  std::lock_guard lock(mu_);
  return jobs_.size() + render_jobs_.size();
}

// What a returning page needs of the events: the last word on progress,
// every warning (bounded), and the end.
void JobRegistries::observe(const std::shared_ptr<Summary>& summary, const std::string& name, const Json& payload) {
  constexpr size_t kMaxWarnings = 100;
  std::lock_guard lock(mu_);
  if (is_terminal_event(name)) {
    summary->end_event = name;
    summary->end = payload;
  } else if (name == "warning") {
    // A warning past the hundredth, or one without a text message, is dropped and does not count
    // as progress either.
    if (summary->warnings.size() < kMaxWarnings && payload.is_object() && payload.contains("message") &&
        payload["message"].is_string()) {
      summary->warnings.push_back(payload["message"].get<std::string>());
    }
  } else {
    summary->progress_event = name;
    summary->progress = payload;
  }
}

Json JobRegistries::summaries() const {
  // Indexed by the value of JobKind, so the order must follow the enum.
  static const char* const kKinds[] = {"analysis", "render", "reel"};
  std::vector<std::pair<std::string, const Entry*>> all;
  // Held to the end: `all` points into the maps, and events change the summaries under this same
  // lock.
  std::lock_guard lock(mu_);
  for (const auto* registry : {&jobs_, &render_jobs_}) {
    for (const auto& [id, entry] : *registry) all.emplace_back(id, &entry);
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.second->summary->started_at < b.second->summary->started_at;
  });
  Json list = Json::array();
  for (const auto& [id, entry] : all) {
    const Summary& s = *entry->summary;
    // The thread's end, not the end event, stops "running": a job that has sent `done` but is
    // still winding down shows as running with its `end` filled in. One that finished without an
    // end event shows as an error with a null `end`.
    const std::string status = !entry->finished ? "running" : s.end_event == "done" ? "done" : "error";
    Json job{{"job_id", id},
             {"kind", kKinds[static_cast<int>(s.kind)]},
             {"session_id", s.subject.session_id.empty() ? Json(nullptr) : Json(s.subject.session_id)},
             {"detail", s.subject.detail},
             {"status", status},
             {"started_at", s.started_at},
             {"progress_event", s.progress_event.empty() ? Json(nullptr) : Json(s.progress_event)},
             {"progress", s.progress},
             {"warnings", s.warnings},
             {"end", s.end_event.empty() ? Json(nullptr) : s.end}};
    list.push_back(std::move(job));
  }
  return list;
}

size_t JobRegistries::running() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto* registry : {&jobs_, &render_jobs_}) {
    for (const auto& [id, entry] : *registry) n += entry.finished ? 0 : 1;
  }
  return n;
}

bool JobRegistries::request_skip(const std::string& job_id) {
  std::lock_guard lock(mu_);
  if (jobs_.count(job_id) == 0) return false;
  skip_jobs_.insert(job_id);
  return true;
}

bool JobRegistries::request_cancel(const std::string& job_id) {
  std::lock_guard lock(mu_);
  if (render_jobs_.count(job_id) == 0) return false;
  render_cancel_jobs_.insert(job_id);
  return true;
}

bool JobRegistries::request_analysis_cancel(const std::string& job_id) {
  std::lock_guard lock(mu_);
  if (jobs_.count(job_id) == 0) return false;
  // Analysis cancels share this set with render cancels, so cancel_requested answers for both
  // registries.
  render_cancel_jobs_.insert(job_id);
  return true;
}

bool JobRegistries::skip_requested(const std::string& job_id) const {
  std::lock_guard lock(mu_);
  return skip_jobs_.count(job_id) > 0;
}

bool JobRegistries::take_skip(const std::string& job_id) {
  std::lock_guard lock(mu_);
  // The erase both reads and clears the flag in one locked step; two requests made before it count
  // as one.
  return skip_jobs_.erase(job_id) > 0;
}

bool JobRegistries::cancel_requested(const std::string& job_id) const {
  std::lock_guard lock(mu_);
  return render_cancel_jobs_.count(job_id) > 0;
}

void JobRegistries::end_stream(Registry& registry, const std::string& job_id, bool saw_end) {
  std::lock_guard lock(mu_);
  const auto it = registry.find(job_id);
  if (it == registry.end()) return;
  // The grace still runs from the thread's end, not from this call: with ten minutes, a stream
  // dropped twelve minutes after the job finished leaves an entry that the next sweep removes.
  if (!saw_end) {
    // The page went before the job's end reached it: kept for a cancel or a
    // new stream (a finished job is forgotten after the grace period).
    it->second.opened = false;
    return;
  }
  registry.erase(it);
  skip_jobs_.erase(job_id);
  render_cancel_jobs_.erase(job_id);
}

void JobRegistries::end_analysis_stream(const std::string& job_id, bool saw_end) {
  end_stream(jobs_, job_id, saw_end);
}

void JobRegistries::end_render_stream(const std::string& job_id, bool saw_end) {
  end_stream(render_jobs_, job_id, saw_end);
}

void JobRegistries::set_output(const std::string& job_id, const std::string& path) {
  std::lock_guard lock(mu_);
  outputs_[job_id] = path;
}

std::string JobRegistries::output_of(const std::string& job_id) const {
  std::lock_guard lock(mu_);
  const auto it = outputs_.find(job_id);
  return it == outputs_.end() ? std::string() : it->second;
}

}  // namespace zelko
