// Every clip of a session on one line of time, so that "in the order it was
// filmed" holds across cameras. The clips of a ride keep their places on it
// (one camera's clock for the ride: media/cameras.hpp); other clips take their
// recording time, chapters of one GoPro recording following each other; a
// clip with no time at all follows the clip before it in name order (GoPro
// names chapter-aware). A ride or recording is placed on the line by its
// first member that carries a recording time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace zelko {

class RideOrder {
 public:
  RideOrder() = default;
  // From a session's results (video_path, video_info.duration and
  // .recorded_at) and its sync.
  static RideOrder of(const Json& results, const Json& sync);

  // Second `t` of a clip on the common line; clips it does not know come
  // after every clip it knows, by `t`.
  double key(const std::string& video_path, double t) const;
  bool has(const std::string& video_path) const { return places_.count(video_path) > 0; }
  // The clips' paths, earliest first.
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  struct Place {
    double start = 0;
    double rate = 1;
  };
  std::map<std::string, Place> places_;
  std::vector<std::string> paths_;
  double end_ = 0;
};

// The results reordered earliest first (a stable sort; nothing else
// changes); the order they were sorted by.
RideOrder sort_in_ride_order(Json& results, const Json& sync);

}  // namespace zelko
