// The desktop application under a virtual display (run by CTest inside
// dbus-run-session and xvfb-run): it starts with its backend on the port the
// page is told, shows the interface, ends every process it started when it
// is closed or killed, and hands a second launch's zelko:// link to the
// first window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/subprocess.hpp"
#include "support/media_fixtures.hpp"
#include "support/processes.hpp"

extern char** environ;

namespace zelko {
namespace {

using namespace std::chrono_literals;

std::filesystem::path build_dir() { return ZELKO_TEST_BUILD_DIR; }

std::string read_text(const std::filesystem::path& p) {
  // The log is read while the application is still writing it, so each call gives the text so far;
  // wait_for reads it afresh on every try.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Running and not a zombie.
bool alive(pid_t pid) { return pid > 0 && !testing::process_gone(pid); }

struct ProcInfo {
  pid_t pid;
  pid_t ppid;
  std::string cmdline;
};

std::vector<ProcInfo> processes() {
  std::vector<ProcInfo> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Entries of /proc whose names are all digits are processes; the rest, such as "meminfo", are
    // skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = testing::read_proc_file(e.path() / "cmdline");
    // The arguments in cmdline are separated by zero bytes. As blanks they make one readable line
    // that can be searched across arguments.
    for (auto& c : cmd) c = c == '\0' ? ' ' : c;
    std::istringstream stat(testing::read_proc_file(e.path() / "stat"));
    std::string pid_text, comm, state;
    // Starts at 0, so a stat text that can't be parsed leaves a row which a search for a real
    // parent's children passes over.
    pid_t ppid = 0;
    stat >> pid_text >> comm >> state >> ppid;
    // A zombie has ended and only waits to be reaped, so it must not count as a child still
    // running.
    if (state == "Z") continue;
    out.push_back({std::stoi(name), ppid, cmd});
  }
  return out;
}

std::vector<pid_t> children_named(pid_t parent, const std::string& part) {
  std::vector<pid_t> out;
  for (const auto& p : processes()) {
    // Direct children only: an FFmpeg started by the backend is found under the backend's pid, not
    // under the shell's.
    if (p.ppid == parent && p.cmdline.find(part) != std::string::npos) out.push_back(p.pid);
  }
  return out;
}

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  // One last look after the limit, for a condition that came true during the final sleep; it also
  // means the condition is tried at least once. Nothing calls it again after it has held, which
  // wait_exit needs, as a child can be reaped only once.
  return condition();
}

// The application with a home of its own, its output in a file.
class App {
 public:
  explicit App(const std::filesystem::path& home, std::vector<std::string> extra = {}) : home_(home) {
    // Two applications may share a home, as in the second-launch test; the counter gives each its
    // own log.
    out_ = home / ("zelko-out-" + std::to_string(counter_++) + ".log");
    std::vector<std::string> args{ZELKO_TEST_SHELL};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv, like envp below, points into the strings themselves, so both vectors must be complete
    // before the pointers are taken and must outlive the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment is built from nothing instead of being inherited, so the settings of whoever
    // runs the tests don't reach the application. The loop below passes on just what the display,
    // the session bus and finding programs need, and leaves out names that aren't set.
    std::vector<std::string> env{"HOME=" + home.string(), "WEBKIT_DISABLE_DMABUF_RENDERER=1", "XDG_DATA_HOME=",
                                 "GEMINI_API_KEY=", "NO_AT_BRIDGE=1"};
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "XAUTHORITY", "TMPDIR"}) {
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Comes after the open, since it copies descriptor 1 as it is then: errors land in the same
    // log as normal output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~App() {
    // wait_exit and kill9 set pid_ to -1 once the process is reaped. Without this check the kill
    // would go to -1, which means every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string output() const { return read_text(out_); }
  pid_t pid() const { return pid_; }

  // The text of the first match of `pattern` (its first group) in the output.
  std::string wait_for(const std::string& pattern, std::chrono::milliseconds limit = 30s) const {
    // The match points into text, so text has to outlive it and stay unchanged after a hit.
    // Polling ends at the first match, which keeps it so.
    std::smatch m;
    const std::regex re(pattern);
    std::string text;
    eventually([&] {
      text = output();
      return std::regex_search(text, m, re);
    }, limit);
    // Not fatal: the test goes on with an empty string, and callers that need a number handle that
    // themselves.
    EXPECT_FALSE(m.empty()) << "no \"" << pattern << "\" in:\n" << text;
    return m.size() > 1 ? m[1].str() : m.empty() ? "" : m[0].str();
  }

  // Waits for it to end by itself; its status, or nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the process runs and its pid once it has ended. That
    // call also reaps it, so the pid is forgotten below.
    const bool ended = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return std::nullopt;
    pid_ = -1;
    // An end by a signal gives -1. Expecting 0 after a SIGTERM therefore means that the
    // application caught the signal and left in good order.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void kill9() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Already reaped above, so the destructor must not signal this number, which the system may
    // give to another process.
    pid_ = -1;
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path home_;
  std::filesystem::path out_;
  pid_t pid_ = -1;
};

class DesktopWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test's name keep homes apart when tests run side by side, so one test's kept
    // window size or running instance can't affect another.
    home_ = std::filesystem::temp_directory_path() / ("zelko-window-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // A started application whose page has the backend's port; that port.
  int started(App& app) {
    const std::string port = app.wait_for("sidecar started on port (\\d+)");
    // The page must report the same port as the shell, or it would talk to a different service.
    // The wait for the ready line after it means that callers can send requests at once.
    EXPECT_EQ(app.wait_for("Backend port from the shell: (\\d+)"), port);
    app.wait_for("\\[health\\] Backend ready after");
    // 0 stands for no port found; a failed wait has been recorded by then.
    return port.empty() ? 0 : std::stoi(port);
  }

  pid_t backend_of(const App& app) {
    pid_t found = -1;
    eventually([&] {
      const auto list = children_named(app.pid(), "zelko-backend");
      if (!list.empty()) found = list.front();
      // -1 is returned if no backend shows up within ten seconds, so tests check for a pid above 0
      // before looking for its children.
      return found > 0;
    }, 10s);
    return found;
  }

  // A render of a long 1080p clip, so that FFmpeg is at work; its pids.
  // A long render for the backend, its first FFmpeg held stopped: still at
  // work (and so to be ended) when the app goes, however quick this computer is.
  testing::HeldProcesses busy_ffmpeg(int port, pid_t backend) {
    const auto clip = testing::render_clips().long_clip;
    HttpClientRequest req;
    req.method = "POST";
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/api/render";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = write_json(Json{{"moments", Json::array({Json{{"video_path", clip.string()}, {"timecode", "0:00"}, {"end_timecode", "0:38"}}})},
                               {"resolution", "1080p"}},
                          JsonStyle::kCompactAscii);
    const auto res = http_send(req);
    EXPECT_EQ(res.status, 200) << res.body;
    // home_ is unique to this test, which keeps FFmpeg processes of other tests out. The callback
    // never asks to give up, so the 20 seconds are the limit.
    auto held = testing::hold_ffmpeg_mentioning(home_.string(), 1, [] { return false; }, 20s);
    EXPECT_EQ(held.pids().size(), 1u);
    const auto children = children_named(backend, "ffmpeg");
    // Shows that the held process was started directly by the backend and is therefore one that
    // has to end with it.
    for (const int pid : held.pids()) EXPECT_NE(std::find(children.begin(), children.end(), pid), children.end()) << pid;
    return held;
  }

  std::filesystem::path home_;
};

