/*
 * Runs thread bodies that throw, sleep, wait for a stop or ignore it, then checks what the group
 * reports once it has waited for them. The bodies and the tests share atomics, and a set behind a
 * mutex, which are mostly read after the threads have ended. The last test does the same for
 * for_each_index, which must have finished its calls by the time it returns.
 */
#include "core/task_group.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>


namespace zelko {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, AnEscapingErrorEndsOnlyItsThreadAndEveryThreadIsJoined) {
  // Lives outside the group's scope because the workers hold a reference to it.
  std::atomic<int> finished{0};
  {
    TaskGroup group("test");
    group.spawn("throws", [](std::stop_token) { throw std::runtime_error("boom"); });
    // An int is not a std::exception, so a handler for that type alone would let it escape the
    // thread and terminate the process.
    group.spawn("throws anything", [](std::stop_token) { throw 42; });
    for (int i = 0; i < 4; ++i) {
      group.spawn("works", [&](std::stop_token) {
        std::this_thread::sleep_for(20ms);
        ++finished;
      });
    }
    group.join();
    EXPECT_EQ(group.running(), 0u);
    EXPECT_EQ(finished.load(), 4);
  }
}

TEST(TaskGroup, AStopReachesEveryThreadAndTheDeadlineBoundsTheWait) {
  TaskGroup group("test");
  std::atomic<bool> release{false};
  group.spawn("waits for the stop", [](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  });
  group.spawn("ignores the stop", [&](std::stop_token) {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  group.request_stop();
  // The first thread ends about 1 ms after the stop. The second never looks at its token, so the
  // 100 ms run out and one thread stays in running().
  EXPECT_FALSE(group.join_until(std::chrono::steady_clock::now() + 100ms));
  EXPECT_EQ(group.running(), 1u);
  release = true;
  EXPECT_TRUE(group.join_until(std::chrono::steady_clock::now() + 10s));
}

TEST(TaskGroup, ThreadsThatEndedAreForgottenWhenTheNextOneStarts) {
  TaskGroup group("test");
  for (int i = 0; i < 200; ++i) {
    group.spawn("short", [](std::stop_token) {});
  }
  group.join();
  EXPECT_EQ(group.running(), 0u);
}

// Every index once, on as many threads as asked for (never more than there
// are items, never none); a call that throws costs only itself.
TEST(ForEachIndex, EveryItemOnceWhateverTheWorkersAndFailures) {
  const struct {
    size_t count, workers;
  } cases[] = {{0, 4}, {1, 0}, {7, 1}, {7, 3}, {3, 16}, {200, 4}};
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> calls(c.count);
    std::mutex mu;
    std::set<std::thread::id> threads;
    for_each_index("test", c.count, c.workers, [&](size_t i) {
      {
        std::lock_guard lock(mu);
        threads.insert(std::this_thread::get_id());
      }
      ++calls[i];
      // Throws after counting, so failed indexes (1 and 4 of 7) must still show one call.
      if (i % 3 == 1) throw std::runtime_error("boom");
    });
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(calls[i], 1) << c.count << " items, " << c.workers << " workers: " << i;
    // {3, 16} allows 3 threads, {200, 4} allows 4 and {1, 0} still allows 1.
    EXPECT_LE(threads.size(), std::max<size_t>(1, std::min(c.count, c.workers))) << c.count << " items";
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  }
}

}  // namespace
}  // namespace zelko
