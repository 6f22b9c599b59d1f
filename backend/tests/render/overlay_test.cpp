// Telemetry overlay frames: the numbers, the layout, transparent frames with
// the lines in the bottom-right corner, the frame sequence of a segment, and
// each clip's telemetry read once however many moments use it.
#include <atomic>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/subprocess.hpp"
#include "render/drawing_helper.hpp"
#include "render/render_plan.hpp"
#include "render/telemetry_overlay.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/test_output.hpp"
#include "telemetry/series_cache.hpp"

namespace zelko {
namespace {

// Rows and columns holding visible pixels.
struct Opaque {
  // The starting values are inverted so that the first pixel found sets all four sides. That is
  // also why testing one side is enough in empty().
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
};
Opaque visible(const Picture& p) {
  Opaque o;
  for (int y = 0; y < p.height(); ++y) {
    for (int x = 0; x < p.width(); ++x) {
      // Any alpha above 0 counts, so faint edges and the shadow widen the box as well as the solid
      // text.
      if (p.pixel(x, y).a == 0) continue;
      o.left = std::min(o.left, x);
      o.right = std::max(o.right, x);
      o.top = std::min(o.top, y);
      o.bottom = std::max(o.bottom, y);
    }
  }
  return o;
}

TEST(Overlay, LinesAndLayoutTables) {
  struct Line {
    double mph, feet, g;
    std::vector<std::string> expected;
  };
  // Halves round to the even digit (12.5 to 12, 13.5 to 14, 2.25 to 2.2), and values below zero
  // are shown as zero without a minus sign.
  for (const auto& c : {Line{12.5, 12345.6, 1.04, {"12 MPH", "12,346 FT", "1.0 G"}},
                        Line{13.5, 999.4, 2.25, {"14 MPH", "999 FT", "2.2 G"}},
                        Line{-3, -20, -0.4, {"0 MPH", "0 FT", "0.0 G"}},
                        Line{0.4, 1234567, 0.96, {"0 MPH", "1,234,567 FT", "1.0 G"}}}) {
    EXPECT_EQ(overlay_lines(c.mph, c.feet, c.g, {}), c.expected) << c.mph;
  }
  // The first three flags are speed, altitude and g-force. Default flags show all three, as the
  // table above relies on.
  EXPECT_EQ(overlay_lines(10, 20, 1, {false, true, false}), std::vector<std::string>{"20 FT"});
  EXPECT_TRUE(overlay_lines(10, 20, 1, {false, false, false}).empty());

  // The first number is a fortieth of the height: 1080 gives 27 and 1920 gives 48. At 720 that
  // would be 18, but 25 is used, so text on small frames does not shrink in proportion. The fourth
  // number fits 1.2 times the first, rounded down: 32.4 gives 32, 57.6 gives 57.
  EXPECT_EQ(overlay_layout(1080), (OverlayLayout{27, 2, 2, 32, 31}));
  EXPECT_EQ(overlay_layout(1920), (OverlayLayout{48, 3, 3, 57, 55}));
  EXPECT_EQ(overlay_layout(720), (OverlayLayout{25, 2, 2, 30, 28}));
}

TEST(Overlay, FramesAreTransparentWithTheLinesBottomRight) {
  const OverlayPainter painter;
  const auto out = testing::test_output_dir("overlays");
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1080, 1920}, std::pair{1280, 720}}) {
    const Picture frame = painter.render_telemetry_frame(23.4, 8123.2, 1.3, w, h);
    frame.write_png(out / ("overlay_" + std::to_string(w) + "x" + std::to_string(h) + ".png"));
    EXPECT_EQ(frame.kind(), Picture::Kind::kRgba);
    EXPECT_EQ(frame.pixel(0, 0).a, 0);
    const OverlayLayout l = overlay_layout(h);
    const Opaque o = visible(frame);
    // An empty box still holds its starting values, which would make the position checks below
    // meaningless.
    ASSERT_FALSE(o.empty());
    // Right-aligned to the margin (the shadow reaches a little further).
    EXPECT_NEAR(o.right, w - l.margin_px + l.shadow_px, 3) << w;
    // The vertical bounds leave room for the outline and shadow, which are drawn outside the
    // letters. Three line heights above the bottom margin are enough for the three default lines.
    EXPECT_LE(o.bottom, h - l.margin_px + l.shadow_px + l.stroke_px) << w;
    EXPECT_GE(o.top, h - l.margin_px - 3 * l.line_px - l.stroke_px) << w;
    EXPECT_GT(o.left, w / 2) << w;
    // White text with a dark outline in it.
    bool white = false;
    for (int y = o.top; y <= o.bottom && !white; ++y) {
      for (int x = o.left; x <= o.right && !white; ++x) {
        const Rgba c = frame.pixel(x, y);
        // Blended edge pixels do not count: the pixel has to be fully opaque and almost pure
        // white, which proves the letters are filled and not just outlined.
        white = c.a == 255 && c.r > 240 && c.g > 240 && c.b > 240;
      }
    }
    EXPECT_TRUE(white) << w;
  }
  // Altitude alone: one line sitting on the bottom margin.
  const Picture one = painter.render_telemetry_frame(23.4, 8123.2, 1.3, 1920, 1080, {false, true, false});
  const Opaque o = visible(one);
  const OverlayLayout l = overlay_layout(1080);
  // A line drawn alone has to move down to the margin. Left where it stands among three lines it
  // would be higher and fail this bound.
  EXPECT_GE(o.top, 1080 - l.margin_px - l.line_px - l.stroke_px);
  EXPECT_TRUE(visible(painter.render_telemetry_frame(1, 2, 3, 320, 240, {false, false, false})).empty());
}

