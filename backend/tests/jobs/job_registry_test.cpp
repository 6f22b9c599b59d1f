#include "jobs/job_registry.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
  for (const auto give_up = std::chrono::steady_clock::now() + 30s; listed.is_null() && std::chrono::steady_clock::now() < give_up;) {
    for (const auto& j : jobs.summaries()) {
      if (j["job_id"] == reel && j["progress"].value("index", -1) == 1) listed = j;
    }
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(listed.is_null());
  EXPECT_EQ(listed["kind"], "reel");
  EXPECT_EQ(listed["session_id"], "ride");
  EXPECT_EQ(listed["detail"]["template_id"], "recap");
  EXPECT_EQ(listed["status"], "running");
  EXPECT_EQ(listed["progress_event"], "segment");
  EXPECT_EQ(listed["warnings"], Json::array({"Left out: a.mp4 (cannot be found)."}));
  EXPECT_TRUE(listed["end"].is_null());
  const Json all = jobs.summaries();
  ASSERT_EQ(all.size(), 2u);
  const Json& other = all[0]["job_id"] == plain ? all[0] : all[1];
  EXPECT_TRUE(other["session_id"].is_null());
  EXPECT_EQ(other["kind"], "analysis");
  release = true;
  bool done = false;
  for (const auto give_up = std::chrono::steady_clock::now() + 30s; !done && std::chrono::steady_clock::now() < give_up;) {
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

// Each stream of a job follows it on its own: a stream that leaves early
// keeps the job for the others (and for a cancel), the first that carried
// the end forgets it, and the others still read on to their end.
TEST(JobRegistries, AJobStaysWhileAnyOfItsStreamsIsOpen) {
  JobRegistries jobs([](std::function<void()> f) { f(); }, 0ms);
  auto [id, sender] = jobs.register_job(JobKind::kRender);
  auto first = jobs.open_render_stream(id);
  auto second = jobs.open_render_stream(id);
  auto leaving = jobs.open_render_stream(id);
  ASSERT_TRUE(first && second && leaving);
  std::vector<std::string> got_first, got_second;
  first->on_next([&](JobEvent e) { got_first.push_back(e.name); });
  jobs.start(id, [sender = sender](std::stop_token) { sender.send("segment", Json{{"index", 0}}); });
  ASSERT_TRUE(jobs.join_until(std::chrono::steady_clock::now() + 10s));
  leaving.reset();
  jobs.end_render_stream(id, false);
  (void)jobs.register_job(JobKind::kReel);  // a sweep: the grace (none) has passed
  EXPECT_EQ(jobs.request_cancel(id), FlagResult::kFinished);  // still known: two streams are open
  EXPECT_NE(jobs.open_render_stream(id), nullptr);
  jobs.end_render_stream(id, false);  // that one went at once

  sender.send("done", Json::object());
  first->on_next([&](JobEvent e) { got_first.push_back(e.name); });
  jobs.end_render_stream(id, true);
  EXPECT_EQ(jobs.open_render_stream(id), nullptr);  // forgotten
  EXPECT_EQ(jobs.request_cancel(id), FlagResult::kFinished);
  second->on_next([&](JobEvent e) {
    got_second.push_back(e.name);
    second->on_next([&](JobEvent e2) { got_second.push_back(e2.name); });
  });
  jobs.end_render_stream(id, true);  // the registry has forgotten it already
  EXPECT_EQ(got_first, (std::vector<std::string>{"segment", "done"}));
  EXPECT_EQ(got_second, (std::vector<std::string>{"segment", "done"}));
}

// Skip and cancel set their flag on a running job of their kind only; a job
// that sent its end, whose thread ended, or that was forgotten after its
// end is finished (the latest kMaxEndedRemembered forgotten ones).
TEST(JobRegistries, SkipAndCancelOfAnEndedJobAreRefusedAsFinished) {
  JobRegistries jobs([](std::function<void()> f) { f(); }, 0ms);
  std::atomic<bool> release{false};
  auto hold = [&](std::stop_token) {
    while (!release) std::this_thread::sleep_for(1ms);
  };
  auto [running, s1] = jobs.register_job(JobKind::kAnalysis);
  auto [said_done, s2] = jobs.register_job(JobKind::kAnalysis);
  auto [render, s3] = jobs.register_job(JobKind::kRender);
  auto [reel, s4] = jobs.register_job(JobKind::kReel);
  auto [ended, s5] = jobs.register_job(JobKind::kAnalysis);
  for (const auto& id : {running, said_done, render, reel}) jobs.start(id, hold);
  // The ends are sent here, as a job sends them before its thread is over.
  s2.send("done", Json::object());
  s4.send("error", Json{{"message", "Render cancelled"}});
  s5.send("error", Json{{"message", "x"}});
  auto follower = jobs.open_analysis_stream(ended);
  follower->on_next([](JobEvent) {});
  jobs.end_analysis_stream(ended, true);
  ASSERT_EQ(jobs.open_analysis_stream(ended), nullptr);

  struct Case {
    std::string what;
    std::function<FlagResult()> ask;
    FlagResult expected;
  };
  const Case cases[] = {
      {"skip a running analysis", [&] { return jobs.request_skip(running); }, FlagResult::kSet},
      {"cancel a running analysis", [&] { return jobs.request_analysis_cancel(running); }, FlagResult::kSet},
      {"cancel a running render", [&] { return jobs.request_cancel(render); }, FlagResult::kSet},
      {"cancel it again", [&] { return jobs.request_cancel(render); }, FlagResult::kSet},
      {"skip an analysis that sent done", [&] { return jobs.request_skip(said_done); }, FlagResult::kFinished},
      {"cancel an analysis that sent done", [&] { return jobs.request_analysis_cancel(said_done); },
       FlagResult::kFinished},
      {"cancel a reel that sent its error", [&] { return jobs.request_cancel(reel); }, FlagResult::kFinished},
      {"skip a forgotten analysis", [&] { return jobs.request_skip(ended); }, FlagResult::kFinished},
      {"cancel a forgotten analysis", [&] { return jobs.request_analysis_cancel(ended); }, FlagResult::kFinished},
      {"cancel a forgotten analysis as a render", [&] { return jobs.request_cancel(ended); }, FlagResult::kNoSuchJob},
      {"skip a render", [&] { return jobs.request_skip(render); }, FlagResult::kNoSuchJob},
      {"cancel a render as an analysis", [&] { return jobs.request_analysis_cancel(render); }, FlagResult::kNoSuchJob},
      {"skip an unknown job", [&] { return jobs.request_skip("0badf00d"); }, FlagResult::kNoSuchJob},
      {"cancel an unknown render", [&] { return jobs.request_cancel("render_0badf00d"); }, FlagResult::kNoSuchJob},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ask(), c.expected) << c.what;
  EXPECT_TRUE(jobs.skip_requested(running));
  EXPECT_FALSE(jobs.skip_requested(said_done));
  EXPECT_FALSE(jobs.cancel_requested(reel));
  EXPECT_EQ(job_kind_of(running), JobKind::kAnalysis);
  EXPECT_EQ(job_kind_of(render), JobKind::kRender);
  EXPECT_EQ(job_kind_of(reel), JobKind::kReel);

  // The thread's end finishes a job that sent nothing.
  release = true;
  ASSERT_TRUE(jobs.join_until(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(jobs.request_skip(running), FlagResult::kFinished);

  // Forgotten ended jobs are remembered up to the limit, the oldest going first.
  for (size_t i = 0; i < JobRegistries::kMaxEndedRemembered; ++i) {
    auto [id, sender] = jobs.register_job(JobKind::kAnalysis);
    sender.send("done", Json::object());
    auto f = jobs.open_analysis_stream(id);
    f->on_next([](JobEvent) {});
    jobs.end_analysis_stream(id, true);
  }
  EXPECT_EQ(jobs.request_skip(ended), FlagResult::kNoSuchJob);
}

}  // namespace
}  // namespace zelko
