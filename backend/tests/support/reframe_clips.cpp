#include "support/reframe_clips.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "core/subprocess.hpp"
#include "support/made_once.hpp"

namespace zelko::testing {
namespace {

void run(const std::vector<std::string>& argv) {
  const RunResult r = run_process(argv);
  if (!r.ok()) throw std::runtime_error(argv[0] + " failed: " + r.err_tail());
}

// Encoded with B-frames, as cameras do (the crop path leaves them undecoded).
void make_all(const std::filesystem::path& d) {
  // A still grey texture of soft blobs, wider than the picture.
  run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "nullsrc=s=200x68,geq=lum='random(1)*255':cb=128:cr=128",
       "-frames:v", "1", "-vf", "scale=3200:1080:flags=bicubic,format=rgb24", (d / "texture.png").string()});
  run({"ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", "30", "-i", (d / "texture.png").string(), "-f", "lavfi",
       "-i", "color=c=red:s=120x160:r=30", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "8", "-filter_complex",
       "[0:v]crop=1920:1080:x='t*80':y=0[bg];[bg][1:v]overlay=x='100+t*200':y=460:eval=frame:shortest=1,format=yuv420p[v]",
       "-map", "[v]", "-map", "2:a", "-c:v", "libx264", "-preset", "superfast", "-bf", "3", "-g", "30", "-c:a", "aac", "-shortest",
       (d / "subject.mp4").string()});
  run({"ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", "30", "-i", (d / "texture.png").string(), "-f", "lavfi",
       "-i", "anullsrc=r=48000:cl=stereo", "-t", "8", "-vf",
       "crop=1920:1080:x=640:y=0,zoompan=z='1+0.004*on':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=1920x1080:fps=30,"
       "format=yuv420p",
       "-c:v", "libx264", "-preset", "superfast", "-bf", "3", "-g", "30", "-c:a", "aac", "-shortest", (d / "first_person.mp4").string()});
}

}  // namespace

const ReframeClips& reframe_clips() {
  static const ReframeClips clips = [] {
    const auto root = made_once("reframe-b-frames", make_all);
    return ReframeClips{root / "subject.mp4", root / "first_person.mp4"};
  }();
  return clips;
}

}  // namespace zelko::testing
