/*
 * Drives the job registry without a server: jobs are registered, given a body that runs beside the
 * test, and then observed through the registry's count, streams and summaries. The function passed
 * to the constructor stands in for the server's loop, and each test picks one that drops posted
 * work or runs it at once. Bodies that must stay alive spin on an atomic flag or their stop token,
 * so the test decides when they end. Each test finishes with stop_all and then join_until, so that
 * no body is still using the test's local variables.
 */
#include "jobs/job_registry.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace zelko {
namespace {

using namespace std::chrono_literals;

TEST(JobRegistries, ForgetsFinishedJobsWhoseStreamWasNeverOpenedAfterTheGrace) {
  // Posted functions are dropped here, since no event has to be delivered. The grace of 50 ms
  // keeps the wait short.
  JobRegistries jobs([](std::function<void()>) {}, 50ms);
  auto [unopened, s1] = jobs.register_job(JobKind::kAnalysis);
  auto [opened, s2] = jobs.register_job(JobKind::kRender);
  auto [running, s3] = jobs.register_job(JobKind::kAnalysis);
  // Opening the stream is what sets this job apart from the unopened one; both get the same empty
  // body.
  ASSERT_NE(jobs.open_render_stream(opened), nullptr);
  std::atomic<bool> release{false};
  jobs.start(unopened, [](std::stop_token) {});
  jobs.start(opened, [](std::stop_token) {});
  jobs.start(running, [&](std::stop_token) {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  // The two quick jobs end and their grace passes; any registration sweeps,
  // and the job nobody followed goes (the registry shrinks by one).
  bool forgotten = false;
  // Every pass adds one reel job that is never started. With the first three jobs still held the
  // count is 3 + reels; once the unopened one is dropped it is 2 + reels, so after one reel 4
  // becomes 3. The loop gives up after about 10 s.
  for (size_t reels = 1; reels <= 1000 && !forgotten; ++reels) {
    std::this_thread::sleep_for(10ms);
    (void)jobs.register_job(JobKind::kReel);
    forgotten = jobs.registered() == 2 + reels;
  }
  EXPECT_TRUE(forgotten);
  EXPECT_EQ(jobs.open_analysis_stream(unopened), nullptr);
  EXPECT_NE(jobs.open_render_stream(opened), nullptr);   // its client still reads it
  EXPECT_NE(jobs.open_analysis_stream(running), nullptr);  // not finished
  // This body ignores its stop token, so without the flag stop_all could not end it and the join
  // would time out.
  release = true;
  jobs.stop_all();
  EXPECT_TRUE(jobs.join_until(std::chrono::steady_clock::now() + 10s));
}

TEST(JobRegistries, StopAllReachesEveryJobBody) {
  JobRegistries jobs([](std::function<void()>) {});
  std::atomic<int> stopped{0};
  for (int i = 0; i < 3; ++i) {
    auto [id, sender] = jobs.register_job(JobKind::kAnalysis);
    jobs.start(id, [&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      ++stopped;
    });
  }
  jobs.stop_all();
  EXPECT_TRUE(jobs.join_until(std::chrono::steady_clock::now() + 10s));
  // Each body counts itself only after leaving its loop, so 3 means that the stop request reached
  // all of them.
  EXPECT_EQ(stopped.load(), 3);
}

// The summary a returning page reads: the job's session and details, its
// latest progress, its warnings and its end.
TEST(JobRegistries, SummariesSayWhatEachJobIsForAndWhereItStands) {
  // Posted functions run at once on the thread that posts them, so events take effect without a
  // server loop.
  JobRegistries jobs([](std::function<void()> f) { f(); });
  auto [reel, reel_sender] = jobs.register_job(JobKind::kReel, JobSubject{"ride", Json{{"template_id", "recap"}}});
  auto [plain, plain_sender] = jobs.register_job(JobKind::kAnalysis);
  std::atomic<bool> release{false};
  jobs.start(reel, [&, sender = reel_sender](std::stop_token) {
    sender.send("segment", Json{{"index", 0}, {"total", 3}});
    sender.send("warning", Json{{"message", "Left out: a.mp4 (cannot be found)."}});
    sender.send("segment", Json{{"index", 1}, {"total", 3}});
    while (!release) std::this_thread::sleep_for(1ms);
    sender.send("done", Json{{"output_path", "/tmp/x.mp4"}});
  });
  Json listed;
  for (int i = 0; i < 1000 && listed.is_null(); ++i) {
    for (const auto& j : jobs.summaries()) {
      // Index 1 comes from the last event before the body waits, so a summary showing it must
      // already hold the warning sent earlier. The default of -1 covers progress that has no index
      // yet.
      if (j["job_id"] == reel && j["progress"].value("index", -1) == 1) listed = j;
    }
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(listed.is_null());
  EXPECT_EQ(listed["kind"], "reel");
  EXPECT_EQ(listed["session_id"], "ride");
  EXPECT_EQ(listed["detail"]["template_id"], "recap");
  EXPECT_EQ(listed["status"], "running");
  // The warning came between two segments and went to its own list, leaving the progress as it
  // was.
  EXPECT_EQ(listed["progress_event"], "segment");
  EXPECT_EQ(listed["warnings"], Json::array({"Left out: a.mp4 (cannot be found)."}));
  EXPECT_TRUE(listed["end"].is_null());
  const Json all = jobs.summaries();
  ASSERT_EQ(all.size(), 2u);
  // The order of the summaries is not assumed, so the other job is picked by its id.
  const Json& other = all[0]["job_id"] == plain ? all[0] : all[1];
  EXPECT_TRUE(other["session_id"].is_null());
  EXPECT_EQ(other["kind"], "analysis");
  release = true;
  bool done = false;
  for (int i = 0; i < 5000 && !done; ++i) {
    for (const auto& j : jobs.summaries()) done = done || (j["job_id"] == reel && j["status"] == "done");
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(done);
  for (const auto& j : jobs.summaries()) {
    if (j["job_id"] == reel) {
      EXPECT_EQ(j["end"]["output_path"], "/tmp/x.mp4");
    }
  }
  jobs.stop_all();
  EXPECT_TRUE(jobs.join_until(std::chrono::steady_clock::now() + 10s));
}

}  // namespace
}  // namespace zelko
