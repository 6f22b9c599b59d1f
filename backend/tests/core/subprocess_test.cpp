/*
 * Runs real child processes, mostly small shell scripts, to check how run_process collects output,
 * ends children and reports the outcome. A child that starts gives a RunResult whatever its exit
 * status, with flags for a time limit, a cancel or a stall; one that cannot start throws instead.
 * Many scripts sleep for 30 s while the test demands an end within 10 s, so a child that is not
 * killed shows up as a failure.
 */
#include "core/subprocess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <sstream>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::process_gone;
using testing::TempDir;

// run_process takes a program and its arguments without a shell, so scripts with pipes or
// redirections go through sh here.
RunResult sh(const std::string& script, RunOptions options = {}) {
  return run_process({"sh", "-c", script}, options);
}

TEST(Subprocess, CapturesOutputAndExitStatus) {
  const RunResult r = sh("echo hello; echo oops >&2; exit 3");
  EXPECT_EQ(r.out, "hello\n");
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(sh("true").ok());
}

TEST(Subprocess, SplitsErrorOutputAtCarriageReturnsAndNewlines) {
  std::vector<std::string> lines;
  RunOptions o;
  o.on_stderr_line = [&](std::string_view l) { lines.emplace_back(l); };
  // printf turns the escapes into bytes. A \r\n pair ends one line and adds no empty one, and
  // "last" is delivered although no line break follows it.
  sh(R"(printf 'frame=1\rframe=2\rdone\nnext\r\nlast' >&2)", o);
  EXPECT_EQ(lines, (std::vector<std::string>{"frame=1", "frame=2", "done", "next", "last"}));
}

TEST(Subprocess, ReplacesInvalidUtf8AndKeepsTheTail) {
  const RunResult r = sh(R"(printf 'caf\303\251 \377 end' >&2)");
  EXPECT_EQ(r.err, "caf\xC3\xA9 \xEF\xBF\xBD end");
  EXPECT_EQ(r.err_tail(3), "end");
  // The tail is counted in characters, not bytes: the replacement character, a space and "end" are
  // 5 characters but 7 bytes. A cut by bytes could land inside a character.
  EXPECT_EQ(r.err_tail(5), "\xEF\xBF\xBD end");
  EXPECT_EQ(r.err_tail(7), "\xC3\xA9 \xEF\xBF\xBD end");
}

TEST(Subprocess, TimeLimitKillsTheChildAndEverythingItStarted) {
  TempDir dir;
  RunOptions o;
  o.timeout = std::chrono::milliseconds(300);
  const auto pid_file = dir / "bg.pid";
  const auto start = std::chrono::steady_clock::now();
  // The background sleep is a grandchild whose pid is saved to a file. Killing the shell alone
  // would leave it running.
  const RunResult r = sh("sleep 30 & echo $! > '" + pid_file.string() + "'; sleep 30", o);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.ok());
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  const int bg = std::stoi(read_file(pid_file));
  // A killed process may take a moment to disappear, so this polls for up to 100 * 10 ms = 1 s.
  for (int i = 0; i < 100 && !process_gone(bg); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(process_gone(bg));
}

TEST(Subprocess, TimeLimitHoldsWhenTheChildClosesItsOutput) {
  RunOptions o;
  o.timeout = std::chrono::milliseconds(300);
  // Both outputs reach their end at once while the child lives on. The time limit must therefore
  // still apply after there is nothing left to read.
  const RunResult r = sh("exec >/dev/null 2>&1; sleep 30", o);
  EXPECT_TRUE(r.timed_out);
}

TEST(Subprocess, CancelKillsTheChildEarly) {
  std::atomic<bool> cancel{false};
  RunOptions o;
  o.cancel = &cancel;
  // The run below blocks this thread, so the flag has to be set from another one.
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  const RunResult r = sh("sleep 30", o);
  t.join();
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.term_signal, SIGKILL);
}

