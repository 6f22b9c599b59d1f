// Following the action in a program of its own. OpenCV (with its thread
// pool, its deep-learning module and protobuf's tables) is large and keeps
// what it allocated for the life of the process that loads it; the service
// runs `zelko-find-action` for each stretch instead, which decodes the
// frames, loads the reframe plugin, prints where the action is and exits,
// giving all of it back.
//
//   zelko-find-action FFMPEG FFPROBE VIDEO START SECONDS WIDTH_SHARE
//
// prints {"samples": [[t, x or null, weight], ...]} and exits 0; a missing
// plugin exits 3 with its sentence on standard error; anything else exits 1
// with the reason. A crash, a hang or an answer of another shape fails
// following the action only (core/plugin.hpp, helper programs).
#pragma once

#include <string>
#include <vector>

#include "media/ffmpeg_tools.hpp"
#include "reframe/subject_path.hpp"

namespace zelko {

// Where the action is in `seconds` of `path` from `start`, found by the
// helper program (allowed 20 s and twice the stretch). Throws PluginMissing
// (the helper or its plugin missing) or HelperFailed.
std::vector<ActionSample> find_action_apart(const FfmpegTools& tools, const std::string& path, double start,
                                            double seconds, double width_share);

// The helper program's whole work (its main).
int run_action_helper(int argc, char** argv);

}  // namespace zelko
