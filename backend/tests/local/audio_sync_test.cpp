// Lining up two cameras by their sound: one ride's sound (spoken words over
// road noise) cut into two "cameras" 13.40 s apart, the second re-encoded
// with wind-like rumble, at a lower level and running 120 ppm fast; an
// unrelated recording beside them.
#include "local/audio_sync.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "core/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

// Neighbouring literals join into one string, so each piece ends with a space to keep the words
// apart.
constexpr const char* kFirstWords =
    "Dropping into the north chute now. Watch the rocks on the left, they are loose after the rain. Okay here we go, "
    "three two one. That was wild, did you see the front wheel? Let's regroup at the bridge and check the map. The "
    "trail splits after the old mine, we go right toward the ridge. Water break in five minutes. My legs are burning "
    "but the view is worth it. Careful on the switchbacks, they are off camber and full of roots.";
constexpr const char* kMoreWords =
    "Faster, faster, hold your line. Huge jump coming up, commit to it. Yes! Landed it clean. Somebody get the drone "
    "up before the light goes. Alright, last descent of the day, no brakes on the flow section, keep your weight back "
    "and look ahead. The dust is unreal today. Who has the spare tube? Mine is flat again, third time this week.";
constexpr const char* kLastWords =
    "Stop here for a second, the light on the lake is perfect. Grab the wide shot from the rock, I will ride past "
    "twice. Wind is picking up from the west, so we should head down before the storm. Front brake feels spongy, "
    "remind me to bleed it tonight. Race you to the car park, loser buys dinner.";
// Spoken only in the unrelated recording, never in the ride.
constexpr const char* kOtherWords =
    "Welcome back to the workshop. Today we are replacing the chain and cleaning the cassette. First shift into the "
    "smallest cog, then find the quick link and press it together with the pliers. Measure the new chain against the "
    "old one and cut it to length.";

// Throws when a tool fails, so the suite stops at the step that went wrong and shows the end of
// its error output, not a puzzling sync result later. argv must hold at least the program's name.
void run(const std::vector<std::string>& argv) {
  const RunResult r = run_process(argv);
  if (!r.ok()) throw std::runtime_error(argv[0] + " failed: " + r.err_tail());
}

class AudioSync : public ::testing::Test {
 protected:
  // Runs once for the suite, because speaking, mixing and encoding are slow; the tests only read
  // the decoded samples. The noise sources have fixed seeds, so every run gets the same noise.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    const auto d = dir_->path();
    // Speed (-s) and pitch (-p) differ between the recordings, so the voices do not sound alike.
    // words1, words2 and words4 make up the ride; words3 is kept for the unrelated recording.
    run({"espeak-ng", "-s", "120", "-w", (d / "words1.wav").string(), kFirstWords});
    run({"espeak-ng", "-s", "125", "-p", "35", "-w", (d / "words2.wav").string(), kMoreWords});
    run({"espeak-ng", "-s", "130", "-p", "65", "-w", (d / "words4.wav").string(), kLastWords});
    run({"espeak-ng", "-s", "140", "-p", "60", "-w", (d / "words3.wav").string(), kOtherWords});
    // The ride: the words one after the other over low road noise.
    run({"ffmpeg", "-v", "error", "-y", "-i", (d / "words1.wav").string(), "-i", (d / "words2.wav").string(), "-i",
         (d / "words4.wav").string(), "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.03:seed=7:sample_rate=16000",
         "-filter_complex",
         "[0:a][1:a][2:a]concat=n=3:v=0:a=1,aresample=16000[w];[w][3:a]amix=inputs=2:duration=first:normalize=0",
         "-ac", "1", "-ar", "16000", (d / "ride.wav").string()});
    // Camera A: the first 80 s, as it was.
    run({"ffmpeg", "-v", "error", "-y", "-i", (d / "ride.wav").string(), "-t", "80", "-c:a", "aac", "-b:a", "128k",
         (d / "a.m4a").string()});
    // Camera B: from 13.40 s, 120 ppm fast, at a lower level, with wind.
    run({"ffmpeg", "-v", "error", "-y", "-ss", "13.40", "-i", (d / "ride.wav").string(), "-f", "lavfi", "-i",
         "anoisesrc=color=brown:amplitude=0.6:seed=3:sample_rate=16000", "-filter_complex",
         "[0:a]aresample=50000,asetrate=50006,aresample=16000,volume=0.4[s];[1:a]lowpass=f=300[wind];"
         "[s][wind]amix=inputs=2:duration=first:normalize=0",
         "-c:a", "aac", "-b:a", "128k", "-ar", "48000", (d / "b.m4a").string()});
    // Something else entirely.
    run({"ffmpeg", "-v", "error", "-y", "-i", (d / "words3.wav").string(), "-f", "lavfi", "-i",
         "anoisesrc=color=pink:amplitude=0.03:seed=11:sample_rate=16000", "-filter_complex",
         "[0:a]aresample=16000[w];[w][1:a]amix=inputs=2:duration=first:normalize=0", "-c:a", "aac",
         (d / "other.m4a").string()});
    const FfmpegTools tools;
    // The clips are decoded from their AAC files and not from the WAV sources, so the coding
    // losses are part of the test.
    a_ = new std::vector<float>(decode_sync_audio(tools, (d / "a.m4a").string()));
    b_ = new std::vector<float>(decode_sync_audio(tools, (d / "b.m4a").string()));
    other_ = new std::vector<float>(decode_sync_audio(tools, (d / "other.m4a").string()));
  }
  // If the setup threw halfway, the pointers not yet set are still null, and deleting null does
  // nothing.
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    delete other_;
    delete dir_;
  }

  static testing::TempDir* dir_;
  static std::vector<float>* a_;
  static std::vector<float>* b_;
  static std::vector<float>* other_;
};

