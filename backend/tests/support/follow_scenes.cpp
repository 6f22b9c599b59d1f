/*
 * Makes video clips of a coloured box moving over a background, together with the box's true place
 * in each frame. scene_family lays out the specs; make_scene turns one into a Plan of functions of
 * time, paints each frame as raw RGB, lets finish_frame add brightness, movers and subject, and
 * has ffmpeg encode the result. The random choices all come from seeds, so the same spec and
 * picture size give the same plan again. That is what lets make_scene reuse a clip already on disk
 * and still return its positions.
 */
#include "support/follow_scenes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "core/subprocess.hpp"

namespace zelko::testing {
namespace {

constexpr double kFps = 30;
constexpr double kTau = 6.283185307179586;

// splitmix64: the same numbers from a seed everywhere (the standard
// library's distributions may differ between libraries).
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The top 53 bits fit a double exactly, and scaling by 2^-53 gives 0 up to just under 1.
  double uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // `n` must not be 0, as it is the divisor.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  bool chance(double p) { return uniform(0, 1) < p; }
  double sign() { return chance(0.5) ? 1.0 : -1.0; }
};

struct Rgb {
  double r, g, b;
};

// A box drawn over the picture: centre and size in pixels, its colour.
struct Box {
  double x, y, w, h;
  Rgb colour;
};

// Everything a scene's frames follow from, in pixels of the picture drawn.
struct Plan {
  // These functions hold copies of the numbers they use ([=] in plan_of), because they are called
  // after plan_of has returned.
  std::function<double(double)> subject_x;  // centre at t
  std::function<double(double)> subject_y;
  double subject_w = 0, subject_h = 0;
  Rgb subject_colour{};
  std::function<double(double)> camera;     // the view's left edge over the background at t
  std::function<double(int)> gain;          // brightness of frame n
  // The second movers: things of the scenery swaying to and fro, one every
  // `mover_every` pixels of the background (the camera pans past them);
  // their places over the background at t (none: no movers).
  std::function<double(double)> mover_x;
  double mover_every = 0;
  double mover_y = 0, mover_w = 0, mover_h = 0;
  Rgb mover_colour{};
  Rgb tint{};                               // the background's colour at full brightness
};

Plan plan_of(const SceneSpec& spec, int width, int height) {
  // Every draw moves the generator on, so adding, removing or reordering one changes all the
  // values drawn after it for the same seed.
  Random rng{spec.seed * 7919 + 17};
  Plan p;
  const double W = width;
  const double H = height;
  const double T = spec.seconds;
  static constexpr std::array<double, 4> kWidths{0.035, 0.06, 0.1, 0.14};
  p.subject_w = kWidths[rng.below(kWidths.size())] * W;
  p.subject_h = std::min(0.6 * H, p.subject_w * rng.uniform(1.2, 1.8));
  static constexpr std::array<Rgb, 5> kColours{Rgb{220, 40, 40}, Rgb{245, 245, 245}, Rgb{25, 25, 30}, Rgb{40, 70, 220},
                                               Rgb{240, 220, 40}};
  p.subject_colour = kColours[rng.below(kColours.size())];
  // Where it goes across the picture: from one side to the other, weaving
  // about the middle, or dashing from a stop to another.
  const size_t way = rng.below(3);
  // Half the box plus 4% of the width, as a share of the width: a centre kept this far from the
  // sides leaves the whole box in view. The widest box (0.14) gives 0.11.
  const double margin = p.subject_w / 2 / W + 0.04;
  if (way == 0) {
    const double from = rng.uniform(margin, 0.2);
    const double to = rng.uniform(0.8, 1 - margin);
    const double dir = rng.sign();
    const double a = dir > 0 ? from : to;
    const double b = dir > 0 ? to : from;
    // A rest at both ends of the clip, up to a tenth of its length each. With T = 10 and ends = 1
    // the box moves from second 1 to second 9 and is halfway at 5; the clamp holds it still
    // outside that time.
    const double ends = rng.uniform(0, 0.1) * T;
    p.subject_x = [=](double t) { return W * (a + (b - a) * std::clamp((t - ends) / (T - 2 * ends), 0.0, 1.0)); };
  } else if (way == 1) {
    // The upper limit keeps the box in view at both turns. A sine is fastest at its middle, at
    // kTau * amplitude / period, so the period has a lower bound that grows with the amplitude:
    // 0.35 needs at least 6.28 seconds.
    const double amplitude = rng.uniform(0.25, 0.5 - margin);
    // No faster than a crop may pan (0.35 of the width a second at most).
    const double period = std::max(rng.uniform(4, 7), kTau * amplitude / 0.35);
    const double phase = rng.uniform(0, kTau);
    p.subject_x = [=](double t) { return W * (0.5 + amplitude * std::sin(kTau * t / period + phase)); };
  } else {
    const double a = rng.uniform(margin, 0.25);
    const double b = rng.uniform(0.75, 1 - margin);
    const double rest = rng.uniform(1, 2);
    const double speed = rng.uniform(0.2, 0.35);  // widths a second
    const double go = (b - a) / speed;
    const bool left_first = rng.chance(0.5);
    p.subject_x = [=](double t) {
      // One cycle is a rest, a dash, a rest and the dash back. With a = 0.2, b = 0.8, speed 0.3
      // and rest 1, a dash takes 2 s and the cycle 6 s: u = 1.5 gives s = 0.25 and, left first, a
      // centre at 0.35 of the width.
      const double cycle = 2 * (rest + go);
      const double u = std::fmod(t, cycle);
      double s;  // 0 at the first stop, 1 at the other
      if (u < rest) s = 0;
      else if (u < rest + go) s = (u - rest) / go;
      else if (u < 2 * rest + go) s = 1;
      else s = 1 - (u - 2 * rest - go) / go;
      return W * (left_first ? a + (b - a) * s : b - (b - a) * s);
    };
  }
  const double y0 = rng.uniform(0.45, 0.7) * H;
  const double bob = rng.uniform(0, 0.04) * H;
  const double bob_period = rng.uniform(0.6, 1.5);
  const double half_h = p.subject_h / 2;
  // The clamp needs half_h <= H - half_h, which holds because subject_h was limited to 0.6 of the
  // height.
  p.subject_y = [=](double t) { return std::clamp(y0 + bob * std::sin(kTau * t / bob_period), half_h, H - half_h); };

  const double pan_dir = rng.sign();
  // The camera shifts only the background and the movers. The subject's path is set in the picture
  // itself, so panning doesn't change the positions reported for it. A pan name not listed here
  // means a still camera.
  if (spec.pan == "slow") {
    const double v = rng.uniform(0.06, 0.12) * W * pan_dir;
    p.camera = [=](double t) { return v * t; };
  } else if (spec.pan == "fast") {
    const double v = rng.uniform(0.7, 1.4) * W * pan_dir;
    p.camera = [=](double t) { return v * t; };
  } else if (spec.pan == "swing") {
    const double amplitude = rng.uniform(0.3, 0.5) * W;
    const double period = rng.uniform(3, 5);
    p.camera = [=](double t) { return amplitude * std::sin(kTau * t / period); };
  } else {
    p.camera = [](double) { return 0.0; };
  }
  // Flicker: each frame's brightness drawn anew (a frame's own number, so
  // the same whatever was drawn before it).
  const uint64_t flicker_seed = rng.next();
  // The seed above is drawn even when it goes unused, so turning flicker on or off leaves the
  // mover and the tint of the scene as they were.
  if (spec.flicker) {
    p.gain = [=](int n) {
      Random r{flicker_seed ^ (static_cast<uint64_t>(n) * 0x2545F4914F6CDD1Dull)};
      return r.uniform(0.82, 1.18);
    };
  } else {
    p.gain = [](int) { return 1.0; };
  }
  if (spec.second_mover) {
    p.mover_w = p.subject_w * rng.uniform(0.6, 0.9);
    p.mover_h = p.mover_w * rng.uniform(1, 1.6);
    const double centre = rng.chance(0.5) ? rng.uniform(0.2, 0.3) : rng.uniform(0.7, 0.8);
    const double amplitude = rng.uniform(0.06, 0.12);
    const double period = rng.uniform(1, 2);
    // The copies sway together and are at most 0.126 W wide, so the gap between two neighbours is
    // wider than the picture and no two are in view at once.
    p.mover_every = 1.5 * W;
    p.mover_x = [=](double t) { return W * (centre + amplitude * std::sin(kTau * t / period)); };
    p.mover_y = rng.uniform(0.3, 0.7) * H;
    p.mover_colour = kColours[rng.below(kColours.size())];
  }
  // The follower sees brightness only: the background keeps clear of the
  // subject's (a red box on a grey as dark would be invisible to it).
  const Rgb& c = p.subject_colour;
  // Perceived brightness by the usual Rec. 601 weights. The red box (220, 40, 40) comes to about
  // 94, so its grey is drawn from about 154 to 200; the white one (245) gets 70 to 185. The max
  // and min below keep the range the right way round should a colour nearer the middle be added.
  const double luma = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
  const double grey = luma >= 128 ? rng.uniform(70, std::max(80.0, luma - 60)) : rng.uniform(std::min(190.0, luma + 60), 200);
  p.tint = Rgb{grey * rng.uniform(0.85, 1.15), grey * rng.uniform(0.85, 1.15), grey * rng.uniform(0.85, 1.15)};
  return p;
}

// The background's brightness (0..1, about 0.5) at a place of the world
// the camera looks over, as a tile `tile_w` wide repeated across.
struct Background {
  int tile_w = 0;
  int height = 0;
  std::vector<float> tile;  // tile_w x height

