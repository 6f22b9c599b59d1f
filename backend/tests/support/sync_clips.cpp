/*
 * Builds recordings whose offsets in time are known, out of synthesised speech and seeded noise.
 * make_all speaks the texts, joins three of them into one ride and cuts two cameras' sound from
 * it, beside a clip of unrelated speech; each of these also becomes a video. make_apart makes two
 * separate shouts and copies that carry recording times. It reads the ride's videos, so sync_clips
 * has the ride made first. The tools are started through run, which throws when one fails.
 */
#include "support/sync_clips.hpp"

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/subprocess.hpp"
#include "support/made_once.hpp"

namespace zelko::testing {
namespace {

// The ride is spoken from this text and the next two, in that order.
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
// Spoken only in the clip called other, which so has no speech in common with the ride.
constexpr const char* kOtherWords =
    "Welcome back to the workshop. Today we are replacing the chain and cleaning the cassette. First shift into the "
    "smallest cog, then find the quick link and press it together with the pliers. Measure the new chain against the "
    "old one and cut it to length.";

// Throwing here keeps a later step from working on a file that was never written. The message
// names the tool and ends with the tail of its error output.
void run(const std::vector<std::string>& argv) {
  const RunResult r = run_process(argv);
  if (!r.ok()) throw std::runtime_error(argv[0] + " failed: " + r.err_tail());
}

// The steps build on each other: the spoken parts, then ride.wav, then the cameras' sound cut from
// it, then the videos. For camera B, samples at 50000 a second are relabelled as 50006, which is
// 1.00012 times as fast. A sound at 73.40 s of the ride, 60 s after B's start, is therefore heard
// at about 59.993 s in B. The noise seeds are fixed, so that each build draws the same noise.
void make_all(const std::filesystem::path& d) {
  run({"espeak-ng", "-s", "120", "-w", (d / "words1.wav").string(), kFirstWords});
  run({"espeak-ng", "-s", "125", "-p", "35", "-w", (d / "words2.wav").string(), kMoreWords});
  // The numbers in the names are not the order of the ride: words4 is its third part, while words3
  // belongs to the unrelated clip.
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
  // The sound is copied, not encoded again, so each video carries the same audio as its .m4a. The
  // test picture has no end of its own; -shortest stops it with the sound.
  for (const char* name : {"a", "b", "other"}) {
    run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10", "-i",
         (d / (std::string(name) + ".m4a")).string(), "-shortest", "-c:v", "libx264", "-preset", "ultrafast",
         "-pix_fmt", "yuv420p", "-c:a", "copy", (d / (std::string(name) + ".mp4")).string()});
  }
}

// Beside the ride (made in `ride`): the clips a minute apart and the dated
// copies of the ride's cameras.
void make_apart(const std::filesystem::path& d, const std::filesystem::path& ride) {
  // Two clips recorded a minute apart by one camera: quiet noise of its
  // own in each and one loud shout, 12 s into the first, 19 s into the
  // second.
  run({"espeak-ng", "-s", "150", "-w", (d / "shout1.wav").string(), "Yeah! Woo!"});
  // Other words at another pitch, so the two shouts do not sound alike.
  run({"espeak-ng", "-s", "150", "-p", "70", "-w", (d / "shout2.wav").string(), "Whoa, yes!"});
  // The shout's file, the seed of its noise and its delay in milliseconds. Different seeds matter:
  // the same noise in both clips would be a likeness between them that has nothing to do with the
  // shouts.
  const std::vector<std::tuple<std::string, std::string, std::string>> bursts{{"shout1", "5", "12000"},
                                                                              {"shout2", "9", "19000"}};
  for (const auto& [shout, seed, at] : bursts) {
    // The noise is the first input of the mix and sets its length, so each clip lasts 30 s
    // wherever the shout falls. normalize=0 keeps the mix from turning both inputs down, which
    // leaves the shout far above the noise.
    run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "anoisesrc=color=pink:amplitude=0.02:seed=" + seed + ":sample_rate=16000:duration=30", "-i",
         (d / (shout + ".wav")).string(), "-filter_complex",
         "[1:a]aresample=16000,volume=4,adelay=" + at + "[s];[0:a][s]amix=inputs=2:duration=first:normalize=0", "-c:a",
         "aac", (d / (shout + ".m4a")).string()});
  }
  // As videos of their camera, which wrote their recording times; and the
  // ride's cameras with the times their clocks wrote.
  const std::vector<std::tuple<std::filesystem::path, std::string, std::string>> dated{
      {d / "shout1.m4a", "shout1.mp4", "2026-05-02T10:00:00Z"},
      {d / "shout2.m4a", "shout2.mp4", "2026-05-02T10:01:00Z"},
      {ride / "a.mp4", "a_dated.mp4", "2026-05-02T10:00:00Z"},
      {ride / "b.mp4", "b_local_time.mp4", "2026-05-02T12:00:13Z"},
      {ride / "b.mp4", "b_next_day.mp4", "2026-05-03T10:00:13Z"}};
  // By these times the shouts fall at 10:00:12 and 10:01:19, 67 s apart. Camera B really starts
  // 13.40 s after A, and both of its stamps keep those 13 s, but one is two hours further off and
  // the other a whole day.
  for (const auto& [from, out, when] : dated) {
    std::vector<std::string> args{"ffmpeg", "-v", "error", "-y"};
    // A sound file gets a test picture here; the ride's clips are videos already and are copied as
    // they are.
    if (from.extension() == ".m4a") {
      args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10", "-i", from.string(), "-shortest",
                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "copy"});
    } else {
      args.insert(args.end(), {"-i", from.string(), "-c", "copy"});
    }
    // FFmpeg applies output options to the file named after them, so the recording time has to
    // come before the path, and the path last.
    args.insert(args.end(), {"-metadata", "creation_time=" + when, (d / out).string()});
    run(args);
  }
}

}  // namespace

const SyncClips& sync_clips() {
  static const SyncClips clips = [] {
    const auto root = made_once("sync", make_all);
    const auto apart = made_once("sync-apart", [&root](const std::filesystem::path& d) { make_apart(d, root); });
    // The paths are matched by position, so this order has to follow the declaration of SyncClips.
    return SyncClips{root / "a.m4a",          root / "b.m4a",           root / "other.m4a",
                     root / "a.mp4",          root / "b.mp4",           root / "other.mp4",
                     apart / "shout1.m4a",    apart / "shout2.m4a",     apart / "shout1.mp4",
                     apart / "shout2.mp4", apart / "a_dated.mp4", apart / "b_local_time.mp4",
                     apart / "b_next_day.mp4"};
  }();
  return clips;
}

}  // namespace zelko::testing
