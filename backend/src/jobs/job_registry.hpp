// Jobs (analysis, render, reel render) and their event feeds.
//
// A job is registered before its thread starts, so no event can be lost. Its
// thread reports through a JobSender, which hands each event to the event
// loop and returns at once; the feed itself is touched only on the event
// loop, where each stream of the job follows it. Several streams may follow
// one job (a page and the same page opened again): each gets every event
// from where it joined. A job lives until its thread has ended: a stream
// that ends after carrying the job's last event forgets it at once; a job
// whose streams were never opened, or all closed while the job still ran
// (the page went away), is forgotten a grace period after its thread ended,
// so that it can still be cancelled or followed again meanwhile.
//
// The registries own the job threads: each runs in one task group with a
// stop token, and the service joins them all when it shuts down.
//
// Thread safety: JobRegistries may be called from any thread (one lock);
// EventFeed and EventFollower only on the event loop; JobSender from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/task_group.hpp"

namespace zelko {

struct JobEvent {
  std::string name;
  Json payload;
};

// `done` and `error` end a job's stream.
bool is_terminal_event(const std::string& name);

// Runs a function on the event-loop thread, later; never blocks.
using LoopPoster = std::function<void(std::function<void()>)>;

class EventFollower;

// The events of one job for its followers. An event stays until every
// follower has read it, and events no follower has taken yet wait for the
// next one to join. At most `max_retained` are kept: past that the oldest
// go, and a follower that had not read them goes on after the gap. The
// first terminal event is the last: later pushes are dropped, and it is
// never lost (a follower that reaches the end gets it). Event loop only.
class EventFeed {
 public:
  static constexpr size_t kMaxRetained = 10000;

  explicit EventFeed(size_t max_retained = kMaxRetained) : max_retained_(max_retained) {}
  EventFeed(const EventFeed&) = delete;
  EventFeed& operator=(const EventFeed&) = delete;

  void push(JobEvent event);

  // Events kept for followers (and for whoever joins next).
  size_t retained() const { return events_.size(); }

 private:
  friend class EventFollower;
  uint64_t end() const { return first_ + events_.size(); }
  void trim();

  const size_t max_retained_;
  std::optional<JobEvent> terminal_;
  std::deque<JobEvent> events_;
  uint64_t first_ = 0;  // the number of events_.front() in the job's sequence
  uint64_t taken_ = 0;  // every event before this one reached some follower
  std::vector<EventFollower*> followers_;
};

// One reader of a feed: its first event is the oldest one no follower has
// taken yet, then every later one in order. Leaving (destruction) touches
// no other follower. Event loop only.
class EventFollower {
 public:
  explicit EventFollower(std::shared_ptr<EventFeed> feed);
  ~EventFollower();
  EventFollower(const EventFollower&) = delete;
  EventFollower& operator=(const EventFollower&) = delete;

  // Calls `deliver` with this follower's next event: right away when one is
  // waiting, else when it is pushed. One waiter at a time.
  void on_next(std::function<void(JobEvent)> deliver);

  // Forgets this follower's waiter (its wait timed out).
  void cancel_wait() { waiter_ = nullptr; }

 private:
  friend class EventFeed;
  std::shared_ptr<EventFeed> feed_;
  uint64_t next_ = 0;
  std::function<void(JobEvent)> waiter_;
};

// Sees each event of a job as it is sent (the registry's summary of it).
using JobObserver = std::function<void(const std::string& name, const Json& payload)>;

class JobSender {
 public:
  JobSender(std::shared_ptr<EventFeed> feed, LoopPoster poster, JobObserver observer = {})
      : feed_(std::move(feed)), poster_(std::move(poster)), observer_(std::move(observer)) {}

  // Adds an event to the feed on the event loop. Events of one thread keep
  // their order.
  void send(std::string name, Json payload) const;

 private:
  std::shared_ptr<EventFeed> feed_;
  LoopPoster poster_;
  JobObserver observer_;
};

enum class JobKind { kAnalysis, kRender, kReel };

// The kind a job id names (the prefix register_job gives it).
JobKind job_kind_of(const std::string& job_id);

// What a skip or cancel request found: the flag set on a running job, no
// such job, or a job that already ended (its terminal event was sent or
// its thread is over).
enum class FlagResult { kSet, kNoSuchJob, kFinished };

// What a job is for, as a page that comes back finds it: the session it
// works on (empty when none) and kind-specific details (a reel's template).
struct JobSubject {
  std::string session_id;
  Json detail = Json::object();
};

class JobRegistries {
 public:
  // How long a finished job's events wait for a stream that was never opened.
  static constexpr std::chrono::minutes kUnopenedGrace{10};