  // Blends two neighbouring columns, so a camera moving by fractions of a pixel slides smoothly.
  // At wx = -0.25, fx is -1 and f is 0.75: a quarter of the tile's last column and three quarters
  // of column 0.
  float at(double wx, int y) const {
    const double fx = std::floor(wx);
    const double f = wx - fx;
    const auto wrap = [&](double v) {
      // % keeps the sign of a negative number, and the camera may pan left of 0, hence the added
      // tile_w.
      const auto i = static_cast<long long>(v) % tile_w;
      return static_cast<size_t>(i < 0 ? i + tile_w : i);
    };
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(tile_w);
    return static_cast<float>((1 - f) * tile[row + wrap(fx)] + f * tile[row + wrap(fx + 1)]);
  }
};

Background background_of(const SceneSpec& spec, int width, int height) {
  Random rng{spec.seed * 104729 + 3};
  Background bg;
  bg.tile_w = 4 * width;
  bg.height = height;
  // 0.5 stands for the plain tint, as make_scene divides by it. "flat", or a name not handled
  // below, keeps this value all over.
  bg.tile.assign(static_cast<size_t>(bg.tile_w) * static_cast<size_t>(height), 0.5f);
  const auto fill = [&](const std::function<double(int, int)>& value) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < bg.tile_w; ++x) {
        bg.tile[static_cast<size_t>(y) * static_cast<size_t>(bg.tile_w) + static_cast<size_t>(x)] =
            static_cast<float>(std::clamp(value(x, y), 0.0, 1.0));
      }
    }
  };
  if (spec.background == "gradient") {
    const double amplitude = rng.uniform(0.25, 0.4);
    const double down = rng.uniform(-0.1, 0.1);
    fill([&](int x, int y) {
      // A triangle across the tile: brighter towards its middle.
      const double u = static_cast<double>(x) / bg.tile_w;
      // With amplitude 0.3 and no vertical slope this runs from 0.2 at the tile's ends to 0.8 in
      // its middle. Both ends match, so the repeat shows no edge.
      return 0.5 + amplitude * (1 - 4 * std::fabs(u - 0.5)) + down * (static_cast<double>(y) / height - 0.5);
    });
  } else if (spec.background == "stripes") {
    // Rounded to a whole number of stripes so that the pattern joins up where the tile repeats. A
    // 640 wide picture with a share of 0.05 gives 2560 / 32 = 80.
    const int count = static_cast<int>(std::lround(bg.tile_w / (width * rng.uniform(0.03, 0.1))));
    const double contrast = rng.uniform(0.25, 0.45);
    const double slant = rng.uniform(-0.3, 0.3);
    fill([&](int x, int y) {
      const double u = kTau * count * (x + slant * y) / bg.tile_w;
      // Tripling the sine and cutting it at 1 makes flat bands with short soft edges between them.
      return 0.5 + contrast * std::clamp(3 * std::sin(u), -1.0, 1.0);
    });
  } else if (spec.background == "texture") {
    // Value noise in two octaves, repeating with the tile; fine or coarse.
    const double spacing = width * rng.uniform(0.01, 0.06);
    const double contrast = rng.uniform(0.5, 0.9);
    std::vector<std::vector<double>> octaves;
    std::vector<int> cells_x, cells_y;
    for (int o = 0; o < 2; ++o) {
      const int cx = std::max(4, static_cast<int>(std::lround(bg.tile_w / (spacing / (1 << o)))));
      // The extra row gives the lowest cells a lower edge to blend with. A height of 360 at
      // spacing 32 needs 12 cells, hence 13 rows of values.
      const int cy = std::max(2, static_cast<int>(std::ceil(height / (spacing / (1 << o))))) + 1;
      std::vector<double> v(static_cast<size_t>(cx * cy));
      for (auto& e : v) e = rng.uniform(-1, 1);
      octaves.push_back(std::move(v));
      cells_x.push_back(cx);
      cells_y.push_back(cy);
    }
    fill([&](int x, int y) {
      double sum = 0;
      for (size_t o = 0; o < octaves.size(); ++o) {
        // Scaled by the whole number of cells rather than by the spacing, so column tile_w would
        // fall exactly on cell 0 again; v() below wraps the index to match.
        const double gx = static_cast<double>(x) * cells_x[o] / bg.tile_w;
        const double gy = static_cast<double>(y) / (spacing / static_cast<double>(1 << o));
        const int ix = static_cast<int>(gx);
        const int iy = std::min(static_cast<int>(gy), cells_y[o] - 2);
        const double fx = gx - ix, fy = gy - iy;
        // The smoothstep curve is level at both ends, so the slope doesn't jump from one cell to
        // the next.
        const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        const auto v = [&](int i, int j) { return octaves[o][static_cast<size_t>(j * cells_x[o] + (i % cells_x[o]))]; };
        const double top = v(ix, iy) + sx * (v(ix + 1, iy) - v(ix, iy));
        const double bottom = v(ix, iy + 1) + sx * (v(ix + 1, iy + 1) - v(ix, iy + 1));
        sum += (top + sy * (bottom - top)) / static_cast<double>(1 << o);
      }
      // The sum of the octaves stays within 1 + 0.5 = 1.5 either way. At contrast 0.9 that is 0.5
      // plus or minus 0.54, which fill() clamps to 0..1.
      return 0.5 + contrast * 0.4 * sum;
    });
  }
  return bg;
}

