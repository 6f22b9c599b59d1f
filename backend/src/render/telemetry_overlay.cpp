/*
 * Turns speed records into short text lines and paints them as transparent PNG frames cut to the
 * canvas's bottom-right corner. overlay_lines picks and formats the text, overlay_layout derives
 * pixel sizes from the canvas height, and draw_lines places one cached tile per line. The sequence
 * writer computes the overlay box first and renders frames into it, so both steps must use the
 * same canvas size and flags. The tile cache is shared between threads under a mutex.
 */
#include "render/telemetry_overlay.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/rounding.hpp"

namespace zelko {
namespace {

constexpr Rgba kShadow{0, 0, 0, 180};
constexpr Rgba kText{255, 255, 255, 255};
constexpr Rgba kOutline{0, 0, 0, 255};

// Digits grouped in threes with "," (non-negative numbers).
std::string with_commas(long long n) {
  // A minus sign would be counted as a digit (-123 gives "-,123"), so the caller clamps at 0
  // first.
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when a multiple of three digits is left, itself included: 12346
    // gets one at i = 2, since 5 - 2 = 3. The i > 0 test keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace

const std::vector<FontFile>& overlay_font_candidates() {
  static const std::vector<FontFile> candidates{
      {"/System/Library/Fonts/Supplemental/Arial Black.ttf", 0},
      {"/System/Library/Fonts/Supplemental/Arial Bold.ttf", 0},
      {"/System/Library/Fonts/HelveticaNeue.ttc", 1},
      {"/System/Library/Fonts/Helvetica.ttc", 1},
      {"/System/Library/Fonts/Supplemental/Arial.ttf", 0},
      // Linux: Arial's metric twin in bold, then the font every Debian has.
      {"/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf", 0},
      {"/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf", 0},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0},
  };
  return candidates;
}

std::vector<std::string> overlay_lines(const SpeedRecord& v, const OverlayFlags& flags) {
  std::vector<std::string> lines;
  // Clamped after rounding: -3 shows as 0, and 152.5 becomes 152.
  const auto whole = [](double x) { return std::max(0LL, static_cast<long long>(round_half_even(x))); };
  const auto capitals = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
  };
  if (flags.speed) lines.push_back(capitals(format_speed(v.mph, flags.units)));
  if (flags.altitude) lines.push_back(capitals(format_altitude(v.feet, flags.units)));
  // With equal arguments std::max returns the first, so 0.0 has to come first for a rounded -0.0
  // to print as "0.0 G".
  if (flags.gforce) lines.push_back(fmt::format("{:.1f} G", std::max(0.0, round_half_even(v.g, 1))));
  if (flags.heart_rate && v.bpm) lines.push_back(std::to_string(whole(*v.bpm)) + " BPM");
  if (flags.power && v.watts) lines.push_back(with_commas(whole(*v.watts)) + " W");
  if (flags.cadence && v.rpm) lines.push_back(std::to_string(whole(*v.rpm)) + " RPM");
  return lines;
}

std::vector<std::string> overlay_lines(double mph, double feet, double g, const OverlayFlags& flags) {
  return overlay_lines(SpeedRecord{0, mph, feet, g}, flags);
}

OverlayLayout overlay_layout(int height) {
  // At 1080 high the font is 27 (27.54 floored), the stroke 2, the margin 32 and the line step 31.
  // At 720 the minimums apply: font 25 and margin 30.
  const int font = std::max(25, static_cast<int>(std::floor(height * 0.0255)));
  const int stroke = std::max(2, font / 14);
  return {font, stroke, stroke, std::max(30, static_cast<int>(std::floor(height * 0.03))),
          static_cast<int>(std::floor(font * 1.15))};
}

OverlayPainter::OverlayPainter() : typesetter_(first_loadable_font(overlay_font_candidates())) {}

// Handed out as const, so threads can share one without holding the lock.
struct OverlayPainter::Tile {
  Picture picture;
  TextBox box;  // the line's ink, outline included, from its drawing origin
  int dx, dy;   // the picture's top-left corner from the drawing origin
};

constexpr size_t kMaxTiles = 2048;

// The lock covers the lookup and the insert but not the drawing, so one thread's drawing does not
// hold up the others. Two threads may then draw the same line at once; the cache keeps the first.
// The height is in the key because it sets the sizes.
std::shared_ptr<const OverlayPainter::Tile> OverlayPainter::tile(const std::string& line, int height) const {
  const auto key = std::pair(line, height);
  {
    std::lock_guard lock(mu_);
    if (auto it = tiles_.find(key); it != tiles_.end()) return it->second;
  }
  const OverlayLayout l = overlay_layout(height);
  TextStyle text;
  text.size_px = l.font_px;
  text.fill = kText;
  text.stroke = kOutline;
  text.stroke_px = l.stroke_px;
  TextStyle shadow = text;
  shadow.fill = kShadow;
  shadow.stroke = kShadow;
  const ShapedText shaped = typesetter_.shape(line, text);
  const TextBox& box = shaped.box();
  // A pixel of room around the ink for antialiasing.
  const int dx = box.left - 1;
  const int dy = box.top - 1;
  // Room for the ink, a pixel on each side, and the shadow's offset to the right and below: ink
  // 100 wide with a shadow of 2 makes 104.
  Picture picture(std::max(1, box.width + l.shadow_px + 2), std::max(1, box.height + l.shadow_px + 2),
                  Picture::Kind::kRgba);
  // Drawn first, so that the text lies over its shadow.
  shaped.draw(picture, shadow, l.shadow_px - dx, l.shadow_px - dy);
  shaped.draw(picture, text, -dx, -dy);
  auto made = std::make_shared<const Tile>(Tile{std::move(picture), box, dx, dy});
  std::lock_guard lock(mu_);
  // Tiles that callers still hold survive the clear through their shared pointers.
  if (tiles_.size() >= kMaxTiles) tiles_.clear();
  tiles_.emplace(key, made);
  return made;
}

void OverlayPainter::draw_lines(Picture& target, const std::vector<std::string>& lines, int width, int height,
                                int origin_x, int origin_y) const {
  if (lines.empty()) return;
  const OverlayLayout l = overlay_layout(height);
  // Three lines at 1080 high start at 1080 - 32 - 3 * 31 = 955 and step down by 31.
  int y = height - l.margin_px - l.line_px * static_cast<int>(lines.size());
  for (const auto& line : lines) {
    const auto t = tile(line, height);
    // Solved so that the ink's right edge, x + left + width, falls on the margin; the shadow
    // reaches past it.
    const int x = width - l.margin_px - t->box.width - t->box.left;
    target.draw_at(t->picture, x + t->dx - origin_x, y + t->dy - origin_y);
    y += l.line_px;
  }
}

Picture OverlayPainter::render_telemetry_frame(double mph, double feet, double g, int width, int height,
                                               const OverlayFlags& flags) const {
  Picture frame(width, height, Picture::Kind::kRgba);
  draw_lines(frame, overlay_lines(mph, feet, g, flags), width, height, 0, 0);
  return frame;
}

OverlayBox OverlayPainter::overlay_box(int width, int height, const OverlayFlags& flags) const {
  const OverlayLayout l = overlay_layout(height);
  TextStyle text;
  text.size_px = l.font_px;
  text.stroke = kOutline;
  text.stroke_px = l.stroke_px;
  // Goes through overlay_lines so that the samples follow the same flags and units as real frames.
  const auto widest = overlay_lines(SpeedRecord{0, 888, 88888, 88.8, 888, 8888, 888}, flags);
  int text_width = 0;
  int top = 0;  // how far the first line's ink reaches above its line
  for (size_t i = 0; i < widest.size(); ++i) {
    const TextBox b = typesetter_.measure(widest[i], text);
    text_width = std::max(text_width, b.width);
    // A negative top is ink above the line's origin, and subtracting it below adds that much to
    // the height.
    if (i == 0) top = std::min(0, b.top);
  }
  // Slack of a font size on the left for wider numbers than the samples.
  const int w = std::min(width, l.margin_px + text_width + l.shadow_px + l.font_px);
  const int h = std::min(height, l.margin_px + l.line_px * static_cast<int>(widest.size()) - top + l.shadow_px +
                                     2 * l.stroke_px + l.font_px / 2);
  // Flush with the canvas's bottom-right corner, and at least 1 x 1 even when the canvas is
  // smaller.
  return {width - w, height - h, std::max(1, w), std::max(1, h)};
}

Picture OverlayPainter::render_telemetry_box(double mph, double feet, double g, int width, int height,
                                             const OverlayBox& box, const OverlayFlags& flags) const {
  return render_telemetry_box(SpeedRecord{0, mph, feet, g}, width, height, box, flags);
}

Picture OverlayPainter::render_telemetry_box(const SpeedRecord& values, int width, int height, const OverlayBox& box,
                                             const OverlayFlags& flags) const {
  Picture frame(box.width, box.height, Picture::Kind::kRgba);
  // Sizes and positions still come from the full canvas; the box only shifts the origin, so text
  // lands where the full frame would have it.
  draw_lines(frame, overlay_lines(values, flags), width, height, box.x, box.y);
  return frame;
}

std::vector<double> overlay_frame_times(double start, double end, double fps) {
  const double length = std::max(0.0, end - start);
  // A hair of slack so that 10.0 s at 2 fps is 21 frames despite binary fractions.
  const auto count = std::max<long long>(1, static_cast<long long>(std::floor(length * fps + 1e-9)) + 1);
  std::vector<double> times;
  times.reserve(static_cast<size_t>(count));
  // The slack can admit a time a hair past the end, which the minimum pulls back to the length.
  for (long long i = 0; i < count; ++i) times.push_back(std::min(static_cast<double>(i) / fps, length));
  return times;
}

std::optional<OverlaySequence> generate_telemetry_overlay_sequence(const OverlayPainter& painter,
                                                                   const std::vector<SpeedRecord>& series, double start,
                                                                   double end, const std::filesystem::path& folder,
                                                                   int width, int height, const OverlayFlags& flags,
                                                                   double fps) {
  if (fps <= 0) return std::nullopt;
  std::vector<double> times = overlay_frame_times(start, end, fps);
  // From segment-relative to clip time, which the series is looked up by.
  for (double& t : times) t += start;
  return generate_telemetry_overlay_sequence(painter, series, times, folder, width, height, flags);
}

std::optional<OverlaySequence> generate_telemetry_overlay_sequence(const OverlayPainter& painter,
                                                                   const std::vector<SpeedRecord>& series,
                                                                   const std::vector<double>& clip_times,
                                                                   const std::filesystem::path& folder, int width,
                                                                   int height, const OverlayFlags& flags) {
  if (series.empty() || clip_times.empty()) return std::nullopt;
  // The frame times may come in any order, but the series must be sorted by time, as its two ends
  // stand for the earliest and latest sample.
  const auto [first, last] = std::minmax_element(clip_times.begin(), clip_times.end());
  if (*last < series.front().time || *first > series.back().time) return std::nullopt;
  std::filesystem::create_directories(folder);
  OverlaySequence sequence{(folder / "overlay_%04d.png").string(), painter.overlay_box(width, height, flags), 0};
  std::vector<std::string> previous_lines;
  std::filesystem::path previous_file;
  for (size_t i = 0; i < clip_times.size(); ++i) {
    const SpeedRecord& values = *nearest_record(series, clip_times[i]);
    const auto file = folder / fmt::format("overlay_{:04d}.png", i);
    const auto lines = overlay_lines(values, flags);
    std::error_code ec;
    // Compares the text, not the records, so samples that differ but read the same share one
    // picture. previous_file stays on the last frame written in full, and when linking fails the
    // frame is drawn and written like any other.
    if (!previous_file.empty() && lines == previous_lines) {
      std::filesystem::create_hard_link(previous_file, file, ec);
      if (!ec) continue;
    }
    painter.render_telemetry_box(values, width, height, sequence.box, flags).write_png(file);
    previous_lines = lines;
    previous_file = file;
  }
  sequence.frames = clip_times.size();
  return sequence;
}

}  // namespace zelko
