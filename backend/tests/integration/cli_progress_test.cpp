// What the command-line programs say as they go: counts that read as
// English, and progress that only moves forward.
#include "app/cli_progress.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace zelko {
namespace {

TEST(CommandLineText, CountsReadAsEnglish) {
  const struct {
    std::size_t n;
    const char* noun;
    const char* plural;
    const char* said;
  } cases[] = {
      {0, "moment", "", "0 moments"},        {1, "moment", "", "1 moment"},
      {2, "dead zone", "", "2 dead zones"},  {1, "speech moment", "", "1 speech moment"},
      {3, "proxy", "proxies", "3 proxies"},  {1, "proxy", "proxies", "1 proxy"},
  };
  for (const auto& c : cases) EXPECT_EQ(counted(c.n, c.noun, c.plural), c.said);
}

TEST(CommandLineProgress, APhaseOnlyMovesForwardAndIsNotShownAgain) {
  CliProgress progress;
  const struct {
    const char* phase;
    double fraction;
    const char* shown_phase;
    double shown;
  } steps[] = {
      {"Making proxies", 0.5, "Making proxies", 0.5},
      {"Analysing clips", 0.0, "Analysing clips", 0.0},
      {"Making proxies", 0.75, "Analysing clips", 0.0},  // proxies still made meanwhile: not shown again
      {"Analysing clips", 0.5, "Analysing clips", 0.5},
      {"Rendering", 0.25, "Rendering", 0.25},
      {"Rendering", 0.0, "Rendering", 0.25},  // a piece that starts again does not take it back
      {"Rendering", 0.5, "Rendering", 0.5},
      {"Rendering", 7.0, "Rendering", 1.0},
      {"Finishing", 0.0, "Finishing", 0.0},
  };
  for (const auto& s : steps) {
    progress.update(s.phase, s.fraction);
    EXPECT_EQ(progress.phase(), s.shown_phase) << s.phase << " " << s.fraction;
    EXPECT_DOUBLE_EQ(progress.fraction(), s.shown) << s.phase << " " << s.fraction;
  }
}

}  // namespace
}  // namespace zelko
