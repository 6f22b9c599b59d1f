// The table of the reframe plugin (zelko-reframe.so, built from
// reframe/plugin/): the part of following the action that needs OpenCV.
#pragma once

#include <vector>

#include "reframe/subject_path.hpp"

namespace zelko {

struct ReframePlugin {
  // Where the action is in each frame (the first has none).
  std::vector<ActionSample> (*find_action)(const GreyFrames& frames, double width_share);
};

}  // namespace zelko
