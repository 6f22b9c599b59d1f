/*
 * Keeps one stop flag that can be polled without the lock or waited on through a condition
 * variable.
 */
#include "core/shutdown.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zelko {
namespace {

std::atomic<bool> g_stop{false};
std::mutex g_mu;
std::condition_variable g_cv;

}  // namespace

void request_shutdown() {
  {
    // Setting the flag under the lock keeps a waiter from missing the wake-up between its check
    // and its sleep.
    std::lock_guard lock(g_mu);
    g_stop = true;
  }
  g_cv.notify_all();
}

bool shutdown_requested() { return g_stop.load(std::memory_order_relaxed); }

bool sleep_unless_shutdown(std::chrono::milliseconds d) {
  std::unique_lock lock(g_mu);
  return !g_cv.wait_for(lock, d, [] { return g_stop.load(); });
}

}  // namespace zelko