TEST(Overlay, TheBoxHoldsEverythingAFullFrameShows) {
  const OverlayPainter painter;
  // The smallest canvas, 200x120, is there for the lower limits: a box sized for the text must
  // still start at 0 or later.
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1080, 1920}, std::pair{640, 360}, std::pair{200, 120}}) {
    for (const OverlayFlags flags : {OverlayFlags{}, OverlayFlags{true, false, false}}) {
      // The box depends on the canvas and the flags, not on the values, so one box can serve all
      // frames of a sequence however the numbers change.
      const OverlayBox box = painter.overlay_box(w, h, flags);
      EXPECT_EQ(box.x + box.width, w);
      EXPECT_EQ(box.y + box.height, h);
      EXPECT_GE(box.x, 0);
      EXPECT_GE(box.y, 0);
      // These values print wide (189 MPH, 29,029 FT, 12.3 G), so a box measured from shorter
      // numbers would cut them off.
      const Picture full = painter.render_telemetry_frame(188.6, 29029.4, 12.3, w, h, flags);
      const Picture part = painter.render_telemetry_box(188.6, 29029.4, 12.3, w, h, box, flags);
      const Opaque o = visible(full);
      ASSERT_FALSE(o.empty());
      // Left and top are enough here, since the box was shown above to reach the right and bottom
      // edges of the canvas.
      EXPECT_GE(o.left, box.x) << w << "x" << h;
      EXPECT_GE(o.top, box.y) << w << "x" << h;
      for (int y = box.y; y < h; y += 3) {
        for (int x = box.x; x < w; x += 3) {
          const Rgba a = full.pixel(x, y);
          // The box picture has its own origin, so canvas coordinates are shifted by the box
          // corner. Checking every third pixel in both directions keeps the comparison short.
          const Rgba b = part.pixel(x - box.x, y - box.y);
          ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << w << "x" << h << " at " << x << "," << y;
        }
      }
    }
  }
  // A 1080p box is a small part of the canvas.
  const OverlayBox hd = painter.overlay_box(1920, 1080);
  // A twentieth of 1920 x 1080 is 103,680 pixels.
  EXPECT_LT(hd.width * hd.height, 1920 * 1080 / 20);
}

