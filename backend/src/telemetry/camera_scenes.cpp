/*
 * Turns the camera's scene probabilities and face boxes into scene names, words for a sentence and
 * stretches of held faces. One table ties a class code to its name and wording: dominant_scenes
 * goes from code to name, and scene_phrase looks such names up again for their words. Faces take a
 * separate path, one pass over samples that must be in time order. Nothing is kept between calls.
 */
#include "telemetry/camera_scenes.hpp"

#include <algorithm>
#include <map>
#include <optional>

namespace zelko {
namespace {

struct SceneKind {
  const char* fourcc;
  const char* name;
  const char* preposition;  // empty: the words stand alone
  const char* words;
};

constexpr SceneKind kScenes[] = {
    {"SNOW", "snow", "through", "snow"},     {"VEGE", "vegetation", "through", "greenery"},
    {"URBA", "urban", "through", "town"},    {"WATR", "water", "by", "water"},
    {"BEAC", "beach", "along", "the beach"}, {"INDO", "indoor", "", "indoors"},
};

const SceneKind* kind_named(std::string_view name) {
  for (const auto& k : kScenes) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
    out += words[i];
  }
  return out;
}

}  // namespace

// The view points at the table's literals, so it stays valid after the argument is gone.
std::string_view scene_name(std::string_view fourcc) {
  for (const auto& k : kScenes) {
    if (fourcc == k.fourcc) return k.name;
  }
  return {};
}

std::vector<std::string> dominant_scenes(const std::vector<SceneSample>& samples, double start, double end) {
  std::map<std::string, std::pair<size_t, size_t>> held;  // name: samples over the bar, first such sample
  // Counts every sample in the range, also those where no class passes, so the share is of the
  // whole stretch.
  size_t seen = 0;
  for (const auto& s : samples) {
    if (s.time < start || s.time > end) continue;
    for (const auto& [fourcc, p] : s.classes) {
      const std::string_view name = scene_name(fourcc);
      if (name.empty() || !(p > kSceneMinProbability)) continue;
      // An existing entry is left as it is, so the second number stays the first sample over the
      // bar and settles ties in the sort.
      auto [it, added] = held.try_emplace(std::string(name), 0, seen);
      ++it->second.first;
    }
    ++seen;
  }
  std::vector<std::pair<std::string, std::pair<size_t, size_t>>> kept;
  for (const auto& [name, count] : held) {
    // Of 7 samples a scene needs 3, as 7/3 is 2.33. Multiplying avoids a division by zero when no
    // sample is in range.
    if (static_cast<double>(count.first) >= kSceneMinShare * static_cast<double>(seen)) kept.emplace_back(name, count);
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.second.first != b.second.first ? a.second.first > b.second.first : a.second.second < b.second.second;
  });
  std::vector<std::string> out;
  for (auto& k : kept) out.push_back(std::move(k.first));
  return out;
}

std::string scene_phrase(const std::vector<std::string>& names) {
  // Words that share a preposition go together, in the order first named.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  size_t counted = 0;
  for (const auto& name : names) {
    const SceneKind* k = kind_named(name);
    if (k == nullptr) continue;
    // Unknown names are skipped before this and use up no place; a repeated name does.
    if (++counted > 3) break;
    // Snow, water, vegetation gives "through snow and greenery and by water".
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == k->preposition; });
    if (it == groups.end()) it = groups.insert(groups.end(), {k->preposition, {}});
    if (std::find(it->second.begin(), it->second.end(), k->words) == it->second.end()) it->second.push_back(k->words);
  }
  std::vector<std::string> parts;
  for (const auto& [preposition, words] : groups) {
    parts.push_back(preposition.empty() ? listed(words) : preposition + " " + listed(words));
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? " and " : "") + parts[i];
  return out;
}

std::vector<FaceHold> faces_to_camera(const std::vector<FaceSample>& samples) {
  std::vector<FaceHold> out;
  struct Open {
    double start = 0, last = 0, x = 0, y = 0;
    int count = 0;
  };
  std::optional<Open> open;
  const auto close = [&] {
    // A face seen in a single sample has length 0 and is dropped here.
    if (open && open->last - open->start >= kFaceMinSec) {
      out.push_back({open->start, open->last, open->x / open->count, open->y / open->count});
    }
    open.reset();
  };
  for (const auto& s : samples) {
    const FaceBox* largest = nullptr;
    for (const auto& f : s.faces) {
      if (f.w >= kFaceMinWidth && (largest == nullptr || f.w > largest->w)) largest = &f;
    }
    if (largest == nullptr) {
      // A short miss leaves the hold open but does not move its end.
      if (open && s.time - open->last > kFaceGapSec) close();
      continue;
    }
    // Catches a break in the samples themselves: 2.0 s then 2.6 s starts a new hold.
    if (open && s.time - open->last > kFaceGapSec) close();
    if (!open) open = Open{s.time, s.time, 0, 0, 0};
    open->last = s.time;
    // Sums until close divides by the count. A box past the edge, x 0.95 and w 0.2, counts as 1.
    open->x += std::clamp(largest->x + largest->w / 2, 0.0, 1.0);
    open->y += std::clamp(largest->y + largest->h / 2, 0.0, 1.0);
    ++open->count;
  }
  // A hold still open at the last sample would otherwise be lost.
  close();
  return out;
}

}  // namespace zelko
