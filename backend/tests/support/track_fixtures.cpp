/*
 * Builds test inputs in three ways: a FIT ride written by a Node script and shared by test
 * processes, MP4 clips that FFmpeg synthesises and that can then be patched byte by byte, and GPX,
 * TCX and SRT text assembled in memory. The ride sits in the build tree behind a file lock. The
 * text makers touch no files, and equal arguments give equal text. Failures to run a program or to
 * make sense of an MP4 surface as std::runtime_error.
 */
#include "support/track_fixtures.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"

namespace zelko::testing {
namespace {

std::filesystem::path build_dir() {
  const char* b = std::getenv("ZELKO_BUILD_DIR");
  return b != nullptr ? std::filesystem::path(b) : std::filesystem::temp_directory_path();
}

// Most significant byte first, as MP4 boxes store numbers: 258 becomes 00 00 01 02.
void put_u32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The unsigned char cast matters: a negative char would sign-extend and overwrite the bytes
// already gathered. The caller makes sure that four bytes exist at `at`.
std::uint32_t get_u32(const std::string& s, size_t at) {
  std::uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

}  // namespace

// The static runs the lambda once per process, and again on the next call if it threw. The file
// lock covers what the static can't: several test processes sharing one build tree.
const FitRide& fit_ride() {
  static const FitRide ride = [] {
    const auto dir = build_dir() / "test-media" / "tracks";
    std::filesystem::create_directories(dir);
    const int lock = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ::flock(lock, LOCK_EX);
    const auto expected_file = dir / "ride-expected.json";
    // Checked only once the lock is held, so a process that waited for another's run finds the
    // files and skips the script.
    if (!std::filesystem::exists(expected_file) || !std::filesystem::exists(dir / "ride.fit") ||
        !std::filesystem::exists(dir / "damaged")) {
      const RunResult r = run_process({ZELKO_NODE_PROGRAM, ZELKO_FIT_SCRIPT, dir.string()});
      if (!r.ok()) {
        ::flock(lock, LOCK_UN);
        ::close(lock);
        throw std::runtime_error("writing the FIT fixture failed: " + r.err_tail());
      }
      // The script's standard output is the expected JSON. It is stored only after a successful
      // run, so a failed first run leaves it absent and the next call tries again.
      write_file_atomically(expected_file, r.out);
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return FitRide{dir / "ride.fit", parse_json(read_file(expected_file))};
  }();
  return ride;
}

void append_hilight_marks(const std::filesystem::path& mp4, const std::vector<std::uint32_t>& marks_ms) {
  std::string bytes = read_file(mp4);
  // Find the last top-level box; it must be moov.
  size_t at = 0;
  size_t last = std::string::npos;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = get_u32(bytes, at);
    // Sizes below 8 include MP4's special values 0 (to the end of the file) and 1 (64-bit size
    // follows), which are refused here. The check also guarantees that the walk moves forward.
    if (size < 8 || at + size > bytes.size()) throw std::runtime_error("unexpected MP4 layout");
    last = at;
    at += size;
  }
  // Bytes appended to the file fall inside moov only if moov ends it. Nothing before it moves
  // either, so the sample offsets it holds stay valid.
  if (last == std::string::npos || bytes.compare(last + 4, 4, "moov") != 0) {
    throw std::runtime_error("the moov box is not the last box of " + mp4.string());
  }
  std::string hmmt;
  // Header, count, then four bytes a mark: two marks give 20 bytes, the udta around them 28, and
  // moov grows by 28.
  put_u32(hmmt, static_cast<std::uint32_t>(8 + 4 + 4 * marks_ms.size()));
  hmmt += "HMMT";
  put_u32(hmmt, static_cast<std::uint32_t>(marks_ms.size()));
  for (const auto ms : marks_ms) put_u32(hmmt, ms);
  std::string udta;
  put_u32(udta, static_cast<std::uint32_t>(8 + hmmt.size()));
  udta += "udta";
  udta += hmmt;
  const std::uint32_t moov_size = get_u32(bytes, last) + static_cast<std::uint32_t>(udta.size());
  std::string size_bytes;
  put_u32(size_bytes, moov_size);
  bytes.replace(last, 4, size_bytes);
  bytes += udta;
  write_file_atomically(mp4, bytes);
}

void make_plain_clip(const std::filesystem::path& out, double seconds, const std::string& creation_time) {
  // Both generated sources are endless; `-t` ends the clip.
  std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                "sine=frequency=300:sample_rate=48000", "-t", std::to_string(seconds),
                                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"};
  if (!creation_time.empty()) {
    argv.push_back("-metadata");
    argv.push_back("creation_time=" + creation_time);
  }
  argv.push_back(out.string());
  const RunResult r = run_process(argv);
  if (!r.ok()) throw std::runtime_error("making a clip failed: " + r.err_tail());
}

// The result points into `highlights`, so that must outlive it.
const Json* with_telemetry_kind(const Json& highlights, const std::string& kind) {
  for (const auto& h : highlights) {
    if (h.value("telemetry_kind", "") == kind) return &h;
    if (h.contains("telemetry")) {
      for (const auto& t : h["telemetry"]) {
        if (t.value("kind", "") == kind) return &h;
      }
    }
  }
  return nullptr;
}

namespace {

std::string repeated(size_t n, std::string_view head, std::string_view point, std::string_view tail) {
  std::string out;
  out.reserve(head.size() + n * point.size() + tail.size());
  out += head;
  for (size_t i = 0; i < n; ++i) out += point;
  return out += tail;
}

}  // namespace

std::string tcx_of_points(size_t n, std::string_view point) {
  return repeated(n, "<TrainingCenterDatabase><Activities><Activity><Lap><Track>", point,
                  "</Track></Lap></Activity></Activities></TrainingCenterDatabase>");
}

std::string gpx_of_points(size_t n, std::string_view point) {
  return repeated(n, "<gpx><trk><trkseg>", point, "</trkseg></trk></gpx>");
}

std::string gpx_ride(double start, int seconds) {
  std::string points;
  // Both ends count: 10 seconds give 11 points.
  for (int i = 0; i <= seconds; ++i) {
    const auto t = static_cast<std::time_t>(start + i);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    fmt::format_to(std::back_inserter(points),
                   "<trkpt lat=\"{:.7f}\" lon=\"6.0\"><time>{}</time><extensions><gpxtpx:TrackPointExtension>"
                   "<gpxtpx:hr>{}</gpxtpx:hr></gpxtpx:TrackPointExtension></extensions></trkpt>",
                   46.0 + i * 8.0 / 111195, when, 130 + i % 7);
  }
  return "<?xml version=\"1.0\"?><gpx version=\"1.1\" "
         "xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v1\"><trk><trkseg>" +
         points + "</trkseg></trk></gpx>";
}

std::string srt_of_entries(size_t n) {
  std::string out;
  out.reserve(n * 80);
  const auto stamp = [](size_t frame) {
    // Computed from the frame number rather than by adding 33 ms steps, so rounding never builds
    // up: frames 1, 2, 3 fall at 33, 66, 100 ms.
    const size_t ms = frame * 1000 / 30;
    return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  };
  for (size_t i = 0; i < n; ++i) {
    fmt::format_to(std::back_inserter(out), "{}\n{} --> {}\n[latitude: {:.6f}] [longitude: 8.5]\n\n", i + 1, stamp(i),
                   stamp(i + 1), 47 + static_cast<double>(i % 100000) * 1e-6);
  }
  return out;
}

std::string srt_with_entries(size_t total) {
  std::string out = srt_of_entries(std::min<size_t>(total, 10));
  out.reserve(out.size() + total * 10);
  // Runs only past ten entries; a total of 3 gives just three full ones.
  for (size_t i = 10; i < total; ++i) out += "0:0:1 -->\n";
  return out;
}

}  // namespace zelko::testing
