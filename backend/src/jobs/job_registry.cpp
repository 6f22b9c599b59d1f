#include "jobs/job_registry.hpp"
#include "core/memory.hpp"

#include "core/ids.hpp"

namespace zelko {

bool is_terminal_event(const std::string& name) { return name == "done" || name == "error"; }

void EventQueue::push(JobEvent event) {
  if (waiter_) {
    auto deliver = std::move(waiter_);
    waiter_ = nullptr;
    deliver(std::move(event));
    return;
  }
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
  poster_([queue = queue_, name = std::move(name), payload = std::move(payload)]() mutable {
    queue->push(JobEvent{std::move(name), std::move(payload)});
  });
}

std::pair<std::string, JobSender> JobRegistries::register_job(JobKind kind) {
  auto queue = std::make_shared<EventQueue>();
  std::lock_guard lock(mu_);
  std::string id;
  auto& registry = kind == JobKind::kAnalysis ? jobs_ : render_jobs_;
  do {
    id = new_short_id();
    if (kind == JobKind::kRender) id = "render_" + id;
    if (kind == JobKind::kReel) id = "reel_" + id;
  } while (registry.count(id) > 0);
  forget_unopened_locked();
  registry[id] = Entry{queue, false, std::nullopt};
  return {id, JobSender(queue, poster_)};
}

void JobRegistries::start(const std::string& job_id, std::function<void(std::stop_token)> body) {
  threads_.spawn("job " + job_id, [this, job_id, body = std::move(body)](std::stop_token stop) {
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
  render_cancel_jobs_.insert(job_id);
  return true;
}

bool JobRegistries::skip_requested(const std::string& job_id) const {
  std::lock_guard lock(mu_);
  return skip_jobs_.count(job_id) > 0;
}

bool JobRegistries::take_skip(const std::string& job_id) {
  std::lock_guard lock(mu_);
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
  if (!saw_end && !it->second.finished) {
    it->second.opened = false;  // still running: kept for a cancel, or a new stream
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
