// Drone and camera telemetry in subtitle sidecars: every layout reads to
// the same series; exposure-only sidecars give nothing.
#include "telemetry/srt_telemetry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/sidecar.hpp"
#include "support/temp_dir.hpp"
#include "support/track_fixtures.hpp"
#include "telemetry/track.hpp"

namespace zelko {
namespace {

// Ten entries a second apart, moving north 0.0001° a second from 47.1234 N, 8.1234 E.
std::string sidecar(const std::function<std::string(int, double, double)>& entry_text, bool dot_millis = false) {
  // Entry i is numbered i + 1 and shown from second i to second i + 1, so entry 0 reads 00:00:00
  // to 00:00:01 and the last one ends at 00:00:10. With ten entries the seconds field stays below
  // 60 and needs no carry into minutes.
  std::string out;
  for (int i = 0; i < 10; ++i) {
    out += fmt::format("{}\r\n00:00:{:02}{}000 --> 00:00:{:02}{}000\r\n{}\r\n\r\n", i + 1, i, dot_millis ? '.' : ',', i + 1,
                       dot_millis ? '.' : ',', entry_text(i, 47.1234 + i * 0.0001, 8.1234));
  }
  return out;
}

// Runs four layouts of the same flight through the parser and compares them with one expected
// series, so a layout can differ only in its altitude and in whether it states a speed.
TEST(SrtTelemetry, EveryLayoutReadsToTheSameSeries) {
  struct Case {
    const char* name;
    std::string text;
    // The altitude the series must report, in metres. Where a layout has both rel_alt and abs_alt
    // it is the absolute one: 512.3, not 30.5.
    double metres;
    std::optional<double> mph;  // given by the file; else derived
  };
  const Case cases[] = {
      {"bracketed, in font tags, rel and abs altitude",
       sidecar([](int i, double lat, double lon) {
         // The clock inside the text says 10:00, yet the series is expected to run from 0 to 9, so
         // times must come from the cue's timing line.
         return fmt::format("<font size=\"28\">FrameCnt: {}, DiffTime: 33ms\n2026-06-01 10:00:{:02}.000\n[iso: 100] [shutter: 1/1000.0] "
                            "[fnum: 2.8] [latitude: {:.6f}] [longitude: {:.6f}] [rel_alt: 30.500 abs_alt: 512.300] </font>",
                            i + 1, i, lat, lon);
       }),
       512.3, std::nullopt},
      {"spaces before colons, no tags, comma milliseconds",
       sidecar([](int i, double lat, double lon) {
         // The decimal marks are swapped against the first case: the clock in the text takes a
         // comma, while passing true gives the cue timing a dot.
         return fmt::format("SrtCnt : {}, DiffTime : 33ms\n2026-06-01 10:00:{:02},000\n[latitude : {:.6f}] [longitude : {:.6f}] "
                            "[rel_alt : 30.500 abs_alt : 512.300]",
                            i + 1, i, lat, lon);
       }, true),
       512.3, std::nullopt},
      {"altitude instead of rel/abs, with a speed",
       sidecar([](int, double lat, double lon) {
         // The stated 8 m/s is 17.9 mph, well away from the 24.9 mph the positions would give, so
         // the case fails if the file's own speed is ignored.
         return fmt::format("[latitude: {:.6f}] [longitude: {:.6f}] [altitude: 120.5] [speed: 8.0]", lat, lon);
       }),
       120.5, 8.0 * 2.23694},
      {"older GPS(lon,lat,alt) with HOME and a date line",
       sidecar([](int i, double lat, double lon) {
         // GPS() puts longitude first, hence lon before lat in the arguments. HOME and BAROMETER
         // are decoys: their position and 30.5 must not end up in the series, whose altitude is
         // the 15 inside GPS().
         return fmt::format("HOME(8.1200,47.1200) 2026.06.01 10:00:{:02}\nGPS({:.6f},{:.6f},15) BAROMETER:30.5\nISO:100 Shutter:60 EV:0",
                            i, lon, lat);
       }),
       15, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto series = parse_srt_telemetry(c.text);
    // The loop below runs over the parsed series, so without this stop an empty result would pass
    // unchecked.
    ASSERT_EQ(series.size(), 10u);
    for (size_t i = 0; i < series.size(); ++i) {
      EXPECT_DOUBLE_EQ(series[i].time, static_cast<double>(i));
      EXPECT_NEAR(series[i].lat, 47.1234 + static_cast<double>(i) * 0.0001, 1e-9);
      EXPECT_NEAR(series[i].lon, 8.1234, 1e-9);
      // Feet come from metres, for example 512.3 * 3.28084 = 1680.77.
      EXPECT_NEAR(series[i].feet, c.metres * 3.28084, 1e-6);
      // 0.0001° of latitude a second: 11.12 m/s.
      EXPECT_NEAR(series[i].mph, c.mph.value_or(11.1195 * 2.23694), 0.05);
    }
  }
  // Exposure data only, or no fix yet: no telemetry.
  EXPECT_TRUE(parse_srt_telemetry(sidecar([](int, double, double) { return "[iso: 100] [shutter: 1/1000.0] [fnum: 2.8]"; })).empty());
  // A position of exactly zero and zero counts as no fix, so a sidecar holding nothing else gives
  // an empty series.
  EXPECT_TRUE(parse_srt_telemetry(sidecar([](int, double, double) { return "[latitude: 0.000000] [longitude: 0.000000]"; })).empty());
  EXPECT_TRUE(parse_srt_telemetry("").empty());
}

// The look-up goes by the clip's base name and by content: a sidecar that exists but holds no
// position is reported as absent, just like a missing one.
TEST(SrtTelemetry, TheSidecarIsFoundBesideItsClip) {
  testing::TempDir dir;
  const auto text = sidecar([](int, double lat, double lon) { return fmt::format("[latitude: {}] [longitude: {}]", lat, lon); });
  write_file_atomically(dir / "DJI_0001.MP4", "video");
  write_file_atomically(dir / "DJI_0001.SRT", text);
  write_file_atomically(dir / "DJI_0002.MP4", "video");
  write_file_atomically(dir / "DJI_0002.srt", "1\n00:00:00,000 --> 00:00:01,000\n[iso: 100] [shutter: 1/60]\n");
  write_file_atomically(dir / "other.MP4", "video");
  EXPECT_EQ(telemetry_sidecar((dir / "DJI_0001.MP4").string()), dir / "DJI_0001.SRT");
  EXPECT_EQ(telemetry_sidecar((dir / "DJI_0002.MP4").string()), std::nullopt);  // exposure only
  EXPECT_EQ(telemetry_sidecar((dir / "other.MP4").string()), std::nullopt);
  // Takes the path of the clip, not of the sidecar, and so covers finding the file and parsing it
  // in one call.
  EXPECT_EQ(sidecar_telemetry((dir / "DJI_0001.MP4").string()).size(), 10u);
}

// A sidecar costs what a track may: its size is checked before it is read,
// its entries are counted as they are read.
TEST(SrtTelemetry, ASidecarIsBoundLikeATrack) {
  testing::TempDir dir;
  // This file is expected to give just 10 records although it is built at the limit, so the limit
  // applies to entries, with or without a position.
  write_file_atomically(dir / "at_limit.srt", testing::srt_with_entries(kMaxTrackPoints));
  write_file_atomically(dir / "past_limit.SRT", testing::srt_with_entries(kMaxTrackPoints + 1));
  write_file_atomically(dir / "huge.SRT", testing::srt_of_entries(10));
  // The start of the file still holds readable entries. Being refused for its size shows that the
  // length is tested before the content counts.
  std::filesystem::resize_file(dir / "huge.SRT", kMaxTrackBytes + 1);  // sparse: no disk used
  struct Case {
    const char* clip;
    size_t records;       // read; 0: refused
    const char* message;  // part of the refusal
  };
  const Case cases[] = {
      {"at_limit.MP4", 10, ""},
      {"past_limit.MP4", 0, "The past_limit.SRT telemetry file holds more than 500000 points"},
      {"huge.MP4", 0, "The track huge.SRT is larger than the 200 MB a track may be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    write_file_atomically(dir / c.clip, "video");
    if (c.records > 0) {
      EXPECT_EQ(sidecar_telemetry((dir / c.clip).string()).size(), c.records);
      continue;
    }
    try {
      (void)sidecar_telemetry((dir / c.clip).string());
      ADD_FAILURE() << "read";
    } catch (const TrackTooLarge& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Without a file there is no size check, so here the parser's own count of entries has to refuse
  // the text.
  EXPECT_THROW((void)parse_srt_telemetry(testing::srt_of_entries(kMaxTrackPoints + 1)), TrackTooLarge);
}

}  // namespace
}  // namespace zelko
