// Title and end cards as pictures: the artwork choice and placement, titles
// of every kind on every canvas the render asks for, fonts that are missing.
// The pictures are also kept in build/test-output/cards for a look.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "core/log.hpp"
#include "render/assets.hpp"
#include "render/title_cards.hpp"
#include "support/temp_dir.hpp"
#include "support/test_output.hpp"

namespace zelko {
namespace {

// The bounding box of the pixels brighter than `level` (sampled every
// `step` pixels); empty when there are none.
struct Ink {
  int left = -1, top = -1, right = -1, bottom = -1;
  bool empty() const { return left < 0; }
};
Ink bright_pixels(const Picture& p, int level = 100, int step = 2) {
  Ink ink;
  for (int y = 0; y < p.height(); y += step) {
    for (int x = 0; x < p.width(); x += step) {
      const Rgba c = p.pixel(x, y);
      if (c.a > 0 && (c.r + c.g + c.b) / 3 > level) {
        if (ink.empty()) ink = {x, y, x, y};
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
    }
  }
  return ink;
}

TEST(EndCards, ArtworkChoiceAndPlacementTable) {
  struct Case {
    int width, height;
    ArtworkSize artwork;
    Placement placement;
  };
  const Case cases[] = {
      {1920, 1080, {1920, 1080}, {0, 0, 1920, 1080}},
      {1280, 720, {1280, 720}, {0, 0, 1280, 720}},
      {1080, 1920, {1080, 1920}, {0, 0, 1080, 1920}},
      {2704, 1520, {2704, 1520}, {0, 0, 2704, 1520}},
      {3840, 2160, {2704, 1520}, {0, 0, 3840, 2160}},   // all too small; nearest height, scaled up to fill
      {1440, 1080, {1920, 1080}, {0, 135, 1440, 810}},  // no aspect matches: nearest height, bars above and below
      {1080, 1350, {2704, 1520}, {0, 371, 1080, 607}},
      {854, 480, {1280, 720}, {0, 0, 854, 480}},        // 16:9 near enough, the larger preferred
      {720, 1280, {1080, 1920}, {0, 0, 720, 1280}},
  };
  for (const auto& c : cases) {
    const ArtworkSize chosen = choose_end_card_artwork(c.width, c.height);
    EXPECT_EQ(chosen, c.artwork) << c.width << "x" << c.height;
    EXPECT_EQ(end_card_placement(chosen.width, chosen.height, c.width, c.height), c.placement)
        << c.width << "x" << c.height;
  }
  EXPECT_EQ(end_card_file_name({1080, 1920}), "card-1080x1920.png");
}

TEST(EndCards, DrawnFromTheShippedArtworkOrBlackWithoutIt) {
  const auto out = testing::test_output_dir("cards");
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1440, 1080}, std::pair{1080, 1920}, std::pair{1000, 1000}}) {
    const auto file = out / ("end_" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    render_branded_end_card(w, h, file, assets_dir());
    const Picture card = Picture::load_png(file);
    EXPECT_EQ(card.width(), w);
    EXPECT_EQ(card.height(), h);
    EXPECT_EQ(card.kind(), Picture::Kind::kRgb);  // video frames are opaque
    const Ink ink = bright_pixels(card, 200);
    ASSERT_FALSE(ink.empty()) << file;  // the word-mark is there
    EXPECT_NEAR((ink.left + ink.right) / 2.0, w / 2.0, w * 0.08) << file;
  }
  // 1440x1080 shows the 1920x1080 artwork with black bars of 135 pixels.
  const Picture barred = Picture::load_png(out / "end_1440x1080.png");
  const Rgba bar = barred.pixel(700, 60);
  EXPECT_EQ(bar.r + bar.g + bar.b, 0);

  testing::TempDir empty;
  const auto black = empty / "black.png";
  render_branded_end_card(640, 360, black, empty.path());
  EXPECT_TRUE(bright_pixels(Picture::load_png(black), 5).empty());
  EXPECT_THROW(render_branded_end_card(640, 360, empty / "no" / "such" / "folder.png", assets_dir()), std::runtime_error);
}

TEST(TitleCards, EveryTitleFitsEveryCanvas) {
  const std::string long_title(500, 'w');
  std::string long_words;
  while (long_words.size() < 500) long_words += "Sunrise ridge ";
  struct Title {
    const char* name;
    std::string text;
  };
  const Title titles[] = {
      {"plain", "Moab \u2014 Day 2"},
      {"long-word", long_title},
      {"long-words", long_words},
      {"rtl", "\u05E8\u05DB\u05D9\u05D1\u05D4 \u05D1\u05DE\u05D3\u05D1\u05E8 \u0631\u062D\u0644\u0629"},
      {"emoji", "Send it \U0001F3D4\U0001F6B5"},
      {"combining", "Ca\u0301non Z\u0335\u0321a\u0336l\u0337g\u0338o"},
      {"markup", "<b>bold</b> & \"quoted\""},
  };
  const std::pair<int, int> canvases[] = {{1920, 1080}, {1280, 720}, {1080, 1920}, {853, 479}, {302, 170}};
  const auto out = testing::test_output_dir("cards");
  for (const auto& [w, h] : canvases) {
    for (const auto& t : titles) {
      const auto file = out / ("title_" + std::string(t.name) + "_" + std::to_string(w) + "x" + std::to_string(h) + ".png");
      render_title_card(t.text, w, h, file);
      const Picture card = Picture::load_png(file);
      ASSERT_EQ(card.width(), w);
      ASSERT_EQ(card.height(), h);
      EXPECT_EQ(card.kind(), Picture::Kind::kRgb);
      const Ink ink = bright_pixels(card, 100, w > 1000 ? 2 : 1);
      ASSERT_FALSE(ink.empty()) << file;
      // Inside the safe area: 5% from the sides, 10% from top and bottom (a pixel of slack).
      EXPECT_GE(ink.left, w * 0.05 - 2) << file;
      EXPECT_LE(ink.right, w * 0.95 + 2) << file;
      EXPECT_GE(ink.top, h * 0.10 - 2) << file;
      EXPECT_LE(ink.bottom, h * 0.90 + 2) << file;
    }
  }
  // An empty title is a black card.
  render_title_card("", 640, 360, out / "title_empty.png");
  EXPECT_TRUE(bright_pixels(Picture::load_png(out / "title_empty.png"), 5).empty());
}

TEST(TitleCards, FontSizeFollowsTheCanvasUntilTheTextMustShrink) {
  const Typesetter type(title_font());
  EXPECT_EQ(fit_title(type, "Ridge", 1920, 1080).size_px, 90);
  EXPECT_EQ(fit_title(type, "Ridge", 1080, 1920).size_px, 160);
  EXPECT_EQ(fit_title(type, "Ridge", 1280, 720).size_px, 60);
  EXPECT_EQ(fit_title(type, "Ridge", 533, 300).size_px, 32);
  const TitleLayout shrunk = fit_title(type, std::string(500, 'w'), 1280, 720);
  EXPECT_LT(shrunk.size_px, 60);
  EXPECT_TRUE(shrunk.fits);
  EXPECT_FALSE(fit_title(type, std::string(500, 'w'), 40, 30).fits);
}

TEST(Fonts, DigitsComeFromTheTextFontNotTheEmojiFont) {
  // The colour emoji font holds digits too (for keycaps); drawn from it they
  // are grey and twice as wide. Emoji themselves still come from it.
  const Typesetter type(title_font());
  TextStyle style;
  style.size_px = 90;
  for (const char* digits : {"2026", "8,123", "1.3"}) {
    const int width = type.measure(digits, style).width;
    const int letters = type.measure(std::string(std::string_view(digits).size(), 'n'), style).width;
    EXPECT_LT(width, letters * 1.2) << digits;
  }
}

TEST(Fonts, MissingFilesFallBack) {
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  const auto chosen = first_loadable_font({{"/System/Library/Fonts/Helvetica.ttc", 0}, {"/etc/hostname", 0}, {dejavu, 0}});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->path, dejavu);
  EXPECT_FALSE(first_loadable_font({{"/nope.ttf", 0}}));
  ASSERT_TRUE(title_font());
  const Typesetter fallback(std::nullopt);  // fontconfig's own sans-serif face
  TextStyle style;
  EXPECT_GT(fallback.measure("Ridge", style).width, 10);
}

TEST(Fonts, NoFontsAtAllIsAClearError) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  testing::TempDir dir;
  const auto config = dir / "fonts.conf";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
  testing::ScopedEnv env{{"FONTCONFIG_FILE", config.string()}};
  EXPECT_EXIT(
      {
        try {
          const Typesetter none(std::nullopt);
        } catch (const std::runtime_error& e) {
          std::exit(std::string(e.what()).find("No fonts are installed") == 0 ? 0 : 2);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelko
