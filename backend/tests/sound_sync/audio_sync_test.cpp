// Lining up two cameras by their sound: one ride's sound (spoken words over
// road noise) cut into two "cameras" 13.40 s apart, the second re-encoded
// with wind-like rumble, at a lower level and running 120 ppm fast; an
// unrelated recording beside them.
#include "sound_sync/audio_sync.hpp"

#include <cmath>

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
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    delete other_;
  }

  static std::vector<float>* a_;
  static std::vector<float>* b_;
  static std::vector<float>* other_;
};

std::vector<float>* AudioSync::a_ = nullptr;
std::vector<float>* AudioSync::b_ = nullptr;
std::vector<float>* AudioSync::other_ = nullptr;

TEST_F(AudioSync, FindsTheOffsetAndTheDriftOfTwoCamerasOfOneRide) {
  ASSERT_GT(a_->size(), 70u * kSyncRate);
  ASSERT_GT(b_->size(), 70u * kSyncRate);
  const auto pair = sync_pair(*a_, *b_);
  ASSERT_TRUE(pair);
  EXPECT_NEAR(pair->offset, 13.40, 0.020);
  EXPECT_NEAR(pair->drift_ppm, 120, 30);
  EXPECT_GT(pair->confidence, kSyncMinScore);
  // The other way round: the same offset negated.
  const auto back = sync_pair(*b_, *a_);
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->offset, -13.40, 0.020);
  // Recording times that say "about 13 s" narrow the search to the same place.
  const auto narrowed = sync_pair(*a_, *b_, 10.0);
  ASSERT_TRUE(narrowed);
  EXPECT_NEAR(narrowed->offset, 13.40, 0.020);
}

TEST_F(AudioSync, UnrelatedSoundIsNotSyncedAndThreeClipsMakeTwoGroups) {
  EXPECT_FALSE(sync_pair(*a_, *other_));
  EXPECT_FALSE(sync_pair(*other_, *b_));
  EXPECT_FALSE(sync_pair(*a_, {}));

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
