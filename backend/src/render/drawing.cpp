#include "render/drawing.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

#include <cairo.h>
#include <png.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "core/text.hpp"

namespace zelko {
namespace {

constexpr int kMaxSide = 16384;

void check_surface(cairo_surface_t* s, const std::string& what) {
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    const std::string message = cairo_status_to_string(cairo_surface_status(s));
    cairo_surface_destroy(s);
    throw std::runtime_error(what + ": " + message);
  }
}

void set_colour(cairo_t* cr, const Rgba& c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// Text that Pango takes: valid UTF-8 without NUL characters.
std::string drawable(const std::string& text) {
  std::string out = repair_utf8(text);
  std::replace(out.begin(), out.end(), '\0', ' ');
  return out;
}

// Font files are added to fontconfig's application fonts once per process.
std::mutex& registry_mutex() {
  static std::mutex mu;
  return mu;
}

struct PangoLayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, PangoLayoutDeleter>;

}  // namespace

// --- Picture ----------------------------------------------------------------

Picture::Picture(int width, int height, Kind kind) : kind_(kind) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    throw std::invalid_argument("picture size out of range: " + std::to_string(width) + "x" + std::to_string(height));
  }
  surface_ = cairo_image_surface_create(kind == Kind::kRgb ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, width, height);
  check_surface(surface_, "cannot make a picture");
}

Picture Picture::load_png(const std::filesystem::path& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  check_surface(s, "cannot read " + path.string());
  const bool alpha = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
  return Picture(s, alpha ? Kind::kRgba : Kind::kRgb);
}

Picture::Picture(Picture&& other) noexcept : surface_(other.surface_), kind_(other.kind_) { other.surface_ = nullptr; }

Picture& Picture::operator=(Picture&& other) noexcept {
  if (this != &other) {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = other.surface_;
    kind_ = other.kind_;
    other.surface_ = nullptr;
  }
  return *this;
}

Picture::~Picture() {
  if (surface_) cairo_surface_destroy(surface_);
}

int Picture::width() const { return cairo_image_surface_get_width(surface_); }
int Picture::height() const { return cairo_image_surface_get_height(surface_); }

namespace {

// libpng reports errors through longjmp; this keeps the jump away from any
// C++ object with a destructor.
bool encode_png(FILE* file, int width, int height, bool alpha, const std::vector<unsigned char*>& rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  // Fast settings: these pictures are written once and read once, moments later.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void Picture::write_png(const std::filesystem::path& path) const {
  cairo_surface_flush(surface_);
  const int w = width();
  const int h = height();
  const bool alpha = kind_ == Kind::kRgba;
  const int channels = alpha ? 4 : 3;
  // Cairo keeps native-endian 32-bit pixels with premultiplied alpha; PNG
  // wants bytes in order and straight alpha.
  std::vector<unsigned char> bytes(static_cast<size_t>(w) * h * channels);
  std::vector<unsigned char*> rows(static_cast<size_t>(h));
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  for (int y = 0; y < h; ++y) {
    unsigned char* out = bytes.data() + static_cast<size_t>(y) * w * channels;
    rows[static_cast<size_t>(y)] = out;
    const unsigned char* in = data + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < w; ++x, out += channels) {
      std::uint32_t v = 0;
      std::memcpy(&v, in + 4 * x, 4);
      const unsigned a = alpha ? (v >> 24) : 255;
      unsigned r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
      if (a != 255 && a != 0) {
        r = (r * 255 + a / 2) / a;
        g = (g * 255 + a / 2) / a;
        b = (b * 255 + a / 2) / a;
      }
      out[0] = static_cast<unsigned char>(std::min(255U, r));
      out[1] = static_cast<unsigned char>(std::min(255U, g));
      out[2] = static_cast<unsigned char>(std::min(255U, b));
      if (alpha) out[3] = static_cast<unsigned char>(a);
    }
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  const bool encoded = encode_png(file, w, h, alpha, rows);
  const bool closed = std::fclose(file) == 0;
  if (!encoded || !closed) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    throw std::runtime_error("cannot write " + path.string() + ": the PNG could not be written");
  }
}

Rgba Picture::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) throw std::out_of_range("pixel outside the picture");
  cairo_surface_flush(surface_);
  const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
  std::uint32_t v = 0;
  std::memcpy(&v, row + 4 * x, 4);
  const auto channel = [&](int shift) { return static_cast<int>((v >> shift) & 0xFF); };
  const int a = kind_ == Kind::kRgb ? 255 : channel(24);
  if (a == 0) return {0, 0, 0, 0};
  const auto unpremultiply = [&](int c) { return static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a)); };
  return {unpremultiply(channel(16)), unpremultiply(channel(8)), unpremultiply(channel(0)), static_cast<std::uint8_t>(a)};
}

void Picture::draw_scaled(const Picture& source, int x, int y, int width, int height) {
  cairo_t* cr = cairo_create(surface_);
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, static_cast<double>(width) / source.width(), static_cast<double>(height) / source.height());
  cairo_set_source_surface(cr, source.surface_, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);  // no dark seams at the edges
  cairo_paint(cr);
  cairo_destroy(cr);
}

