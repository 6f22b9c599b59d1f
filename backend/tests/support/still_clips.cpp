/*
 * Generates test videos with FFmpeg's own picture sources and hands out their paths. The clips
 * differ in what moves and when, and encoded gives each the same x264 settings with its own
 * key-frame distance. The first call of still_clips goes through made_once; later calls in the
 * same process return the same object.
 */
#include "support/still_clips.hpp"

#include <string>
#include <vector>

#include "support/made_once.hpp"

namespace zelko::testing {
namespace {

// Equal upper and lower limits, with scene-cut detection off, keep key frames exactly `gop` frames
// apart: 300 at 30 frames a second is 10 s.
std::vector<std::string> encoded(std::vector<std::string> args, const std::string& gop, const std::filesystem::path& out) {
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", gop,
                           "-keyint_min", gop, "-sc_threshold", "0", out.string()});
  return args;
}

}  // namespace

const StillClips& still_clips() {
  static const StillClips clips = [] {
    // Bump the number when the clips change, so that build trees remake them.
    const auto dir = made_once("still-pictures-1", [](const std::filesystem::path& d) {
      make_with_ffmpeg(encoded({"-f", "lavfi", "-i", "testsrc2=size=854x480:rate=30:d=20"}, "300", d / "sparse.mp4"));
      // The square's x is -40 at 4 s and -40 + 10 * 89.4 = 854 at 14 s, so it starts and ends just
      // outside the picture.
      make_with_ffmpeg(encoded({"-f", "lavfi", "-i", "smptehdbars=size=854x480:rate=25:d=18", "-f", "lavfi", "-i",
                                "color=c=white:size=40x40:rate=25:d=18", "-filter_complex",
                                "[0][1]overlay=x='-40+(t-4)*89.4':y=300:enable='between(t,4,14)'"},
                               "25", d / "crossing.mp4"));
      // The noise changes with each frame, unlike in still-exact.mp4 below.
      make_with_ffmpeg(encoded({"-f", "lavfi", "-i", "smptebars=size=854x480:rate=25:d=10,noise=alls=8:allf=t"}, "25",
                               d / "still.mp4"));
      make_with_ffmpeg(encoded({"-f", "lavfi", "-i", "smptebars=size=854x480:rate=25:d=10"}, "25", d / "still-exact.mp4"));
      // At 25 frames a second, frames 100 to 249 are the time from 4 s to 10 s; each is replaced
      // by frame 100.
      make_with_ffmpeg(encoded({"-f", "lavfi", "-i", "testsrc2=size=854x480:rate=25:d=14", "-filter_complex",
                                "[0]split[a][b];[a][b]freezeframes=first=100:last=249:replace=100"},
                               "25", d / "stall.mp4"));
    });
    StillClips c;
    c.sparse_key_frames = dir / "sparse.mp4";
    c.crossing = dir / "crossing.mp4";
    c.still_scene = dir / "still.mp4";
    c.still_from_start = dir / "still-exact.mp4";
    c.stall = dir / "stall.mp4";
    return c;
  }();
  return clips;
}

}  // namespace zelko::testing
