// Where the clips of several cameras lie on one ride's time, as the sound
// sync found them (a session's "sync": groups of clips, each clip's start on
// its group's timeline and the drift of its clock). A clip's second t is the
// ride's second start + t × (1 + drift_ppm / 1e6). Pure and cheap to copy.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace zelko {

// A second of one clip as the same ride second on another.
struct ClipToClip {
  double scale = 1;
  double shift = 0;
  double operator()(double t) const { return t * scale + shift; }
};

struct RidePlace {
  size_t group = 0;
  double start = 0;
  double rate = 1;  // ride seconds per clip second
};

class RideTimeline {
 public:
  RideTimeline() = default;
  // From a session's "sync" (anything else: no clip is placed).
  static RideTimeline from_sync(const Json& sync);

  bool empty() const { return places_.empty(); }
  std::optional<RidePlace> place(const std::string& video_path) const;
  // A clip's second on the ride, and a ride second on a clip (nothing for
  // a clip that is not placed).
  std::optional<double> to_ride(const std::string& video_path, double t) const;
  std::optional<double> to_clip(const std::string& video_path, double ride) const;
  // From `from`'s seconds to `to`'s (nothing unless both are in one group).
  std::optional<ClipToClip> between(const std::string& from, const std::string& to) const;
  // Both clips placed in one group (a clip is in its own group).
  bool same_group(const std::string& a, const std::string& b) const;
  // The other clips of a clip's group, in the group's order.
  std::vector<std::string> others(const std::string& video_path) const;

 private:
  std::map<std::string, RidePlace> places_;
  std::vector<std::vector<std::string>> groups_;
};

}  // namespace zelko
