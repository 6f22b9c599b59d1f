// Listing 1,000 stored sessions of about 200 KB each: the first listing of a
// process parses every file's head (the files in the page cache, as after a
// restart of the service), later ones only files that changed; against a
// bare read of every file's first 8 KB.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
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
  for (int c = 0; c < 5; ++c) results.push_back(clip);
  size_t bytes = 0;
  for (int s = 0; s < 1000; ++s) {
    char id[32];
    std::snprintf(id, sizeof id, "2025%04d-120000", s);
    const Json doc{{"id", id}, {"label", "Ride"}, {"sport", "mtb"}, {"created", "2025-01-01T12:00:00"},
                   {"clip_count", 5}, {"results", results}};
    write_session(dir, id, doc);
    if (s == 0) bytes = std::filesystem::file_size(dir / (std::string(id) + ".json"));
  }
  const auto ms_since = [](Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  SessionLister lister;
  auto t0 = Clock::now();
  const size_t n = lister.list(dir)["sessions"].size();
  const double cold = ms_since(t0);
  t0 = Clock::now();
  lister.list(dir);
  const double warm = ms_since(t0);
  std::printf("%zu sessions of %.0f KB: cold listing %.0f ms, warm listing %.1f ms\n", n, bytes / 1024.0, cold, warm);

  // A new process's first listing with the files in the page cache, against
  // reading their heads: the best of five each.
  double fresh = 1e9;
  double heads = 1e9;
  std::string head(8192, '\0');
  size_t read_bytes = 0;
  for (int round = 0; round < 5; ++round) {
    SessionLister new_lister;
    t0 = Clock::now();
    new_lister.list(dir);
    fresh = std::min(fresh, ms_since(t0));
    t0 = Clock::now();
    read_bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(e.path(), std::ios::binary);
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      read_bytes += static_cast<size_t>(in.gcount());
    }
    heads = std::min(heads, ms_since(t0));
  }
  std::printf("first listing of a new lister (files cached) %.1f ms; reading their 8 KB heads %.1f ms (%zu KB); "
              "ratio %.1fx\n",
              fresh, heads, read_bytes / 1024, fresh / heads);
  std::filesystem::remove_all(dir);
  return 0;
}
