/*
 * Carries the search for action across a process boundary and back. The calling side turns the
 * stretch into text arguments and rebuilds samples from the JSON that comes back; the helper side
 * parses those arguments, decodes grey frames, searches them and returns that JSON. Argument order
 * and the three-item sample arrays are spelled out on both sides, so a change to one needs the
 * same change in the other.
 */
#include "reframe/action_helper.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/plugin.hpp"
#include "core/text.hpp"

namespace zelko {

namespace {

// Decoding and looking at a stretch takes a fraction of its length; this
// much longer is a hang.
std::chrono::milliseconds time_limit_for(double seconds) {
  // A 10 s stretch gets 20 + 20 = 40 s; a negative length counts as 0 and gets 20 s.
  return std::chrono::seconds(20) + std::chrono::milliseconds(static_cast<long long>(std::max(0.0, seconds) * 2000));
}

double finite(const Json& v) {
  const double x = v.get<double>();
  if (!std::isfinite(x)) throw std::invalid_argument("not a finite number");
  return x;
}

}  // namespace

std::vector<ActionSample> find_action_apart(const FfmpegTools& tools, const std::string& path, double start,
                                            double seconds, double width_share) {
  HelperRun run;
  run.time_limit = time_limit_for(seconds);
  return run_helper(
      "zelko-find-action", "Following the action",
      {tools.ffmpeg, tools.ffprobe, path, fmt::format("{:.6f}", start), fmt::format("{:.6f}", seconds),
       fmt::format("{:.6f}", width_share)},
      [](const Json& doc) {
        std::vector<ActionSample> samples;
        for (const auto& s : doc.at("samples")) {
          ActionSample sample;
          sample.t = finite(s.at(0));
          // A null place leaves x empty, while the frame's time and weight are still kept.
          if (!s.at(1).is_null()) {
            sample.x = finite(s.at(1));
            if (*sample.x < 0 || *sample.x > 1) throw std::invalid_argument("a place outside the picture");
          }
          sample.weight = finite(s.at(2));
          samples.push_back(sample);
        }
        return samples;
      },
      run);
}

int run_action_helper(int argc, char** argv) {
  // The program's own name plus six arguments.
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s FFMPEG FFPROBE VIDEO START SECONDS WIDTH_SHARE\n", argv[0]);
    return 2;
  }
  return helper_main([&] {
    FfmpegTools tools;
    tools.ffmpeg = argv[1];
    tools.ffprobe = argv[2];
    const auto start = parse_number(argv[4]);
    const auto seconds = parse_number(argv[5]);
    const auto share = parse_number(argv[6]);
    if (!start || !seconds || !share) throw std::invalid_argument("START, SECONDS and WIDTH_SHARE are numbers");
    const GreyFrames frames = decode_grey_frames(tools, argv[3], *start, *seconds);
    Json samples = Json::array();
    for (const auto& s : find_action(frames, *share)) {
      // Time, place, weight: find_action_apart reads these by position.
      samples.push_back(Json::array({s.t, s.x ? Json(*s.x) : Json(nullptr), s.weight}));
    }
    return Json{{"samples", samples}};
  });
}

}  // namespace zelko