void draw_box(std::vector<unsigned char>& rgb, int width, int height, const Box& box, double gain) {
  const double left = box.x - box.w / 2, right = box.x + box.w / 2;
  const int top = std::max(0, static_cast<int>(std::lround(box.y - box.h / 2)));
  const int bottom = std::min(height, static_cast<int>(std::lround(box.y + box.h / 2)));
  // Sideways the box takes in partly covered pixels, while top and bottom are rounded to whole
  // rows. With left = 10.25 and right = 14.5, columns 10 to 14 are drawn, column 10 at 0.75 and
  // column 14 at 0.5. A box outside the picture leaves the ranges empty.
  const int x0 = std::max(0, static_cast<int>(std::floor(left)));
  const int x1 = std::min(width, static_cast<int>(std::ceil(right)));
  const double c[3] = {box.colour.r * gain, box.colour.g * gain, box.colour.b * gain};
  for (int y = top; y < bottom; ++y) {
    for (int x = x0; x < x1; ++x) {
      // The share of the pixel covered (the edges move smoothly).
      const double cover = std::clamp(std::min(x + 1.0, right) - std::max(static_cast<double>(x), left), 0.0, 1.0);
      unsigned char* px = &rgb[3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x))];
      for (int k = 0; k < 3; ++k) {
        px[k] = static_cast<unsigned char>(std::lround(std::clamp((1 - cover) * px[k] + cover * c[k], 0.0, 255.0)));
      }
    }
  }
}

