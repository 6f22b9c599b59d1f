// The one way the backend starts other programs (FFmpeg, FFprobe, platform
// tools): an argument vector, never a shell.
//
// The child gets /dev/null as input, no descriptors of ours beyond 0-2, a
// process group of its own, the parts of our environment it needs (PATH,
// HOME, locale, TMPDIR, XDG, font and display variables; never a secret)
// plus the caller's overrides, and is killed when the service dies, even by
// SIGKILL. While the service shuts down no child starts, and
// running ones are killed as if cancelled. Standard output is captured (or handed to a
// callback); standard error is read line by line, where "\r" ends a line as
// well as "\n" (FFmpeg's progress lines end in "\r"), and its text is kept
// for error messages with invalid UTF-8 replaced. A time limit, a cancel
// request or the stall guard kills the child's whole group (SIGKILL) at once;
// run_process never returns while the child is still running.
//
// Thread-safe: any number of threads may run children at once.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelko {

// The program could not be started at all (not found, not executable).
class ProcessStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RunOptions {
  std::filesystem::path cwd;                         // empty: ours
  std::map<std::string, std::string> env_overrides;  // set on top of our environment
  std::optional<std::chrono::milliseconds> timeout;  // none: no limit
  // Called (on the calling thread) for every line of standard error,
  // without its terminator; lines are already UTF-8-repaired.
  std::function<void(std::string_view)> on_stderr_line;
  // Called with each chunk of standard output; when set, output is not kept.
  std::function<void(std::string_view)> on_stdout;
  // When it turns true, the child is killed and the result says cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // Asked about ten times a second whatever the child prints; true kills
  // the child as a cancel does.
  std::function<bool()> stop_when;
  // The stall guard: a child that neither writes anything nor uses any CPU
  // time (itself or what it started) for this long is stuck (a pipe or a device that never answers, a
  // drive gone away) and is killed; the result says stalled. None: no guard
  // (for programs that wait on the user).
  std::optional<std::chrono::milliseconds> stall_timeout = std::chrono::seconds(60);
  // How much of standard error the result keeps (the end of it).
  std::size_t stderr_keep_bytes = 256 * 1024;
};

struct RunResult {
  int exit_code = -1;     // the child's exit status; -1 when killed by a signal
  int term_signal = 0;    // the signal that ended it, 0 when it exited
  bool timed_out = false;
  bool cancelled = false;
  bool stalled = false;   // ended by the stall guard; `err` ends with a line saying so
  std::string out;        // standard output (unless on_stdout was given)
  std::string err;        // the end of standard error, UTF-8-repaired

  bool ok() const { return exit_code == 0 && !timed_out && !cancelled && !stalled; }
  // The last `max_chars` characters of standard error, for messages.
  std::string err_tail(std::size_t max_chars = 500) const;
};

// Environment variables never handed to a child even when allowed
// otherwise: GEMINI_API_KEY and names ending in _API_KEY, _TOKEN, _SECRET or
// _PASSWORD.
bool is_secret_variable(std::string_view name);

// Runs `argv` (argv[0] is looked up on PATH when it has no "/") and waits for
// it. Throws ProcessStartError when it cannot be started.
RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace zelko