TEST(Subprocess, AStopConditionEndsAChildThatPrintsNothing) {
  std::atomic<bool> stop{false};
  RunOptions o;
  // The condition must be asked again while the child is silent, not just when output arrives. A
  // stop this way is reported as cancelled, like the flag.
  o.stop_when = [&] { return stop.load(); };
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = sh("exec >/dev/null 2>&1; sleep 30", o);
  t.join();
  EXPECT_TRUE(r.cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Subprocess, TheStallGuardEndsAChildThatNeitherWritesNorWorks) {
  TempDir dir;
  const auto fifo = dir / "clip.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RunOptions o;
  o.stall_timeout = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  // Opening a pipe nobody writes to waits forever.
  const RunResult stuck = run_process({"cat", fifo.string()}, o);
  EXPECT_TRUE(stuck.stalled);
  EXPECT_FALSE(stuck.ok());
  EXPECT_NE(stuck.err.find("no progress for 1 s"), std::string::npos) << stuck.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // A child that works without a word is left alone, as is one that writes.
  const RunResult busy = run_process({"timeout", "3", "sh", "-c", "while :; do :; done"}, o);
  // Exit status 124 is what timeout gives when its time is up, so the loop ran its full 3 s under
  // a 1 s stall limit. The work was done by the sh below timeout, not by the direct child, so that
  // counts as well.
  EXPECT_FALSE(busy.stalled);
  EXPECT_EQ(busy.exit_code, 124);
  // Each pause of 0.7 s is shorter than the 1 s limit, though the three together exceed it: every
  // line written starts the wait anew.
  const RunResult talking = sh("for i in 1 2 3; do echo tick >&2; sleep 0.7; done", o);
  EXPECT_FALSE(talking.stalled);
  EXPECT_TRUE(talking.ok());
}

TEST(Subprocess, ACallbackThatThrowsEndsTheChildAndReachesTheCaller) {
  RunOptions o;
  o.on_stderr_line = [](std::string_view) { throw std::runtime_error("stop reading"); };
  const auto start = std::chrono::steady_clock::now();
  // The exception leaves run_process only after the child has been dealt with, without waiting out
  // its 30 s sleep.
  EXPECT_THROW(sh("echo line >&2; sleep 30", o), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Subprocess, AFailedStartIsAnErrorOfItsOwn) {
  EXPECT_THROW(run_process({"/nonexistent/program"}), ProcessStartError);
  // A bare name is looked up on the PATH, and failing to find it there is the same error as a bad
  // absolute path. So is an empty command.
  EXPECT_THROW(run_process({"no-such-program-zelko"}), ProcessStartError);
  EXPECT_THROW(run_process({}), ProcessStartError);
  // A program that starts and fails is a result, not an exception.
  EXPECT_EQ(run_process({"false"}).exit_code, 1);
}

TEST(Subprocess, RunsInTheGivenFolderWithTheGivenEnvironment) {
  TempDir dir;
  RunOptions o;
  o.cwd = dir.path();
  o.env_overrides = {{"ZELKO_TEST_VALUE", "a b"}};
  // HOME is printed to show that the overrides are added to the inherited environment and do not
  // replace it.
  const RunResult r = sh("pwd; echo \"$ZELKO_TEST_VALUE\"; echo \"$HOME\"", o);
  // Canonical because the temporary folder may lie behind a link, while pwd in the child prints
  // the resolved path.
  EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\na b\n" +
                       std::getenv("HOME") + "\n");
}

TEST(Subprocess, ChildrenInheritNoDescriptorsBeyondTheStandardThree) {
  TempDir dir;
  const int fd = ::open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0644);  // no O_CLOEXEC
  ASSERT_GE(fd, 3);
  // /proc/self is whichever process looks at it, so ls lists its own descriptors. Going through a
  // shell could add others.
  const RunResult r = run_process({"ls", "/proc/self/fd"});
  ::close(fd);
  // 0, 1, 2 and the one ls opens for the listing itself.
  std::istringstream in(r.out);
  int count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  EXPECT_EQ(count, 4) << r.out;
}

TEST(Subprocess, ChildrenDoNotInheritAnIgnoredSigpipe) {
  ::signal(SIGPIPE, SIG_IGN);
  // An ignored signal stays ignored across exec unless it is reset. With the default back, yes is
  // ended by SIGPIPE once head has taken its line and gone; the status of the pipeline is that of
  // head, so the run still counts as ok.
  const RunResult r = sh("yes | head -n 1");
  ::signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(r.out, "y\n");
  EXPECT_TRUE(r.ok());
}

}  // namespace
}  // namespace zelko
