/*
 * Runs the sound lining-up in a child process and holds both ends of it. In the parent,
 * sync_clips_by_sound packs the clips into arguments, starts the helper and has its answer checked
 * and translated by record_of. In the child, run_sync_helper rebuilds the clips from those
 * arguments and prints what line_up_by_sound finds. The two ends share only positions: the order
 * of the spec, of the media arguments and of the names in the answer must stay the same.
 */
#include "sound_sync/sync_helper.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/plugin.hpp"

namespace zelko {
namespace {

constexpr const char* kHelper = "zelko-sync-sound";
constexpr const char* kCapability = "Lining up cameras by their sound";

// Decoding and correlating take a small share of the sound's length: longer
// than a minute and a quarter of it is a hang.
std::chrono::milliseconds time_limit_for(const std::vector<SyncInput>& clips) {
  // Two clips of 600 s give 1200 × 250 ms, five minutes, and so a limit of six. A clip of unknown
  // length (0) adds nothing.
  double seconds = 0;
  for (const auto& c : clips) {
    // A NaN or infinite length would make the cast to an integer below undefined, and a negative
    // one would eat into the other clips' time.
    if (c.has_audio && std::isfinite(c.duration)) seconds += std::max(0.0, c.duration);
  }
  return std::chrono::minutes(1) + std::chrono::milliseconds(static_cast<long long>(seconds * 250));
}

double finite(const Json& v) {
  const double x = v.get<double>();
  if (!std::isfinite(x)) throw std::invalid_argument("not a finite number");
  return x;
}

// The helper names clips by their place in the list ("0", "1", ...): a
// file name need not be UTF-8, which JSON text is.
const std::string& clip_at(const Json& v, const std::vector<SyncInput>& clips) {
  const auto& name = v.get_ref<const std::string&>();
  size_t at = 0;
  // The order matters: with only one to four digits left, std::stoul can neither throw nor
  // overflow, and only then is the position compared. Of three clips "2" passes and "3" is
  // refused.
  if (name.empty() || name.size() > 4 || name.find_first_not_of("0123456789") != std::string::npos ||
      (at = std::stoul(name)) >= clips.size()) {
    throw std::invalid_argument("a clip that was not asked about");
  }
  return clips[at].path;
}

// The record the helper printed, its clips named by their paths again.
Json record_of(const Json& sync, const std::vector<SyncInput>& clips) {
  if (sync.is_null()) return nullptr;
  Json groups = Json::array();
  for (const auto& group : sync.at("groups")) {
    Json members = Json::array();
    for (const auto& m : group.at("clips")) {
      members.push_back(Json{{"video_path", clip_at(m.at("video_path"), clips)},
                             {"start", finite(m.at("start"))},
                             {"drift_ppm", finite(m.at("drift_ppm"))}});
    }
    if (members.size() < 2) throw std::invalid_argument("a group of fewer than two clips");
    groups.push_back(Json{{"clips", std::move(members)}});
  }
  Json pairs = Json::array();
  for (const auto& p : sync.at("pairs")) {
    // Made finite first, because NaN would slip through both comparisons below.
    const double confidence = finite(p.at("confidence"));
    if (confidence < 0 || confidence > 1) throw std::invalid_argument("a confidence outside 0..1");
    pairs.push_back(Json{{"a", clip_at(p.at("a"), clips)},
                         {"b", clip_at(p.at("b"), clips)},
                         {"offset", finite(p.at("offset"))},
                         {"drift_ppm", finite(p.at("drift_ppm"))},
                         {"confidence", confidence}});
  }
  return Json{{"groups", std::move(groups)}, {"pairs", std::move(pairs)}};
}

}  // namespace

Json sync_clips_by_sound(const FfmpegTools& tools, const std::vector<SyncInput>& clips, const std::function<bool()>& stop) {
  if (clips.size() < 2) return nullptr;
  Json spec = Json::array();
  // The second place is held for the spec, which is complete only after the loop.
  std::vector<std::string> args{tools.ffmpeg, ""};
  for (const auto& c : clips) {
    spec.push_back(Json{{"recorded_at", c.recorded_at ? Json(*c.recorded_at) : Json(nullptr)},
                        {"duration", c.duration},
                        {"has_audio", c.has_audio}});
    args.push_back(c.media);
  }
  args[1] = write_json(spec, JsonStyle::kCompactAscii);
  HelperRun run;
  run.time_limit = time_limit_for(clips);
  run.stop_when = stop;
  try {
    return run_helper(
        kHelper, kCapability, args, [&clips](const Json& answer) { return record_of(answer.at("sync"), clips); }, run);
  } catch (const HelperStopped&) {
    // A stopped run looks to the caller like one that synced nothing; other exceptions pass
    // through.
    return nullptr;
  }
}

int run_sync_helper(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FFMPEG CLIPS_JSON MEDIA...\n", argc > 0 ? argv[0] : kHelper);
    return 2;
  }
  return helper_main([&] {
    FfmpegTools tools;
    tools.ffmpeg = argv[1];
    const Json spec = parse_json(argv[2]);
    // argc also counts the program, FFMPEG and CLIPS_JSON: two media make it 5 and need two
    // entries. This keeps argv[3 + i] below within bounds.
    if (!spec.is_array() || spec.size() != static_cast<size_t>(argc - 3)) {
      throw std::invalid_argument("CLIPS_JSON describes one clip per MEDIA");
    }
    std::vector<SyncInput> clips;
    for (size_t i = 0; i < spec.size(); ++i) {
      const Json& c = spec[i];
      const Json& when = c.at("recorded_at");
      // The position stands in as the clip's path, so the record names clips by the numbers
      // clip_at reads back.
      clips.push_back(SyncInput{std::to_string(i), argv[3 + i],
                                when.is_number() ? std::optional<double>(when.get<double>()) : std::nullopt,
                                c.at("duration").get<double>(), c.at("has_audio").get<bool>()});
    }
    return Json{{"sync", line_up_by_sound(tools, clips)}};
  });
}

}  // namespace zelko
