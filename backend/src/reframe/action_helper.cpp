/*
 * Holds both ends of one exchange between processes: find_action_apart starts the helper and
 * parses its output, and run_action_helper is what runs inside it, decoding grey frames and
 * searching them. The argument order and the [t, x, weight] triples are the contract between them,
 * so a change to one side needs the same change in the other.
 */
#include "reframe/action_helper.hpp"

#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/plugin.hpp"
#include "core/text.hpp"

namespace zelko {

std::vector<ActionSample> find_action_apart(const FfmpegTools& tools, const std::string& path, double start,
                                            double seconds, double width_share) {
  const std::string out = run_helper_program("zelko-find-action", "Following the action",
                                             {tools.ffmpeg, tools.ffprobe, path, fmt::format("{:.6f}", start),
                                              fmt::format("{:.6f}", seconds), fmt::format("{:.6f}", width_share)});
  std::vector<ActionSample> samples;
  const Json doc = parse_json(out);
  for (const auto& s : doc.at("samples")) {
    ActionSample sample;
    sample.t = s.at(0).get<double>();
    // A null x means no position was found for that moment; the sample is kept with x unset.
    if (s.at(1).is_number()) sample.x = s.at(1).get<double>();
    sample.weight = s.at(2).get<double>();
    samples.push_back(sample);
  }
  return samples;
}

int run_action_helper(int argc, char** argv) {
  // Six arguments plus the program's own name.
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
    if (!start || !seconds || !share) {
      std::fprintf(stderr, "START, SECONDS and WIDTH_SHARE are numbers\n");
      return 2;
    }
    const GreyFrames frames = decode_grey_frames(tools, argv[3], *start, *seconds);
    Json samples = Json::array();
    for (const auto& s : find_action(frames, *share)) {
      samples.push_back(Json::array({s.t, s.x ? Json(*s.x) : Json(nullptr), s.weight}));
    }
    // Standard output carries this one JSON document and nothing else, because the caller parses
    // all of it; messages go to standard error.
    const std::string out = write_json(Json{{"samples", samples}}, JsonStyle::kCompactAscii);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  });
}

}  // namespace zelko
