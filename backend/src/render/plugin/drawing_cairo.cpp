// The drawing plugin (zelko-drawing.so): pictures in Cairo, PNG files, and
// text shaped by Pango. Only this file includes Cairo, Pango, fontconfig
// and libpng, and only the plugin links them (render/drawing.cpp calls
// through its table).
#include "render/drawing_plugin.hpp"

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

namespace zelko {
namespace {

// The largest side new_picture accepts; a row of 16384 pixels at 4 bytes each takes 65536 bytes.
constexpr int kMaxSide = 16384;

// Cairo reports failure through a surface in an error state, not a null pointer, so each new
// surface passes through here before use. On failure the surface is destroyed before the throw,
// and the caller must not touch it again.
void check_surface(cairo_surface_t* s, const std::string& what) {
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    const std::string message = cairo_status_to_string(cairo_surface_status(s));
    cairo_surface_destroy(s);
    throw std::runtime_error(what + ": " + message);
  }
}

// Scales 0-255 channels to Cairo's 0-1 range. The colour goes in with straight alpha; Cairo
// premultiplies it itself.
void set_colour(cairo_t* cr, const Rgba& c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// Font files are added to fontconfig's application fonts once per process.
std::mutex& registry_mutex() {
  static std::mutex mu;
  return mu;
}

// A layout is a reference-counted GObject: LayoutPtr holds one reference and drops it here.
struct PangoLayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, PangoLayoutDeleter>;

// --- Pictures ---------------------------------------------------------------

cairo_surface_t* new_picture(int width, int height, bool alpha) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    throw std::invalid_argument("picture size out of range: " + std::to_string(width) + "x" + std::to_string(height));
  }
  // RGB24 also takes 32 bits per pixel, with the top byte unused. That is why write_png and pixel
  // must be told whether alpha is meaningful and otherwise take it as 255.
  cairo_surface_t* s = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
  check_surface(s, "cannot make a picture");
  return s;
}

// The caller owns the result and releases it with free_picture. `*alpha` is written only on
// success.
cairo_surface_t* load_png(const char* path, bool* alpha) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path);
  check_surface(s, std::string("cannot read ") + path);
  *alpha = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
  return s;
}

void free_picture(cairo_surface_t* s) { cairo_surface_destroy(s); }
// Cairo's getters take a non-const pointer although they only read, hence the casts here and
// below.
int picture_width(const cairo_surface_t* s) { return cairo_image_surface_get_width(const_cast<cairo_surface_t*>(s)); }
int picture_height(const cairo_surface_t* s) { return cairo_image_surface_get_height(const_cast<cairo_surface_t*>(s)); }

// libpng reports errors through longjmp; this keeps the jump away from any
// C++ object with a destructor.
bool encode_png(FILE* file, int width, int height, bool alpha, const std::vector<unsigned char*>& rows) {
  // With null handlers libpng uses its default ones, which jump back to the setjmp point below on
  // an error.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 at first and non-zero when a later libpng call fails, so this branch cleans
  // up for every write below. Both pointers are set before the jump point and not changed until
  // the final destroy, so their values are still good after a jump.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  // Fast settings: these pictures are written once and read once, moments later.
  png_set_compression_level(png, 1);
  // One fixed filter saves libpng from trying several on each row.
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

// Converts the whole picture in memory before the file is opened, then encodes it. `alpha` must
// match the surface's format. A failed write throws and leaves no partial file behind if it can be
// removed.
void write_png(cairo_surface_t* surface_, const char* file_name, bool alpha) {
  const std::filesystem::path path(file_name);
  // Pending drawing must reach the pixel memory before it is read directly.
  cairo_surface_flush(surface_);
  const int w = picture_width(surface_);
  const int h = picture_height(surface_);
  const int channels = alpha ? 4 : 3;
  // Cairo keeps native-endian 32-bit pixels with premultiplied alpha; PNG
  // wants bytes in order and straight alpha.
  std::vector<unsigned char> bytes(static_cast<size_t>(w) * h * channels);
  // These point into `bytes`, which therefore must not be resized once the rows are set.
  std::vector<unsigned char*> rows(static_cast<size_t>(h));
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  // Input rows are stepped by Cairo's stride, which may include padding, while output rows are
  // packed tightly.
  const int stride = cairo_image_surface_get_stride(surface_);
  for (int y = 0; y < h; ++y) {
    unsigned char* out = bytes.data() + static_cast<size_t>(y) * w * channels;
    rows[static_cast<size_t>(y)] = out;
    const unsigned char* in = data + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < w; ++x, out += channels) {
      std::uint32_t v = 0;
      // Copied as one native integer, so the shifts below find alpha, red, green and blue from the
      // top byte down on either byte order.
      std::memcpy(&v, in + 4 * x, 4);
      const unsigned a = alpha ? (v >> 24) : 255;
      unsigned r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
      // Undoes the premultiplication, with a / 2 added to round to nearest: red 64 at alpha 128
      // gives (16320 + 64) / 128 = 128. Alpha 255 needs no change, and alpha 0 would divide by
      // zero.
      if (a != 255 && a != 0) {
        r = (r * 255 + a / 2) / a;
        g = (g * 255 + a / 2) / a;
        b = (b * 255 + a / 2) / a;
      }
      // A channel above its alpha would overflow a byte: 101 at alpha 100 comes to 258 and is held
      // at 255.
      out[0] = static_cast<unsigned char>(std::min(255U, r));
      out[1] = static_cast<unsigned char>(std::min(255U, g));
      out[2] = static_cast<unsigned char>(std::min(255U, b));
      if (alpha) out[3] = static_cast<unsigned char>(a);
    }
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  const bool encoded = encode_png(file, w, h, alpha, rows);
  // Closing flushes buffered data, so a full disk may show only here. It runs even after a failed
  // encode, which keeps the handle from leaking.
  const bool closed = std::fclose(file) == 0;
  if (!encoded || !closed) {
    std::error_code ec;
    // The error code overload keeps a failed removal from replacing the exception thrown next.
    std::filesystem::remove(path, ec);
    throw std::runtime_error("cannot write " + path.string() + ": the PNG could not be written");
  }
}

// Reads one pixel as straight-alpha colour, with the same rounding and clamping as write_png.
// Coordinates outside the picture throw.
Rgba pixel(cairo_surface_t* surface_, int x, int y, bool alpha) {
  if (x < 0 || y < 0 || x >= picture_width(surface_) || y >= picture_height(surface_)) {
    throw std::out_of_range("pixel outside the picture");
  }
  cairo_surface_flush(surface_);
  const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
  std::uint32_t v = 0;
  std::memcpy(&v, row + 4 * x, 4);
  const auto channel = [&](int shift) { return static_cast<int>((v >> shift) & 0xFF); };
  const int a = alpha ? channel(24) : 255;
  // A fully transparent pixel has no colour to recover, and dividing by its alpha would fail.
  if (a == 0) return {0, 0, 0, 0};
  const auto unpremultiply = [&](int c) { return static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a)); };
  return {unpremultiply(channel(16)), unpremultiply(channel(8)), unpremultiply(channel(0)), static_cast<std::uint8_t>(a)};
}