void Picture::draw_at(const Picture& source, int x, int y) {
  cairo_t* cr = cairo_create(surface_);
  cairo_set_source_surface(cr, source.surface_, x, y);
  cairo_paint(cr);
  cairo_destroy(cr);
}

// --- Fonts ------------------------------------------------------------------

std::optional<FontFile> first_loadable_font(const std::vector<FontFile>& candidates) {
  for (const auto& c : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(c.path, ec)) continue;
    int count = 0;
    FcPattern* p = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(c.path.c_str()), static_cast<unsigned>(c.face),
                                   nullptr, &count);
    if (p) {
      FcPatternDestroy(p);
      return c;
    }
  }
  return std::nullopt;
}

bool any_font_installed() {
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  const bool any = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return any;
}

Typesetter::Typesetter(const std::optional<FontFile>& font) {
  FcPattern* pattern = nullptr;
  if (font) {
    std::lock_guard lock(registry_mutex());
    static std::set<std::string> registered;
    const std::string key = font->path + "#" + std::to_string(font->face);
    int count = 0;
    pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(font->path.c_str()), static_cast<unsigned>(font->face),
                              nullptr, &count);
    if (pattern && registered.insert(key).second) {
      FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(font->path.c_str()));
    }
  }
  if (!pattern && !any_font_installed()) {
    throw std::runtime_error("No fonts are installed, so text cannot be drawn (install fonts-dejavu-core)");
  }
  if (pattern) {
    description_ = pango_fc_font_description_from_pattern(pattern, FALSE);
    FcPatternDestroy(pattern);
    if (const char* family = pango_font_description_get_family(description_)) family_ = family;
    // Scripts the chosen font lacks (Japanese, Chinese, Korean) come from
    // Noto CJK; emoji from the system's fallback (Noto Color Emoji). Named
    // here, the colour emoji font would also draw digits and '#', which it
    // holds for keycaps: grey and spaced out.
    const std::string families = family_ + ",Noto Sans CJK JP,Noto Sans CJK SC,Noto Sans CJK KR";
    pango_font_description_set_family(description_, families.c_str());
  } else {
    description_ = pango_font_description_from_string("Sans");
  }
  font_map_ = pango_cairo_font_map_new();
  context_ = pango_font_map_create_context(font_map_);
  // Metrics that do not snap to whole pixels: the same layout at every size.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
}

Typesetter::~Typesetter() {
  if (description_) pango_font_description_free(description_);
  if (context_) g_object_unref(context_);
  if (font_map_) g_object_unref(font_map_);
}

namespace {

LayoutPtr make_layout(PangoContext* context, const PangoFontDescription* base, const std::string& text,
                      const TextStyle& style) {
  LayoutPtr layout(pango_layout_new(context));
  PangoFontDescription* d = pango_font_description_copy(base);
  pango_font_description_set_absolute_size(d, std::max(1.0, style.size_px) * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), d);
  pango_font_description_free(d);
  if (style.wrap_width_px > 0) {
    pango_layout_set_width(layout.get(), style.wrap_width_px * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
    if (style.max_height_px > 0) {
      pango_layout_set_height(layout.get(), style.max_height_px * PANGO_SCALE);
      pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    }
  }
  const std::string clean = drawable(text);
  pango_layout_set_text(layout.get(), clean.c_str(), static_cast<int>(clean.size()));
  return layout;
}

}  // namespace

ShapedText Typesetter::shape(const std::string& text, const TextStyle& style) const {
  LayoutPtr layout = make_layout(context_, description_, text, style);
  PangoRectangle ink{};
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
  const int grow = style.stroke ? style.stroke_px : 0;
  TextBox box;
  if (ink.width > 0 && ink.height > 0) box = {ink.x - grow, ink.y - grow, ink.width + 2 * grow, ink.height + 2 * grow};
  return ShapedText(layout.release(), box);
}

TextBox Typesetter::measure(const std::string& text, const TextStyle& style) const { return shape(text, style).box(); }

void Typesetter::draw(Picture& picture, const std::string& text, const TextStyle& style, double x, double y) const {
  shape(text, style).draw(picture, style, x, y);
}

ShapedText::ShapedText(ShapedText&& other) noexcept : layout_(other.layout_), box_(other.box_) { other.layout_ = nullptr; }

ShapedText::~ShapedText() {
  if (layout_) g_object_unref(layout_);
}

void ShapedText::draw(Picture& picture, const TextStyle& style, double x, double y) const {
  cairo_t* cr = cairo_create(picture.surface());
  if (style.stroke && style.stroke_px > 0) {
    cairo_move_to(cr, x, y);
    pango_cairo_layout_path(cr, layout_);
    set_colour(cr, *style.stroke);
    cairo_set_line_width(cr, 2.0 * style.stroke_px);  // half of it lies inside the glyphs
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
  }
  // Filled with show_layout, not the path: colour emoji are pictures.
  cairo_move_to(cr, x, y);
  set_colour(cr, style.fill);
  pango_cairo_show_layout(cr, layout_);
  cairo_destroy(cr);
}

}  // namespace zelko
