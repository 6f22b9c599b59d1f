// Lining up two cameras by their sound: one ride's sound (spoken words over
// road noise) cut into two "cameras" 13.40 s apart, the second re-encoded
// with wind-like rumble, at a lower level and running 120 ppm fast; an
// unrelated recording beside them; and two clips a minute apart with one
// loud shout each over quiet noise.
#include "sound_sync/audio_sync.hpp"

#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "support/sync_clips.hpp"

namespace zelko {
namespace {

class AudioSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto& clips = testing::sync_clips();
    const FfmpegTools tools;
    a_ = new std::vector<float>(decode_sync_audio(tools, clips.a.string()));
    b_ = new std::vector<float>(decode_sync_audio(tools, clips.b.string()));
    other_ = new std::vector<float>(decode_sync_audio(tools, clips.other.string()));
    shout1_ = new std::vector<float>(decode_sync_audio(tools, clips.shout1.string()));
    shout2_ = new std::vector<float>(decode_sync_audio(tools, clips.shout2.string()));
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    delete other_;
    delete shout1_;
    delete shout2_;
  }

  static std::vector<float>* a_;
  static std::vector<float>* b_;
  static std::vector<float>* other_;
  static std::vector<float>* shout1_;
  static std::vector<float>* shout2_;
};

std::vector<float>* AudioSync::a_ = nullptr;
std::vector<float>* AudioSync::b_ = nullptr;
std::vector<float>* AudioSync::other_ = nullptr;
std::vector<float>* AudioSync::shout1_ = nullptr;
std::vector<float>* AudioSync::shout2_ = nullptr;

TEST_F(AudioSync, FindsTheOffsetAndTheDriftOfTwoCamerasOfOneRide) {
  ASSERT_GT(a_->size(), 70u * kSyncRate);
  ASSERT_GT(b_->size(), 70u * kSyncRate);
  const auto pair = sync_pair(*a_, *b_);
  ASSERT_TRUE(pair);
  EXPECT_NEAR(pair->offset, 13.40, 0.020);
  EXPECT_NEAR(pair->drift_ppm, 120, 30);
  // The whole overlap agrees, not one onset.
  EXPECT_GT(pair->confidence, 0.6);
  // The other way round: the same offset negated.
  const auto back = sync_pair(*b_, *a_);
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->offset, -13.40, 0.020);
  // Recording times that say "about 13 s" narrow the search to the same place.
  const auto narrowed = sync_pair(*a_, *b_, 10.0);
  ASSERT_TRUE(narrowed);
  EXPECT_NEAR(narrowed->offset, 13.40, 0.020);
}

// `seconds` of quiet noise of its own (`seed`) with one loud shout of two
// syllables, 0.3 s each, at `burst_at` and half a second later.
std::vector<float> one_burst(double seconds, double burst_at, unsigned seed) {
  std::vector<float> out(static_cast<size_t>(seconds * kSyncRate));
  unsigned state = seed;
  const auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
  };
  const auto loud = [burst_at](size_t i) {
    const double t = static_cast<double>(i) / kSyncRate - burst_at;
    return (t >= 0 && t < 0.3) || (t >= 0.5 && t < 0.8);
  };
  for (size_t i = 0; i < out.size(); ++i) out[i] = (loud(i) ? 1.2f : 0.02f) * noise();
  return out;
}