TEST_F(DesktopWindow, ShowsTheInterfaceAndQuittingEndsEveryProcessItStarted) {
  App app(home_);
  const int port = started(app);
  ASSERT_GT(port, 0);
  HttpClientRequest health;
  health.url = "http://127.0.0.1:" + std::to_string(port) + "/api/health";
  EXPECT_EQ(http_send(health).status, 200);

  // What the rider sees.
  std::this_thread::sleep_for(1500ms);
  const auto shots = build_dir() / "test-output" / "desktop";
  std::filesystem::create_directories(shots);
  // The picture is for people to look at; the test checks only that it could be taken.
  const RunResult shot = run_process({"import", "-window", "root", (shots / "window.png").string()});
  EXPECT_TRUE(shot.ok()) << shot.err;

  const pid_t backend = backend_of(app);
  ASSERT_GT(backend, 0);
  const auto ffmpeg = busy_ffmpeg(port, backend);
  // Quit from the menu's shortcut.
  const RunResult key = run_process({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Zelko$", "windowfocus",
                                     "key", "--clearmodifiers", "ctrl+q"});
  EXPECT_TRUE(key.ok()) << key.err;
  // Status 0 shows that the shortcut ended the application in good order, not through a crash or a
  // signal.
  EXPECT_EQ(app.wait_exit(15s), 0);
  EXPECT_TRUE(eventually([&] { return !alive(backend); }, 10s));
  // These are not children of the test, so it polls /proc for them. A stopped process doesn't act
  // on SIGTERM until it is continued, while SIGKILL ends it at once, so a polite request alone
  // would leave this FFmpeg behind.
  for (const pid_t f : ffmpeg.pids()) EXPECT_TRUE(eventually([&] { return !alive(f); }, 10s)) << "ffmpeg " << f;
}