TEST(Overlay, TrackLinesForHeartRatePowerAndCadence) {
  // The last three flags add heart rate, power and cadence, in the order the lines appear.
  const OverlayFlags all{true, true, true, true, true, true};
  EXPECT_EQ(overlay_lines(SpeedRecord{0, 20.4, 1000, 1.0, 152.4, 1245.5, 90}, all),
            (std::vector<std::string>{"20 MPH", "1,000 FT", "1.0 G", "152 BPM", "1,246 W", "90 RPM"}));
  // A value the track does not have makes no line; a line not asked for neither.
  EXPECT_EQ(overlay_lines(SpeedRecord{0, 20, 1000, 1.0, 152}, all),
            (std::vector<std::string>{"20 MPH", "1,000 FT", "1.0 G", "152 BPM"}));
  // The cadence flag is left at its default here, so 90 makes no line although the record has it.
  EXPECT_EQ(overlay_lines(SpeedRecord{0, 20, 1000, 1.0, 152, 245, 90}, OverlayFlags{true, false, false, false, true}),
            (std::vector<std::string>{"20 MPH", "245 W"}));

  // The sequence takes the values of the nearest sample; its box holds all
  // five lines of a speed + altitude + heart rate + power + cadence overlay.
  testing::TempDir dir;
  const OverlayPainter painter;
  const std::vector<SpeedRecord> series = {{0, 18, 3200, 1, 148, 230, 88}, {1, 19, 3210, 1, 152, 245, 90}};
  const OverlayFlags flags{true, true, false, true, true, true};
  // Two frames a second from 0 to 1, with both ends included, are the times 0, 0.5 and 1, hence 3
  // frames.
  const auto sequence = generate_telemetry_overlay_sequence(painter, series, 0, 1, dir / "frames", 1920, 1080, flags, 2);
  ASSERT_TRUE(sequence);
  EXPECT_EQ(sequence->frames, 3u);
  // A box as large as the canvas turns the box renderer into a full-frame one, so the positions
  // found can be compared with the sequence's box directly.
  const Picture whole = painter.render_telemetry_box(SpeedRecord{0, 19, 3210, 1, 152, 245, 90}, 1920, 1080,
                                                     OverlayBox{0, 0, 1920, 1080}, flags);
  const Opaque o = visible(whole);
  ASSERT_FALSE(o.empty());
  EXPECT_GE(o.left, sequence->box.x);
  EXPECT_GE(o.top, sequence->box.y);
  const OverlayLayout l = overlay_layout(1080);
  // Text reaching more than four line heights above the margin needs a fifth line.
  EXPECT_LE(o.top, 1080 - l.margin_px - 4 * l.line_px);  // five lines tall
  // For looking at: the lines over a frame of the real GoPro clip.
  const auto still = dir / "still.png";
  const RunResult grab = run_process({"ffmpeg", "-v", "error", "-y", "-ss", "3", "-i",
                                      testing::media_fixtures().gopro.string(), "-frames:v", "1", still.string()});
  ASSERT_TRUE(grab.ok()) << grab.err_tail();
  Picture shown(1920, 1080, Picture::Kind::kRgb);
  // The frame from the clip goes down first and the transparent overlay on top of it. The picture
  // is written for the eye; no check reads it.
  shown.draw_scaled(Picture::load_png(still), 0, 0, 1920, 1080);
  shown.draw_at(whole, 0, 0);
  shown.write_png(testing::test_output_dir("overlays") / "overlay_track_lines_1920x1080.png");
}

// Pixels of two pictures of one size that differ, as the box around them.
Opaque differing(const Picture& a, const Picture& b) {
  Opaque o;
  // The loops follow the size of the first picture and read the second at the same places, so
  // callers must make sure the sizes agree.
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const Rgba p = a.pixel(x, y);
      const Rgba q = b.pixel(x, y);
      if (p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a) continue;
      o.left = std::min(o.left, x);
      o.right = std::max(o.right, x);
      o.top = std::min(o.top, y);
      o.bottom = std::max(o.bottom, y);
    }
  }
  return o;
}

TEST(Overlay, TheRidersUnitsInTheLinesAndTheHelpersFrames) {
  struct Row {
    SpeedRecord values;
    Units units;
    std::vector<std::string> expected;
  };
  // A mile is 1.609 km and a foot 0.3048 m: 13.4 mph is 21.6 km/h, shown as 22, and 4147 ft is
  // 1264.0 m. Rounding comes after the conversion; 13 mph rounded first would give 21. The g-force
  // is the same in both units.
  for (const auto& c : {Row{{0, 13.4, 4147, 1.0}, Units::kImperial, {"13 MPH", "4,147 FT", "1.0 G"}},
                        Row{{0, 13.4, 4147, 1.0}, Units::kMetric, {"22 KM/H", "1,264 M", "1.0 G"}},
                        Row{{0, -2, -10, 0.5}, Units::kMetric, {"0 KM/H", "0 M", "0.5 G"}},
                        Row{{0, 41, 12345.5, 2.0}, Units::kMetric, {"66 KM/H", "3,763 M", "2.0 G"}}}) {
    OverlayFlags flags;
    flags.units = c.units;
    EXPECT_EQ(overlay_lines(c.values, flags), c.expected) << units_name(c.units) << " " << c.values.mph;
  }

  // The drawing helper draws the rider's units: its metric frame is the
  // metric lines drawn here, and differs from the imperial one where the
  // speed and altitude lines stand, not in the g-force line under them.
  testing::TempDir dir;
  const OverlayPainter painter;
  const std::vector<SpeedRecord> series = {{0, 13.4, 4147, 1.0}, {1, 13.4, 4147, 1.0}};
  std::map<Units, Picture> drawn;
  for (const Units u : {Units::kImperial, Units::kMetric}) {
    OverlayFlags flags;
    flags.units = u;
    const auto sequence = draw_overlays_apart(series, {0.0, 0.5}, dir / units_name(u), 1280, 720, flags);
    ASSERT_TRUE(sequence) << units_name(u);
    // The helper has to report the box computed here, because the frame is placed on the canvas by
    // it.
    EXPECT_EQ(sequence->box, painter.overlay_box(1280, 720, flags));
    const Picture frame = Picture::load_png(dir / units_name(u) / "overlay_0000.png");
    const Picture here = painter.render_telemetry_box(series[0], 1280, 720, sequence->box, flags);
    // A size mismatch stops the test before the pixel comparison could read outside the smaller
    // picture.
    ASSERT_EQ(frame.width(), here.width());
    ASSERT_EQ(frame.height(), here.height());
    EXPECT_TRUE(differing(frame, here).empty()) << units_name(u);
    // The two units may have boxes of different size and position. Putting both frames on a full
    // canvas makes their pixels comparable.
    Picture canvas(1280, 720, Picture::Kind::kRgba);
    canvas.draw_at(frame, sequence->box.x, sequence->box.y);
    drawn.emplace(u, std::move(canvas));
  }
  const Opaque changed = differing(drawn.at(Units::kImperial), drawn.at(Units::kMetric));
  ASSERT_FALSE(changed.empty());
  const OverlayLayout l = overlay_layout(720);
  // The g-force line is the lowest of the three, so its top is one line height above the bottom
  // margin. Changes may reach past that top only by the outline and shadow of the altitude line
  // above it.
  const int gforce_top = 720 - l.margin_px - l.line_px;
  EXPECT_LT(changed.bottom, gforce_top + l.stroke_px + l.shadow_px);
  EXPECT_GE(changed.top, 720 - l.margin_px - 3 * l.line_px - l.font_px);
}

TEST(Overlay, ASessionsClipsFindTheirTrack) {
  // Where each clip lies on the session's tracks: its recorded time plus
  // the track's offset, for clips the track reaches.
  const Json session = parse_json(R"({
    "results": [
      {"video_path": "/v/a.mp4", "video_info": {"recorded_at": "2026-06-01T11:04:55.000000Z", "duration": 20}},
      {"video_path": "/v/b.mp4", "video_info": {"duration": 20}},
      {"video_path": "/v/c.mp4", "video_info": {"recorded_at": "2026-06-02T11:00:00Z", "duration": 20}},
      {"video_path": "/v/d.mp4", "video_info": {"recorded_at": "2026-06-01T11:00:00Z", "duration": 20}}
    ],
    "tracks": [
      {"path": "/t/unaligned.gpx", "start": 1780308000, "end": 1780308600, "offset": null},
      {"path": "/t/ride.fit", "start": 1780308000, "end": 1780308600, "offset": -3600}
    ]})");
  // The track starts at 10:00:00 UTC and ends ten minutes later. Clip a, recorded at 11:04:55,
  // moves back an hour to 10:04:55, 295 s after the start. Clip d lands exactly on the start and
  // still counts. Clip b has no recording time, c is a day late, and the track without an offset
  // is not used.
  const auto found = clips_on_tracks(session);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].video_path, "/v/a.mp4");
  EXPECT_EQ(found[0].track_path, "/t/ride.fit");
  EXPECT_DOUBLE_EQ(found[0].start, 1780308000 + 295);
  EXPECT_DOUBLE_EQ(found[0].duration, 20);
  EXPECT_EQ(found[1].video_path, "/v/d.mp4");
  EXPECT_TRUE(clips_on_tracks(parse_json(R"({"results": []})")).empty());
}

TEST(Overlay, FrameTimesOfASegment) {
  // Times count from the start of the segment. 10.3 s at two a second hold 20 whole steps, which
  // makes 21 times with the one at 0; the last 0.3 s add none.
  const auto times = overlay_frame_times(100, 110.3, 2);
  ASSERT_EQ(times.size(), 21u);
  EXPECT_EQ(times.front(), 0);
  EXPECT_EQ(times[1], 0.5);
  EXPECT_EQ(times.back(), 10.0);
  // An empty or reversed segment still gets one time, so the result has a first entry to use.
  EXPECT_EQ(overlay_frame_times(5, 5, 2), std::vector<double>{0});
  EXPECT_EQ(overlay_frame_times(5, 4, 2), std::vector<double>{0});
  EXPECT_EQ(overlay_frame_times(0, 10, 2).size(), 21u);
}

