// The session index of 1,000 sessions shared by two programs: lookups
// while the file stays the same (one stat each), the first lookup after the
// other program wrote (the file read again), and changes (locked
// read-modify-writes, each flushed to disk).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/atomic_file.hpp"
#include "store/session_index.hpp"

using namespace zelko;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("zelko-index-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "session-index.json";
  Json map = Json::object();
  for (int s = 0; s < 1000; ++s) map["2025" + std::to_string(1000 + s) + "-120000"] = "Ride " + std::to_string(s);
  write_file_atomically(file, write_json(map, JsonStyle::kIndentedUtf8));
  SessionIndex service(file);
  SessionIndex ride(file);
  // Lookups right after a write compare the file's bytes; the steady state
  // is a stat, once the file's times are old enough to tell versions apart.
  ::sleep(3);
  service.folder_for("20251000-120000");
  auto t0 = Clock::now();
  size_t found = 0;
  for (int s = 0; s < 1000; ++s) found += service.folder_for("2025" + std::to_string(1000 + s) + "-120000").has_value();
  const double lookups = ms_since(t0);

  ride.record("20260101-120000", "New Ride");
  t0 = Clock::now();
  const bool seen = service.folder_for("20260101-120000").has_value();
  const double reread = ms_since(t0);

  t0 = Clock::now();
  for (int i = 0; i < 100; ++i) service.record("20260101-12" + std::to_string(1000 + i), "Ride (" + std::to_string(i) + ")");
  const double changes = ms_since(t0);
  std::printf("index of 1000 sessions: 1000 lookups %.2f ms (%zu found), first lookup after another program wrote %.2f ms (%s), "
              "100 changes %.0f ms\n",
              lookups, found, reread, seen ? "seen" : "NOT seen", changes);
  std::filesystem::remove_all(dir);
  return 0;
}
