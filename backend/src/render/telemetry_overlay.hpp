// Telemetry overlays: the rider's speed, altitude and g-force in the
// bottom-right corner of the picture, as a sequence of transparent PNG
// frames at the canvas size (two a second) that the render lays over a
// segment's video.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/units.hpp"
#include "render/drawing.hpp"
#include "telemetry/gpmf_parser.hpp"

namespace zelko {

// The overlay font: the first of these that loads.
const std::vector<FontFile>& overlay_font_candidates();

struct OverlayFlags {
  bool speed = true;
  bool altitude = true;
  bool gforce = true;
  // Lines of a rider's track, shown where the track has the value.
  bool heart_rate = false;
  bool power = false;
  bool cadence = false;
  // Speed and altitude in mph and ft, or km/h and m.
  Units units = Units::kImperial;
};


// The lines of one frame, top to bottom: "23 MPH", "12,346 FT" (metric:
// "37 KM/H", "3,763 M"; the rider's units in capitals), "1.0 G",
// "152 BPM", "245 W", "90 RPM" (negative values as 0; halves rounded to
// even; a track line only where the value is there).
// The values are a sample's (its time is not shown).
std::vector<std::string> overlay_lines(const SpeedRecord& values, const OverlayFlags& flags);
std::vector<std::string> overlay_lines(double mph, double feet, double g, const OverlayFlags& flags);

// Sizes for a frame `height` pixels high.
struct OverlayLayout {
  int font_px;
  int stroke_px;
  int shadow_px;
  int margin_px;
  int line_px;
  bool operator==(const OverlayLayout&) const = default;
};
OverlayLayout overlay_layout(int height);

// The part of a canvas that overlay text can reach: its bottom-right
// corner, wide enough for the widest plausible lines ("888 MPH",
// "88,888 FT", "88.8 G") with their outline and shadow.
struct OverlayBox {
  int x, y, width, height;
  bool operator==(const OverlayBox&) const = default;
};

// Draws frames for one render: the overlay font is loaded once, and each
// distinct line is drawn once. Thread-safe.
class OverlayPainter {
 public:
  OverlayPainter();
  // One transparent frame of the whole canvas with the enabled lines
  // right-aligned above the bottom-right margin.
  Picture render_telemetry_frame(double mph, double feet, double g, int width, int height,
                                 const OverlayFlags& flags = {}) const;
  // The box of a canvas, and the same frame cut to it.
  OverlayBox overlay_box(int width, int height, const OverlayFlags& flags = {}) const;
  Picture render_telemetry_box(double mph, double feet, double g, int width, int height, const OverlayBox& box,
                               const OverlayFlags& flags = {}) const;
  Picture render_telemetry_box(const SpeedRecord& values, int width, int height, const OverlayBox& box,
                               const OverlayFlags& flags = {}) const;

 private:
  // Draws the lines of a canvas `width` x `height` into `target`, whose
  // top-left corner sits at (origin_x, origin_y) of the canvas.
  void draw_lines(Picture& target, const std::vector<std::string>& lines, int width, int height, int origin_x,
                  int origin_y) const;

  // A line drawn once with its shadow; frames showing it again reuse it.
  struct Tile;
  std::shared_ptr<const Tile> tile(const std::string& line, int height) const;

  Typesetter typesetter_;
  mutable std::mutex mu_;
  mutable std::map<std::pair<std::string, int>, std::shared_ptr<const Tile>> tiles_;
};

// Frame times of a segment, relative to its start: 0, 1/fps, ... up to the
// segment's length (at least one frame).
std::vector<double> overlay_frame_times(double start, double end, double fps);

// An overlay sequence on disk: the image-sequence pattern
// ("<folder>/overlay_%04d.png") and where its frames go on the canvas.
// Frames hold only the overlay box, so that a minute of overlay is a few
// megabytes and each frame costs about a millisecond, not a full canvas.
struct OverlaySequence {
  std::string pattern;
  OverlayBox box;
  size_t frames = 0;
};

// Overlay frames a second.
inline constexpr double kOverlayRate = 2;

// Writes "overlay_0000.png", "overlay_0001.png", ... into `folder` (made
// when missing) for the segment [start, end] of clip time, with the values
// of the nearest sample; a frame that shows what the one before showed is a
// link to it. Nothing (and no folder) when the series is empty or the
// segment lies wholly outside it. Throws std::runtime_error when a frame
// cannot be written.
std::optional<OverlaySequence> generate_telemetry_overlay_sequence(const OverlayPainter& painter,
                                                               const std::vector<SpeedRecord>& series, double start,
                                                               double end, const std::filesystem::path& folder,
                                                               int width, int height, const OverlayFlags& flags = {},
                                                               double fps = kOverlayRate);

// The same with the clip second each frame shows (a slowed segment shows
// the source's values as they were, however long the output holds them).
std::optional<OverlaySequence> generate_telemetry_overlay_sequence(const OverlayPainter& painter,
                                                               const std::vector<SpeedRecord>& series,
                                                               const std::vector<double>& clip_times,
                                                               const std::filesystem::path& folder, int width, int height,
                                                               const OverlayFlags& flags = {});

}  // namespace zelko
