#include "support/reframe_clips.hpp"

#include <string>
#include <vector>

#include "support/made_once.hpp"

namespace zelko::testing {
namespace {

// Encoded with B-frames, as cameras do (the crop path leaves them undecoded).
// The texture is read once and repeated in memory (the image demuxer's own
// loop decodes the PNG again for every frame: half the cost of the clips).
// The same files on every computer: the noise is drawn in one slice (each
// slice of a threaded filter starts its own random sequence) and x264 has
// a fixed number of threads (its output depends on how many it has).
void make_all(const std::filesystem::path& d) {
  const std::string texture = (d / "texture.png").string();
  const std::vector<std::string> x264{"-c:v", "libx264", "-preset", "superfast", "-threads", "4", "-bf", "3", "-g", "30",
                                      "-c:a", "aac", "-shortest"};
  const auto with_x264 = [&](std::vector<std::string> args, const std::string& name) {
    args.insert(args.end(), x264.begin(), x264.end());
    args.push_back((d / name).string());
    return args;
  };
  // A still grey texture of soft blobs, wider than the picture.
  make_with_ffmpeg({"-filter_threads", "1", "-f", "lavfi", "-i", "nullsrc=s=200x68", "-frames:v", "1", "-vf",
                    "geq=lum='random(1)*255':cb=128:cr=128,scale=3200:1080:flags=bicubic,format=rgb24", texture});
  make_with_ffmpeg(with_x264({"-framerate", "30", "-i", texture, "-f", "lavfi", "-i", "color=c=red:s=120x160:r=30", "-f", "lavfi",
                              "-i", "anullsrc=r=48000:cl=stereo", "-t", "8", "-filter_complex",
                              "[0:v]loop=loop=-1:size=1,crop=1920:1080:x='t*80':y=0[bg];"
                              "[bg][1:v]overlay=x='100+t*200':y=460:eval=frame:shortest=1,format=yuv420p[v]",
                              "-map", "[v]", "-map", "2:a"},
                             "subject.mp4"));
  make_with_ffmpeg(with_x264({"-framerate", "30", "-i", texture, "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "8", "-vf",
                              "loop=loop=-1:size=1,crop=1920:1080:x=640:y=0,"
                              "zoompan=z='1+0.004*on':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=1920x1080:fps=30,format=yuv420p"},
                             "first_person.mp4"));
  // A fixed camera: a white box crosses as in subject.mp4, while a thin
  // line sweeps to and fro, a patch flickers and another patch of the
  // texture sways.
  make_with_ffmpeg(with_x264({"-framerate", "30", "-i", texture, "-f", "lavfi", "-i", "color=c=white:s=120x160:r=30", "-f", "lavfi",
                              "-i", "color=c=white:s=6x1080:r=30", "-f", "lavfi",
                              "-i", "nullsrc=s=320x240:r=30,geq=lum='128+120*sin(N*2.3)':cb=128:cr=128", "-f", "lavfi", "-i",
                              "anullsrc=r=48000:cl=stereo", "-t", "8", "-filter_complex",
                              "[0:v]loop=loop=-1:size=1,crop=1920:1080:x=640:y=0,split[bg][tx];"
                              "[tx]crop=400:300:x='50+40*sin(t*4)':y=100[sway];"
                              "[bg][sway]overlay=x=200:y=700[b1];[b1][3:v]overlay=x=1500:y=100:shortest=1[b2];"
                              "[b2][2:v]overlay=x='960+500*sin(t*3)':y=0:eval=frame[b3];"
                              "[b3][1:v]overlay=x='100+t*200':y=460:eval=frame:shortest=1,format=yuv420p[v]",
                              "-map", "[v]", "-map", "4:a"},
                             "distracted.mp4"));
}

}  // namespace

const ReframeClips& reframe_clips() {
  static const ReframeClips clips = [] {
    const auto root = made_once("reframe-fixed-noise", make_all);
    return ReframeClips{root / "subject.mp4", root / "first_person.mp4", root / "distracted.mp4"};
  }();
  return clips;
}

}  // namespace zelko::testing