void draw_scaled(cairo_surface_t* surface_, cairo_surface_t* source, int x, int y, int width, int height) {
  cairo_t* cr = cairo_create(surface_);
  // The clip is set before the translate and scale, so it is in target pixels. It must stay:
  // cairo_paint fills all of the clip, and the padded edges would otherwise spread over the whole
  // picture.
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  // Maps the source's full size onto the target box: a source 200 wide drawn 100 wide gets a
  // factor of 0.5.
  cairo_scale(cr, static_cast<double>(width) / picture_width(source), static_cast<double>(height) / picture_height(source));
  cairo_set_source_surface(cr, source, 0, 0);
  // Filter and extend belong to the pattern made by cairo_set_source_surface, so they must be set
  // after it.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);  // no dark seams at the edges
  cairo_paint(cr);
  cairo_destroy(cr);
}

// Draws at the source's own size; pixels outside the source's area stay as they were.
void draw_at(cairo_surface_t* surface_, cairo_surface_t* source, int x, int y) {
  cairo_t* cr = cairo_create(surface_);
  cairo_set_source_surface(cr, source, x, y);
  cairo_paint(cr);
  cairo_destroy(cr);
}

// --- Fonts ------------------------------------------------------------------

std::optional<FontFile> first_loadable_font(const std::vector<FontFile>& candidates) {
  for (const auto& c : candidates) {
    std::error_code ec;
    // With the error code, a missing or unreachable path is skipped instead of throwing.
    if (!std::filesystem::is_regular_file(c.path, ec)) continue;
    int count = 0;
    // Existing is not enough: the query gives null when the file holds no readable font at that
    // face. The pattern serves only as proof and is freed at once.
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
  // An empty pattern matches every font in the current configuration; only the family is asked
  // for, as just the count matters.
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  const bool any = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return any;
}

// A typesetter's own font map and context, and its font.
struct Setter {
  PangoFontMap* font_map_ = nullptr;
  PangoContext* context_ = nullptr;
  PangoFontDescription* description_ = nullptr;
  std::string family_;
  // The fields start null, so a setter whose construction throws midway frees only what it already
  // has.
  ~Setter() {
    if (description_) pango_font_description_free(description_);
    if (context_) g_object_unref(context_);
    if (font_map_) g_object_unref(font_map_);
  }
};

// Builds a setter for the given font, or for "Sans" when there is none or it cannot be read.
// `*family_out` gets the font's own family name without the fallbacks, and stays empty for "Sans".
void* new_typesetter(const std::optional<FontFile>& font, std::string* family_out) {
  auto setter = std::make_unique<Setter>();
  // References into the setter, so what is assigned through them is freed with it on a later
  // throw.
  PangoFontDescription*& description_ = setter->description_;
  std::string& family_ = setter->family_;
  FcPattern* pattern = nullptr;
  if (font) {
    std::lock_guard lock(registry_mutex());
    static std::set<std::string> registered;
    const std::string key = font->path + "#" + std::to_string(font->face);
    int count = 0;
    pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(font->path.c_str()), static_cast<unsigned>(font->face),
                              nullptr, &count);
    // The insert succeeds only for a path and face not seen before. An unreadable font is not
    // recorded, so a later call tries it again.
    if (pattern && registered.insert(key).second) {
      FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(font->path.c_str()));
    }
  }
  // Installed fonts matter only when no chosen font could be read.
  if (!pattern && !any_font_installed()) {
    throw std::runtime_error("No fonts are installed, so text cannot be drawn (install fonts-dejavu-core)");
  }
  if (pattern) {
    description_ = pango_fc_font_description_from_pattern(pattern, FALSE);
    FcPatternDestroy(pattern);
    // Copied now, because setting the family list below replaces the string this pointer refers
    // to.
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
  // Created after the font file was added above, so that the new map can find it.
  setter->font_map_ = pango_cairo_font_map_new();
  setter->context_ = pango_font_map_create_context(setter->font_map_);
  // Metrics that do not snap to whole pixels: the same layout at every size.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  // The context keeps its own copy of the options, so they can be destroyed right after.
  pango_cairo_context_set_font_options(setter->context_, options);
  cairo_font_options_destroy(options);
  *family_out = family_;
  // Ownership passes to the caller as an untyped pointer, to be given back to free_typesetter.
  return setter.release();
}