TEST_F(AudioSync, UnrelatedSoundIsNotSyncedAndThreeClipsMakeTwoGroups) {
  // A short overlap (15.5 s: three windows) with the bursts lined up on
  // the border of two of them.
  const std::vector<float> burst_a = one_burst(16, 5.5, 1);
  const std::vector<float> burst_b = one_burst(16, 5.0, 2);
  // One shout in each clip lines the shouts up, and nothing else agrees;
  // nor when the recording times point at that very offset.
  const struct {
    const char* what;
    const std::vector<float>* a;
    const std::vector<float>* b;
    std::optional<double> expected;
  } unrelated[] = {{"a and another recording", a_, other_, std::nullopt},
                   {"another recording and b", other_, b_, std::nullopt},
                   {"a and no sound", a_, nullptr, std::nullopt},
                   {"one shout each", shout1_, shout2_, std::nullopt},
                   {"one shout each, the other way round", shout2_, shout1_, std::nullopt},
                   {"one shout each, searched where the shouts meet", shout1_, shout2_, -7.0},
                   {"one burst across two of three windows", &burst_a, &burst_b, std::nullopt}};
  for (const auto& c : unrelated) {
    ASSERT_GT(c.a->size(), 15u * kSyncRate) << c.what;
    const auto p = sync_pair(*c.a, c.b != nullptr ? *c.b : std::vector<float>{}, c.expected);
    EXPECT_FALSE(p) << c.what << ": offset " << p->offset << ", confidence " << p->confidence;
  }

  std::vector<SyncPair> pairs;
  const std::vector<const std::vector<float>*> clips{a_, b_, other_};
  for (size_t i = 0; i < clips.size(); ++i) {
    for (size_t j = i + 1; j < clips.size(); ++j) {
      if (auto p = sync_pair(*clips[i], *clips[j])) {
        p->a = i;
        p->b = j;
        pairs.push_back(*p);
      }
    }
  }
  const auto groups = sync_groups(clips.size(), pairs);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].clips, (std::vector<size_t>{0, 1}));
  EXPECT_DOUBLE_EQ(groups[0].starts[0], 0);
  EXPECT_NEAR(groups[0].starts[1], 13.40, 0.020);
  EXPECT_EQ(groups[1].clips, (std::vector<size_t>{2}));
}

TEST(AudioSyncClocks, RecordingTimesRuleOutPairsThatCannotOverlapUnderAnyWholeHour) {
  constexpr double t0 = 1'777'716'000;  // 2026-05-02 10:00:00 UTC
  const auto clip = [](std::optional<double> at, double seconds) { return SyncInput{"", "", at, seconds, true}; };
  const struct {
    const char* what;
    SyncInput a, b;
    std::vector<double> expected;
  } pairs[] = {
      {"b 13 s into a", clip(t0, 80), clip(t0 + 13, 80), {13}},
      {"b's clock on local time two hours ahead", clip(t0, 80), clip(t0 + 7213, 80), {13}},
      {"b's clock two hours behind", clip(t0, 80), clip(t0 - 7187, 80), {13}},
      {"b started before a", clip(t0, 30), clip(t0 - 60, 30), {-60}},
      {"a minute after a's end, within the slack", clip(t0, 30), clip(t0 + 90, 30), {90}},
      {"b starts five minutes after a 30 s clip", clip(t0, 30), clip(t0 + 300, 30), {}},
      {"half an hour off any whole hour", clip(t0, 80), clip(t0 + 5400, 80), {}},
      {"a day apart", clip(t0, 80), clip(t0 + 86413, 80), {}},
      {"fifteen hours apart", clip(t0, 80), clip(t0 + 15 * 3600, 80), {}},
      {"b's time not known", clip(t0, 80), clip(std::nullopt, 80), {}},
  };
  for (const auto& c : pairs) EXPECT_EQ(clock_shifts_between(c.a, c.b), c.expected) << c.what;

  // A clock that meets none of the others was never set: its time rules
  // nothing out. Two clocks alone are both believed.
  EXPECT_EQ(trusted_clocks({clip(t0, 80), clip(t0 + 86413, 80)}), (std::vector<bool>{true, true}));
  EXPECT_EQ(trusted_clocks({clip(t0, 80), clip(t0 + 20, 80), clip(t0 - 3 * 365 * 86400.0, 80), clip(std::nullopt, 9)}),
            (std::vector<bool>{true, true, false, false}));
}

TEST(AudioSyncGroups, PairsChainIntoOneTimeline) {
  // 0–1 at +10 s, 2–1 at −5 s (1 starts 5 s before 2), 3 alone.
  const std::vector<SyncPair> pairs = {{0, 1, 10.0, 100, 0.8}, {2, 1, -5.0, -20, 0.7}};
  const auto groups = sync_groups(4, pairs);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].clips, (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(groups[0].starts, (std::vector<double>{0, 10, 15}));
  EXPECT_EQ(groups[0].drift_ppm, (std::vector<double>{0, 100, 120}));
  EXPECT_EQ(groups[1].clips, (std::vector<size_t>{3}));
}

}  // namespace
}  // namespace zelko
