// Every reader of a clip, its sidecar or a rider's track in this process,
// given a pipe where the file should be: it answers at once (nothing, or a
// sentence), never waits for a writer.
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/sidecar.hpp"
#include "support/pipes.hpp"
#include "support/temp_dir.hpp"
#include "support/track_fixtures.hpp"
#include "telemetry/gpmf_parser.hpp"
#include "telemetry/hilight_tags.hpp"
#include "telemetry/srt_telemetry.hpp"
#include "telemetry/track.hpp"

namespace zelko {
namespace {

TEST(UnreadableFiles, ClipReadersAnswerAtOnceForAPipe) {
  testing::TempDir dir;
  const auto clip = dir / "DJI_0001.MP4";
  testing::make_pipe(clip);
  EXPECT_TRUE(testing::without_waiting_on(clip, [&] { return read_hilight_tags(clip.string()); }).empty());
  EXPECT_TRUE(testing::without_waiting_on(clip, [&] { return extract_full_telemetry(clip.string()); }).empty());

  // A clip whose telemetry sidecar is a pipe has none.
  const auto drone = dir / "DJI_0002.MP4";
  testing::make_plain_clip(drone, 2, "");
  const auto srt = dir / "DJI_0002.SRT";
  testing::make_pipe(srt);
  EXPECT_EQ(testing::without_waiting_on(srt, [&] { return telemetry_sidecar(drone.string()); }), std::nullopt);
  EXPECT_TRUE(testing::without_waiting_on(srt, [&] { return sidecar_telemetry(drone.string()); }).empty());
}

TEST(UnreadableFiles, ATrackThatIsAPipeOrGoneIsRefusedInASentence) {
  testing::TempDir dir;
  const auto pipe = dir / "ride.gpx";
  testing::make_pipe(pipe);
  const struct {
    std::filesystem::path path;
    const char* message;
  } cases[] = {
      {pipe, "The track ride.gpx is not a file"},
      {dir / "gone.gpx", "The track gone.gpx cannot be read"},
  };
  for (const auto& c : cases) {
    for (const bool cached : {false, true}) {
      const std::string refusal = testing::without_waiting_on(pipe, [&]() -> std::string {
        try {
          if (cached) {
            read_track_cached(c.path.string());
          } else {
            read_track(c.path.string());
          }
        } catch (const TrackError& e) {
          return e.what();
        }
        return "";
      });
      EXPECT_EQ(refusal, c.message) << c.path << (cached ? " (cached)" : "");
    }
  }
}

}  // namespace
}  // namespace zelko
