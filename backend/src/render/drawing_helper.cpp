/*
 * Both ends of one conversation live here: the drawing functions run in the render process, and
 * run_drawing_helper is what the child program executes. The first pass their input as
 * command-line words or, for overlays, as a JSON spec file, then check the JSON answer before
 * handing anything to their caller. The second parses that input, draws, and answers. Arguments
 * and sample values are matched by position, not by name, so a change to their order on one side
 * needs the same change on the other.
 */
#include "render/drawing_helper.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "core/atomic_file.hpp"
#include "core/held_files.hpp"
#include "core/json.hpp"
#include "core/plugin.hpp"
#include "core/text.hpp"
#include "render/title_cards.hpp"

namespace zelko {
namespace {

constexpr const char* kHelper = "zelko-draw";
constexpr const char* kCapability = "Drawing cards and overlays";

// A card is drawn in well under a second, overlay frames in a few
// milliseconds each: this much longer is a hang.
constexpr auto kCardTimeLimit = std::chrono::seconds(30);
// The limit grows with the work: 150 frames get 30 s + 150 x 0.2 s = 60 s.
std::chrono::milliseconds overlay_time_limit(size_t frames) {
  return std::chrono::seconds(30) + std::chrono::milliseconds(200) * static_cast<long long>(frames);
}

// A card drawn by the helper: it says it drew `out`, and the picture is there.
void draw_card(const std::vector<std::string>& args, const std::filesystem::path& out) {
  HelperRun run;
  run.time_limit = kCardTimeLimit;
  run_helper(
      kHelper, kCapability, args,
      [&out](const Json& answer) {
        std::error_code ec;
        // The path must come back exactly as it was sent, so the helper echoes its argument
        // unchanged. With the error code passed in, a failing file check counts as no picture
        // instead of throwing a filesystem error.
        if (answer.at("drawn").get<std::string>() != out.string() || !std::filesystem::is_regular_file(out, ec)) {
          throw std::invalid_argument("no picture at " + out.string());
        }
        return true;
      },
      run);
}

// A missing value is sent as null instead of being left out, so the values after it keep their
// index in the sample's array.
Json optional_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
std::optional<double> number_or_none(const Json& v) { return v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt; }

// Throws for text that is not a number or is outside 1 to 16384, the range Picture accepts; a
// fraction is cut, so 99.7 gives 99.
int positive(const char* text) {
  const auto n = parse_number(text);
  if (!n || *n < 1 || *n > 16384) throw std::invalid_argument(std::string("not a size: ") + text);
  return static_cast<int>(*n);
}

}  // namespace

void draw_title_card_apart(const std::string& text, int width, int height, const std::filesystem::path& out) {
  draw_card({"title", std::to_string(width), std::to_string(height), out.string(), text}, out);
}

void draw_end_card_apart(int width, int height, const std::filesystem::path& out, const std::filesystem::path& assets_dir) {
  draw_card({"end-card", std::to_string(width), std::to_string(height), out.string(), assets_dir.string()}, out);
}

std::optional<OverlaySequence> draw_overlays_apart(const std::vector<SpeedRecord>& series, const std::vector<double>& clip_times,
                                                   const std::filesystem::path& folder, int width, int height,
                                                   const OverlayFlags& flags) {
  // Only the samples the frames can show (the nearest to each frame's second):
  // a long clip's whole series would be megabytes for every segment.
  if (clip_times.empty()) return std::nullopt;
  // The frame times may be in any order, since both extremes are searched for; `series` must be
  // sorted by time for the binary searches below.
  const auto [first, last] = std::minmax_element(clip_times.begin(), clip_times.end());
  const auto before = [](const SpeedRecord& r, double t) { return r.time < t; };
  auto from = std::lower_bound(series.begin(), series.end(), *first, before);
  auto to = std::lower_bound(series.begin(), series.end(), *last, before);
  // One sample is kept on each side of the range, because the nearest one may lie just outside it.
  // With samples at 0, 1, 2, 3 and 4 s and frames from 1.5 to 2.5 s, the searches give 2 and 3;
  // widened, the samples at 1, 2 and 3 s are sent.
  if (from != series.begin()) --from;
  if (to != series.end()) ++to;
  Json samples = Json::array();
  for (auto s = from; s != to; ++s) {
    samples.push_back(Json::array({s->time, s->mph, s->feet, s->g, optional_number(s->bpm), optional_number(s->watts), optional_number(s->rpm)}));
  }
  const Json spec{{"series", samples},
                  {"times", clip_times},
                  {"folder", folder.string()},
                  {"width", width},
                  {"height", height},
                  {"flags", Json{{"speed", flags.speed}, {"altitude", flags.altitude}, {"gforce", flags.gforce},
                                 {"heart_rate", flags.heart_rate}, {"power", flags.power}, {"cadence", flags.cadence},
                                 {"units", units_name(flags.units)}}}};
  std::filesystem::create_directories(folder.parent_path());
  // Removed when the drawing is done, however it ends.
  const HeldFile spec_file(folder.parent_path() / (folder.filename().string() + ".json"), 0600);
  append_to_held_file(spec_file, write_json(spec, JsonStyle::kCompactAscii));
  HelperRun run;
  run.time_limit = overlay_time_limit(clip_times.size());
  return run_helper(
      kHelper, kCapability, {"overlays", spec_file.path().string()},
      [&](const Json& answer) -> std::optional<OverlaySequence> {
        // An empty object is a valid answer, not a failure: the frames would show nothing.
        if (answer.empty()) return std::nullopt;
        const Json& box = answer.at("box");
        OverlaySequence sequence{answer.at("pattern").get<std::string>(),
                                 OverlayBox{box.at(0).get<int>(), box.at(1).get<int>(), box.at(2).get<int>(), box.at(3).get<int>()},
                                 answer.at("frames").get<size_t>()};
        // The frames are the helper's, in the folder it was given.
        if (std::filesystem::path(sequence.pattern).parent_path() != folder || sequence.frames != clip_times.size() ||
            sequence.box.width <= 0 || sequence.box.height <= 0) {
          throw std::invalid_argument("overlay frames outside what was asked");
        }
        return sequence;
      },
      run);
}

int run_drawing_helper(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  // The counts include the program's name. Later code indexes argv without looking at argc again,
  // so a new mode needs its count here.
  const bool known = ((what == "title" || what == "end-card") && argc == 6) || (what == "overlays" && argc == 3);
  if (!known) {
    std::fprintf(stderr,
                 "usage: %s title WIDTH HEIGHT OUT TEXT | end-card WIDTH HEIGHT OUT ASSETS_DIR | overlays SPEC_JSON\n",
                 argc > 0 ? argv[0] : "zelko-draw");
    return 2;
  }
  return helper_main([&] {
    if (what == "title") {
      render_title_card(argv[5], positive(argv[2]), positive(argv[3]), argv[4]);
      return Json{{"drawn", argv[4]}};
    }
    if (what == "end-card") {
      render_branded_end_card(positive(argv[2]), positive(argv[3]), argv[4], argv[5]);
      return Json{{"drawn", argv[4]}};
    }
    {
      const Json spec = parse_json(read_file(argv[2]));
      std::vector<SpeedRecord> series;
      for (const auto& s : spec.at("series")) {
        // Same order as draw_overlays_apart writes: time, mph, feet, g, then the three that may be
        // null.
        series.push_back(SpeedRecord{s.at(0).get<double>(), s.at(1).get<double>(), s.at(2).get<double>(), s.at(3).get<double>(),
                                     number_or_none(s.at(4)), number_or_none(s.at(5)), number_or_none(s.at(6))});
      }
      const Json& f = spec.at("flags");
      // Filled by position, so this follows the field order of OverlayFlags. An unknown units name
      // falls back to imperial, while a missing key throws.
      const OverlayFlags flags{f.at("speed").get<bool>(),      f.at("altitude").get<bool>(), f.at("gforce").get<bool>(),
                               f.at("heart_rate").get<bool>(), f.at("power").get<bool>(),    f.at("cadence").get<bool>(),
                               units_named(f.at("units").get<std::string>()).value_or(Units::kImperial)};
      const OverlayPainter painter;
      const auto sequence = generate_telemetry_overlay_sequence(painter, series, spec.at("times").get<std::vector<double>>(),
                                                                spec.at("folder").get<std::string>(), spec.at("width").get<int>(),
                                                                spec.at("height").get<int>(), flags);
      return sequence ? Json{{"pattern", sequence->pattern},
                             {"box", Json::array({sequence->box.x, sequence->box.y, sequence->box.width, sequence->box.height})},
                             {"frames", sequence->frames}}
                      : Json::object();
    }
  });
}

}  // namespace zelko
