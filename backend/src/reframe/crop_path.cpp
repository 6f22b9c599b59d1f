/*
 * Turns a crop path into numbers and text: it applies the rider's choice, evaluates the centre at
 * a time, writes the path as an FFmpeg expression and converts it to and from JSON. Centres and
 * widths are shares of the source's width until the expression multiplies them by in_w. Reading
 * between keys relies on the keys being in time order, which with_choice preserves when it adds
 * some.
 */
#include "reframe/crop_path.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/records.hpp"
#include "core/rounding.hpp"

namespace zelko {
namespace {

// Keys closer than this in time add nothing to a smooth path's expression.
constexpr double kMinKeyGapSec = 0.2;
// FFmpeg's expression reader refuses much deeper nesting (about a hundred).
constexpr size_t kMaxExpressionKeys = 64;

std::string number(double v) { return fmt::format("{:.4f}", v); }

}  // namespace

double crop_width_share(int source_w, int source_h, int canvas_w, int canvas_h) {
  // Unknown dimensions count as full width, which leaves the crop no room to move. Otherwise
  // 1920x1080 onto 1080x1920 gives 0.5625 / 1.7778, about 0.316.
  if (source_w <= 0 || source_h <= 0 || canvas_w <= 0 || canvas_h <= 0) return 1;
  const double source = static_cast<double>(source_w) / source_h;
  const double canvas = static_cast<double>(canvas_w) / canvas_h;
  return std::min(1.0, canvas / source);
}

CropPath with_choice(CropPath path, const std::optional<CropChoice>& choice, double width_share) {
  // A crop 0.4 wide keeps its centre between 0.2 and 0.8. At full width both bounds meet at 0.5,
  // the only centre possible.
  const double lo = width_share / 2;
  const double hi = 1 - width_share / 2;
  const auto inside = [&](double x) { return lo >= hi ? 0.5 : std::clamp(x, lo, hi); };
  if (choice && choice->mode == "fixed") {
    path.keys = {CropKey{0, inside(choice->x)}};
    path.mode = "fixed";
    return path;
  }
  if (choice && choice->mode == "offset") {
    // An empty path means the centre, so it needs a real key before an offset can move it.
    if (path.keys.empty()) path.keys = {CropKey{0, 0.5}};
    for (auto& k : path.keys) k.x += choice->x;
    path.mode = "offset";
  }
  if (lo >= hi) {
    for (auto& k : path.keys) k.x = 0.5;
    return path;
  }
  // The centre at any time is the path's clamped into the picture (as the
  // interface previews it): where the path crosses a bound between two
  // keys, a key at the crossing; then each key clamped.
  std::vector<CropKey> keys;
  for (size_t i = 0; i < path.keys.size(); ++i) {
    if (i > 0) {
      const CropKey a = path.keys[i - 1];
      const CropKey b = path.keys[i];
      std::vector<CropKey> crossings;
      for (const double bound : {lo, hi}) {
        // With hi 0.8, keys (0 s, 0.5) and (2 s, 1.0) cross at 1.2 s, and the crop then rests at
        // 0.8. Clamping the end keys alone would slow the whole move, giving 0.68 at 1.2 s. A key
        // exactly on a bound makes the product 0 and needs no extra key.
        if ((a.x - bound) * (b.x - bound) < 0 && b.t > a.t) {
          crossings.push_back(CropKey{a.t + (bound - a.x) * (b.t - a.t) / (b.x - a.x), bound});
        }
      }
      // A steep stretch can cross both bounds, and a falling one meets hi first although the loop
      // tests lo first.
      std::sort(crossings.begin(), crossings.end(), [](const CropKey& l, const CropKey& r) { return l.t < r.t; });
      keys.insert(keys.end(), crossings.begin(), crossings.end());
    }
    keys.push_back(path.keys[i]);
  }
  for (auto& k : keys) k.x = inside(k.x);
  path.keys = std::move(keys);
  return path;
}

double crop_centre_at(const CropPath& path, double t) {
  const auto& keys = path.keys;
  if (keys.empty()) return 0.5;
  if (t <= keys.front().t) return keys.front().x;
  if (t >= keys.back().t) return keys.back().x;
  // The two returns above guarantee a key on either side of t, so next is not the end and next - 1
  // exists.
  const auto next = std::upper_bound(keys.begin(), keys.end(), t, [](double v, const CropKey& k) { return v < k.t; });
  const auto prev = next - 1;
  const double span = next->t - prev->t;
  return span <= 0 ? next->x : prev->x + (next->x - prev->x) * (t - prev->t) / span;
}

std::string crop_x_expression(const CropPath& path, bool mirrored) {
  if (path.keys.empty()) return "(in_w-out_w)/2";
  // Keys thinned to what the expression needs (a smooth path loses nothing).
  std::vector<CropKey> keys;
  for (const auto& k : path.keys) {
    // The last key stays however close it is to the one before, so the path still ends at its own
    // place.
    if (keys.empty() || k.t - keys.back().t >= kMinKeyGapSec || &k == &path.keys.back()) keys.push_back(k);
  }
  while (keys.size() > kMaxExpressionKeys) {
    std::vector<CropKey> half;
    // Every second key is kept, plus the last if halving skipped it: 100 keys become 51.
    for (size_t i = 0; i < keys.size(); i += 2) half.push_back(keys[i]);
    if (half.back().t != keys.back().t) half.push_back(keys.back());
    keys = std::move(half);
  }
  const auto centre = [mirrored](double x) { return mirrored ? 1 - x : x; };
  // Nested from the last piece outwards: before key i+1, the line from key i.
  std::string share = number(centre(keys.back().x));
  // A single key skips this loop and stays a constant. Keys (0, 0.5) and (2, 0.7) give
  // if(lt(t,2.0000),0.5000+0.1000*(t-0.0000),0.7000).
  for (size_t i = keys.size() - 1; i-- > 0;) {
    const CropKey& a = keys[i];
    const CropKey& b = keys[i + 1];
    const double span = std::max(1e-6, b.t - a.t);
    const double slope = (centre(b.x) - centre(a.x)) / span;
    share = fmt::format("if(lt(t,{}),{}+{}*(t-{}),{})", number(b.t), number(centre(a.x)), number(slope), number(a.t), share);
  }
  // Holds the first key's centre before its time; otherwise the first line would be extended
  // backwards.
  if (keys.front().t > 0) share = fmt::format("if(lt(t,{}),{},{})", number(keys.front().t), number(centre(keys.front().x)), share);
  // Converts the centre's share to the crop's left edge in pixels: in_w 2000, out_w 600 and share
  // 0.5 give 700, within 0 to 1400.
  return fmt::format("clip(in_w*({})-out_w/2,0,in_w-out_w)", share);
}

Json crop_path_json(const CropPath& path) {
  Json keys = Json::array();
  for (const auto& k : path.keys) keys.push_back(Json::array({round_half_even(k.t, 3), round_half_even(k.x, 4)}));
  return Json{{"mode", path.mode}, {"keys", std::move(keys)}};
}

std::optional<CropPath> crop_path_from_json(const Json& j) {
  const Json& keys = member_or_null(j, "keys");
  const Json& mode = member_or_null(j, "mode");
  if (!keys.is_array() || !mode.is_string()) return std::nullopt;
  CropPath path;
  path.mode = mode.get<std::string>();
  for (const auto& k : keys) {
    // One malformed key rejects the whole path, so a partly read one is not returned. An empty
    // list is accepted and means the centre.
    if (!k.is_array() || k.size() != 2 || !k[0].is_number() || !k[1].is_number()) return std::nullopt;
    path.keys.push_back(CropKey{k[0].get<double>(), k[1].get<double>()});
  }
  return path;
}

}  // namespace zelko
