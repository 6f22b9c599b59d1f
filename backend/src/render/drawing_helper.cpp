/*
 * Holds both ends of drawing in a separate process. The *_apart functions run in the render
 * process: they turn their arguments into a command line, or for overlays into a JSON spec file,
 * and run the helper. run_drawing_helper is the other end: it parses the same arguments, calls the
 * drawing code and, for overlays, prints a JSON answer that the caller turns back into an
 * OverlaySequence. The order of the arguments and of the values in a sample row must match on both
 * sides, as neither carries names for them.
 */
#include "render/drawing_helper.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/plugin.hpp"
#include "core/text.hpp"
#include "render/title_cards.hpp"

namespace zelko {
namespace {

// Runs the helper; answers what it printed.
std::string run_helper(const std::vector<std::string>& args) {
  return run_helper_program("zelko-draw", "Drawing cards and overlays", args);
}

// A missing value travels as null rather than 0, and number_or_none turns it back into nothing at
// the other end.
Json optional_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
std::optional<double> number_or_none(const Json& v) { return v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt; }

int positive(const char* text) {
  const auto n = parse_number(text);
  // The range matches the sizes Picture accepts, so a bad size is refused before any drawing; text
  // that is no number is refused too.
  if (!n || *n < 1 || *n > 16384) throw std::invalid_argument(std::string("not a size: ") + text);
  return static_cast<int>(*n);
}

}  // namespace

void draw_title_card_apart(const std::string& text, int width, int height, const std::filesystem::path& out) {
  run_helper({"title", std::to_string(width), std::to_string(height), out.string(), text});
}

void draw_end_card_apart(int width, int height, const std::filesystem::path& out, const std::filesystem::path& assets_dir) {
  run_helper({"end-card", std::to_string(width), std::to_string(height), out.string(), assets_dir.string()});
}

std::optional<OverlaySequence> draw_overlays_apart(const std::vector<SpeedRecord>& series, const std::vector<double>& clip_times,
                                                   const std::filesystem::path& folder, int width, int height,
                                                   const OverlayFlags& flags) {
  // Only the samples the frames can show (the nearest to each frame's second):
  // a long clip's whole series would be megabytes for every segment.
  if (clip_times.empty()) return std::nullopt;
  // The series must be in order of time for the binary searches; the frame times need not be,
  // hence the search for their smallest and largest.
  const auto [first, last] = std::minmax_element(clip_times.begin(), clip_times.end());
  const auto before = [](const SpeedRecord& r, double t) { return r.time < t; };
  auto from = std::lower_bound(series.begin(), series.end(), *first, before);
  auto to = std::lower_bound(series.begin(), series.end(), *last, before);
  // One sample more is taken on each side where there is one, as the nearest to an end frame may
  // lie outside the span. With samples at 0, 1, 2, 3, 4 and frame times from 1.4 to 2.6, the
  // searches stop at 2 and 3, and the samples 1, 2 and 3 are sent.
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
                                 {"heart_rate", flags.heart_rate}, {"power", flags.power}, {"cadence", flags.cadence}}}};
  std::filesystem::create_directories(folder.parent_path());
  // The spec lies beside the frame folder and is named after it, such as seg1.json for seg1, so
  // differently named folders under one parent do not share a spec.
  const auto spec_file = folder.parent_path() / (folder.filename().string() + ".json");
  write_file_atomically(spec_file, write_json(spec, JsonStyle::kCompactAscii));
  const Json answer = parse_json(run_helper({"overlays", spec_file.string()}));
  std::error_code ec;
  std::filesystem::remove(spec_file, ec);
  if (!answer.contains("pattern")) return std::nullopt;
  const Json& box = answer.at("box");
  return OverlaySequence{answer.at("pattern").get<std::string>(),
                         OverlayBox{box.at(0).get<int>(), box.at(1).get<int>(), box.at(2).get<int>(), box.at(3).get<int>()},
                         answer.at("frames").get<size_t>()};
}

int run_drawing_helper(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  return helper_main([&] {
    // argc counts the program name and the command, so 6 means four arguments. The text comes last
    // on the command line but first in the call.
    if (what == "title" && argc == 6) {
      render_title_card(argv[5], positive(argv[2]), positive(argv[3]), argv[4]);
      return 0;
    }
    if (what == "end-card" && argc == 6) {
      render_branded_end_card(positive(argv[2]), positive(argv[3]), argv[4], argv[5]);
      return 0;
    }
    if (what == "overlays" && argc == 3) {
      const Json spec = parse_json(read_file(argv[2]));
      std::vector<SpeedRecord> series;
      for (const auto& s : spec.at("series")) {
        series.push_back(SpeedRecord{s.at(0).get<double>(), s.at(1).get<double>(), s.at(2).get<double>(), s.at(3).get<double>(),
                                     number_or_none(s.at(4)), number_or_none(s.at(5)), number_or_none(s.at(6))});
      }
      const Json& f = spec.at("flags");
      const OverlayFlags flags{f.at("speed").get<bool>(),      f.at("altitude").get<bool>(), f.at("gforce").get<bool>(),
                               f.at("heart_rate").get<bool>(), f.at("power").get<bool>(),    f.at("cadence").get<bool>()};
      const OverlayPainter painter;
      const auto sequence = generate_telemetry_overlay_sequence(painter, series, spec.at("times").get<std::vector<double>>(),
                                                                spec.at("folder").get<std::string>(), spec.at("width").get<int>(),
                                                                spec.at("height").get<int>(), flags);
      const Json answer = sequence ? Json{{"pattern", sequence->pattern},
                                          {"box", Json::array({sequence->box.x, sequence->box.y, sequence->box.width, sequence->box.height})},
                                          {"frames", sequence->frames}}
                                   : Json::object();
      // Standard output must carry nothing but this JSON, since the caller parses all that was
      // printed.
      const std::string out = write_json(answer, JsonStyle::kCompactAscii);
      std::fwrite(out.data(), 1, out.size(), stdout);
      return 0;
    }
    std::fprintf(stderr,
                 "usage: %s title WIDTH HEIGHT OUT TEXT | end-card WIDTH HEIGHT OUT ASSETS_DIR | overlays SPEC_JSON\n",
                 argc > 0 ? argv[0] : "zelko-draw");
    return 2;
  });
}

}  // namespace zelko
