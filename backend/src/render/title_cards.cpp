/*
 * Makes the still PNG cards for the start and end of a video. For a title, fit_title picks the
 * largest font size whose wrapped text stays in the safe area, and the same style then measures
 * and draws the centred text. For an end card, the canvas size selects an artwork file by name,
 * and end_card_placement scales it to fill the canvas or to sit between bars. When that file is
 * absent, the blank card is written instead.
 */
#include "render/title_cards.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/log.hpp"
#include "core/rounding.hpp"

namespace zelko {
namespace {

// Relative to the canvas aspect, whereas kFillAspectTolerance is compared with the plain
// difference of the two ratios.
constexpr double kArtworkAspectTolerance = 0.05;
constexpr double kFillAspectTolerance = 0.01;
// Added to the height distance of artwork lower than the canvas, so that scaling down is preferred
// to scaling up. For 2560x1440, 1920x1080 scores 360 + 1000 and 2704x1520 scores 80 and wins.
constexpr int kSmallerArtworkPenalty = 1000;
constexpr double kSafeWidth = 0.9;
constexpr double kSafeHeight = 0.8;
constexpr double kShrinkStep = 0.9;

int round_even(double v) { return static_cast<int>(round_half_even(v)); }

// Rounds down for negative values too: -3 gives -2, where integer division would give -1.
int floor_half(int v) { return static_cast<int>(std::floor(v / 2.0)); }

}  // namespace

const std::vector<FontFile>& title_font_candidates() {
  static const std::vector<FontFile> candidates{
      {"/System/Library/Fonts/Helvetica.ttc", 0},
      {"/System/Library/Fonts/HelveticaNeue.ttc", 0},
      {"/System/Library/Fonts/Avenir.ttc", 0},
      {"/System/Library/Fonts/Supplemental/Arial.ttf", 0},
      // Linux: Helvetica's metric twin, then the font every Debian has.
      {"/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf", 0},
      {"/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf", 0},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0},
  };
  return candidates;
}

const std::optional<FontFile>& title_font() {
  // The static initialiser runs once, even with several threads, so the fonts are probed once and
  // the warning is logged at most once.
  static const std::optional<FontFile> chosen = [] {
    auto font = first_loadable_font(title_font_candidates());
    if (!font) log::warning("Title cards: no system font found, the default font is used");
    return font;
  }();
  return chosen;
}

const std::vector<ArtworkSize>& end_card_artwork_sizes() {
  static const std::vector<ArtworkSize> sizes{{1080, 1920}, {1280, 720}, {1920, 1080}, {2704, 1520}};
  return sizes;
}

// The list must not be empty, because the best entry is dereferenced unchecked. Tuples compare in
// order, so equal penalties go to the smaller width, then the smaller height.
ArtworkSize choose_end_card_artwork(int width, int height, const std::vector<ArtworkSize>& sizes) {
  const double target = static_cast<double>(width) / std::max(1, height);
  using Ranked = std::tuple<int, int, int>;  // penalty, width, height
  std::vector<Ranked> ranked;
  for (const auto& s : sizes) {
    const double difference = std::abs(static_cast<double>(s.width) / s.height - target) / target;
    if (difference > kArtworkAspectTolerance) continue;
    ranked.emplace_back(std::abs(s.height - height) + (s.height < height ? kSmallerArtworkPenalty : 0), s.width, s.height);
  }
  // No aspect is close enough, so height alone decides, without the penalty: a 1080x1080 canvas
  // gets 1920x1080 at distance 0.
  if (ranked.empty()) {
    for (const auto& s : sizes) ranked.emplace_back(std::abs(s.height - height), s.width, s.height);
  }
  const auto best = *std::min_element(ranked.begin(), ranked.end());
  return {std::get<1>(best), std::get<2>(best)};
}

std::string end_card_file_name(const ArtworkSize& size) {
  return "card-" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".png";
}