// The subject (and the second mover) over frame `n`, and the whole
// frame's brightness.
void finish_frame(std::vector<unsigned char>& rgb, int width, int height, const Plan& p, int n) {
  const double t = n / kFps;
  const double gain = p.gain(n);
  if (gain != 1.0) {
    for (auto& v : rgb) v = static_cast<unsigned char>(std::min(255.0, std::round(v * gain)));
  }
  if (p.mover_x) {
    const double cam = p.camera(t);
    // Starts a copy or more to the left of the view, where draw_box paints nothing, and goes on
    // until a copy lies past the right side. With width 640, spacing 960, cam 1000 and mover_x
    // 192, k = 1 lands at 152 and k = 2, at 1112, ends the loop.
    const double first = std::floor((cam - p.mover_w) / p.mover_every) - 1;
    for (double k = first; k * p.mover_every + p.mover_x(t) - cam < width + p.mover_w; ++k) {
      draw_box(rgb, width, height, Box{k * p.mover_every + p.mover_x(t) - cam, p.mover_y, p.mover_w, p.mover_h, p.mover_colour}, gain);
    }
  }
  // Drawn last, so a mover crossing the subject passes behind it.
  draw_box(rgb, width, height, Box{p.subject_x(t), p.subject_y(t), p.subject_w, p.subject_h, p.subject_colour}, gain);
}

}  // namespace