  explicit JobRegistries(LoopPoster poster, std::chrono::milliseconds unopened_grace = kUnopenedGrace)
      : poster_(std::move(poster)), unopened_grace_(unopened_grace), threads_("jobs") {}
  JobRegistries(const JobRegistries&) = delete;
  JobRegistries& operator=(const JobRegistries&) = delete;

  // A new job id (8 hex digits; "render_" or "reel_" in front for render
  // kinds), entered with a fresh feed; the sender for the job's thread.
  std::pair<std::string, JobSender> register_job(JobKind kind, JobSubject subject = {});

  // Runs the job's body on a thread owned by the registries. When the body
  // returns, a job whose stream was never opened is forgotten after the
  // grace period.
  void start(const std::string& job_id, std::function<void(std::stop_token)> body);

  // A new follower of a registered job for one of its streams, or null.
  // Analysis jobs live in `jobs`, render and reel jobs in `render_jobs`.
  // Event loop only (the follower joins the job's feed).
  std::shared_ptr<EventFollower> open_analysis_stream(const std::string& job_id);
  std::shared_ptr<EventFollower> open_render_stream(const std::string& job_id);

  // Jobs known now, of both kinds (running, or finished and not yet
  // forgotten).
  size_t registered() const;

  // Jobs whose thread is still running, of both kinds, whether or not
  // anybody follows their stream.
  size_t running() const;

  // Every known job, as a page that was closed and opened again needs it to
  // show and follow them: id, kind, session, status ("running", "done",
  // "error"), when it started, its latest progress event, its warnings and
  // its end (the payload of `done` or `error`). Oldest first.
  Json summaries() const;

  // Shut-down: every job is told to stop; then their threads are joined.
  // False when some thread was still running at `deadline`.
  void stop_all() { threads_.request_stop(); }
  bool join_until(std::chrono::steady_clock::time_point deadline) { return threads_.join_until(deadline); }

  // Flag setters for the routes. No such job: not registered as a job of
  // that kind (renders and reels, or analyses); finished: the job ended, or
  // was forgotten after it ended (the latest kMaxEndedRemembered of those).
  static constexpr size_t kMaxEndedRemembered = 1000;
  FlagResult request_skip(const std::string& job_id);
  FlagResult request_cancel(const std::string& job_id);
  FlagResult request_analysis_cancel(const std::string& job_id);

  // For job threads: true (once) when a skip was requested; the flag is
  // cleared by reading it.
  bool take_skip(const std::string& job_id);
  // Whether a skip is waiting to be taken (the flag stays).
  bool skip_requested(const std::string& job_id) const;
  // For job threads: whether a cancel was requested.
  bool cancel_requested(const std::string& job_id) const;

  // The finished file of a render job, kept for the life of the service so
  // that a page can download it; empty when there is none.
  void set_output(const std::string& job_id, const std::string& path);
  std::string output_of(const std::string& job_id) const;

  // One of the job's streams ended: a job whose stream carried its terminal
  // event is forgotten (with its flags; its other streams read on to their
  // end); otherwise the job stays, and once none of its streams is open it
  // is kept as if they had never been opened.
  void end_analysis_stream(const std::string& job_id, bool saw_end = true);
  void end_render_stream(const std::string& job_id, bool saw_end = true);

  const LoopPoster& poster() const { return poster_; }

 private:
  struct Summary {
    JobKind kind = JobKind::kAnalysis;
    JobSubject subject;
    double started_at = 0;  // seconds since the epoch
    std::string progress_event;
    Json progress = Json::object();
    std::vector<std::string> warnings;
    std::string end_event;
    Json end = Json::object();
  };
  struct Entry {
    std::shared_ptr<EventFeed> feed;
    int open_streams = 0;
    std::optional<std::chrono::steady_clock::time_point> finished;
    std::shared_ptr<Summary> summary;
  };
  using Registry = std::map<std::string, Entry>;
  std::shared_ptr<EventFollower> open_stream(Registry& registry, const std::string& job_id);
  void end_stream(Registry& registry, const std::string& job_id, bool saw_end);
  FlagResult set_flag(const Registry& registry, std::set<std::string>& flags, const std::string& job_id);
  void forget_locked(Registry::iterator it, Registry& registry);
  void forget_unopened_locked();
  void mark_finished(const std::string& job_id);
  void observe(const std::shared_ptr<Summary>& summary, const std::string& name, const Json& payload);

  LoopPoster poster_;
  const std::chrono::milliseconds unopened_grace_;
  mutable std::mutex mu_;
  Registry jobs_;
  std::set<std::string> skip_jobs_;
  Registry render_jobs_;
  std::set<std::string> render_cancel_jobs_;
  std::map<std::string, std::string> outputs_;
  std::set<std::string> ended_;         // forgotten after they ended
  std::deque<std::string> ended_order_;  // oldest first, to bound ended_
  TaskGroup threads_;  // last: joined before the rest goes
};

}  // namespace zelko
