// The zelko-telemetry program, run as a rider would run it.
#include <regex>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/subprocess.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

// Puts the program's path, a macro the build has to define, ahead of the arguments, since
// run_process takes the whole command as one list. args is a copy, so the caller's list stays as
// it was.
RunResult tool(std::vector<std::string> args) {
  args.insert(args.begin(), ZELKO_TELEMETRY_TOOL);
  return run_process(args);
}

TEST(TelemetryTool, PrintsCsvWritesGpxAndFindsMilestones) {
  const std::string clip = testing::media_fixtures().gopro.string();
  const RunResult csv = tool({clip});
  ASSERT_TRUE(csv.ok()) << csv.err;
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "time,mph,ft,lat,lon,g");
  // One header line and 191 samples; the GPX below must hold the same 191 points.
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 192);
  // The newlines at both ends pin a whole row, with the rounding of its columns.
  EXPECT_NE(csv.out.find("\n0.00,2.3,-75,33.126770,-117.327344,0.9\n"), std::string::npos);

  testing::TempDir dir;
  const RunResult gpx = tool({clip, "--gpx", (dir / "ride.gpx").string()});
  ASSERT_TRUE(gpx.ok()) << gpx.err;
  const std::string text = read_file(dir / "ride.gpx");
  EXPECT_NE(text.find("<gpx version=\"1.1\""), std::string::npos);
  EXPECT_NE(text.find("xmlns=\"http://www.topografix.com/GPX/1/1\""), std::string::npos);
  // Elevation is in metres here but in feet in the CSV: -75 ft is about -22.9 m, which fits the
  // pattern's -2x.x.
  const std::regex point(R"(<trkpt lat="33\.\d{6}" lon="-117\.\d{6}"><ele>-2\d\.\d</ele></trkpt>)");
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), point), std::sregex_iterator()), 191);

  const RunResult milestones = tool({"--milestones", clip, clip});
  ASSERT_TRUE(milestones.ok()) << milestones.err;
  const Json m = parse_json(milestones.out);
  ASSERT_TRUE(m.is_array());
  EXPECT_EQ(m.back()["telemetry_kind"], "ride_end");
  // detect_milestones sets _event_sec on its results; the printed JSON must not carry it.
  EXPECT_FALSE(m.front().contains("_event_sec"));
}

TEST(TelemetryTool, SaysWhyThereIsNothingToShow) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"/no/such/clip.mp4"}, "no such file"},
      {{(testing::media_fixtures().gopro.parent_path() / "karma.mp4").string()}, "no GPS telemetry found"},
      {{"--milestones", testing::media_fixtures().no_audio.string()}, "no GPS telemetry found"},
  };
  for (const auto& c : cases) {
    // These failures exit with exactly 1 and give the reason on stderr; a call with no arguments
    // need only be non-zero.
    const RunResult r = tool(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_NE(tool({}).exit_code, 0);
}

}  // namespace
}  // namespace zelko