Placement end_card_placement(int artwork_width, int artwork_height, int canvas_width, int canvas_height) {
  const double source = static_cast<double>(artwork_width) / artwork_height;
  const double target = static_cast<double>(canvas_width) / canvas_height;
  if (std::abs(source - target) < kFillAspectTolerance) return {0, 0, canvas_width, canvas_height};
  // Artwork wider than the canvas takes the full width, with bars above and below: 1920x1080 on
  // 1440x1080 becomes 810 high at y = 135. Taller artwork takes the full height: 1080x1920 on
  // 1920x1080 becomes 608 wide at x = 656.
  if (source > target) {
    const int h = std::max(1, round_even(canvas_width / source));
    return {0, floor_half(canvas_height - h), canvas_width, h};
  }
  const int w = std::max(1, round_even(canvas_height * source));
  return {floor_half(canvas_width - w), 0, w, canvas_height};
}

TitleLayout fit_title(const Typesetter& typesetter, const std::string& text, int width, int height) {
  const int wrap = std::max(1, static_cast<int>(width * kSafeWidth));
  const double max_height = height * kSafeHeight;
  // The sizes tried, largest first; a larger size never takes less room, so
  // the largest that fits is found by halving the list (a few layouts, not one
  // per size: long titles lay out slowly).
  std::vector<double> sizes{static_cast<double>(std::max(kTitleMinFontPx, height / 12))};
  // Flooring makes each size a smaller whole number, so the loop ends. At height 1080 the list
  // runs 90, 81, 72, 64 and so on down to 13, as the next step, 11, is below the limit.
  for (double next = std::floor(sizes.back() * kShrinkStep); next >= kTitleSmallestFontPx;
       next = std::floor(next * kShrinkStep)) {
    sizes.push_back(next);
  }
  const auto fits = [&](double size) {
    TextStyle style;
    style.size_px = size;
    style.wrap_width_px = wrap;
    const TextBox box = typesetter.measure(text, style);
    return box.width <= wrap && box.height <= max_height;
  };
  size_t lo = 0, hi = sizes.size();  // sizes[hi..] fit, sizes[..lo) do not
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (fits(sizes[mid])) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // lo reaches the end of the list only when no size fits; the smallest one is then returned and
  // the caller has to limit the height.
  if (lo < sizes.size()) return {sizes[lo], wrap, true};
  return {sizes.back(), wrap, false};
}

void render_title_card(const std::string& text, int width, int height, const std::filesystem::path& out) {
  Picture card(width, height, Picture::Kind::kRgb);
  const Typesetter typesetter(title_font());
  const TitleLayout fitted = fit_title(typesetter, text, width, height);
  TextStyle style;
  style.size_px = fitted.size_px;
  style.wrap_width_px = fitted.wrap_width_px;
  if (!fitted.fits) {
    // Set before measuring, so that the centring below uses the height of the cut text.
    style.max_height_px = static_cast<int>(height * kSafeHeight);
    log::warning("Title card: the title is too long for a {}x{} picture and is cut", width, height);
  }
  const TextBox box = typesetter.measure(text, style);
  // Centres the ink, not the drawing origin, by taking off the box's own offset. A 1001 pixel wide
  // text with left = 3 on 1920 pixels starts at 459 - 3 = 456.
  const double x = std::floor((width - box.width) / 2.0) - box.left;
  const double y = std::floor((height - box.height) / 2.0) - box.top;
  typesetter.draw(card, text, style, x, y);
  card.write_png(out);
}

void render_branded_end_card(int width, int height, const std::filesystem::path& out,
                             const std::filesystem::path& assets_dir) {
  Picture card(width, height, Picture::Kind::kRgb);
  const ArtworkSize size = choose_end_card_artwork(width, height);
  const auto artwork_path = assets_dir / "end-cards" / end_card_file_name(size);
  std::error_code ec;
  // The error code overload does not throw, so a path that cannot be examined also ends in the
  // plain card.
  if (!std::filesystem::is_regular_file(artwork_path, ec)) {
    log::warning("render_branded_end_card: no asset for {}x{}", width, height);
    card.write_png(out);
    return;
  }
  const Picture artwork = Picture::load_png(artwork_path);
  // Uses the loaded picture's real size, not the one in its file name, so the proportions hold
  // even if the two differ.
  const Placement p = end_card_placement(artwork.width(), artwork.height(), width, height);
  card.draw_scaled(artwork, p.x, p.y, p.width, p.height);
  card.write_png(out);
}

}  // namespace zelko
