// A set of threads with one owner and one stop signal: the helpers of a job
// (its pipeline stages, waiters, clean-ups, thumbnail workers) or the jobs of
// the service. Every thread is joinable and joined by the owner; nothing is
// detached. A thread's body gets the group's stop token; an exception that
// escapes a body is logged and goes no further (bodies report their own
// failures; the catch is the last line of defence, never std::terminate).
//
// Thread-safe. The destructor asks for a stop and joins every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace zelko {

class TaskGroup {
 public:
  explicit TaskGroup(std::string name) : name_(std::move(name)) {}
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `body` on a new thread of the group. Threads that already ended are
  // joined and forgotten here, so a long-lived group does not grow.
  void spawn(std::string what, std::function<void(std::stop_token)> body);

  void request_stop() { stop_.request_stop(); }
  std::stop_token token() const { return stop_.get_token(); }

  // Threads still running.
  size_t running() const;

  // Waits until every thread has ended, then joins them; false (nothing
  // joined that still runs) when `deadline` passed first.
  bool join_until(std::chrono::steady_clock::time_point deadline);

  // Waits for and joins every thread.
  void join();

 private:
  struct Member {
    std::thread thread;
    bool done = false;
  };
  void reap_locked();

  const std::string name_;
  std::stop_source stop_;
  mutable std::mutex mu_;
  std::condition_variable ended_;
  std::list<Member> members_;
  size_t running_ = 0;
};

// Calls `fn(i)` for every i below `count` on up to `workers` threads (at
// least one) of a group named `name`, each thread taking the next index when
// done with its last; returns when every call has ended. `fn` reports its
// own failures: a call that throws is logged, and the others still run.
void for_each_index(const std::string& name, size_t count, size_t workers, const std::function<void(size_t)>& fn);

// Counts work in flight and lets one thread wait, with a limit, for it to
// end. Thread-safe.
class WorkInFlight {
 public:
  void add();
  void done();
  void wait_for(std::chrono::seconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace zelko
