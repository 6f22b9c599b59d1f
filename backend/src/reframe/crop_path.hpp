// Where a narrow output (a 9:16 reel of 16:9 footage) crops each moment: a
// path of the crop's centre over the moment's time, found from the action
// (see reframe/subject_path.hpp) or set by the rider, and the FFmpeg expression
// that moves the crop along it. Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "media/stored_moment.hpp"

namespace zelko {

// The crop's centre at a second of a segment (0 at its first frame), as a
// share of the source's width.
struct CropKey {
  double t = 0;
  double x = 0.5;
};

struct CropPath {
  std::vector<CropKey> keys;  // in time order; none: the centre
  // How it was found: "subject" (followed the action), "centre" (no
  // subject: first-person footage), "fixed" or "offset" (the rider's).
  std::string mode = "centre";
};

// The crop's width as a share of the source's: a `canvas`-shaped window of
// a `source_w` x `source_h` picture covering its height (1 when the source
// is no wider than the canvas).
double crop_width_share(int source_w, int source_h, int canvas_w, int canvas_h);

// The path with the rider's choice applied and kept inside the picture: its
// centre at any time is the chosen path's clamped to where the crop stays
// inside (one rule with the interface's preview; testcases/crop_choice.json).
CropPath with_choice(CropPath path, const std::optional<CropChoice>& choice, double width_share);

// The centre at `t` (linear between keys, held beyond them).
double crop_centre_at(const CropPath& path, double t);

// The crop filter's x for the path, over a picture scaled to cover the
// canvas (in_w, out_w as the crop filter knows them): piecewise linear in
// t, clamped to the picture. `mirrored` for a picture flipped before the
// crop. "(in_w-out_w)/2" for a centred path.
std::string crop_x_expression(const CropPath& path, bool mirrored);

Json crop_path_json(const CropPath& path);
std::optional<CropPath> crop_path_from_json(const Json& j);

}  // namespace zelko
