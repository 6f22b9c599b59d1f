// Drawing for the pictures the render makes itself (title and end cards,
// telemetry overlay frames): Cairo pictures, PNG files, and text shaped by
// Pango (right-to-left scripts, combining marks, emoji through font
// fallback) and drawn with a stroke. Cairo and Pango live in the drawing
// plugin (zelko-drawing.so), loaded on first use; without it these throw
// PluginMissing.
//
// A Typesetter is bound to one font file; it registers the file with
// fontconfig once per process, and keeps its own font map, so each render
// loads the font once and renders may run in parallel on their own
// typesetters. Pictures and typesetters are not shared between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Opaque library types (declared here so that callers need no Cairo or
// Pango headers; the drawing plugin holds the libraries).
struct _cairo_surface;
struct _PangoLayout;

namespace zelko {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A picture in memory: opaque RGB (for video frames) or RGB with alpha.
class Picture {
 public:
  enum class Kind { kRgb, kRgba };

  // A picture filled with black (kRgb) or fully transparent (kRgba).
  // Throws std::invalid_argument for sizes below 1 or above 16384.
  Picture(int width, int height, Kind kind);
  // A picture read from a PNG file (any pixel format). Throws
  // std::runtime_error when the file cannot be read as PNG.
  static Picture load_png(const std::filesystem::path& path);

  Picture(Picture&&) noexcept;
  Picture& operator=(Picture&&) noexcept;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture();

  int width() const;
  int height() const;
  Kind kind() const { return kind_; }

  // Writes the picture as PNG (8-bit RGB, or RGBA for kRgba). Throws
  // std::runtime_error when the file cannot be written.
  void write_png(const std::filesystem::path& path) const;

  // The colour of one pixel (alpha 255 for kRgb), not premultiplied.
  Rgba pixel(int x, int y) const;

  // Draws `source` scaled to `width` x `height` with its top-left corner at
  // (x, y), with high-quality filtering; pixels outside keep their colour.
  void draw_scaled(const Picture& source, int x, int y, int width, int height);

  // Draws `source` unscaled with its top-left corner at (x, y).
  void draw_at(const Picture& source, int x, int y);

  _cairo_surface* surface() const { return surface_; }

 private:
  Picture(_cairo_surface* surface, Kind kind) : surface_(surface), kind_(kind) {}
  _cairo_surface* surface_ = nullptr;
  Kind kind_;
};

// A font file and the face inside it.
struct FontFile {
  std::string path;
  int face = 0;
};

// The first candidate that is a file that FreeType can read, or nothing.
std::optional<FontFile> first_loadable_font(const std::vector<FontFile>& candidates);

// The ink box of a text as drawn at (0, 0): left, top, width, height in
// pixels, the stroke included.
struct TextBox {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct TextStyle {
  double size_px = 32;
  Rgba fill{255, 255, 255, 255};
  std::optional<Rgba> stroke;  // drawn outside the glyphs, `stroke_px` wide
  int stroke_px = 0;
  // Lines are broken to stay within this many pixels (0: one line per
  // paragraph, as long as it is), centred under each other.
  int wrap_width_px = 0;
  // With wrapping: lines beyond this height are left out and the last one
  // ends in an ellipsis (0: no limit).
  int max_height_px = 0;
};

// A text shaped once in a font at a size, to be measured and drawn as often
// as needed (in the colours of any style of the same size and stroke).
class ShapedText {
 public:
  ShapedText(ShapedText&&) noexcept;
  ShapedText& operator=(ShapedText&&) = delete;
  ShapedText(const ShapedText&) = delete;
  ShapedText& operator=(const ShapedText&) = delete;
  ~ShapedText();

  const TextBox& box() const { return box_; }
  // Draws with the drawing origin at (x, y) in the colours of `style`.
  void draw(Picture& picture, const TextStyle& style, double x, double y) const;

 private:
  friend class Typesetter;
  ShapedText(_PangoLayout* layout, const TextBox& box) : layout_(layout), box_(box) {}
  _PangoLayout* layout_;
  TextBox box_;
};

class Typesetter {
 public:
  // Text in the font of `font`, or in fontconfig's default sans-serif face
  // when `font` is nothing. Characters the font lacks come from other
  // installed fonts. Throws std::runtime_error when no font at all is
  // installed (text could not be drawn).
  explicit Typesetter(const std::optional<FontFile>& font);
  ~Typesetter();
  Typesetter(const Typesetter&) = delete;
  Typesetter& operator=(const Typesetter&) = delete;

  // The family the font file gave ("" for the default face).
  const std::string& family() const { return family_; }

  ShapedText shape(const std::string& text, const TextStyle& style) const;
  TextBox measure(const std::string& text, const TextStyle& style) const;
  // Draws the text with the ink box's top-left corner of measure() at
  // (x + left, y + top), that is with its drawing origin at (x, y).
  void draw(Picture& picture, const std::string& text, const TextStyle& style, double x, double y) const;

 private:
  std::string family_;
  void* setter_ = nullptr;  // the plugin's typesetter
};

// Whether any font is installed for fontconfig to find.
bool any_font_installed();

}  // namespace zelko
