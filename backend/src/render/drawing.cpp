// The drawing classes over the drawing plugin (Cairo and Pango are loaded
// with it, the first time a picture is made or a font looked for).
#include "render/drawing.hpp"

#include <algorithm>

#include "core/plugin.hpp"
#include "core/text.hpp"
#include "render/drawing_plugin.hpp"

namespace zelko {
namespace {

// All plugin access in the classes below goes through this call, so whichever wrapper runs first
// is the one that can throw for a missing plugin.
const DrawingPlugin& drawing() { return plugin<DrawingPlugin>("drawing", "Drawing cards and overlays"); }

// Text that Pango takes: valid UTF-8 without NUL characters.
std::string drawable(const std::string& text) {
  // NUL is itself valid UTF-8, so repairing alone does not rule it out; a space in its place keeps
  // the text that follows.
  std::string out = repair_utf8(text);
  std::replace(out.begin(), out.end(), '\0', ' ');
  return out;
}

}  // namespace

Picture::Picture(int width, int height, Kind kind)
    : surface_(drawing().new_picture(width, height, kind == Kind::kRgba)), kind_(kind) {}

// The plugin reports whether the file has alpha, and the kind chosen from that later decides how
// pixel() and write_png() read the surface.
Picture Picture::load_png(const std::filesystem::path& path) {
  bool alpha = false;
  _cairo_surface* s = drawing().load_png(path.c_str(), &alpha);
  return Picture(s, alpha ? Kind::kRgba : Kind::kRgb);
}

// The source is left with a null surface, so only one of the two destructors frees it; a
// moved-from picture may only be destroyed or assigned to.
Picture::Picture(Picture&& other) noexcept : surface_(other.surface_), kind_(other.kind_) { other.surface_ = nullptr; }

Picture& Picture::operator=(Picture&& other) noexcept {
  if (this != &other) {
    if (surface_) drawing().free_picture(surface_);
    surface_ = other.surface_;
    kind_ = other.kind_;
    other.surface_ = nullptr;
  }
  return *this;
}

Picture::~Picture() {
  if (surface_) drawing().free_picture(surface_);
}

int Picture::width() const { return drawing().width(surface_); }
int Picture::height() const { return drawing().height(surface_); }

void Picture::write_png(const std::filesystem::path& path) const {
  drawing().write_png(surface_, path.c_str(), kind_ == Kind::kRgba);
}

Rgba Picture::pixel(int x, int y) const { return drawing().pixel(surface_, x, y, kind_ == Kind::kRgba); }

void Picture::draw_scaled(const Picture& source, int x, int y, int width, int height) {
  drawing().draw_scaled(surface_, source.surface_, x, y, width, height);
}

void Picture::draw_at(const Picture& source, int x, int y) { drawing().draw_at(surface_, source.surface_, x, y); }

std::optional<FontFile> first_loadable_font(const std::vector<FontFile>& candidates) {
  return drawing().first_loadable_font(candidates);
}

bool any_font_installed() { return drawing().any_font_installed(); }

// family_ is declared before setter_ and so is already constructed when the plugin writes the
// family name into it; swapping the two members would break this.
Typesetter::Typesetter(const std::optional<FontFile>& font) : setter_(drawing().new_typesetter(font, &family_)) {}

Typesetter::~Typesetter() {
  if (setter_) drawing().free_typesetter(setter_);
}

// The returned ShapedText owns the layout and frees it.
ShapedText Typesetter::shape(const std::string& text, const TextStyle& style) const {
  TextBox box;
  _PangoLayout* layout = drawing().shape(setter_, drawable(text), style, &box);
  return ShapedText(layout, box);
}

// Shapes the text and discards the layout; to measure and then draw, call shape() once and use its
// result for both.
TextBox Typesetter::measure(const std::string& text, const TextStyle& style) const { return shape(text, style).box(); }

void Typesetter::draw(Picture& picture, const std::string& text, const TextStyle& style, double x, double y) const {
  shape(text, style).draw(picture, style, x, y);
}

ShapedText::ShapedText(ShapedText&& other) noexcept : layout_(other.layout_), box_(other.box_) { other.layout_ = nullptr; }

ShapedText::~ShapedText() {
  if (layout_) drawing().free_layout(layout_);
}

void ShapedText::draw(Picture& picture, const TextStyle& style, double x, double y) const {
  drawing().draw_layout(layout_, picture.surface(), style, x, y);
}

}  // namespace zelko
