// Following the action over a family of generated scenes (backgrounds
// flat, gradient, texture, stripes and real GoPro footage; pans none, slow,
// fast and to and fro; flicker; a second mover): the share of frames whose
// subject is inside the 9:16 crop the path gives, per kind of scene and
// overall, beside the centre crop's share.
//
//   follow_bench [COUNT [SEED [WIDTH [NAME]]]]   (40 scenes, seed 1, 640 px wide)
//
// With NAME, only the scenes whose names hold it, each sample shown: the
// subject's true place, where the action was seen and where the crop is.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/log.hpp"
#include "reframe/action_helper.hpp"
#include "reframe/crop_path.hpp"
#include "reframe/subject_path.hpp"
#include "support/follow_scenes.hpp"

using namespace zelko;

namespace {

struct Tally {
  double follow = 0;
  double centre = 0;
  int scenes = 0;
  void add(double f, double c) {
    follow += f;
    centre += c;
    ++scenes;
  }
};

void print_group(const char* title, const std::map<std::string, Tally>& groups) {
  std::printf("\n%-22s %7s %9s %9s\n", title, "scenes", "followed", "centre");
  for (const auto& [name, t] : groups) {
    std::printf("%-22s %7d %8.1f%% %8.1f%%\n", name.c_str(), t.scenes, 100 * t.follow / t.scenes, 100 * t.centre / t.scenes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  service_log().set_level(spdlog::level::warn);
  const int count = argc > 1 ? std::atoi(argv[1]) : 40;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const int width = argc > 3 ? std::atoi(argv[3]) : 640;
  const int height = 2 * (width * 9 / 16 / 2);
  const std::string only = argc > 4 ? argv[4] : "";
  const auto dir = std::filesystem::temp_directory_path() / "zelko-follow-bench" / ("seed" + std::to_string(seed) + "-" +
                                                                                  std::to_string(width) + "-v4");
  const double share = crop_width_share(width, height, 1080, 1920);
  const FfmpegTools tools;
  std::map<std::string, Tally> by_background, by_pan, by_extra;
  Tally all;
  double analysing = 0;
  std::printf("%-34s %9s %9s %8s\n", "scene", "followed", "centre", "mode");
  for (const auto& spec : testing::scene_family(seed, count, true)) {
    if (spec.name.find(only) == std::string::npos) continue;
    const testing::Scene scene = testing::make_scene(spec, dir, width, height, ZELKO_SHARED_FIXTURES "/gopro");
    const auto t0 = std::chrono::steady_clock::now();
    const auto samples = find_action_apart(tools, scene.clip.string(), 0, spec.seconds, share);
    const CropPath path = follow_action(samples, spec.seconds, share);
    analysing += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double follow = scene.share_inside([&](double t) { return crop_centre_at(path, t); }, share);
    const double centre = scene.share_inside([](double) { return 0.5; }, share);
    std::printf("%-34s %8.1f%% %8.1f%% %8s\n", spec.name.c_str(), 100 * follow, 100 * centre, path.mode.c_str());
    if (!only.empty()) {
      for (const auto& s : samples) {
        std::printf("  t %5.2f  subject %.3f  seen %s  weight %.2f  crop %.3f\n", s.t, scene.subject_x_at(s.t),
                    s.x ? std::to_string(*s.x).substr(0, 5).c_str() : "  -  ", s.weight, crop_centre_at(path, s.t));
      }
    }
    by_background[spec.background].add(follow, centre);
    by_pan["pan " + spec.pan].add(follow, centre);
    by_extra[spec.flicker ? "flicker" : "steady light"].add(follow, centre);
    by_extra[spec.second_mover ? "second mover" : "one mover"].add(follow, centre);
    all.add(follow, centre);
  }
  print_group("background", by_background);
  print_group("camera", by_pan);
  print_group("other motion, light", by_extra);
  std::printf("\nsubject inside the 9:16 crop in %.1f%% of frames over %d scenes (centre crop: %.1f%%); "
              "analysis %.2f s a scene\n",
              100 * all.follow / all.scenes, all.scenes, 100 * all.centre / all.scenes, analysing / all.scenes);
  return 0;
}
