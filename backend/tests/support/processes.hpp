// Processes a test looks at from outside: found by their command line,
// their state, and FFmpeg runs held stopped so that the work they do is
// provably still going on while the test does what it means to.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zelko::testing {

// A file of /proc, or "" when the process has gone meanwhile (reading a
// gone process's file fails with ESRCH).
std::string read_proc_file(const std::filesystem::path& path);

// FFmpeg processes whose command line mentions `text` (our test homes and
// clip folders are unique).
std::vector<int> ffmpeg_processes_mentioning(const std::string& text);

// The state letter of a process (R running, S sleeping, T stopped, Z a
// zombie); '?' when it is gone.
char process_state(int pid);

// Gone, or a zombie waiting for whoever adopted it: either way not running.
bool process_gone(int pid);

// Processes held stopped (SIGSTOP); let go on (SIGCONT) when released or
// destroyed. A held process still ends at once when it is killed.
class HeldProcesses {
 public:
  explicit HeldProcesses(std::vector<int> pids) : pids_(std::move(pids)) {}
  HeldProcesses(HeldProcesses&& other) noexcept : pids_(std::exchange(other.pids_, {})) {}
  HeldProcesses& operator=(HeldProcesses&&) = delete;
  ~HeldProcesses() { release(); }

  const std::vector<int>& pids() const { return pids_; }
  void release();

 private:
  std::vector<int> pids_;
};

// Stops FFmpeg processes mentioning `text` as they start, until `count` are
// held; fewer when `stop_looking` says so first or `limit` goes by.
HeldProcesses hold_ffmpeg_mentioning(const std::string& text, size_t count, const std::function<bool()>& stop_looking,
                                     std::chrono::milliseconds limit = std::chrono::minutes(1));

}  // namespace zelko::testing
