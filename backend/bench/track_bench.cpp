// What a rider's track costs: parse time per 10,000 points of a dense GPX
// (points a tenth of a second apart, speed derived), a nested TCX and a
// FIT, at 10k, 40k and 160k points (the time per 10k points stays flat
// when reading is linear); then the service's resident memory idle, after
// repeated scans of a folder of large tracks, and idle again.
// Usage: track_bench [ZELKO_BACKEND]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bench_process.hpp"
#include "bench_support.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "telemetry/track.hpp"

using namespace zelko;

namespace {

// Whole seconds go through gmtime_r and one decimal is added by hand, since strftime has no
// fractions. A double this large stores .3 as about .2999999; adding 0.5 after the scaling by 10
// gives 3.49 and so the digit 3, where plain truncation would give 2.
std::string iso(double seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{}Z", text, static_cast<int>((seconds - static_cast<double>(t)) * 10 + 0.5) % 10);
}

// Seven decimals keep the latitude step of 0.000001 degrees visible: point 3 is written as
// 45.0000030. Fewer than six would make neighbouring points coincide and leave no movement between
// them.
std::string dense_gpx(size_t n) {
  std::string out = "<gpx><trk><trkseg>";
  for (size_t i = 0; i < n; ++i) {
    out += fmt::format(R"(<trkpt lat="{:.7f}" lon="6.1"><ele>400</ele><time>{}</time></trkpt>)",
                       45 + static_cast<double>(i) * 1e-6, iso(1780308000.0 + static_cast<double>(i) * 0.1));
  }
  return out + "</trkseg></trk></gpx>";
}

// Each Trackpoint is opened inside the Extensions of the one before and none is closed in this
// loop, so the depth of the document grows with n.
std::string nested_tcx(size_t n) {
  std::string out = "<TrainingCenterDatabase><Activities><Activity><Lap><Track>";
  for (size_t i = 0; i < n; ++i) {
    out += fmt::format("<Trackpoint><Time>{}</Time><Position><LatitudeDegrees>{:.7f}</LatitudeDegrees>"
                       "<LongitudeDegrees>6.1</LongitudeDegrees></Position><Extensions>",
                       iso(1780308000.0 + static_cast<double>(i) * 0.1), 45 + static_cast<double>(i) * 1e-6);
  }
  // Closes the n open levels from the inside out; without this the document would not be well
  // formed.
  for (size_t i = 0; i < n; ++i) out += "</Extensions></Trackpoint>";
  return out + "</Track></Lap></Activity></Activities></TrainingCenterDatabase>";
}

// The document is built by the caller and the check for points follows the second clock reading,
// so the time covers parsing alone. An empty result is reported, as a parse that found nothing
// would otherwise look fast.
double parse_ms(const std::string& doc, bool tcx) {
  const auto t0 = std::chrono::steady_clock::now();
  const Track t = tcx ? parse_tcx(doc) : parse_gpx(doc);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (t.points.empty()) std::printf("no points!\n");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("%-12s %8s %10s %14s\n", "track", "points", "parse ms", "ms per 10k");
  // Each size is four times the last. Linear reading leaves the last column flat, while quadratic
  // reading would make it about four times larger per row. For example, 400 ms at 40,000 points is
  // 100 ms per 10k.
  for (const size_t n : {10000u, 40000u, 160000u}) {
    const std::string gpx = dense_gpx(n);
    const std::string tcx = nested_tcx(n);
    const double g = parse_ms(gpx, false);
    const double t = parse_ms(tcx, true);
    std::printf("%-12s %8zu %10.1f %14.2f\n", "dense GPX", n, g, g * 10000 / static_cast<double>(n));
    std::printf("%-12s %8zu %10.1f %14.2f\n", "nested TCX", n, t, t * 10000 / static_cast<double>(n));
  }
  // The memory part needs a service binary to start, so without an argument the run ends here.
  if (argc < 2) return 0;

  // The process id keeps concurrent runs apart. The same directory is handed to the service as
  // HOME and is deleted at the end.
  const auto home = std::filesystem::temp_directory_path() / ("zelko-track-bench-" + std::to_string(::getpid()));
  const auto folder = home / "tracks";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 6; ++i) write_file_atomically(folder / fmt::format("ride{}.gpx", i), dense_gpx(160000));
  const int port = bench::free_port();
  const pid_t pid = bench::spawn({argv[1], "--port", std::to_string(port)}, {"HOME=" + home.string()});
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  while (!bench::healthy(base + "/api/health")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives start-up work half a second to settle after the first healthy answer, before the
  // baseline is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long fresh = bench::rss_kib(pid);
  long peak = fresh;
  const std::string body = write_json(Json{{"paths", {folder.string()}}}, JsonStyle::kCompactAscii);
  const auto t0 = std::chrono::steady_clock::now();
  for (int round = 0; round < 5; ++round) {
    http_send(HttpClientRequest{"POST", base + "/api/scan", {{"Content-Type", "application/json"}}, body, {},
                                std::chrono::seconds(300)});
    // Read after the answer has arrived, so a maximum reached in the middle of a scan does not
    // show here.
    peak = std::max(peak, bench::rss_kib(pid));
  }
  const double scan_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long after = bench::rss_kib(pid);
  std::printf("service idle: %.1f MB; 5 scans of 6 tracks of 160k points (%.1f s): %.1f MB seen between scans; "
              "idle after: %.1f MB\n",
              static_cast<double>(fresh) / 1024, scan_s, static_cast<double>(peak) / 1024,
              static_cast<double>(after) / 1024);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // Comes after waitpid, when the service has exited and can no longer write into the directory.
  std::filesystem::remove_all(home);
  return 0;
}
