// Title and end cards: still pictures at the render's canvas size that the
// render loops for a few seconds at the start and the end of a video. The
// title card draws the rider's title on black; the end card scales the
// end-card artwork that ships with the service.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "render/drawing.hpp"

namespace zelko {

// The title font: the first of these that loads, chosen once per process.
const std::vector<FontFile>& title_font_candidates();
const std::optional<FontFile>& title_font();

// The artwork sizes that may ship, in table order.
struct ArtworkSize {
  int width;
  int height;
  bool operator==(const ArtworkSize&) const = default;
};
const std::vector<ArtworkSize>& end_card_artwork_sizes();

// The artwork size that fits a canvas best: same aspect (within 5%) and the
// nearest height, larger preferred; with no such aspect, the nearest height.
ArtworkSize choose_end_card_artwork(int width, int height, const std::vector<ArtworkSize>& sizes = end_card_artwork_sizes());

// "card-<w>x<h>.png"
std::string end_card_file_name(const ArtworkSize& size);

// Where the artwork is drawn on a canvas: scaled to fill it when the aspects
// agree (within 1%), else fitted inside with black bars.
struct Placement {
  int x, y, width, height;
  bool operator==(const Placement&) const = default;
};
Placement end_card_placement(int artwork_width, int artwork_height, int canvas_width, int canvas_height);

// The title's font size and wrap width on a canvas: the size the canvas
// calls for (height / 12, at least 32 px), smaller when the text would not
// fit inside the safe area (90% of the width, 80% of the height).
struct TitleLayout {
  double size_px;
  int wrap_width_px;
  bool fits;  // false: even the smallest size overflows; the text is cut
};
TitleLayout fit_title(const Typesetter& typesetter, const std::string& text, int width, int height);

inline constexpr int kTitleMinFontPx = 32;
inline constexpr int kTitleSmallestFontPx = 12;

// Draws `text` in white, centred, on a black picture of the size and writes
// it as PNG to `out`. Throws std::runtime_error when it cannot be written
// (or when no font is installed).
void render_title_card(const std::string& text, int width, int height, const std::filesystem::path& out);

// Writes the end card of the size as PNG to `out`, from the best artwork in
// `assets_dir`/end-cards; a black picture when there is none. Throws
// std::runtime_error when the artwork cannot be read or `out` written.
void render_branded_end_card(int width, int height, const std::filesystem::path& out,
                             const std::filesystem::path& assets_dir);

}  // namespace zelko