TEST(Overlay, SequenceFromARealClipsTelemetryReadOnce) {
  // The loader runs on whichever thread asks first, so the counter has to be atomic.
  std::atomic<int> reads{0};
  SpeedSeriesCache cache([&](const std::string& path) {
    ++reads;
    return extract_speed_data(path);
  });
  const auto clip = testing::media_fixtures().gopro.string();
  std::vector<std::thread> moments;
  // Four threads ask for the same clip at about the same moment. One read in total means the
  // others wait for the first result instead of starting their own.
  for (int i = 0; i < 4; ++i) moments.emplace_back([&] { EXPECT_FALSE(cache.series(clip)->empty()); });
  for (auto& t : moments) t.join();
  EXPECT_EQ(reads.load(), 1);
  const auto series = cache.series(clip);

  const OverlayPainter painter;
  testing::TempDir dir;
  // The series need not begin at 0, so the segment is placed from its first sample.
  const double start = series->front().time;
  const auto sequence =
      generate_telemetry_overlay_sequence(painter, *series, start, start + 2, dir / "seg0", 640, 360);
  ASSERT_TRUE(sequence);
  EXPECT_EQ(sequence->pattern, (dir / "seg0" / "overlay_%04d.png").string());
  // Without a rate argument 2 s give 5 frames, so the default is two a second with both ends
  // included.
  EXPECT_EQ(sequence->frames, 5u);
  EXPECT_EQ(sequence->box, painter.overlay_box(640, 360));
  for (int i = 0; i < 5; ++i) {
    const auto file = dir / "seg0" / fmt::format("overlay_{:04d}.png", i);
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    const Picture frame = Picture::load_png(file);
    EXPECT_EQ(frame.width(), sequence->box.width);
    EXPECT_EQ(frame.height(), sequence->box.height);
  }
  // A stationary rider: every frame shows the same numbers, drawn once.
  const std::vector<SpeedRecord> parked{{0, 0, 100, 1}, {60, 0, 100, 1}};
  const auto still = generate_telemetry_overlay_sequence(painter, parked, 0, 10, dir / "still", 640, 360);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->frames, 21u);
  // The link count shows the sharing: all 21 names point to one file, so the picture was encoded
  // once while the numbered pattern still finds each frame.
  EXPECT_EQ(std::filesystem::hard_link_count(dir / "still" / "overlay_0000.png"), 21u);
  EXPECT_FALSE(std::filesystem::exists(dir / "seg0" / "overlay_0005.png"));
  // Slowed: frames that hold one source second show its values, drawn once.
  const std::vector<SpeedRecord> rising{{0, 10, 100, 1}, {1, 20, 100, 1}, {2, 30, 100, 1}};
  // The times are given directly here. Frames 1 to 3 hold second 1 and share one file, hence 3
  // links; frames 0 and 4 show other values and have their own.
  const auto held = generate_telemetry_overlay_sequence(painter, rising, std::vector<double>{0, 1, 1, 1, 2}, dir / "held", 640, 360);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->frames, 5u);
  EXPECT_EQ(std::filesystem::hard_link_count(dir / "held" / "overlay_0000.png"), 1u);
  EXPECT_EQ(std::filesystem::hard_link_count(dir / "held" / "overlay_0001.png"), 3u);
  EXPECT_EQ(std::filesystem::hard_link_count(dir / "held" / "overlay_0004.png"), 1u);

  // No telemetry, or a segment outside it: no frames, no folder, no error.
  EXPECT_FALSE(generate_telemetry_overlay_sequence(painter, {}, 0, 5, dir / "none", 640, 360));
  const double last = series->back().time;
  // The segment starts 5 s after the last sample, too late for the nearest sample to be shown as
  // if it belonged there.
  EXPECT_FALSE(generate_telemetry_overlay_sequence(painter, *series, last + 5, last + 10, dir / "after", 640, 360));
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
  EXPECT_FALSE(std::filesystem::exists(dir / "after"));

  // A clip without telemetry, or one that cannot be read, is an empty series.
  SpeedSeriesCache failing([](const std::string&) -> std::vector<SpeedRecord> { throw std::runtime_error("bad track"); });
  // The loader's exception does not reach the caller, so one unreadable clip cannot stop a render
  // that asks for its series.
  EXPECT_TRUE(failing.series("/nowhere.mp4")->empty());
  EXPECT_TRUE(cache.series(testing::media_fixtures().no_audio.string())->empty());
}

}  // namespace
}  // namespace zelko
