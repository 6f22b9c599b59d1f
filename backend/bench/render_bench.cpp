// The pictures a render draws itself: telemetry overlay frames for a
// 60-second segment (121 frames at 2 a second, the overlay box of the canvas
// with alpha, written as PNG) next to one full-canvas frame as the older
// design wrote them, and the title and end cards, timed on one thread.
#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>

#include "core/log.hpp"
#include "render/assets.hpp"
#include "render/telemetry_overlay.hpp"
#include "render/title_cards.hpp"

using namespace zelko;
using clock_type = std::chrono::steady_clock;

// Draws with a single painter throughout, so the font is paid for once and reported apart from the
// per-frame figures. The folder is never created here by name: the overlay loop leaves it in place
// for full.png and the cards, so it has to run before them.
int main() {
  service_log().set_level(spdlog::level::warn);
  const auto dir = std::filesystem::temp_directory_path() / "zelko-render-bench";
  // Frames left by a run that stopped early would otherwise be mixed in with the new ones.
  std::filesystem::remove_all(dir);
  std::vector<SpeedRecord> series;
  // 2,160 samples, 18 a second, run from 0 to about 119.9 s, so the 30 to 90 s segment has data on
  // both sides.
  for (int i = 0; i < 18 * 120; ++i) {
    const double t = i / 18.0;
    series.push_back({t, 20 + 10 * std::sin(t / 7), 5200 + t * 3, 1 + 0.3 * std::sin(t)});
  }
  // The clock starts before the painter is built, so this figure takes in its construction as well
  // as the first box drawn.
  auto t0 = clock_type::now();
  const OverlayPainter painter;
  painter.render_telemetry_box(1, 2, 1, 1920, 1080, painter.overlay_box(1920, 1080));
  const double font_ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1080, 1920}, std::pair{1280, 720}}) {
    t0 = clock_type::now();
    // Clearing the previous size keeps its frames out of the byte count below. It happens inside
    // the timed span.
    std::filesystem::remove_all(dir / "overlay");
    const auto sequence = generate_telemetry_overlay_sequence(painter, series, 30, 90, dir / "overlay", w, h);
    // Read before the folder is walked, so adding up file sizes costs the frames nothing.
    const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
    if (!sequence) return 1;
    std::uintmax_t bytes = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir / "overlay")) bytes += f.file_size();
    std::printf("overlay %dx%d: %zu frames (box %dx%d) in %.0f ms, %.2f ms per frame, %.1f MB\n", w, h,
                sequence->frames, sequence->box.width, sequence->box.height, ms, ms / sequence->frames,
                static_cast<double>(bytes) / 1048576.0);
  }
  std::printf("overlay font loaded and first frame drawn, once per render: %.1f ms\n", font_ms);
  t0 = clock_type::now();
  painter.render_telemetry_frame(23, 5000, 1.2, 1920, 1080).write_png(dir / "full.png");
  std::printf("one full-canvas 1920x1080 frame instead: %.1f ms\n",
              std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());

  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1080, 1920}}) {
    constexpr int kCards = 10;
    t0 = clock_type::now();
    // Ten cards overwrite the same file and the total is divided by ten, so drawing and writing
    // are both in the average.
    for (int i = 0; i < kCards; ++i) render_title_card("Moab \u2014 Slickrock Day 2", w, h, dir / "title.png");
    const double title_ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count() / kCards;
    t0 = clock_type::now();
    for (int i = 0; i < kCards; ++i) render_branded_end_card(w, h, dir / "end.png", assets_dir());
    const double end_ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count() / kCards;
    std::printf("title card %dx%d: %.1f ms; end card: %.1f ms\n", w, h, title_ms, end_ms);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