// Static members that are not inline need a definition outside the class. Null marks what the
// setup has not made yet.
testing::TempDir* AudioSync::dir_ = nullptr;
std::vector<float>* AudioSync::a_ = nullptr;
std::vector<float>* AudioSync::b_ = nullptr;
std::vector<float>* AudioSync::other_ = nullptr;

TEST_F(AudioSync, FindsTheOffsetAndTheDriftOfTwoCamerasOfOneRide) {
  // Both clips must hold more than 70 s of samples. A short decode then fails here and is not
  // mistaken for a sync error.
  ASSERT_GT(a_->size(), 70u * kSyncRate);
  ASSERT_GT(b_->size(), 70u * kSyncRate);
  const auto pair = sync_pair(*a_, *b_);
  ASSERT_TRUE(pair);
  // The offset is the place in the first clip's time where the second one starts: camera B was cut
  // from 13.40 s into the ride, where A starts at 0. The tolerance is 20 ms.
  EXPECT_NEAR(pair->offset, 13.40, 0.020);
  // The filter relabels 50000 samples a second as 50006, and 50006 / 50000 = 1.00012, which is 120
  // ppm fast.
  EXPECT_NEAR(pair->drift_ppm, 120, 30);
  EXPECT_GT(pair->confidence, kSyncMinScore);
  // The other way round: the same offset negated.
  const auto back = sync_pair(*b_, *a_);
  ASSERT_TRUE(back);
  // Seen from B, camera A started 13.40 s earlier, hence the minus sign.
  EXPECT_NEAR(back->offset, -13.40, 0.020);
  // Recording times that say "about 13 s" narrow the search to the same place.
  const auto narrowed = sync_pair(*a_, *b_, 10.0);
  ASSERT_TRUE(narrowed);
  // The hint was 10 s, which is 3.4 s off, so the result has to come from the sound and not from
  // the hint.
  EXPECT_NEAR(narrowed->offset, 13.40, 0.020);
}

TEST_F(AudioSync, UnrelatedSoundIsNotSyncedAndThreeClipsMakeTwoGroups) {
  EXPECT_FALSE(sync_pair(*a_, *other_));
  EXPECT_FALSE(sync_pair(*other_, *b_));
  // A clip without samples gives no pair, and no error.
  EXPECT_FALSE(sync_pair(*a_, {}));

  std::vector<SyncPair> pairs;
  const std::vector<const std::vector<float>*> clips{a_, b_, other_};
  for (size_t i = 0; i < clips.size(); ++i) {
    // j starts after i, so each pair is tried once and no clip is compared with itself: 0-1, 0-2
    // and 1-2.
    for (size_t j = i + 1; j < clips.size(); ++j) {
      if (auto p = sync_pair(*clips[i], *clips[j])) {
        // sync_pair sees only samples, so the caller fills in which clips the pair joins;
        // sync_groups needs these indices.
        p->a = i;
        p->b = j;
        pairs.push_back(*p);
      }
    }
  }
  const auto groups = sync_groups(clips.size(), pairs);
  // Only 0-1 is a pair. The unrelated clip is still returned, as a group of its own, so no clip
  // gets lost.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].clips, (std::vector<size_t>{0, 1}));
  // The first clip of a group is the zero of its timeline.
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
  // Clip 1 starts at 0 + 10 = 10. The second pair says that clip 1 starts at clip 2's start - 5,
  // so clip 2 starts at 10 + 5 = 15. The pair is followed backwards here, from its second clip to
  // its first.
  EXPECT_EQ(groups[0].starts, (std::vector<double>{0, 10, 15}));
  // Drift adds up along the same chain: clip 1 has 100, and clip 2 has 100 - (-20) = 120 ppm
  // against clip 0.
  EXPECT_EQ(groups[0].drift_ppm, (std::vector<double>{0, 100, 120}));
  EXPECT_EQ(groups[1].clips, (std::vector<size_t>{3}));
}

}  // namespace
}  // namespace zelko
