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
// The texture is read once and repeated in memory (the image demuxer's own
// loop decodes the PNG again for every frame: half the cost of the clips).
void make_all(const std::filesystem::path& d) {
  // A still grey texture of soft blobs, wider than the picture.
  run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "nullsrc=s=200x68,geq=lum='random(1)*255':cb=128:cr=128",
       "-frames:v", "1", "-vf", "scale=3200:1080:flags=bicubic,format=rgb24", (d / "texture.png").string()});
  run({"ffmpeg", "-v", "error", "-y", "-framerate", "30", "-i", (d / "texture.png").string(), "-f", "lavfi",
       "-i", "color=c=red:s=120x160:r=30", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "8", "-filter_complex",
       "[0:v]loop=loop=-1:size=1,crop=1920:1080:x='t*80':y=0[bg];[bg][1:v]overlay=x='100+t*200':y=460:eval=frame:shortest=1,format=yuv420p[v]",
       "-map", "[v]", "-map", "2:a", "-c:v", "libx264", "-preset", "superfast", "-bf", "3", "-g", "30", "-c:a", "aac", "-shortest",
       (d / "subject.mp4").string()});
  run({"ffmpeg", "-v", "error", "-y", "-framerate", "30", "-i", (d / "texture.png").string(), "-f", "lavfi",
       "-i", "anullsrc=r=48000:cl=stereo", "-t", "8", "-vf",
       "loop=loop=-1:size=1,crop=1920:1080:x=640:y=0,zoompan=z='1+0.004*on':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=1920x1080:fps=30,"
       "format=yuv420p",
       "-c:v", "libx264", "-preset", "superfast", "-bf", "3", "-g", "30", "-c:a", "aac", "-shortest", (d / "first_person.mp4").string()});
  // A fixed camera: a white box crosses as in subject.mp4, while a thin
  // line sweeps to and fro, a patch flickers and another patch of the
  // texture sways.
  run({"ffmpeg", "-v", "error", "-y", "-framerate", "30", "-i", (d / "texture.png").string(), "-f", "lavfi",
       "-i", "color=c=white:s=120x160:r=30", "-f", "lavfi", "-i", "color=c=white:s=6x1080:r=30", "-f", "lavfi",
       "-i", "nullsrc=s=320x240:r=30,geq=lum='128+120*sin(N*2.3)':cb=128:cr=128", "-f", "lavfi", "-i",
       "anullsrc=r=48000:cl=stereo", "-t", "8", "-filter_complex",
       "[0:v]loop=loop=-1:size=1,crop=1920:1080:x=640:y=0,split[bg][tx];[tx]crop=400:300:x='50+40*sin(t*4)':y=100[sway];"
       "[bg][sway]overlay=x=200:y=700[b1];[b1][3:v]overlay=x=1500:y=100:shortest=1[b2];"
       "[b2][2:v]overlay=x='960+500*sin(t*3)':y=0:eval=frame[b3];"
       "[b3][1:v]overlay=x='100+t*200':y=460:eval=frame:shortest=1,format=yuv420p[v]",
       "-map", "[v]", "-map", "4:a", "-c:v", "libx264", "-preset", "superfast", "-bf", "3", "-g", "30", "-c:a", "aac", "-shortest",
       (d / "distracted.mp4").string()});
}

}  // namespace

const ReframeClips& reframe_clips() {
  static const ReframeClips clips = [] {
    const auto root = made_once("reframe-distractions", make_all);
    return ReframeClips{root / "subject.mp4", root / "first_person.mp4", root / "distracted.mp4"};
  }();
  return clips;
}

}  // namespace zelko::testing
