/*
 * Synthesises three short clips with FFmpeg and espeak-ng, once per clip folder, and hands out
 * their paths with the times of the spoken words. The first call in a process asks
 * media_fixtures() for the parent folder, takes a file lock, makes the clips if the marker file is
 * absent, and then measures the trimmed speech with ffprobe. The marker is written after the last
 * clip, so a run that breaks off is made again. Later calls return the same static object and
 * start no program.
 */
#include "support/local_clips.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/subprocess.hpp"
#include "support/media_fixtures.hpp"

namespace zelko::testing {
namespace {

// Engine-like noise: low brown noise and an 85 Hz hum.
const std::string kEngine =
    "anoisesrc=color=brown:amplitude=0.3:sample_rate=48000:d=20,lowpass=f=400[n0];"
    "sine=f=85:sample_rate=48000:d=20,volume=0.3[n1];[n0][n1]amix=inputs=2:normalize=0";

// The program's name and the tail of its error output go into the exception, so a failed test says
// which tool broke.
void run(const std::vector<std::string>& argv) {
  const RunResult r = run_process(argv);
  if (!r.ok()) throw std::runtime_error(argv[0] + " failed: " + r.err_tail());
}

void ffmpeg(std::vector<std::string> args) {
  // These go in front because FFmpeg reads global options before the inputs. -y replaces what a
  // broken-off run left, and -nostdin keeps FFmpeg from reading the test's input.
  args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y", "-nostdin"});
  run(args);
}

double duration_of(const std::filesystem::path& file) {
  // With the wrapper and key switched off, ffprobe prints the bare number of seconds, which
  // std::stod can read.
  const RunResult r = run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                   "default=nw=1:nk=1", file.string()});
  if (!r.ok()) throw std::runtime_error("ffprobe failed: " + r.err_tail());
  return std::stod(r.out);
}

// At the 25 fps of these clips, -g 25 puts at most one second between key frames. The output path
// must follow these options.
const std::vector<std::string> kVideoOut{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                          "-g", "25", "-c:a", "aac", "-b:a", "96k"};

void make_all(const std::filesystem::path& d) {
  // A loud burst of white noise over the engine.
  {
    // The volume=0 filter is enabled outside 12 to 12.6 s and passes sound unchanged inside it,
    // which leaves the white noise as a 0.6 s burst. normalize=0 sums the inputs at full level
    // instead of scaling them down. kEngine ends without an output label, so each user appends its
    // own.
    std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:d=20", "-filter_complex",
                               kEngine + "[eng];anoisesrc=color=white:amplitude=0.8:sample_rate=48000:d=20,"
                                         "volume=enable='not(between(t,12,12.6))':volume=0[hit];"
                                         "[eng][hit]amix=inputs=2:normalize=0[a]",
                               "-map", "0:v", "-map", "[a]", "-t", "20"};
    a.insert(a.end(), kVideoOut.begin(), kVideoOut.end());
    a.push_back((d / "burst.mp4").string());
    ffmpeg(a);
  }
  // Words, trimmed of their silence, laid over the engine from 8 s.
  {
    run({"espeak-ng", "-w", (d / "words-raw.wav").string(), "Hey look at that jump, that was amazing"});
    // silenceremove is set to trim the start only, so the sound is reversed, trimmed again and
    // turned back to lose its trailing silence too. words_start and words_end rely on both ends
    // being tight.
    ffmpeg({"-i", (d / "words-raw.wav").string(), "-af",
            "silenceremove=start_periods=1:start_threshold=-45dB,areverse,"
            "silenceremove=start_periods=1:start_threshold=-45dB,areverse",
            (d / "words.wav").string()});
    // adelay counts in milliseconds per channel, so 8000 must agree with the words_start of 8.0
    // set below. duration=first ends the mix with the engine, not with the words.
    std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:d=20", "-i",
                               (d / "words.wav").string(), "-filter_complex",
                               kEngine + "[eng];[1:a]aresample=48000,adelay=8000|8000,volume=2[w];"
                                         "[eng][w]amix=inputs=2:normalize=0:duration=first[a]",
                               "-map", "0:v", "-map", "[a]", "-t", "20"};
    a.insert(a.end(), kVideoOut.begin(), kVideoOut.end());
    a.push_back((d / "speech.mp4").string());
    ffmpeg(a);
  }
  // Moving, black, frozen (still colour bars), moving.
  {
    // concat needs the same picture size in all four parts. Their lengths add up to 4 + 3 + 4 + 5
    // = 16 s, so the 20 s engine is cut to 16 to match.
    std::vector<std::string> a{
        "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:d=4",
        "-f", "lavfi", "-i", "color=c=black:size=320x180:rate=25:d=3",
        "-f", "lavfi", "-i", "smptebars=size=320x180:rate=25:d=4",
        "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:d=5",
        "-filter_complex", "[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0[v];" + kEngine + ",atrim=0:16[a]",
        "-map", "[v]", "-map", "[a]"};
    a.insert(a.end(), kVideoOut.begin(), kVideoOut.end());
    a.push_back((d / "dead.mp4").string());
    ffmpeg(a);
  }
}

}  // namespace

const LocalClips& local_clips() {
  static const LocalClips clips = [] {
    // Bump the number when the clips change, so that build trees remake them.
    const auto dir = media_fixtures().dir / "local-1";
    const auto done = dir / "complete";
    std::filesystem::create_directories(dir);
    const int lock = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ::flock(lock, LOCK_EX);
    // Looked at only under the lock: a process that waited finds the marker and skips the work.
    if (!std::filesystem::exists(done)) {
      make_all(dir);
      std::ofstream(done) << "ok\n";
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    LocalClips c;
    c.burst = dir / "burst.mp4";
    c.speech = dir / "speech.mp4";
    c.dead = dir / "dead.mp4";
    c.words_start = 8.0;
    // The length of the speech depends on the synthesiser, so it is measured: a words.wav of 2.5 s
    // would give 10.5.
    c.words_end = 8.0 + duration_of(dir / "words.wav");
    return c;
  }();
  return clips;
}

}  // namespace zelko::testing
