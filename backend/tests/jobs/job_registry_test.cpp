#include "jobs/job_registry.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace zelko {
namespace {

using namespace std::chrono_literals;

TEST(JobRegistries, ForgetsFinishedJobsWhoseStreamWasNeverOpenedAfterTheGrace) {
  JobRegistries jobs([](std::function<void()>) {}, 50ms);
  auto [unopened, s1] = jobs.register_job(JobKind::kAnalysis);
  auto [opened, s2] = jobs.register_job(JobKind::kRender);
  auto [running, s3] = jobs.register_job(JobKind::kAnalysis);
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
  for (size_t reels = 1; reels <= 1000 && !forgotten; ++reels) {
    std::this_thread::sleep_for(10ms);
    (void)jobs.register_job(JobKind::kReel);
    forgotten = jobs.registered() == 2 + reels;
  }
  EXPECT_TRUE(forgotten);
  EXPECT_EQ(jobs.open_analysis_stream(unopened), nullptr);
  EXPECT_NE(jobs.open_render_stream(opened), nullptr);   // its client still reads it
  EXPECT_NE(jobs.open_analysis_stream(running), nullptr);  // not finished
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
  EXPECT_EQ(stopped.load(), 3);
}

}  // namespace
}  // namespace zelko
