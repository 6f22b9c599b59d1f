/*
 * Runs a server program as a child process for a test and talks to it over loopback HTTP. The
 * constructor prepares the home, arguments and environment, forks, and then waits first for the
 * announced port and next for a healthy answer, so a finished object is normally ready for
 * requests. The process id is the shared state: it turns to -1 as soon as the child has been
 * reaped, and waiting, signalling and killing all check it first. Output goes to files in the
 * home, which serve both to find the port and to explain a failed start.
 */
#include "support/backend_process.hpp"

#include <cctype>
#include <cstdio>
#include <regex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/atomic_file.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace zelko::testing {

std::filesystem::path backend_binary() { return ZELKO_BACKEND_BINARY; }
std::filesystem::path gemini_double_binary() { return ZELKO_GEMINI_DOUBLE; }
std::filesystem::path account_double_binary() { return ZELKO_ACCOUNT_DOUBLE; }

BackendProcess start_double(const std::filesystem::path& binary, std::vector<std::string> args) {
  BackendProcess::Options o;
  o.binary = binary;
  o.extra_args = std::move(args);
  o.health_path = "/_control/health";
  // The class cannot be copied; returning the new object directly builds it in the caller's place.
  return BackendProcess(o);
}

std::string query_escape(const std::string& s) {
  std::string out;
  // Unsigned, because isalnum is undefined for negative values and bytes above 127 must print as
  // two hex digits. A space becomes %20, and the buffer holds those three characters and the
  // closing zero.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/' || c == ':') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then tells which port it took. The socket is closed
  // before returning, so the port is not reserved for the caller.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

BackendProcess::BackendProcess() : BackendProcess(Options{}) {}

BackendProcess::BackendProcess(Options options) : health_path_(options.health_path) {
  home_ = options.home;
  if (home_.empty()) {
    std::random_device rd;
    home_ = std::filesystem::temp_directory_path() /
            ("zelko-home-" + std::to_string(rd()) + std::to_string(rd()));
    // Only a home made here is deleted at the end; one given by the caller stays, so a later
    // process can use it again.
    own_home_ = true;
  }
  std::filesystem::create_directories(home_ / "tmp");

  std::vector<std::string> args;
  const bool own_port = !options.args;
  if (own_port) {
    // The program picks a free port itself and says which: no other process
    // can take it between our choice and its bind.
    args = {"--port", "0"};
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  } else {
    args = *options.args;
    // Stops one short of the end, so a final "--port" without a value is not read past the list.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--port") port_ = std::atoi(args[i + 1].c_str());
    }
    if (port_ == 0) port_ = 8100;
  }

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    // Split at the first equals sign, as a value may contain more of them.
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // These would take precedence over HOME and lead the program to folders outside the test's home,
  // away from those that folders() names.
  env.erase("XDG_DATA_HOME");
  env.erase("XDG_VIDEOS_DIR");
  env.erase("XDG_CACHE_HOME");
  env["HOME"] = home_.string();
  env["TMPDIR"] = (home_ / "tmp").string();
  // The suites encode seconds of small video: the fastest encoder preset,
  // and exports drawn at a quarter of their canvas (a test of the full size
  // sets ZELKO_DRAFT_DIVISOR to "1").
  env["ZELKO_X264_PRESET"] = "ultrafast";
  env["ZELKO_DRAFT_DIVISOR"] = "4";
  // Applied last, so a test can override everything set above.
  for (const auto& [k, v] : options.env) env[k] = v;

  std::vector<std::string> argv_s{(options.binary.empty() ? backend_binary() : options.binary).string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);

  const std::string out_path = (home_ / "stdout.txt").string();
  const std::string err_path = (home_ / "stderr.txt").string();
  // An earlier process in the same home must not be read for this one.
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child sends its output to the two files before it becomes the program. If execve fails it
  // leaves with 127 through _exit, which skips the exit handlers copied from the test process.
  if (pid_ == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // execve wants arrays of pointers ended by a null pointer; the strings they point into were
    // built before the fork and stay alive.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (own_port && !read_announced_port()) {
    throw std::runtime_error("the program did not say its port: " + stderr_text());
  }
  if (options.wait_healthy && !wait_healthy()) {
    throw std::runtime_error("backend did not become healthy: " + stderr_text());
  }
}

BackendProcess::~BackendProcess() {
  // The process must be gone before its home is removed, or it could still write there. The error
  // code keeps the removal from throwing in a destructor.
  kill();
  if (own_home_) {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
}

void BackendProcess::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Waiting frees the process id for reuse by the system, so it is forgotten here. A second call
    // does nothing.
    pid_ = -1;
  }
}

bool BackendProcess::read_announced_port() {
  // "... listening on http://127.0.0.1:PORT" (the service's log) or
  // "... listening on PORT" (the doubles).
  static const std::regex announced(R"(listening on (?:http://[^\s]*:)?(\d+))");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Both outputs are searched, as the announcement may be in either. A file that the child has
    // not created yet is simply tried again in the next round.
    for (const char* file : {"stderr.txt", "stdout.txt"}) {
      std::string text;
      try {
        text = read_file(home_ / file);
      } catch (const std::exception&) {
        continue;
      }
      std::smatch m;
      if (std::regex_search(text, m, announced)) {
        port_ = std::stoi(m[1].str());
        return true;
      }
    }
    // Checked after reading, so a program that has ended fails the start at once instead of after
    // ten seconds.
    if (reap_if_ended()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool BackendProcess::reap_if_ended() {
  int status = 0;
  // With WNOHANG the call returns 0 while the child runs. The exit status is dropped here, so a
  // later wait_exit returns nothing.
  if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
  return pid_ <= 0;
}

void BackendProcess::signal(int sig) const {
  // The check matters: kill with -1 would signal every process the user may reach.
  if (pid_ > 0) ::kill(pid_, sig);
}

std::string BackendProcess::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

Folders BackendProcess::folders() const {
  // Must match the folders the program itself derives from HOME, or log_text() would look in the
  // wrong place.
  return Folders::under(home_ / ".local" / "share" / "Zelko", home_ / "Videos" / "Zelko",
                        home_ / ".cache" / "Zelko");
}

bool BackendProcess::wait_healthy(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The limit is looked at only between requests, and one request may take up to the timeout set
  // in send(). A refused connection or a status other than 200 leads to another try.
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      if (get(health_path_).status == 200) return true;
    } catch (const HttpTransportError&) {
    }
    if (reap_if_ended()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::optional<int> BackendProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // An end by signal is reported as 128 plus its number, as shells do: SIGKILL, 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Also returned at once when the process was reaped earlier, so nothing does not prove that it
  // still runs.
  return std::nullopt;
}

std::string BackendProcess::stderr_text() const {
  try {
    return read_file(home_ / "stderr.txt");
  } catch (const std::exception&) {
    return "";
  }
}

std::string BackendProcess::log_text() const {
  try {
    return read_file(folders().log_file);
  } catch (const std::exception&) {
    return "";
  }
}

HttpClientResponse BackendProcess::get(
    const std::string& path, std::vector<std::pair<std::string, std::string>> headers) const {
  return send("GET", path, "", std::move(headers));
}

HttpClientResponse BackendProcess::send(
    const std::string& method, const std::string& path, const std::string& body,
    std::vector<std::pair<std::string, std::string>> headers) const {
  HttpClientRequest req;
  req.method = method;
  req.url = url(path);
  req.body = body;
  req.headers = std::move(headers);
  // A body is taken to be JSON; the type is added after the caller's own headers.
  if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
  req.timeout = std::chrono::seconds(60);
  return http_send(req);
}

}  // namespace zelko::testing
