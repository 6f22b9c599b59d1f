// Makes the generated test media of this build tree before the tests that
// read it start (a CTest fixture): each kind on a thread of its own, so
// that a fresh clone's tests never sit holding a slot while another test
// makes the clips they wait for.
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/local_clips.hpp"
#include "support/media_fixtures.hpp"
#include "support/reframe_clips.hpp"
#include "support/sync_clips.hpp"
#include "support/track_fixtures.hpp"

int main() {
  using namespace zelko::testing;
  const std::vector<std::pair<const char*, std::function<void()>>> kinds{
      {"shared clips", [] { media_fixtures(); }},
      {"render clips", [] { render_clips(); }},
      {"local analysis clips", [] { local_clips(); }},
      {"sound sync clips", [] { sync_clips(); }},
      {"reframe clips", [] { reframe_clips(); }},
      {"FIT tracks", [] { fit_ride(); }},
  };
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    threads.emplace_back([&, i] {
      const auto start = std::chrono::steady_clock::now();
      try {
        kinds[i].second();
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      std::printf("%s: %.1f s\n", kinds[i].first, took.count());
    });
  }
  for (auto& t : threads) t.join();
  // A kind that could not be made is said here and left to the tests that
  // read it (they try again and fail with the reason): the other tests run.
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (!failures[i].empty()) std::printf("%s not made: %s\n", kinds[i].first, failures[i].c_str());
  }
  return 0;
}