TEST_F(DesktopWindow, KillingTheShellOutrightStillEndsItsBackendAndFfmpeg) {
  App app(home_);
  const int port = started(app);
  const pid_t backend = backend_of(app);
  ASSERT_GT(backend, 0);
  const auto ffmpeg = busy_ffmpeg(port, backend);
  // SIGKILL can't be caught, so no shutdown code of the shell runs; the backend and its FFmpeg
  // have to go without its help.
  app.kill9();
  EXPECT_TRUE(eventually([&] { return !alive(backend); }, 10s));
  for (const pid_t f : ffmpeg.pids()) EXPECT_TRUE(eventually([&] { return !alive(f); }, 10s)) << "ffmpeg " << f;
}

TEST_F(DesktopWindow, ASecondLaunchHandsItsLinkToTheRunningWindowAndEnds) {
  App first(home_);
  started(first);
  const pid_t backend = backend_of(first);
  // Same home and same session bus as the first, so it can find the running instance.
  App second(home_, {"zelko://auth/callback?code=not-for-any-log"});
  // It ends by itself with 0 once the link is handed over, instead of staying open as a second
  // window.
  EXPECT_EQ(second.wait_exit(20s), 0) << second.output();
  // The page has it; neither the shell nor the page writes the code anywhere.
  first.wait_for("\\[deep-link\\] received zelko://auth/callback");
  // A sign-in code in a log could be read later by others, so both outputs are searched for it.
  // The line waited for above shows the link without its query.
  EXPECT_EQ(first.output().find("not-for-any-log"), std::string::npos) << first.output();
  EXPECT_EQ(second.output().find("not-for-any-log"), std::string::npos) << second.output();
  EXPECT_EQ(second.output().find("sidecar started"), std::string::npos);  // no second backend
  EXPECT_EQ(children_named(backend, "zelko-backend").size(), 0u);
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait_exit(15s), 0);
  EXPECT_TRUE(eventually([&] { return !alive(backend); }, 10s));
}