double Scene::subject_x_at(double t) const {
  if (subject_x.empty()) return 0.5;
  // The frame on show at `t`, not the nearest one. The 1e-9 makes a product that falls a hair
  // short of 7 still count as frame 7; times before or after the clip get its first or last frame.
  const auto i = static_cast<size_t>(std::clamp(std::floor(t * fps + 1e-9), 0.0, static_cast<double>(subject_x.size() - 1)));
  return subject_x[i];
}

std::vector<SceneSpec> scene_family(uint64_t seed, int count, bool with_gopro) {
  std::vector<std::string> backgrounds{"flat", "gradient", "texture", "stripes"};
  if (with_gopro) backgrounds.emplace_back("gopro");
  const std::vector<std::string> pans{"none", "slow", "fast", "swing"};
  Random rng{seed};
  std::vector<SceneSpec> out;
  for (int i = 0; i < count; ++i) {
    SceneSpec s;
    const auto n = static_cast<size_t>(i);
    // Backgrounds change with every scene and pans once per round of backgrounds, so all pairs
    // come up in turn. With four backgrounds, scene 5 is "gradient" (5 % 4 = 1) with "slow" (5 / 4
    // = 1).
    s.background = backgrounds[n % backgrounds.size()];
    // Footage from a camera moves itself: it is not panned over again.
    s.pan = s.background == "gopro" ? "none" : pans[(n / backgrounds.size()) % pans.size()];
    // Three draws per scene whatever the outcome, so a longer family begins with the same scenes
    // as a shorter one from the same seed.
    s.flicker = rng.chance(0.3);
    s.second_mover = rng.chance(0.4);
    s.seed = rng.next();
    s.name = fmt::format("{:02}-{}-{}{}{}", i, s.background, s.pan, s.flicker ? "-flicker" : "", s.second_mover ? "-mover" : "");
    out.push_back(s);
  }
  return out;
}

