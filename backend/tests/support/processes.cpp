/*
 * Finds processes through /proc, tells their state and sends signals on that basis. The hold loop
 * lists matching processes, stops each new one and polls until the stop has taken effect; the
 * collected pids then pass into a HeldProcesses, whose release continues them. Each lookup is only
 * a snapshot: a process may end between two steps, and its unreadable file then counts as a
 * process that is gone.
 */
#include "support/processes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <utility>

namespace zelko::testing {

std::string read_proc_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // An error midway drops what was read before it, so a caller gets the whole file or nothing.
      if (n < 0) out.clear();
      break;
    }
  }
  ::close(fd);
  return out;
}

std::vector<int> ffmpeg_processes_mentioning(const std::string& text) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read_proc_file(entry.path() / "cmdline");
    // The arguments in cmdline are separated by NUL bytes, so `text` is found within one argument
    // but not across two.
    if (cmdline.find(text) != std::string::npos && cmdline.find("ffmpeg") != std::string::npos) {
      out.push_back(std::stoi(name));
    }
  }
  return out;
}

char process_state(int pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  // The state follows the command name, which may hold spaces and brackets.
  const size_t close = stat.rfind(')');
  // In "42 (a) b) S 1" the last bracket is at 8, so the state is the S at 10.
  return close != std::string::npos && stat.size() > close + 2 ? stat[close + 2] : '?';
}

bool process_gone(int pid) {
  const char state = process_state(pid);
  return state == '?' || state == 'Z';
}

HeldProcesses hold_ffmpeg_mentioning(const std::string& text, size_t count, const std::function<bool()>& stop_looking,
                                     std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  std::vector<int> held;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (held.size() < count && std::chrono::steady_clock::now() < give_up && !stop_looking()) {
    for (const int pid : ffmpeg_processes_mentioning(text)) {
      if (held.size() == count) break;
      if (std::find(held.begin(), held.end(), pid) != held.end() || ::kill(pid, SIGSTOP) != 0) continue;
      // Stopped once it takes the signal; gone or a zombie when it had already ended.
      char state = process_state(pid);
      // Waits about a second at most. A process that has not stopped by then is not counted, but a
      // later round may try it again.
      for (int i = 0; i < 1000 && state != 'T' && state != 'Z' && state != '?'; ++i) {
        std::this_thread::sleep_for(1ms);
        state = process_state(pid);
      }
      if (state == 'T') held.push_back(pid);
    }
    if (held.size() < count) std::this_thread::sleep_for(5ms);
  }
  return HeldProcesses(std::move(held));
}

void HeldProcesses::release() {
  // The list is emptied before the signals go out, so a second release, such as the destructor's,
  // signals nobody.
  for (const int pid : std::exchange(pids_, {})) ::kill(pid, SIGCONT);
}

}  // namespace zelko::testing