void free_typesetter(void* setter) { delete static_cast<Setter*>(setter); }

LayoutPtr make_layout(PangoContext* context, const PangoFontDescription* base, const std::string& text,
                      const TextStyle& style) {
  LayoutPtr layout(pango_layout_new(context));
  PangoFontDescription* d = pango_font_description_copy(base);
  // An absolute size is in device units, 1024 to the pixel, so 40 px becomes 40960 whatever the
  // font resolution. Sizes below 1 px are raised to 1.
  pango_font_description_set_absolute_size(d, std::max(1.0, style.size_px) * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), d);
  pango_font_description_free(d);
  // Without a wrap width, lines break only where the text itself does. Centring and the height
  // limit both depend on the width, and the limit takes effect only together with ellipsizing.
  if (style.wrap_width_px > 0) {
    pango_layout_set_width(layout.get(), style.wrap_width_px * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
    if (style.max_height_px > 0) {
      pango_layout_set_height(layout.get(), style.max_height_px * PANGO_SCALE);
      pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    }
  }
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  return layout;
}

// Lays out the text and reports the box its ink covers, relative to the layout's origin and grown
// by the stroke on each side: ink at (2, 5) sized 100x30 with a 3 px stroke gives (-1, 2) and
// 106x36. The caller frees the layout with free_layout.
PangoLayout* shape(const void* setter, const std::string& text, const TextStyle& style, TextBox* shaped_box) {
  const auto* s = static_cast<const Setter*>(setter);
  LayoutPtr layout = make_layout(s->context_, s->description_, text, style);
  PangoRectangle ink{};
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
  const int grow = style.stroke ? style.stroke_px : 0;
  TextBox box;
  // Blank text leaves no ink and keeps the default box, even with a stroke.
  if (ink.width > 0 && ink.height > 0) box = {ink.x - grow, ink.y - grow, ink.width + 2 * grow, ink.height + 2 * grow};
  *shaped_box = box;
  return layout.release();
}

void free_layout(PangoLayout* layout) { g_object_unref(layout); }

// `x` and `y` place the layout's origin, not the corner of the box from shape, which may lie at an
// offset from it.
void draw_layout(PangoLayout* layout_, cairo_surface_t* picture, const TextStyle& style, double x, double y) {
  cairo_t* cr = cairo_create(picture);
  // The stroke goes first so that the fill covers its inner half. Stroking also clears the path
  // and current point, so the position is set again before the fill.
  if (style.stroke && style.stroke_px > 0) {
    cairo_move_to(cr, x, y);
    pango_cairo_layout_path(cr, layout_);
    set_colour(cr, *style.stroke);
    cairo_set_line_width(cr, 2.0 * style.stroke_px);  // half of it lies inside the glyphs
    // Round joins keep sharp glyph corners from growing spikes.
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
  }
  // Filled with show_layout, not the path: colour emoji are pictures.
  cairo_move_to(cr, x, y);
  set_colour(cr, style.fill);
  pango_cairo_show_layout(cr, layout_);
  cairo_destroy(cr);
}

// Filled by position, so the order must match the fields of DrawingPlugin exactly.
const DrawingPlugin kTable{new_picture,       load_png,       free_picture,       picture_width,  picture_height,
                           write_png,         pixel,          draw_scaled,        draw_at,        first_loadable_font,
                           any_font_installed, new_typesetter, free_typesetter,   shape,          free_layout,
                           draw_layout};

}  // namespace
}  // namespace zelko

// C linkage keeps the symbol name plain for lookup at run time. The table is static, so the
// pointer holds as long as the plugin stays loaded.
extern "C" const void* zelko_drawing_plugin() { return &zelko::kTable; }
