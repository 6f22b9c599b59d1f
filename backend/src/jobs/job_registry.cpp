/*
 * Carries job events from worker threads to the streams that follow them and keeps a summary
 * beside each registered job. JobSender::send first calls the observer on the sending thread,
 * which updates the summary under the registries' lock, then posts the event, so that
 * EventFeed::push runs on the event loop. The feed numbers its events in one sequence; followers
 * hold positions in it, and trim drops what none of them needs. The grace period has no timer:
 * registering a job, opening a stream and the end of a job's thread each sweep out expired
 * entries.
 */
#include "jobs/job_registry.hpp"
#include "core/memory.hpp"

#include "core/ids.hpp"

#include <algorithm>

namespace zelko {

bool is_terminal_event(const std::string& name) { return name == "done" || name == "error"; }

// The id alone decides, without a lookup: rfind with position 0 can match only at the start, so it
// is a prefix test. "reel_0a1b2c3d" gives kReel; a string with neither prefix counts as an
// analysis.
JobKind job_kind_of(const std::string& job_id) {
  if (job_id.rfind("render_", 0) == 0) return JobKind::kRender;
  if (job_id.rfind("reel_", 0) == 0) return JobKind::kReel;
  return JobKind::kAnalysis;
}

void EventFeed::push(JobEvent event) {
  if (terminal_) return;
  if (is_terminal_event(event.name)) terminal_ = event;
  // end() is one past the newest event, so before the append it is the number this event will get:
  // with first_ 5 and 3 events kept, 8.
  const uint64_t number = end();
  events_.push_back(std::move(event));
  // Every waiting follower has read all before this one: each takes it. The
  // deliveries run after the feed is in order again, as they may ask for
  // the next event, or end their follower, at once.
  std::vector<std::function<void(JobEvent)>> deliveries;
  for (EventFollower* f : followers_) {
    if (!f->waiter_ || f->next_ != number) continue;
    deliveries.push_back(std::move(f->waiter_));
    f->waiter_ = nullptr;
    f->next_ = number + 1;
    taken_ = number + 1;
  }
  // Copied before trim, which can pop this very event when each follower has just taken it. With
  // no waiter the empty event goes nowhere.
  const JobEvent pushed = deliveries.empty() ? JobEvent{} : events_.back();
  trim();
  for (auto& deliver : deliveries) deliver(pushed);
}

// Keeps what a follower has still to read, and what nobody has taken, up to
// the limit.
void EventFeed::trim() {
  // The slowest follower holds events back; with no follower the bound is taken_. The limit then
  // overrides both: with first_ 5, 4 events and a limit of 3, end() is 9, so keep_from is at least
  // 6 and event 5 goes even if unread.
  uint64_t keep_from = taken_;
  for (const EventFollower* f : followers_) keep_from = std::min(keep_from, f->next_);
  if (events_.size() > max_retained_) keep_from = std::max(keep_from, end() - max_retained_);
  while (first_ < keep_from && !events_.empty()) {
    events_.pop_front();
    ++first_;
  }
}

EventFollower::EventFollower(std::shared_ptr<EventFeed> feed) : feed_(std::move(feed)) {
  // Events before taken_ may still be kept for a slow follower, but a newcomer does not get them.
  // first_ is the larger one when the limit dropped events that nobody had read.
  next_ = std::max(feed_->taken_, feed_->first_);
  feed_->followers_.push_back(this);
}

EventFollower::~EventFollower() {
  auto& all = feed_->followers_;
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  // This follower may have been the slowest, holding events only for itself. taken_ stays as it
  // is, so what it read is not replayed to the next one to join.
  feed_->trim();
}

void EventFollower::on_next(std::function<void(JobEvent)> deliver) {
  EventFeed& feed = *feed_;
  next_ = std::max(next_, feed.first_);  // what went past the limit is skipped
  if (next_ == feed.end()) {
    if (feed.terminal_) {
      deliver(*feed.terminal_);  // joined after others took the end
    } else {
      waiter_ = std::move(deliver);
    }
    return;
  }
  // A copy, since trim may pop the original. Position and feed are updated before deliver runs,
  // because the callback may ask for the next event or destroy this follower.
  JobEvent e = feed.events_[static_cast<size_t>(next_ - feed.first_)];
  ++next_;
  feed.taken_ = std::max(feed.taken_, next_);
  feed.trim();
  deliver(std::move(e));
}

void JobSender::send(std::string name, Json payload) const {
  // The observer goes first, so the summary already shows an event when the loop delivers it. It
  // takes the registries' lock, so send must not be called with mu_ held.
  if (observer_) observer_(name, payload);
  poster_([feed = feed_, name = std::move(name), payload = std::move(payload)]() mutable {
    feed->push(JobEvent{std::move(name), std::move(payload)});
  });
}

std::pair<std::string, JobSender> JobRegistries::register_job(JobKind kind, JobSubject subject) {
  auto feed = std::make_shared<EventFeed>();
  auto summary = std::make_shared<Summary>();
  summary->kind = kind;
  summary->subject = std::move(subject);
  summary->started_at =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::lock_guard lock(mu_);
  std::string id;
  auto& registry = kind == JobKind::kAnalysis ? jobs_ : render_jobs_;
  do {
    id = new_short_id();
    if (kind == JobKind::kRender) id = "render_" + id;
    if (kind == JobKind::kReel) id = "reel_" + id;
  } while (registry.count(id) > 0);
  forget_unopened_locked();
  registry[id] = Entry{feed, 0, std::nullopt, summary};
  // The observer shares the summary, not the entry, so events sent after the job was forgotten
  // still have a place to go. It also holds this, so a sender must not be used once the registries
  // are gone.
  return {id, JobSender(feed, poster_, [this, summary](const std::string& name, const Json& payload) {
            observe(summary, name, payload);
          })};
}

void JobRegistries::start(const std::string& job_id, std::function<void(std::stop_token)> body) {
  threads_.spawn("job " + job_id, [this, job_id, body = std::move(body)](std::stop_token stop) {
    // A destructor marks the end, so that it also happens when body throws and the stack unwinds.
    // It runs last in the scope, after the free memory was given back.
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
  // The id may be in neither map: a stream that carried the terminal event can have forgotten the
  // job before its thread got here.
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
      // With a grace of 10 minutes and no open stream, a job whose thread ended 9 minutes ago
      // stays and one at exactly 10 goes. A running job has no finished time and stays.
      if (e.open_streams == 0 && e.finished && now - *e.finished >= unopened_grace_) {
        forget_locked(it++, *registry);
      } else {
        ++it;
      }
    }
  }
}

// An ended job goes with its flags; its id is remembered a while, so that a
// late skip or cancel is told it ended rather than that it never was.
void JobRegistries::forget_locked(Registry::iterator it, Registry& registry) {
  // Copied, as the key dies with the erased entry. outputs_ is left alone, so the output of a
  // forgotten job can still be found.
  const std::string id = it->first;
  registry.erase(it);
  skip_jobs_.erase(id);
  render_cancel_jobs_.erase(id);
  if (!ended_.insert(id).second) return;
  ended_order_.push_back(id);
  if (ended_order_.size() > kMaxEndedRemembered) {
    ended_.erase(ended_order_.front());
    ended_order_.pop_front();
  }
}

std::shared_ptr<EventFollower> JobRegistries::open_stream(Registry& registry, const std::string& job_id) {
  std::lock_guard lock(mu_);
  forget_unopened_locked();
  auto it = registry.find(job_id);
  if (it == registry.end()) return nullptr;
  ++it->second.open_streams;
  return std::make_shared<EventFollower>(it->second.feed);
}

std::shared_ptr<EventFollower> JobRegistries::open_analysis_stream(const std::string& job_id) {
  return open_stream(jobs_, job_id);
}

std::shared_ptr<EventFollower> JobRegistries::open_render_stream(const std::string& job_id) {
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
  static const char* const kKinds[] = {"analysis", "render", "reel"};
  std::vector<std::pair<std::string, const Entry*>> all;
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
    // The thread's end decides, not the event: a job that sent "done" still reads "running" until
    // its thread is over. One whose thread ended without a terminal event counts as "error".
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

FlagResult JobRegistries::set_flag(const Registry& registry, std::set<std::string>& flags, const std::string& job_id) {
  std::lock_guard lock(mu_);
  const auto it = registry.find(job_id);
  if (it == registry.end()) {
    // ended_ mixes ids of both kinds, so the prefix must fit the registry asked. For
    // "reel_0a1b2c3d" sought in jobs_, false == true is false, which gives kNoSuchJob even if that
    // reel has ended.
    const bool of_this_kind = (job_kind_of(job_id) == JobKind::kAnalysis) == (&registry == &jobs_);
    return of_this_kind && ended_.count(job_id) > 0 ? FlagResult::kFinished : FlagResult::kNoSuchJob;
  }
  if (it->second.finished || !it->second.summary->end_event.empty()) return FlagResult::kFinished;
  flags.insert(job_id);
  return FlagResult::kSet;
}

FlagResult JobRegistries::request_skip(const std::string& job_id) { return set_flag(jobs_, skip_jobs_, job_id); }

FlagResult JobRegistries::request_cancel(const std::string& job_id) {
  return set_flag(render_jobs_, render_cancel_jobs_, job_id);
}

FlagResult JobRegistries::request_analysis_cancel(const std::string& job_id) {
  // Analyses share the cancel set with renders, so cancel_requested serves both; the id prefixes
  // keep them apart.
  return set_flag(jobs_, render_cancel_jobs_, job_id);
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
  // Another stream that carried the end may have forgotten the job already; there is then no count
  // to lower.
  if (it == registry.end()) return;
  --it->second.open_streams;
  // A page that went before the job's end reached it leaves the job kept for
  // a cancel or a new stream (a finished job is forgotten after the grace
  // period once no stream is open).
  if (saw_end) forget_locked(it, registry);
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
