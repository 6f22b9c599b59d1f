// The service's resident memory when idle: fresh, after a music import (the
// beat grid found by the zelko-find-beats helper; with the count of mapped
// libraries before and after), after a large scan, after a render with a
// title card and overlays (drawn by the zelko-draw helper), and after a
// vertical render (the action followed by zelko-find-action), each a second
// after the work ended.
// Usage: memory_after_work_bench ZELKO_BACKEND [CLIPS]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_support.hpp"

namespace {

using zelko::bench::ask;

// An unreadable status file gives -1 KiB, so the figure is then about -0.001 rather than an error;
// 51200 KiB gives 50.0.
double rss_mb(pid_t pid) { return static_cast<double>(zelko::bench::rss_kib(pid)) / 1024.0; }

// Waits until the service runs no job (GET /api/jobs says "running": 0).
void wait_idle(int port) {
  // 6000 polls with 100 ms between them make about ten minutes at the least; after that it returns
  // just as it does when the service is idle.
  for (int i = 0; i < 6000; ++i) {
    const std::string jobs = ask(port, "GET", "/api/jobs");
    // The answer is searched as text, not parsed, so both spacings after the colon are tried. An
    // empty answer matches neither and counts as still busy.
    if (jobs.find("\"running\":0") != std::string::npos || jobs.find("\"running\": 0") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Both lavfi sources are endless, so -t sets the length. The command runs through a shell, where
// the single quotes keep a path with spaces in one piece.
void make_clip(const std::filesystem::path& file, const char* size, int seconds) {
  const std::string command = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + size +
                              ":rate=30 -f lavfi -i sine=frequency=300 -t " + std::to_string(seconds) +
                              " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac '" + file.string() + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not make %s\n", file.c_str());
}

// Three minutes of music: a click on every beat at 120 BPM over a chord.
void make_song(const std::filesystem::path& file) {
  // At t = 0.51 the remainder is 0.01, under 0.02, so the 1000 Hz click sounds; at t = 0.53 only
  // the chord is left. The backslashes keep FFmpeg from reading the commas as separators between
  // filters.
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i \"aevalsrc='if(lt(mod(t\\,0.5)\\,0.02)\\,0.8*sin(2*PI*1000*t)\\,0)+"
      "0.1*sin(2*PI*220*t)+0.1*sin(2*PI*277*t)':s=44100:d=180\" '" + file.string() + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not make %s\n", file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ZELKO_BACKEND [CLIPS]\n", argv[0]);
    return 2;
  }
  const int clips = argc > 2 ? std::atoi(argv[2]) : 300;
  // The process id keeps runs apart. The directory is also the service's HOME, so what it stores
  // there goes away with the clips at the end.
  const auto home = std::filesystem::temp_directory_path() / ("zelko-memory-bench-" + std::to_string(::getpid()));
  const auto folder = home / "ride";
  std::filesystem::create_directories(folder);
  const auto source = folder / "clip000.mp4";
  make_clip(source, "1280x720", 20);
  // Counting from 1 includes the source itself: 300 clips are clip000 and 299 copies, with only
  // one encode.
  for (int i = 1; i < clips; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clip%03d.mp4", i);
    std::filesystem::copy_file(source, folder / name);
  }
  const int port = zelko::bench::free_port();
  const pid_t pid = ::fork();
  // The child becomes the service, so pid is the very process whose memory is read. _exit is
  // reached only when execl fails, and it leaves the parent's copied buffers unflushed.
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    const std::string p = std::to_string(port);
    ::execl(argv[1], argv[1], "--port", p.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // While nothing listens on the port, ask returns an empty string, which holds no " 200 " and
  // leads to another try.
  while (ask(port, "GET", "/api/health").find(" 200 ") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Every memory figure is taken through here, so all of them follow the same wait and pause and
  // can be compared.
  const auto settle = [&] {
    wait_idle(port);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return rss_mb(pid);
  };
  const double fresh = settle();
  const auto song = home / "song.wav";
  make_song(song);
  // Counted before the import and again once the service has settled, for the service's own
  // process: libraries loaded by a separate helper process do not show up here.
  const int libraries_fresh = zelko::bench::shared_libraries(pid);
  const auto t_import = std::chrono::steady_clock::now();
  // ask reads until the connection closes, so the time covers the whole answer.
  const std::string imported = ask(port, "POST", "/api/music/import", "{\"path\":\"" + song.string() + "\"}");
  const double import_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t_import).count();
  const bool has_beats = imported.find("\"has_beats\": true") != std::string::npos ||
                         imported.find("\"has_beats\":true") != std::string::npos;
  const double after_import = settle();
  const int libraries_after_import = zelko::bench::shared_libraries(pid);
  const auto t0 = std::chrono::steady_clock::now();
  ask(port, "POST", "/api/scan", "{\"paths\":[\"" + folder.string() + "\"]}");
  const double scan_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The scan's time is already fixed above, so the wait and the one-second pause do not add to it.
  const double after_scan = settle();
  std::string moments;
  // The start seconds are 2, 6, 10 and 14, each ending two later, within the 20-second clip. The
  // comma goes before every moment but the first, which keeps the array valid JSON.
  for (int i = 0; i < 4; ++i) {
    moments += std::string(i ? "," : "") + "{\"video_path\":\"" + source.string() + "\",\"timecode\":\"0:0" +
               std::to_string(2 + 4 * i) + "\",\"end_timecode\":\"0:0" + std::to_string(4 + 4 * i) +
               "\",\"pre_roll\":1,\"padding\":1,\"overlay_speed\":true}";
  }
  ask(port, "POST", "/api/render", "{\"moments\":[" + moments + "],\"title_text\":\"Ridge line\",\"watermark\":true}");
  const double after_render = settle();
  // The same moments again, without title or watermark. One process lives through all the steps,
  // so each reading also holds whatever the earlier ones left behind.
  ask(port, "POST", "/api/render", "{\"moments\":[" + moments + "],\"aspect_ratio\":\"9:16\"}");
  const double after_vertical = settle();
  std::printf("music import of a 3-minute track (%.1f s, %s): resident memory %.1f MB before, %.1f MB after; "
              "mapped libraries %d before, %d after\n",
              import_s, has_beats ? "with its beat grid" : "WITHOUT a beat grid", fresh, after_import, libraries_fresh,
              libraries_after_import);
  std::printf("idle resident memory: fresh %.1f MB; after scanning %d clips (%.1f s) %.1f MB; after a render with a "
              "title card and overlays %.1f MB; after a 9:16 render %.1f MB\n",
              fresh, clips, scan_s, after_scan, after_render, after_vertical);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // The service has been waited for by now, so it no longer writes into the directory being
  // removed.
  std::filesystem::remove_all(home);
  return 0;
}
