// zelko-telemetry: the GoPro telemetry of clips, for riders and for us.
//   zelko-telemetry CLIP                 the full series as CSV
//   zelko-telemetry CLIP --gpx OUT.gpx   a GPX 1.1 track of the clip
//   zelko-telemetry --milestones CLIP... the ride milestones of the clips as JSON
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "core/json.hpp"
#include "telemetry/gpmf_parser.hpp"
#include "telemetry/telemetry_milestones.hpp"

namespace {

// Works one character at a time, so the ampersands it adds are not escaped again: "A&B<1>" becomes
// "A&amp;B&lt;1&gt;". The apostrophe passes unchanged, which is valid in the element text where
// write_gpx puts the result.
std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The clip's series, or a message and nothing.
std::optional<std::vector<zelko::FullRecord>> series_of(const std::string& clip) {
  std::error_code ec;
  // With the error code argument this does not throw: a missing path, a folder and a path that
  // cannot be examined all end in the same message.
  if (!std::filesystem::is_regular_file(clip, ec)) {
    std::cerr << "zelko-telemetry: " << clip << ": no such file\n";
    return std::nullopt;
  }
  try {
    auto series = zelko::extract_full_telemetry(clip);
    // A clip without records counts as a failure, so a caller that gets a value can rely on at
    // least one record.
    if (series.empty()) {
      std::cerr << "zelko-telemetry: " << clip << ": no GPS telemetry found\n";
      return std::nullopt;
    }
    return series;
  } catch (const std::exception& e) {
    std::cerr << "zelko-telemetry: " << clip << ": unreadable telemetry: " << e.what() << "\n";
    return std::nullopt;
  }
}

void write_gpx(const std::string& clip, const std::vector<zelko::FullRecord>& series, std::ostream& out) {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<gpx version=\"1.1\" creator=\"zelko-telemetry\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
         "  <trk>\n    <name>"
      << xml_escape(std::filesystem::path(clip).filename().string()) << "</name>\n    <trkseg>\n";
  for (const auto& r : series) {
    // Records hold height in feet while GPX wants metres, hence the division. Six decimals of a
    // degree resolve about 0.1 m of latitude.
    out << fmt::format("      <trkpt lat=\"{:.6f}\" lon=\"{:.6f}\"><ele>{:.1f}</ele></trkpt>\n", r.lat, r.lon,
                       r.feet / zelko::kMetresToFeet);
  }
  out << "    </trkseg>\n  </trk>\n</gpx>\n";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"GoPro telemetry of a clip: CSV, GPX or ride milestones"};
  app.name("zelko-telemetry");
  std::vector<std::string> clips;
  std::string gpx;
  bool milestones = false;
  app.add_option("CLIP", clips, "GoPro clip(s)")->required();
  app.add_option("--gpx", gpx, "write a GPX 1.1 track to this file instead of CSV");
  app.add_flag("--milestones", milestones, "print the ride milestones of the clips as JSON");
  CLI11_PARSE(app, argc, argv);

  if (milestones) {
    zelko::ClipTelemetry per_clip;
    for (const auto& clip : clips) {
      auto series = series_of(clip);
      // The first clip that fails ends the run before anything is printed, so standard output
      // holds the milestones of all the clips or nothing.
      if (!series) return 1;
      per_clip.emplace_back(clip, std::move(*series));
    }
    zelko::Json found = zelko::detect_milestones(per_clip);
    // The loop takes references so that the key is erased from the items that are printed, not
    // from copies.
    for (auto& m : found) m.erase("_event_sec");
    std::cout << zelko::write_json(found, zelko::JsonStyle::kIndentedUtf8) << "\n";
    return 0;
  }
  // Exit status 2 marks wrong usage, 1 a clip or an output file that failed. No clip at all is
  // already refused by the required option.
  if (clips.size() != 1) {
    std::cerr << "zelko-telemetry: give one clip (or use --milestones for several)\n";
    return 2;
  }
  const auto series = series_of(clips[0]);
  if (!series) return 1;
  if (!gpx.empty()) {
    // Opening the stream empties an existing file, so it happens only after the series has been
    // read: a clip that fails leaves an earlier GPX file as it was.
    std::ofstream out(gpx);
    if (!out) {
      std::cerr << "zelko-telemetry: cannot write " << gpx << "\n";
      return 1;
    }
    write_gpx(clips[0], *series, out);
    return 0;
  }
  // The column order here must match the order of the arguments in the row format below.
  std::cout << "time,mph,ft,lat,lon,g\n";
  for (const auto& r : *series) {
    std::cout << fmt::format("{:.2f},{:.1f},{:.0f},{:.6f},{:.6f},{:.1f}\n", r.time, r.mph, r.feet, r.lat, r.lon, r.g);
  }
  return 0;
}