// The window under xdotool: its geometry ("X", "Y", "WIDTH", "HEIGHT").
std::map<std::string, int> window_geometry() {
  const RunResult found = run_process({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Zelko$"});
  EXPECT_TRUE(found.ok()) << found.err;
  std::istringstream ids(found.out);
  std::string id;
  // If several windows match, the first id is used.
  ids >> id;
  const RunResult geometry = run_process({"xdotool", "getwindowgeometry", "--shell", id});
  EXPECT_TRUE(geometry.ok()) << geometry.err;
  // Filled in beforehand, so the entry exists even when the geometry can't be read; 0 stands for
  // no window found.
  std::map<std::string, int> out{{"WINDOW", std::stoi(id.empty() ? "0" : id)}};
  std::istringstream lines(geometry.out);
  for (std::string line; std::getline(lines, line);) {
    // Lines have the form "WIDTH=1152"; those without an equals sign are skipped.
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
  }
  return out;
}

TEST_F(DesktopWindow, OpensInsideTheScreenAndKeepsTheRidersSizeWithinIt) {
  const RunResult screen = run_process({"xdotool", "getdisplaygeometry"});
  ASSERT_TRUE(screen.ok()) << screen.err;
  int screen_w = 0, screen_h = 0;
  std::istringstream(screen.out) >> screen_w >> screen_h;
  {
    App app(home_);
    started(app);
    const std::string line = app.wait_for("\\[shell\\] window (\\d+x\\d+ in a work area of \\d+x\\d+)");
    // Multiplying first matters in whole numbers: 1280 * 9 / 10 is 1152, while 9 / 10 alone would
    // be 0. The expected text also says that the work area is the entire virtual screen, with no
    // panel taking a part.
    EXPECT_EQ(line, std::to_string(screen_w * 9 / 10) + "x" + std::to_string(screen_h * 9 / 10) + " in a work area of " +
                        std::to_string(screen_w) + "x" + std::to_string(screen_h));
    auto g = window_geometry();
    EXPECT_GE(g["X"], 0);
    EXPECT_GE(g["Y"], 0);
    EXPECT_LE(g["X"] + g["WIDTH"], screen_w);
    EXPECT_LE(g["Y"] + g["HEIGHT"], screen_h);
    EXPECT_EQ(g["WIDTH"], screen_w * 9 / 10);
    // The rider makes it smaller; the app keeps that size when it ends.
    const RunResult resize = run_process({"xdotool", "windowsize", std::to_string(g["WINDOW"]), "1000", "650"});
    EXPECT_TRUE(resize.ok()) << resize.err;
    // The resize takes effect some time after xdotool returns, so the geometry is asked for again
    // until it matches. g keeps the last reading for the failure message.
    EXPECT_TRUE(eventually([&] {
      g = window_geometry();
      return g["WIDTH"] == 1000 && g["HEIGHT"] == 650;
    }, 10s)) << g["WIDTH"] << "x" << g["HEIGHT"];
    ::kill(app.pid(), SIGTERM);
    // The end must be complete before the file is read below, as the size is kept when the
    // application closes.
    EXPECT_EQ(app.wait_exit(15s), 0);
  }
  // App passes HOME but no XDG_CONFIG_HOME, so the settings land under .config in the test's own
  // home.
  const auto kept = home_ / ".config" / "Zelko" / "window.ini";
  const std::string text = read_text(kept);
  EXPECT_NE(text.find("width=1000"), std::string::npos) << text;
  EXPECT_NE(text.find("height=650"), std::string::npos) << text;
  // The size a new start opens at; that start ended as a rider ends it.
  const auto opening_size = [&] {
    App again(home_);
    const std::string size = again.wait_for("\\[shell\\] window (\\d+x\\d+)");
    ::kill(again.pid(), SIGTERM);
    EXPECT_EQ(again.wait_exit(15s), 0);
    return size;
  };
  EXPECT_EQ(opening_size(), "1000x650");
  // A size kept on a bigger screen, and damaged files: each within this one.
  for (const std::string kept_text : {"[window]\nwidth=3000\nheight=2000\n", "[window]\nwidth=wide\n", "\x01\x02"}) {
    SCOPED_TRACE(kept_text);
    // Written afresh for each round, because the start before it may have saved its own size when
    // it ended.
    std::ofstream(kept, std::ios::trunc) << kept_text;
    // All three texts lead to the size of a first start: 3000x2000 is cut to 90% of the screen,
    // and a width that isn't a number or a file that can't be parsed counts as no remembered size.
    EXPECT_EQ(opening_size(), std::to_string(screen_w * 9 / 10) + "x" + std::to_string(screen_h * 9 / 10));
  }
}

}  // namespace
}  // namespace zelko
