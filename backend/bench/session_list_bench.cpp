// Listing 1,000 stored sessions of about 200 KB each: the first listing
// parses every file, later ones only files that changed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "core/json.hpp"
#include "sessions/session_library.hpp"
#include "store/session_store.hpp"

using namespace zelko;
using Clock = std::chrono::steady_clock;

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("zelko-list-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Json results = Json::array();
  Json clip = Json::object();
  clip["video_path"] = "/Volumes/Card/DCIM/100GOPRO/GX010001.MP4";
  clip["highlights"] = Json::array();
  for (int i = 0; i < 120; ++i) {
    clip["highlights"].push_back(Json{{"timecode", "1:00"}, {"end_timecode", "1:10"}, {"category", "technical"},
                                      {"excitement", 7}, {"description", std::string(120, 'd')},
                                      {"thumbnail", "0123456789abcdef0123456789abcdef.jpg"}});
  }
  // Five copies of the 120-highlight clip give 600 highlights per session, which is where most of
  // the file size comes from.
  for (int c = 0; c < 5; ++c) results.push_back(clip);
  size_t bytes = 0;
  for (int s = 0; s < 1000; ++s) {
    char id[32];
    // Session 7 becomes "20250007-120000". The padding keeps each id at 15 characters, so the
    // documents differ only in digits and the size of the first one stands for the rest.
    std::snprintf(id, sizeof id, "2025%04d-120000", s);
    const Json doc{{"id", id}, {"label", "Ride"}, {"sport", "mtb"}, {"created", "2025-01-01T12:00:00"},
                   {"clip_count", 5}, {"results", results}};
    write_session(dir, id, doc);
    if (s == 0) bytes = std::filesystem::file_size(dir / (std::string(id) + ".json"));
  }
  // The same lister has to serve both calls, and nothing is written between them, so the second
  // finds no changed file.
  SessionLister lister;
  // Cold means new to the lister. The files were written moments ago, so the system may still hold
  // them in memory.
  auto t0 = Clock::now();
  const size_t n = lister.list(dir)["sessions"].size();
  const double cold = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  t0 = Clock::now();
  lister.list(dir);
  const double warm = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::printf("%zu sessions of %.0f KB: cold listing %.0f ms, warm listing %.1f ms\n", n, bytes / 1024.0, cold, warm);
  std::filesystem::remove_all(dir);
  return 0;
}
