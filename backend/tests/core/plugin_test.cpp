// Plugins: opened on first use from this build, and a missing one refused
// with a sentence naming the capability, again at once when asked again.
#include <gtest/gtest.h>

#include <cmath>

#include "core/plugin.hpp"
#include "support/temp_dir.hpp"
#include "music/beat_plugin.hpp"
#include "reframe/action_plugin.hpp"
#include "sound_sync/correlation_plugin.hpp"

namespace zelko {
namespace {

TEST(Plugins, OpenFromThisBuildAndAnswerTheirTables) {
  const auto& reframe = plugin<ReframePlugin>("reframe", "Following the action");
  ASSERT_NE(reframe.find_action, nullptr);
  EXPECT_TRUE(reframe.find_action(GreyFrames{}, 0.3).empty());  // no frames, no action
  EXPECT_EQ(&plugin<ReframePlugin>("reframe", "Following the action"), &reframe);  // opened once
  const auto& sync = plugin<SoundSyncPlugin>("sound-sync", "Lining up cameras by their sound");
  const std::vector<double> c = sync.cross_correlate({0, 1, 0, 0}, {1, 0});
  ASSERT_EQ(c.size(), 5u);
  EXPECT_NEAR(c[2], 1.0, 1e-5);  // a's 1 sits one step after b's
  const auto& beats = plugin<BeatPlugin>("beats", "Finding the beat");
  double confidence = -1;
  EXPECT_TRUE(beats.track_beats(std::vector<float>(1000, 0.5f), 22050, confidence).empty());  // less than a window
  EXPECT_EQ(confidence, 0);
  // 20 s of 20 ms clicks of 1 kHz every half second.
  std::vector<float> clicks(20 * 22050, 0.0f);
  for (size_t i = 0; i < clicks.size(); ++i) {
    if (i % 11025 < 441) clicks[i] = static_cast<float>(0.9 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 22050));
  }
  const std::vector<double> found = beats.track_beats(clicks, 22050, confidence);
  ASSERT_GT(found.size(), 10u) << ::testing::PrintToString(found);
  EXPECT_LT(found.back(), 20);
  for (size_t i = 1; i < found.size(); ++i) {  // on the clicks, whichever it keeps
    const double gap = found[i] - found[i - 1];
    EXPECT_GT(gap, 0.4);
    EXPECT_NEAR(gap / 0.5, std::round(gap / 0.5), 0.06) << found[i];
  }
  EXPECT_GT(confidence, 0);
}

TEST(Plugins, AMissingOneIsRefusedWithWhatItWasFor) {
  for (int ask = 0; ask < 2; ++ask) {
    try {
      plugin_table("no-such-thing", "Reading minds");
      FAIL() << "opened a plugin that is not there";
    } catch (const PluginMissing& e) {
      EXPECT_EQ(e.status(), 503);
      EXPECT_EQ(std::string(e.what()), "Reading minds is not available: zelko-no-such-thing.so could not be loaded (not found).");
    }
  }
}

// Helper programs: the real ones from this build speak their protocol; a
// missing one, or a failure, is said as a plugin's is.
TEST(Plugins, HelperProgramsAnswerOrSayWhyNot) {
  EXPECT_TRUE(helper_program("zelko-find-action").has_value());
  EXPECT_TRUE(helper_program("zelko-draw").has_value());
  EXPECT_TRUE(helper_program("zelko-find-beats").has_value());
  try {
    run_helper_program("zelko-no-such-helper", "Reading minds", {});
    FAIL() << "ran a helper that is not there";
  } catch (const PluginMissing& e) {
    EXPECT_EQ(std::string(e.what()), "Reading minds is not available: zelko-no-such-helper could not be found.");
  }
  try {
    run_helper_program("zelko-draw", "Drawing cards and overlays", {"title", "0", "10", "/tmp/x.png", "T"});
    FAIL() << "a size of 0 was drawn";
  } catch (const HelperFailed& e) {
    EXPECT_EQ(e.status(), 502);
    EXPECT_EQ(std::string(e.what()), "Drawing cards and overlays failed: not a size: 0.");
  }
  // A usage error says why in its last line too.
  try {
    run_helper_program("zelko-draw", "Drawing cards and overlays", {"paint"});
    FAIL() << "an unknown command was run";
  } catch (const HelperFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Drawing cards and overlays failed: usage: ", 0), 0u) << e.what();
  }
  // An answer the caller cannot use is said as such, whatever the reader threw.
  testing::TempDir folder;
  const auto card = folder / "card.png";
  try {
    run_helper("zelko-draw", "Drawing cards and overlays", {"title", "64", "36", card.string(), "T"},
               [](const Json& answer) { return answer.at("no-such-member").get<int>(); });
    FAIL() << "an answer without its member was taken";
  } catch (const HelperFailed& e) {
    EXPECT_EQ(std::string(e.what()), "Drawing cards and overlays failed: the helper program gave an answer that could not be read.");
  }
  EXPECT_TRUE(std::filesystem::exists(card));  // it did draw: the answer alone was wrong
  EXPECT_EQ(helper_main([]() -> Json { throw PluginMissing("Drawing is not available: gone."); }), kHelperPluginMissing);
  EXPECT_EQ(helper_main([]() -> Json { throw std::runtime_error("broken"); }), 1);
  EXPECT_EQ(helper_main([] { return Json::object(); }), 0);
}

}  // namespace
}  // namespace zelko
