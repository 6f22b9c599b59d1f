/*
 * Builds test clips with FFmpeg and espeak-ng, each a generated picture with a sound track
 * composed as a filter graph, and hands out their paths and event times. The first call of
 * local_clips() in a process takes a file lock, runs make_all() if the folder has no marker file,
 * and fills the struct that later calls share. The start times it reports are not measured: they
 * repeat the delays written into the graphs, so the two must be changed together.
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

// Wind at a ride's usual level: pink noise, mostly low.
const std::string kWind = "anoisesrc=color=pink:amplitude=0.05:sample_rate=48000:d=20:seed=7,lowpass=f=1200";

// Turns a failed program into an exception with the tail of its error output, which stops
// make_all() before the marker is written.
void run(const std::vector<std::string>& argv) {
  const RunResult r = run_process(argv);
  if (!r.ok()) throw std::runtime_error(argv[0] + " failed: " + r.err_tail());
}

void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y", "-nostdin"});
  run(args);
}

double duration_of(const std::filesystem::path& file) {
  // nw=1:nk=1 drops the section wrapper and the key, leaving a bare number for stod.
  const RunResult r = run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                   "default=nw=1:nk=1", file.string()});
  if (!r.ok()) throw std::runtime_error("ffprobe failed: " + r.err_tail());
  return std::stod(r.out);
}

const std::vector<std::string> kVideoOut{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                          "-g", "25", "-c:a", "aac", "-b:a", "96k"};

void make_all(const std::filesystem::path& d) {
  // A loud burst of white noise over the engine.
  {
    // The muting volume=0 is switched on outside 12 to 12.6 s, so the noise is heard only between
    // them. normalize=0 makes amix add its inputs at full level; by default it would scale them
    // down.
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
    // silenceremove trims only the start here, so the sound is reversed, trimmed again and turned
    // back to lose its tail as well. The length of the result gives words_end, which silence left
    // at either end would falsify.
    ffmpeg({"-i", (d / "words-raw.wav").string(), "-af",
            "silenceremove=start_periods=1:start_threshold=-45dB,areverse,"
            "silenceremove=start_periods=1:start_threshold=-45dB,areverse",
            (d / "words.wav").string()});
    std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:d=20", "-i",
                               (d / "words.wav").string(), "-filter_complex",
                               kEngine + "[eng];[1:a]aresample=48000,adelay=8000|8000,volume=2[w];"
                                         "[eng][w]amix=inputs=2:normalize=0:duration=first[a]",
                               "-map", "0:v", "-map", "[a]", "-t", "20"};
    a.insert(a.end(), kVideoOut.begin(), kVideoOut.end());
    a.push_back((d / "speech.mp4").string());
    ffmpeg(a);
  }
  // Made sounds: each event from 8 s over its background.
  {
    const std::vector<std::string> picture{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:d=20"};
    // The picture is input 0, so a sound file in inputs becomes input 1, the [1:a] of the graphs.
    // A graph must name its result [a].
    const auto sound = [&](const std::string& name, const std::vector<std::string>& inputs, const std::string& graph) {
      std::vector<std::string> a = picture;
      a.insert(a.end(), inputs.begin(), inputs.end());
      a.insert(a.end(), {"-filter_complex", graph, "-map", "0:v", "-map", "[a]", "-t", "20"});
      a.insert(a.end(), kVideoOut.begin(), kVideoOut.end());
      a.push_back((d / (name + ".mp4")).string());
      ffmpeg(a);
    };
    const auto spoken = [&](const std::string& name, const std::vector<std::string>& voice, const std::string& words,
                            const std::string& gain, const std::string& background = kWind) {
      std::vector<std::string> say{"espeak-ng", "-w", (d / (name + ".wav")).string()};
      say.insert(say.end(), voice.begin(), voice.end());
      say.push_back(words);
      run(say);
      sound(name, {"-i", (d / (name + ".wav")).string()},
            background + "[bg];[1:a]aresample=48000,volume=" + gain + ",adelay=8000|8000[v];"
                         "[bg][v]amix=inputs=2:normalize=0:duration=first[a]");
    };
    spoken("chat", {"-s", "165"}, "so we take the left fork after the bridge and then meet the others up at the top",
           "-12dB");
    spoken("shout", {"-v", "en+m3", "-p", "80", "-s", "150"}, "whoa", "6dB");
    spoken("shout in a gale", {"-v", "en+m3", "-p", "80", "-s", "150"}, "whoa", "6dB",
           "anoisesrc=color=pink:amplitude=0.3:sample_rate=48000:d=20:seed=9,lowpass=f=1200");
    spoken("cheer", {"-v", "en+f4", "-p", "99", "-s", "120"}, "yeah woohoo yeah", "6dB");
    // The gain climbs from 1 at 8 s through 2.5 at 8.75 s to 1+3 = 4 at 9.5 s (20*log10(4) = 12
    // dB) and drops back to 1 after 11 s. eval=frame is needed because the expression is otherwise
    // evaluated only once.
    sound("engine", {}, kEngine + ",volume='1+3*between(t,8,11)*min(1,(t-8)/1.5)':eval=frame[a]");
    // The same ramp up to 1+5.3 = 6.3, about 16 dB, held until 11.5 s.
    sound("wind", {},
          kWind + ",volume='1+5.3*between(t,8,11.5)*min(1,(t-8)/1.5)':eval=frame[a]");
    sound("bang", {},
          kWind + "[bg];anoisesrc=color=white:amplitude=0.9:sample_rate=48000:d=20:seed=8,"
                  "volume=enable='not(between(t,8,8.3))':volume=0[hit];[bg][hit]amix=inputs=2:normalize=0[a]");
  }
  // Moving, black, frozen (still colour bars), moving.
  {
    // The pieces last 4+3+4+5 = 16 s, to which atrim cuts the engine's 20 s.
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
    const auto dir = media_fixtures().dir / "local-5";
    const auto done = dir / "complete";
    std::filesystem::create_directories(dir);
    const int lock = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ::flock(lock, LOCK_EX);
    // Asked under the lock, so a process that waited for another finds the marker and skips the
    // work.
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
    // The names must be those given to sound() and spoken() in make_all(), since the file names
    // are built from them.
    for (const char* name : {"chat", "shout", "shout in a gale", "cheer", "engine", "wind", "bang"}) {
      c.sounds.push_back({name, dir / (std::string(name) + ".mp4"), 8.0});
    }
    c.words_start = 8.0;
    c.words_end = 8.0 + duration_of(dir / "words.wav");
    return c;
  }();
  return clips;
}

}  // namespace zelko::testing
