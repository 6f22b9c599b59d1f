// Which camera filmed each clip of a session, and where its clips lie.
//
// The chapters a GoPro splits one recording into (GX010042, GX020042, ... in
// one folder; GOPR0042 then GP010042 on older models) are one recording, and
// its low-resolution twins (GL010042, or the same name as .LRV) the same
// seconds. Clips the sound lined up (a session's "sync") are a ride; a ride
// takes every chapter of a recording it holds one chapter of, each where the
// chapter before it ends on that camera's clock (or the one after it begins),
// and two rides that share a recording are one. A missing chapter ends the
// run: the chapters after it stay off the ride unless the sound placed them.
// On a ride, each recording (and each other clip) goes to the first camera
// free by its start. Clips of no ride: a recording is a camera whose
// chapters follow one another, any other clip a camera of its own.
// testcases/cameras.json pins the rule; the interface follows the same one
// (ui/src/lib/cameras.ts). Pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/ride_timeline.hpp"

namespace zelko {

struct CameraClip {
  size_t result = 0;  // index into the results
  double start = 0;   // seconds from the ride's first (or its recording's start)
  double rate = 1;    // ride seconds per clip second
};

struct Camera {
  std::optional<size_t> ride;  // which ride (0, 1, ...), none for a camera of no ride
  std::string recording;       // the GoPro recording ("GX0042") all its clips are of, else ""
  int chapters = 0;            // the chapters of that recording here (twins count once)
  std::vector<CameraClip> clips;  // earliest first
};

struct SessionCameras {
  // Ordered by their first clip in the results; a ride's cameras together,
  // the first camera free earliest first ("Camera 1", "Camera 2", ...).
  std::vector<Camera> cameras;
  size_t rides = 0;
  // The rides as a session's "sync" record (each clip's start on its ride's
  // clock and its drift), every clip of a ride in it.
  Json sync;
  // The result whose end a result's start continues: the chapter before it
  // of its recording (its first clip in the results), none for others.
  std::vector<std::optional<size_t>> continues;
};

// Results: `video_path` (results without one have no camera) and
// `video_info.duration`; `sync` as the sound sync keeps it (anything else:
// no ride).
SessionCameras session_cameras(const Json& results, const Json& sync);

// The session's ride time: the sync with every clip of its rides placed.
RideTimeline session_ride(const Json& results, const Json& sync);

}  // namespace zelko