Scene make_scene(const SceneSpec& spec, const std::filesystem::path& dir, int width, int height,
                 const std::filesystem::path& gopro_dir) {
  const Plan plan = plan_of(spec, width, height);
  Scene scene;
  scene.spec = spec;
  scene.fps = kFps;
  scene.clip = dir / (spec.name + ".mp4");
  scene.subject_width = plan.subject_w / width;
  const int frames = static_cast<int>(std::lround(spec.seconds * kFps));
  // Centres as shares of the width, filled in before the early return below so that a reused clip
  // has them too.
  for (int n = 0; n < frames; ++n) scene.subject_x.push_back(plan.subject_x(n / kFps) / width);
  // Reuse goes by file name alone, and the name carries neither the seed, the length nor the
  // picture size: keep a folder to one family at one size.
  if (std::filesystem::exists(scene.clip)) return scene;

  std::filesystem::create_directories(dir);
  const auto raw = dir / (spec.name + ".rgb");
  {
    // The enclosing block closes the stream, which writes out what it still buffers, before ffmpeg
    // reads the file.
    std::ofstream out(raw, std::ios::binary | std::ios::trunc);
    const size_t frame_bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    std::vector<unsigned char> rgb(frame_bytes);
    int n = 0;
    const auto put = [&] {
      finish_frame(rgb, width, height, plan, n++);
      out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    };
    if (spec.background == "gopro") {
      const char* names[] = {"karma.mp4", "max-heromode.mp4"};
      const auto footage = gopro_dir / names[spec.seed % 2];
      if (!std::filesystem::exists(footage)) throw std::runtime_error("no GoPro footage at " + footage.string());
      RunOptions options;
      size_t filled = 0;
      // Chunks need not end where frames do, so `filled` carries over between calls. At 640x360 a
      // frame has 691200 bytes: of an eleventh chunk of 65536, the first 35840 complete it and the
      // other 29696 begin the next. Output beyond the last wanted frame is dropped.
      options.on_stdout = [&](std::string_view chunk) {
        while (!chunk.empty() && n < frames) {
          const size_t take = std::min(chunk.size(), frame_bytes - filled);
          std::copy(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take), rgb.begin() + static_cast<std::ptrdiff_t>(filled));
          filled += take;
          chunk.remove_prefix(take);
          if (filled == frame_bytes) {
            put();
            filled = 0;
          }
        }
      };
      const RunResult r = run_process({"ffmpeg", "-v", "error", "-nostdin", "-i", footage.string(), "-t", fmt::format("{:.3f}", spec.seconds),
                                       "-an", "-vf", fmt::format("fps=30,scale={}:{}:flags=bicubic,setsar=1", width, height), "-f",
                                       "rawvideo", "-pix_fmt", "rgb24", "-"},
                                      options);
      if (!r.ok()) throw std::runtime_error("reading GoPro footage failed: " + r.err_tail());
      // Footage a little short: its last frame held.
      while (n < frames) put();
    } else {
      const Background bg = background_of(spec, width, height);
      for (int f = 0; f < frames; ++f) {
        const double cam = plan.camera(f / kFps);
        for (int y = 0; y < height; ++y) {
          unsigned char* row = &rgb[3 * static_cast<size_t>(y) * static_cast<size_t>(width)];
          for (int x = 0; x < width; ++x) {
            // Brightness relative to the average: 0.5 leaves the tint as it is, 0.8 makes it 1.6
            // times as bright, cut at 255.
            const double v = bg.at(x + cam, y) / 0.5;
            row[3 * x] = static_cast<unsigned char>(std::clamp(std::lround(plan.tint.r * v), 0L, 255L));
            row[3 * x + 1] = static_cast<unsigned char>(std::clamp(std::lround(plan.tint.g * v), 0L, 255L));
            row[3 * x + 2] = static_cast<unsigned char>(std::clamp(std::lround(plan.tint.b * v), 0L, 255L));
          }
        }
        put();
      }
    }
  }
  // Encoded as cameras do (B-frames), the same bytes on every computer.
  const auto part = dir / (spec.name + ".part.mp4");
  // Encoded under another name and renamed at the end, so an interrupted run leaves no
  // half-written file for the exists() check above to accept; -y overwrites such a leftover. With
  // yuv420p, libx264 needs an even width and height.
  const RunResult r = run_process({"ffmpeg", "-v", "error", "-y", "-nostdin", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                                   fmt::format("{}x{}", width, height), "-r", "30", "-i", raw.string(), "-c:v", "libx264", "-preset",
                                   "superfast", "-threads", "4", "-bf", "3", "-g", "30", "-pix_fmt", "yuv420p", part.string()});
  // Removed before the result is looked at, so a failed encoding doesn't leave the large raw file
  // behind.
  std::filesystem::remove(raw);
  if (!r.ok()) throw std::runtime_error("encoding a scene failed: " + r.err_tail());
  std::filesystem::rename(part, scene.clip);
  return scene;
}

}  // namespace zelko::testing
