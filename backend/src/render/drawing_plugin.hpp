// The table of the drawing plugin (zelko-drawing.so, built from
// render/plugin/): Cairo pictures, PNG files and Pango text behind the
// classes of render/drawing.hpp. Pictures are Cairo image surfaces and
// shaped texts Pango layouts, opaque here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "render/drawing.hpp"

namespace zelko {

struct DrawingPlugin {
  // Throws std::invalid_argument for a size out of range.
  _cairo_surface* (*new_picture)(int width, int height, bool alpha);
  // Throws std::runtime_error when the file cannot be read as PNG.
  _cairo_surface* (*load_png)(const char* path, bool* alpha);
  void (*free_picture)(_cairo_surface* picture);
  int (*width)(const _cairo_surface* picture);
  int (*height)(const _cairo_surface* picture);
  // Throws std::runtime_error when the file cannot be written.
  void (*write_png)(_cairo_surface* picture, const char* path, bool alpha);
  Rgba (*pixel)(_cairo_surface* picture, int x, int y, bool alpha);
  void (*draw_scaled)(_cairo_surface* picture, _cairo_surface* source, int x, int y, int width, int height);
  void (*draw_at)(_cairo_surface* picture, _cairo_surface* source, int x, int y);
  std::optional<FontFile> (*first_loadable_font)(const std::vector<FontFile>& candidates);
  bool (*any_font_installed)();
  // A typesetter for `font` (its family said in `family`); throws
  // std::runtime_error when no font is installed.
  void* (*new_typesetter)(const std::optional<FontFile>& font, std::string* family);
  void (*free_typesetter)(void* typesetter);
  // `text` is valid UTF-8 without NUL characters.
  _PangoLayout* (*shape)(const void* typesetter, const std::string& text, const TextStyle& style, TextBox* box);
  void (*free_layout)(_PangoLayout* layout);
  void (*draw_layout)(_PangoLayout* layout, _cairo_surface* picture, const TextStyle& style, double x, double y);
};

}  // namespace zelko
