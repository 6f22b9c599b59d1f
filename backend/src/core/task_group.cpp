/*
 * Runs bodies on threads that one owner joins, and builds a parallel loop over indexes on top.
 * Each thread marks its own list entry done and lowers the running count under the group's mutex;
 * the waits block on that count, then join and erase the finished entries. WorkInFlight is a
 * separate counter that follows the same lock-and-notify pattern but owns no threads.
 */
#include "core/task_group.hpp"

#include <algorithm>
#include <atomic>

#include "core/log.hpp"

namespace zelko {

TaskGroup::~TaskGroup() {
  request_stop();
  join();
}

void TaskGroup::spawn(std::string what, std::function<void(std::stop_token)> body) {
  std::lock_guard lock(mu_);
  reap_locked();
  members_.emplace_back();
  // A list never moves its nodes, so this pointer stays good in the new thread while other members
  // are added or erased.
  Member* member = &members_.back();
  ++running_;
  member->thread = std::thread([this, member, what = std::move(what), body = std::move(body)] {
    try {
      body(stop_.get_token());
    } catch (const std::exception& e) {
      log::error("{}: {} ended with an unexpected error: {}", name_, what, e.what());
    } catch (...) {
      log::error("{}: {} ended with an unexpected error", name_, what);
    }
    // Setting `done` must stay in the thread's last locked section: reap_locked() joins while
    // holding mu_, so a thread that needed the lock again after being marked done would deadlock
    // with it.
    std::lock_guard done_lock(mu_);
    member->done = true;
    --running_;
    ended_.notify_all();
  });
}

size_t TaskGroup::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void TaskGroup::reap_locked() {
  for (auto it = members_.begin(); it != members_.end();) {
    if (it->done) {
      it->thread.join();  // it has left its body; the join is immediate
      it = members_.erase(it);
    } else {
      ++it;
    }
  }
}

bool TaskGroup::join_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  const bool all = ended_.wait_until(lock, deadline, [this] { return running_ == 0; });
  reap_locked();
  return all;
}

void TaskGroup::join() {
  std::unique_lock lock(mu_);
  ended_.wait(lock, [this] { return running_ == 0; });
  reap_locked();
}

void WorkInFlight::add() {
  std::lock_guard lock(mu_);
  ++count_;
}

void WorkInFlight::done() {
  std::lock_guard lock(mu_);
  if (--count_ == 0) cv_.notify_all();
}

void WorkInFlight::wait_for(std::chrono::seconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [this] { return count_ == 0; });
}

void for_each_index(const std::string& name, size_t count, size_t workers, const std::function<void(size_t)>& fn) {
  if (count == 0) return;
  std::atomic<size_t> next{0};
  TaskGroup group(name);
  for (size_t w = 0, threads = std::clamp<size_t>(workers, 1, count); w < threads; ++w) {
    group.spawn(name, [&](std::stop_token) {
      // With count 5 and two workers, the calls get 0 to 4, and the values 5 and 6 end the two
      // loops.
      for (size_t i = next++; i < count; i = next++) {
        try {
          fn(i);
        } catch (const std::exception& e) {
          log::error("{}: item {} ended with an unexpected error: {}", name, i, e.what());
        } catch (...) {
          log::error("{}: item {} ended with an unexpected error", name, i);
        }
      }
    });
  }
  group.join();
}

}  // namespace zelko
