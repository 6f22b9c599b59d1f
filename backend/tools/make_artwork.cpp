// Draws the artwork the service ships: the word-mark (watermark and site
// logo) and the end cards in every size the render looks for. The letters
// are geometric paths, not a font, so the word-mark is the same on every
// machine. Run by scripts/make-artwork.sh; the PNGs are committed.
//
//   zelko-artwork <assets folder>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <cairo.h>

#include "render/drawing.hpp"
#include "render/title_cards.hpp"

using namespace zelko;

namespace {

constexpr double kAccentR = 1.0, kAccentG = 0.353, kAccentB = 0.122;  // #FF5A1F
constexpr double kSlant = 0.2;  // horizontal shift per unit of height: the letters lean forward

// Letter metrics in units of the letter height.
constexpr double kStem = 0.2;
constexpr double kWidth = 0.72;
constexpr double kGap = 0.16;

void box(cairo_t* cr, double x, double y, double w, double h) { cairo_rectangle(cr, x, y, w, h); }

void poly(cairo_t* cr, std::initializer_list<std::pair<double, double>> points) {
  bool first = true;
  for (const auto& [x, y] : points) {
    if (first) {
      cairo_move_to(cr, x, y);
      first = false;
    } else {
      cairo_line_to(cr, x, y);
    }
  }
  cairo_close_path(cr);
}

// One letter at x in a unit-height box; returns the advance.
double letter(cairo_t* cr, char c, double x) {
  const double s = kStem, w = kWidth;
  switch (c) {
    case 'Z':
      box(cr, x, 0, w, s);
      box(cr, x, 1 - s, w, s);
      poly(cr, {{x + w - s * 1.25, s}, {x + w, s}, {x + s * 1.25, 1 - s}, {x, 1 - s}});
      return w;
    case 'E':
      box(cr, x, 0, s, 1);
      box(cr, x, 0, w, s);
      box(cr, x, 0.5 - s / 2, w * 0.82, s);
      box(cr, x, 1 - s, w, s);
      return w;
    case 'L':
      box(cr, x, 0, s, 1);
      box(cr, x, 1 - s, w * 0.92, s);
      return w * 0.92;
    case 'K':
      box(cr, x, 0, s, 1);
      poly(cr, {{x + s, 0.40}, {x + w - 0.27, 0}, {x + w, 0}, {x + s, 0.78}});
      poly(cr, {{x + s + 0.08, 0.66}, {x + s + 0.24, 0.42}, {x + w, 1}, {x + w - 0.27, 1}});
      return w;
    case 'O': {
      const double r = 0.3;
      const auto rounded = [&](double l, double t, double rw, double rh, double rr) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, l + rw - rr, t + rr, rr, -M_PI / 2, 0);
        cairo_arc(cr, l + rw - rr, t + rh - rr, rr, 0, M_PI / 2);
        cairo_arc(cr, l + rr, t + rh - rr, rr, M_PI / 2, M_PI);
        cairo_arc(cr, l + rr, t + rr, rr, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
      };
      rounded(x, 0, w * 1.05, 1, r);
      rounded(x + s, s, w * 1.05 - 2 * s, 1 - 2 * s, std::max(0.02, r - s));
      return w * 1.05;
    }
    default:
      return 0;
  }
}

double word_width() {
  double x = 0;
  const std::string word = "ZELKO";
  for (size_t i = 0; i < word.size(); ++i) {
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    x += letter(cr, word[i], 0) + (i + 1 < word.size() ? kGap : 0);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
  }
  return x + kSlant;  // the lean widens the top
}

// The word-mark with its letters `height` pixels high, the top-left corner
// of its box at (x, y), in white, and the accent stripe under it when asked.
void draw_word_mark(cairo_t* cr, double x, double y, double height, bool stripe) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, height, height);
  // Lean forward: x' = x + slant * (1 - y).
  cairo_matrix_t lean;
  cairo_matrix_init(&lean, 1, 0, -kSlant, 1, kSlant, 0);
  cairo_transform(cr, &lean);
  double pen = 0;
  for (char c : std::string("ZELKO")) {
    cairo_new_path(cr);
    // Overlapping strokes join; only the O has a hole.
    cairo_set_fill_rule(cr, c == 'O' ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    pen += letter(cr, c, pen) + kGap;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
  }
  if (stripe) {
    const double total = pen - kGap;
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 1.22, total * 0.34, 0.09);
    cairo_set_source_rgb(cr, kAccentR, kAccentG, kAccentB);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void logo(const std::filesystem::path& out, double letter_height, bool stripe) {
  const double pad = letter_height * 0.12;
  const int w = static_cast<int>(std::ceil(word_width() * letter_height + 2 * pad));
  const int h = static_cast<int>(std::ceil(letter_height * (stripe ? 1.4 : 1.0) + 2 * pad));
  Picture picture(w, h, Picture::Kind::kRgba);
  cairo_t* cr = cairo_create(picture.surface());
  draw_word_mark(cr, pad, pad, letter_height, stripe);
  cairo_destroy(cr);
  picture.write_png(out);
}

void end_card(const std::filesystem::path& out, int width, int height, const Typesetter& type) {
  Picture card(width, height, Picture::Kind::kRgb);
  cairo_t* cr = cairo_create(card.surface());
  // A dark background with a soft light in the middle.
  cairo_pattern_t* glow = cairo_pattern_create_radial(width / 2.0, height / 2.0, 0, width / 2.0, height / 2.0,
                                                      std::hypot(width, height) / 2);
  cairo_pattern_add_color_stop_rgb(glow, 0, 0.105, 0.105, 0.125);
  cairo_pattern_add_color_stop_rgb(glow, 1, 0.02, 0.02, 0.025);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);

  const bool portrait = height > width;
  const double letter_height = (portrait ? width * 0.13 : height * 0.13);
  const double mark_width = word_width() * letter_height;
  const double x = (width - mark_width) / 2;
  const double y = height / 2.0 - letter_height * 0.45;
  draw_word_mark(cr, x, y, letter_height, true);
  cairo_destroy(cr);

  TextStyle caption;
  caption.size_px = letter_height * 0.2;
  caption.fill = {150, 150, 160, 255};
  const std::string above = "E D I T E D   W I T H";
  const TextBox box = type.measure(above, caption);
  type.draw(card, above, caption, std::floor((width - box.width) / 2.0) - box.left,
            y - letter_height * 0.35 - box.height - box.top);
  card.write_png(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelko-artwork <assets folder>\n");
    return 2;
  }
  const std::filesystem::path assets = argv[1];
  std::filesystem::create_directories(assets / "end-cards");
  logo(assets / "zelko-logo.png", 160, false);
  logo(assets / "zelko-logo-site.png", 320, true);
  const Typesetter type(first_loadable_font({{"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0}}));
  for (const auto& size : end_card_artwork_sizes()) {
    end_card(assets / "end-cards" / end_card_file_name(size), size.width, size.height, type);
  }
  std::printf("artwork written to %s\n", assets.c_str());
  return 0;
}
