// The stretch of its clip each export segment plays and the cards around
// them, by the table of cases the interface's suite reads too (its footer
// tells the length an export will have).
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/timecode.hpp"
#include "render/render_plan.hpp"

namespace zelko {
namespace {

SegmentWindow window_of(double start, double end, double pre_roll, double padding, const Json& duration) {
  RenderMoment m;
  m.timecode = precise_timecode(start);
  m.end_timecode = precise_timecode(end);
  m.pre_roll = pre_roll;
  m.padding = padding;
  return segment_window(m, duration.is_number() ? std::optional<double>(duration.get<double>()) : std::nullopt);
}

TEST(SegmentWindows, TheSharedCases) {
  const Json table = parse_json(read_file(ZELKO_TESTCASES_DIR "/segment_windows.json"));
  ASSERT_FALSE(table["windows"].empty());
  for (const auto& c : table["windows"]) {
    const SegmentWindow w = window_of(c["start"], c["end"], c["pre_roll"], c["padding"], c["duration"]);
    EXPECT_NEAR(w.start, c["window"][0].get<double>(), 1e-6) << c["name"];
    EXPECT_NEAR(w.end, c["window"][1].get<double>(), 1e-6) << c["name"];
  }
  for (const auto& c : table["exports"]) {
    double seconds = 0;
    for (const auto& s : c["segments"]) {
      const SegmentWindow w = window_of(s[0], s[1], s[2], s[3], s[4]);
      if (w.duration() >= 0.1) seconds += w.duration();
    }
    seconds += (c["title"].get<bool>() ? kCardSeconds : 0) + (c["watermark"].get<bool>() ? kCardSeconds : 0);
    EXPECT_NEAR(seconds, c["seconds"].get<double>(), 1e-6) << c["name"];
  }
}

}  // namespace
}  // namespace zelko
