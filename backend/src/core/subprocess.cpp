#include "core/subprocess.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/shutdown.hpp"
#include "core/text.hpp"

extern char** environ;

namespace zelko {
namespace {

constexpr int kChildNiceness = 5;

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw ProcessStartError(std::string("pipe: ") + std::strerror(errno));
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Splits standard error into lines at "\r" and "\n" and keeps its tail.
class StderrLines {
 public:
  StderrLines(const RunOptions& options, std::string& keep) : options_(options), keep_(keep) {}

  void feed(const char* data, size_t n) {
    keep_raw_.append(data, n);
    if (keep_raw_.size() > 2 * options_.stderr_keep_bytes) {
      keep_raw_.erase(0, keep_raw_.size() - options_.stderr_keep_bytes);
    }
    if (!options_.on_stderr_line) return;
    for (size_t i = 0; i < n; ++i) {
      const char c = data[i];
      if (c == '\n' || c == '\r') {
        emit();
      } else {
        line_ += c;
      }
    }
  }

  void finish() {
    if (!line_.empty()) emit();
    if (keep_raw_.size() > options_.stderr_keep_bytes) {
      keep_raw_.erase(0, keep_raw_.size() - options_.stderr_keep_bytes);
    }
    keep_ = repair_utf8(keep_raw_);
  }

 private:
  void emit() {
    // "\r\n" gives one line, not an empty one after it.
    if (!line_.empty()) options_.on_stderr_line(repair_utf8(line_));
    line_.clear();
  }

  const RunOptions& options_;
  std::string& keep_;
  std::string keep_raw_;
  std::string line_;
};

// Whether a variable of ours reaches children: what programs need to find
// things, speak the rider's language and draw text; nothing else (no keys or
// tokens, whatever their names).
bool passed_to_children(std::string_view name) {
  static constexpr std::string_view kExact[] = {"PATH", "HOME", "USER", "LOGNAME", "LANG", "LANGUAGE", "TZ", "TMPDIR",
                                                "TMP", "TEMP", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                                "DBUS_SESSION_BUS_ADDRESS"};
  static constexpr std::string_view kPrefixes[] = {"LC_", "XDG_", "FONTCONFIG_"};
  if (is_secret_variable(name)) return false;
  for (auto exact : kExact) {
    if (name == exact) return true;
  }
  for (auto prefix : kPrefixes) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view kv(*e);
    const size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name(kv.substr(0, eq));
    if (overrides.count(name) > 0 || !passed_to_children(name)) continue;
    env.emplace_back(kv);
  }
  for (const auto& [k, v] : overrides) env.push_back(k + "=" + v);
  return env;
}

// The file a program name starts: a name with "/" as it is, else the first
// executable of that name on PATH (from the child's environment). Empty
// when there is none.
std::string find_program(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& kv : env) {
    if (kv.rfind("PATH=", 0) == 0) path = kv.substr(5);
  }
  size_t from = 0;
  while (from <= path.size()) {
    size_t to = path.find(':', from);
    if (to == std::string::npos) to = path.size();
    const std::string dir = to > from ? path.substr(from, to - from) : ".";
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    from = to + 1;
  }
  return "";
}

// Starts `file` in a forked child: /dev/null as input, the pipes as output,
// no other descriptor of ours, default signals, a process group of its own,
// killed when the thread that started it (and so the service) dies. Only
// async-signal-safe calls happen between fork and exec. Returns the pid, or
// throws with the reason the program could not start.
pid_t start_child(const std::string& file, char* const* argp, char* const* envp, int out_fd, int err_fd,
                  const std::filesystem::path& cwd, const std::string& shown_name) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw ProcessStartError(std::string("pipe: ") + std::strerror(errno));
  const pid_t parent = ::getpid();
  const std::string dir = cwd.string();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    throw ProcessStartError("cannot start " + shown_name + ": " + std::strerror(err));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the service died before the line above
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);  // we ignore it; the child must not
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    // Every other descriptor closes at exec (the report pipe too).
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      const long max_fd = ::sysconf(_SC_OPEN_MAX);
      for (int fd = 3; fd < (max_fd > 0 ? max_fd : 65536); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::execve(file.c_str(), argp, envp);
    const int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // either side may come first
  ::close(report[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw ProcessStartError("cannot start " + shown_name + ": " + std::strerror(child_errno));
  }
  return pid;
}

std::string stall_note(std::chrono::milliseconds limit) {
  return "\nStopped: no progress for " + std::to_string(limit.count() / 1000) +
         " s (the file may be a pipe or a device, or its drive stopped answering)";
}

// CPU time used so far by the processes of the group `group` (the child
// and whatever it started), in clock ticks; -1 when none can be read.
long long group_cpu_ticks(pid_t group) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  long long total = -1;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + entry->d_name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // Fields after the command name (which may hold spaces) start past its ")".
    const char* at = std::strrchr(buf, ')');
    if (at == nullptr) continue;
    int pgrp = 0;
    long long utime = 0;
    long long stime = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    if (std::sscanf(at + 1, " %*c %*d %d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &pgrp, &utime, &stime) != 3) {
      continue;
    }
    if (pgrp == group) total = (total < 0 ? 0 : total) + utime + stime;
  }
  ::closedir(proc);
  return total;
}

