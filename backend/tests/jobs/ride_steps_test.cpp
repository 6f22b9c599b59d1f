// The steps over a whole ride that follow the clips' analysis: one that
// fails is said in a sentence and the rest still run, so that the session
// is stored with what was analysed whatever a step threw.
#include "jobs/analysis_job.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/shutdown.hpp"

namespace zelko {
namespace {

TEST(RideSteps, AStepThatThrowsIsSaidAndTheStepsAfterItStillRun) {
  std::vector<std::string> ran;
  std::vector<std::string> said;
  const auto warn = [&](const std::string& message) { said.push_back(message); };
  run_ride_steps({{"The cameras were not lined up by their sound",
                   [&] { throw std::runtime_error("GX010001.MP4 cannot be read: it is a pipe, not a video file"); }},
                  {"The clips were not put in the order they were filmed", [&] { ran.push_back("order"); }},
                  // A damaged record: the JSON library's own exception.
                  {"The telemetry was not merged into the moments",
                   [&] {
                     ran.push_back("telemetry");
                     (void)Json("not a number").get<double>();
                   }},
                  // The store that follows the steps.
                  {"The session was not stored", [&] { ran.push_back("store"); }}},
                 warn);
  EXPECT_EQ(ran, (std::vector<std::string>{"order", "telemetry", "store"}));
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0], "The cameras were not lined up by their sound: GX010001.MP4 cannot be read: it is a pipe, not a "
                     "video file");
  EXPECT_EQ(said[1].rfind("The telemetry was not merged into the moments: ", 0), 0u) << said[1];

  // Words that are not UTF-8 reach the rider repaired, and a long reason shortened.
  said.clear();
  run_ride_steps({{"Moments filmed by several cameras were not joined",
                   [] { throw std::runtime_error("bad \xff byte " + std::string(2000, 'x')); }}},
                 warn);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].find('\xff'), std::string::npos);
  EXPECT_LT(said[0].size(), 500u);
}

TEST(RideSteps, AStopOfTheServiceEndsThemAtOnce) {
  std::vector<std::string> ran;
  std::vector<std::string> said;
  EXPECT_THROW(run_ride_steps({{"The rider's tracks were not read", [] { throw ShutdownError(); }},
                               {"The cameras were not lined up by their sound", [&] { ran.push_back("sync"); }}},
                              [&](const std::string& message) { said.push_back(message); }),
               ShutdownError);
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(said.empty());
}

}  // namespace
}  // namespace zelko
