/*
 * Generates video clips with known properties through FFmpeg and offers helpers that reduce a
 * picture to a few numbers or letters a test can compare. media_fixtures() guards its folder with
 * its own file lock and marker, while render_clips() and colour_clip() leave that to made_once().
 * media_fixtures() and render_clips() keep their paths in a function-local static, so threads that
 * call during the first run wait for it. On the reading side, reference_sdr_strip() feeds a filter
 * chain to colour_strip(), and strip_difference() compares two such strips.
 */
#include "support/media_fixtures.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "core/subprocess.hpp"
#include "support/made_once.hpp"

namespace zelko::testing {
namespace {

// Without ZELKO_BUILD_DIR the clips go to the system's temporary folder, which different build
// trees would then share.
std::filesystem::path build_dir() {
  const char* b = std::getenv("ZELKO_BUILD_DIR");
  return b != nullptr ? std::filesystem::path(b) : std::filesystem::temp_directory_path();
}

void make_all(const std::filesystem::path& d) {
  const std::string x264[] = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  // Places the codec options between the inputs and the output path that ends tail, since FFmpeg
  // applies options to the next file named after them.
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), std::begin(x264), std::end(x264));
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // A key frame every half second, as cameras write them.
  make_with_ffmpeg(with({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000", "-t", "2"},
              {"-g", "15", "-c:a", "aac", (d / "hd_with_audio.mp4").string()}));
  make_with_ffmpeg(with({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "1"},
              {(d / "no_audio.mp4").string()}));
  make_with_ffmpeg(with({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "1"},
              {(d / "landscape.mp4").string()}));
  // A stream copy writes the display matrix (this FFmpeg has no
  // -display_rotation); "rotate=270" reads back as -90, "rotate=90" as 90.
  for (const auto& [name, rotate] : {std::pair{"portrait.mp4", "270"}, std::pair{"turned_90.mp4", "90"},
                                     std::pair{"turned_180.mp4", "180"}}) {
    // Copies the stream of landscape.mp4, which therefore has to be made first.
    make_with_ffmpeg({"-i", (d / "landscape.mp4").string(), "-c", "copy", "-metadata:s:v:0", std::string("rotate=") + rotate,
                      (d / name).string()});
  }
  make_with_ffmpeg(with({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=44100", "-t", "2"},
                        {"-g", "15", "-c:a", "aac", "-ac", "1", (d / "phone_coded.mp4").string()}));
  make_with_ffmpeg({"-i", (d / "phone_coded.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
                    (d / "phone.mp4").string()});
  // The semicolon marks a drop-frame timecode, which skips numbers to keep 30000/1001 in step with
  // the clock; the colons of the next clip mark a non-drop one.
  make_with_ffmpeg(with({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001", "-t", "1"},
              {"-timecode", "01:00:00;00", (d / "timecode_drop.mov").string()}));
  make_with_ffmpeg(with({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=24000/1001", "-t", "1"},
              {"-timecode", "00:00:10:12", (d / "timecode_24.mov").string()}));
  make_with_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "1", "-c:v", "prores_ks",
          "-profile:v", "0", (d / "prores.mov").string()});
  make_with_ffmpeg(with({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "0.4"},
              {(d / "short_04.mp4").string()}));
  make_with_ffmpeg(with({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "0.6"},
              {(d / "short_06.mp4").string()}));
  std::ofstream(d / "corrupt.mp4") << "this is not a video, only a few bytes of text\n";
  // HDR as action cameras record it: SMPTE bars (still, so that any frame
  // serves) brought into BT.2020 light and coded HLG or PQ, 10-bit HEVC.
  for (const auto& [name, transfer] : {std::pair{"hlg.mp4", "arib-std-b67"}, std::pair{"pq.mp4", "smpte2084"}}) {
    // The primaries are changed while the light is linear and in floating point, because mixing
    // coded values would shift the colours; the HLG or PQ curve comes last. The result is declared
    // both in x265's parameters and in FFmpeg's output options, so a change to one needs the
    // other.
    make_with_ffmpeg({"-f", "lavfi", "-i", "smptehdbars=size=640x360:rate=25", "-t", "2", "-vf",
            std::string("zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:t=linear:npl=100:p=bt709:m=bt709:r=tv,"
                        "format=gbrpf32le,zscale=p=bt2020,zscale=t=") +
                transfer + ":m=bt2020nc:r=tv:p=bt2020,format=yuv420p10le",
            "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
            std::string("colorprim=bt2020:transfer=") + transfer + ":colormatrix=bt2020nc:log-level=error",
            "-color_primaries", "bt2020", "-color_trc", transfer, "-colorspace", "bt2020nc", "-tag:v", "hvc1",
            (d / name).string()});
  }
}

}  // namespace

const MediaFixtures& media_fixtures() {
  static const MediaFixtures fixtures = [] {
    const auto root = build_dir() / "test-media";
    // Bump the number when the clips change, so that build trees remake them.
    const auto done = root / "complete-4";
    std::filesystem::create_directories(root);
    const int lock = ::open((root / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ::flock(lock, LOCK_EX);
    // The version is in the marker's name, not the folder's, so a bump makes the new clips in the
    // same folder as the old ones.
    if (!std::filesystem::exists(done)) {
      make_all(root);
      // Written last, so that a folder left half filled by a failed run does not count as made.
      std::ofstream(done) << "ok\n";
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);

    MediaFixtures f;
    f.dir = root;
    f.hd_with_audio = root / "hd_with_audio.mp4";
    f.no_audio = root / "no_audio.mp4";
    f.landscape = root / "landscape.mp4";
    f.portrait = root / "portrait.mp4";
    f.turned_90 = root / "turned_90.mp4";
    f.turned_180 = root / "turned_180.mp4";
    f.phone = root / "phone.mp4";
    f.timecode_drop = root / "timecode_drop.mov";
    f.timecode_24 = root / "timecode_24.mov";
    f.prores = root / "prores.mov";
    f.short_04 = root / "short_04.mp4";
    f.short_06 = root / "short_06.mp4";
    f.corrupt = root / "corrupt.mp4";
    f.hlg = root / "hlg.mp4";
    f.pq = root / "pq.mp4";
    f.gopro = std::filesystem::path(ZELKO_SHARED_FIXTURES) / "gopro" / "max-heromode.mp4";
    return f;
  }();
  return fixtures;
}

const RenderClips& render_clips() {
  static const RenderClips clips = [] {
    const auto dir = made_once("render-2", [](const std::filesystem::path& d) {
      const auto clip = [&](const std::string& name, const std::string& video, const std::string& rate, bool audio,
                            const std::string& pix_fmt) {
        std::vector<std::string> args{"-f", "lavfi", "-i", video + ":rate=" + rate};
        if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100"});
        // -t ends the endless generators after 6 s. -g counts frames, not time: 15 frames are 0.5
        // s at 30 fps but 0.25 s at 60 fps.
        args.insert(args.end(), {"-t", "6", "-g", "15", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", pix_fmt});
        if (audio) args.insert(args.end(), {"-c:a", "aac"});
        args.push_back((d / name).string());
        make_with_ffmpeg(args);
      };
      clip("c30.mp4", "testsrc2=size=1280x720", "30", true, "yuv420p");
      clip("c2997.mp4", "testsrc2=size=1920x1080", "30000/1001", true, "yuv420p");
      clip("c60.mp4", "testsrc2=size=1280x720", "60", true, "yuv420p");
      clip("silent.mp4", "testsrc2=size=640x480", "25", false, "yuv420p");
      clip("tenbit.mp4", "testsrc2=size=1280x720", "30", true, "yuv420p10le");
      clip("narrow.mp4", "testsrc2=size=400x1080", "30", true, "yuv420p");
      make_long_clip({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i", "sine=frequency=300",
                      "-g", "30", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                     40, d / "long.mp4");
    });
    // Filled by position: every member is a path, so a swapped pair would compile and hand out the
    // wrong clip.
    return RenderClips{dir,
                       dir / "c30.mp4",
                       dir / "c2997.mp4",
                       dir / "c60.mp4",
                       dir / "silent.mp4",
                       dir / "tenbit.mp4",
                       dir / "narrow.mp4",
                       dir / "long.mp4"};
  }();
  return clips;
}

// Area scaling averages each eighth of the picture into one pixel; the filters run before it, on
// the full picture.
std::vector<int> colour_strip(const std::filesystem::path& file, double seconds, const std::string& filters) {
  const std::string chain = (filters.empty() ? "" : filters + ",") + "scale=8:1:flags=area,format=rgb24";
  std::vector<std::string> argv{"ffmpeg", "-v", "error"};
  if (seconds > 0) argv.insert(argv.end(), {"-ss", std::to_string(seconds)});  // a still has no time to seek to
  argv.insert(argv.end(), {"-i", file.string(), "-frames:v", "1", "-vf", chain, "-f", "rawvideo", "-"});
  const RunResult r = run_process(argv);
  // 8 pixels of 3 bytes make 24. The size is checked besides the exit status because FFmpeg can
  // end well without a frame, for instance after a seek past the end.
  if (!r.ok() || r.out.size() != 24) throw std::runtime_error("no colour strip of " + file.string() + ": " + r.err_tail());
  std::vector<int> out;
  // char may be signed: without the cast a byte of 200 would come out as -56.
  for (const char c : r.out) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// Folder and file names both carry colour and size, so each pair is made on its own. A change to
// the options below needs a new folder name, or existing build trees keep their old clip.
std::filesystem::path colour_clip(const std::string& colour, const std::string& size) {
  const std::string name = colour + "-" + size + ".mp4";
  return made_once("colour-" + colour + "-" + size, [&](const std::filesystem::path& d) {
    make_with_ffmpeg({"-f", "lavfi", "-i", "color=c=" + colour + ":size=" + size + ":rate=30", "-f", "lavfi", "-i",
                      "sine=frequency=300:sample_rate=48000", "-t", "8", "-g", "30", "-c:v", "libx264", "-preset",
                      "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", (d / name).string()});
  }) / name;
}

// Averages each frame to a single pixel, three bytes of raw output, and turns it into one letter,
// in the order of the frames.
std::string frame_colours(const std::filesystem::path& video) {
  const RunResult r = run_process({"ffmpeg", "-v", "error", "-i", video.string(), "-vf", "scale=1:1:flags=area",
                                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (!r.ok()) throw std::runtime_error("no frames of " + video.string() + ": " + r.err_tail());
  std::string out;
  // An incomplete last triple is left out, and an empty output gives an empty string.
  for (size_t i = 0; i + 2 < r.out.size(); i += 3) {
    const int c[3] = {static_cast<unsigned char>(r.out[i]), static_cast<unsigned char>(r.out[i + 1]),
                      static_cast<unsigned char>(r.out[i + 2])};
    const int top = static_cast<int>(std::max_element(c, c + 3) - c);
    // The top channel must be over 40 and more than twice each of the others: (200, 60, 50) gives
    // 'r' as 200 > 120, while (200, 120, 10) gives '-' as 200 is not over 240. A tie for the top
    // fails too, so it does not matter which channel max_element picks then.
    const bool clear = c[top] > 40 && c[top] > 2 * std::max(c[(top + 1) % 3], c[(top + 2) % 3]);
    out.push_back(clear ? "rgb"[top] : '-');
  }
  return out;
}

std::vector<int> reference_sdr_strip(const std::filesystem::path& hdr_file, double seconds) {
  return colour_strip(hdr_file, seconds,
                      "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
                      "zscale=t=bt709:m=bt709:r=tv,format=yuv420p");
}

int strip_difference(const std::vector<int>& a, const std::vector<int>& b) {
  // Strips of unequal length count as further apart than the 255 two bytes can differ, so a check
  // for closeness fails on them.
  if (a.size() != b.size()) return 1 << 20;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

void copy_with_mtime(const std::filesystem::path& from, const std::filesystem::path& to,
                     long long mtime_seconds) {
  std::filesystem::create_directories(to.parent_path());
  // The copy comes before the time is set, as writing the file would change it again. An existing
  // target is replaced.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  timespec times[2];
  times[0].tv_sec = mtime_seconds;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, to.c_str(), times, 0);
}

}  // namespace zelko::testing