// Notices a child that makes no progress: nothing written and no CPU time
// used for the whole allowed time.
class StallGuard {
 public:
  StallGuard(pid_t pid, std::optional<std::chrono::milliseconds> limit)
      : pid_(pid), limit_(limit), last_progress_(std::chrono::steady_clock::now()) {}

  void saw_output() { last_progress_ = std::chrono::steady_clock::now(); }

  bool stalled() {
    if (!limit_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_progress_ < *limit_) return false;
    const long long cpu = group_cpu_ticks(pid_);
    if (cpu >= 0 && cpu != last_cpu_) {
      last_cpu_ = cpu;
      last_progress_ = now;
      return false;
    }
    return true;
  }

 private:
  pid_t pid_;
  std::optional<std::chrono::milliseconds> limit_;
  std::chrono::steady_clock::time_point last_progress_;
  long long last_cpu_ = 0;
};

}  // namespace

bool is_secret_variable(std::string_view name) {
  auto ends_with = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  return name == "GEMINI_API_KEY" || ends_with("_API_KEY") || ends_with("_TOKEN") || ends_with("_SECRET") ||
         ends_with("_PASSWORD");
}

std::string RunResult::err_tail(std::size_t max_chars) const {
  // Count characters from the end, never splitting a UTF-8 sequence.
  size_t start = err.size();
  for (size_t n = 0; start > 0 && n < max_chars; ++n) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(err[start]) & 0xC0) == 0x80) --start;
  }
  return err.substr(start);
}

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) throw ProcessStartError("no program given");
  if (shutdown_requested()) throw ProcessStartError("cannot start " + argv[0] + ": the service is shutting down");
  Pipe out_pipe;
  Pipe err_pipe;

  std::vector<std::string> env_strings = environment_with(options.env_overrides);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  const std::string file = find_program(argv[0], env_strings);
  if (file.empty()) throw ProcessStartError("cannot start " + argv[0] + ": " + std::strerror(ENOENT));

  const pid_t pid =
      start_child(file, argp.data(), envp.data(), out_pipe.write_end(), err_pipe.write_end(), options.cwd, argv[0]);
  out_pipe.close_write();
  err_pipe.close_write();
  // Children are background work: the service itself answers first.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), kChildNiceness);

  RunResult result;
  StderrLines err_lines(options, result.err);
  const bool has_deadline = options.timeout.has_value();
  const auto deadline =
      std::chrono::steady_clock::now() + options.timeout.value_or(std::chrono::milliseconds(0));
  bool killed = false;
  auto kill_group = [&] {
    if (!killed) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      killed = true;
    }
  };

  StallGuard stall(pid, options.stall_timeout);
  auto stop_asked = [&] {
    return (options.cancel != nullptr && options.cancel->load()) || shutdown_requested() ||
           (options.stop_when && options.stop_when());
  };
  auto stalled = [&] {
    if (!stall.stalled()) return false;
    result.stalled = true;
    kill_group();
    return true;
  };

  std::vector<char> buf(65536);
  bool out_open = true;
  bool err_open = true;
  // A callback that throws ends the child; the exception reaches our caller
  // once the child is gone.
  std::exception_ptr callback_error;
  while ((out_open || err_open) && !callback_error) {
    int wait_ms = 100;
    if (has_deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        kill_group();
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, left.count()));
    }
    if (stop_asked()) {
      result.cancelled = true;
      kill_group();
      break;
    }
    if (stalled()) break;
    pollfd fds[2] = {{out_open ? out_pipe.read_end() : -1, POLLIN, 0},
                     {err_open ? err_pipe.read_end() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      kill_group();
      break;
    }
    try {
      if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::read(out_pipe.read_end(), buf.data(), buf.size());
        if (n > 0) {
          stall.saw_output();
          if (options.on_stdout) {
            options.on_stdout(std::string_view(buf.data(), static_cast<size_t>(n)));
          } else {
            result.out.append(buf.data(), static_cast<size_t>(n));
          }
        } else if (n == 0 || errno != EINTR) {
          out_open = false;
        }
      }
      if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::read(err_pipe.read_end(), buf.data(), buf.size());
        if (n > 0) {
          stall.saw_output();
          err_lines.feed(buf.data(), static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          err_open = false;
        }
      }
    } catch (...) {
      callback_error = std::current_exception();
      kill_group();
    }
  }
  try {
    err_lines.finish();
  } catch (...) {
    if (!callback_error) callback_error = std::current_exception();
    kill_group();
  }

  // The child may close its output and still run: the limits hold until it
  // has ended. Its group is killed before it is reaped, while its process
  // group id cannot yet belong to anyone else.
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0) {
      if (has_deadline && std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        kill_group();
      } else if (stop_asked()) {
        result.cancelled = true;
        kill_group();
      } else if (stalled()) {
        // killed; reaped on the next turn
      } else {
        ::usleep(5000);
      }
    }
  }
  if (callback_error) std::rethrow_exception(callback_error);
  if (result.stalled) {
    result.err += stall_note(*options.stall_timeout);
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = -1;
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace zelko
