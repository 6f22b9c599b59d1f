#include "media/cameras.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "core/records.hpp"
#include "media/clip_order.hpp"

namespace zelko {
namespace {

// A camera is free again this close to the end of its last clip.
constexpr double kLaneSlackSec = 0.5;

struct Footage {
  size_t result = 0;
  std::string path;
  double duration = 0;
  std::string id;         // the GoPro recording ("GX0042"), "" for other clips
  std::string recording;  // its folder and id: two cameras may number alike
  int chapter = 0;
};

struct Placed {
  size_t group = 0;
  double start = 0;
  double rate = 1;
};

std::string folder_of_path(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::vector<Footage> footage_of(const Json& results) {
  std::vector<Footage> clips;
  if (!results.is_array()) return clips;
  for (size_t i = 0; i < results.size(); ++i) {
    Footage c;
    c.result = i;
    c.path = text_member(results[i], "video_path");
    if (c.path.empty()) continue;
    const Json& duration = member_or_null(member_or_null(results[i], "video_info"), "duration");
    if (duration.is_number()) c.duration = std::max(0.0, duration.get<double>());
    if (const auto chapter = gopro_chapter(base_name(c.path))) {
      c.id = chapter->recording;
      c.chapter = chapter->chapter;
    }
    clips.push_back(std::move(c));
  }
  // A low-resolution twin (GL) is of the full recording of its number in
  // its folder (GH, GX or GS), when that is here.
  const auto twin = [](const std::string& id) { return id.rfind("GL", 0) == 0; };
  std::vector<std::string> ids;
  for (const auto& c : clips) {
    std::string id = c.id;
    if (twin(c.id)) {
      for (const auto& o : clips) {
        if (o.id.empty() || twin(o.id) || o.id.rfind("GP", 0) == 0 || o.id.substr(2) != c.id.substr(2) ||
            folder_of_path(o.path) != folder_of_path(c.path)) {
          continue;
        }
        if (twin(id) || o.id < id) id = o.id;
      }
    }
    ids.push_back(std::move(id));
  }
  for (size_t k = 0; k < clips.size(); ++k) {
    clips[k].id = ids[k];
    if (!ids[k].empty()) clips[k].recording = folder_of_path(clips[k].path) + '\n' + ids[k];
  }
  return clips;
}

// One run of chapters of a recording with no chapter missing: per chapter
// its clips (the chapter and its twins, in results order) and where it
// starts in the recording.
struct ChapterRun {
  std::vector<std::vector<size_t>> chapters;
  std::vector<double> offsets;
};

std::vector<ChapterRun> chapter_runs(const std::vector<Footage>& clips, const std::map<int, std::vector<size_t>>& chapters) {
  std::vector<ChapterRun> runs;
  int previous = 0;
  for (const auto& [n, members] : chapters) {
    if (runs.empty() || n != previous + 1) {
      runs.emplace_back();
      runs.back().offsets.push_back(0);
    } else {
      runs.back().offsets.push_back(runs.back().offsets.back() + clips[runs.back().chapters.back().front()].duration);
    }
    runs.back().chapters.push_back(members);
    previous = n;
  }
  return runs;
}

using Places = std::vector<std::optional<Placed>>;

// The sound's places: groups of two clips or more of these results. `order`
// gets the clips placed, in the sync's order.
Places sound_places(const std::vector<Footage>& clips, const Json& sync, std::vector<size_t>& order) {
  std::map<std::string, std::vector<size_t>> by_path;
  for (size_t k = 0; k < clips.size(); ++k) by_path[clips[k].path].push_back(k);
  Places place(clips.size());
  const Json& groups = member_or_null(sync, "groups");
  size_t group_count = 0;
  for (const auto& g : groups.is_array() ? groups : Json::array()) {
    const Json& members = member_or_null(g, "clips");
    std::vector<size_t> here;
    std::set<std::string> paths;
    for (const auto& m : members.is_array() ? members : Json::array()) {
      const std::string path = text_member(m, "video_path");
      const Json& start = member_or_null(m, "start");
      const Json& drift = member_or_null(m, "drift_ppm");
      const auto it = by_path.find(path);
      if (it == by_path.end() || !start.is_number()) continue;
      for (size_t k : it->second) {
        if (place[k]) continue;
        place[k] = Placed{group_count, start.get<double>(), 1.0 + (drift.is_number() ? drift.get<double>() : 0.0) / 1e6};
        here.push_back(k);
        paths.insert(path);
      }
    }
    if (paths.size() < 2) {
      for (size_t k : here) place[k].reset();
      continue;
    }
    order.insert(order.end(), here.begin(), here.end());
    ++group_count;
  }
  return place;
}

// The runs of every recording; `continues` gets, per result, the first
// clip of the chapter before it.
std::vector<ChapterRun> recording_runs(const std::vector<Footage>& clips, std::vector<std::optional<size_t>>& continues) {
  std::map<std::string, std::map<int, std::vector<size_t>>> recordings;
  for (size_t k = 0; k < clips.size(); ++k) {
    if (!clips[k].recording.empty()) recordings[clips[k].recording][clips[k].chapter].push_back(k);
  }
  std::vector<ChapterRun> runs;
  for (const auto& [key, chapters] : recordings) {
    for (auto& run : chapter_runs(clips, chapters)) {
      for (size_t c = 1; c < run.chapters.size(); ++c) {
        for (size_t k : run.chapters[c]) continues[clips[k].result] = clips[run.chapters[c - 1].front()].result;
      }
      runs.push_back(std::move(run));
    }
  }
  return runs;
}

// A recording the sound placed in two rides joins them: the later
// chapter's ride moves onto the earlier's clock.
void join_rides(const std::vector<ChapterRun>& runs, Places& place) {
  for (const auto& run : runs) {
    std::optional<std::pair<size_t, size_t>> anchor;  // chapter, clip
    for (size_t c = 0; c < run.chapters.size(); ++c) {
      for (size_t k : run.chapters[c]) {
        if (!place[k]) continue;
        if (!anchor) {
          anchor = std::pair{c, k};
          continue;
        }
        const Placed a = *place[anchor->second];
        const Placed m = *place[k];
        if (m.group == a.group) continue;
        const double scale = a.rate / m.rate;
        const double shift = a.start + (run.offsets[c] - run.offsets[anchor->first]) * a.rate - m.start * scale;
        for (auto& p : place) {
          if (!p || p->group != m.group) continue;
          p->start = p->start * scale + shift;
          p->rate *= scale;
          p->group = a.group;
        }
      }
    }
  }
}

// Chapters the sound did not place follow the nearest placed chapter before
// them (or precede the nearest after) on that camera's clock; `order` gets
// them.
void run_on(const std::vector<ChapterRun>& runs, Places& place, std::vector<size_t>& order) {
  const Places sound = place;
  for (const auto& run : runs) {
    const auto placed_chapter = [&](size_t c) -> std::optional<Placed> {
      for (size_t k : run.chapters[c]) {
        if (sound[k]) return sound[k];
      }
      return std::nullopt;
    };
    for (size_t c = 0; c < run.chapters.size(); ++c) {
      std::optional<std::pair<size_t, Placed>> from;
      for (size_t b = c + 1; b-- > 0 && !from;) {
        if (const auto p = placed_chapter(b)) from = std::pair{b, *p};
      }
      for (size_t b = c + 1; b < run.chapters.size() && !from; ++b) {
        if (const auto p = placed_chapter(b)) from = std::pair{b, *p};
      }
      if (!from) break;
      const auto& [b, p] = *from;
      for (size_t k : run.chapters[c]) {
        if (place[k]) continue;
        place[k] = Placed{p.group, p.start + (run.offsets[c] - run.offsets[b]) * p.rate, p.rate};
        order.push_back(k);
      }
    }
  }
}

// The cameras of one ride: its recordings and other clips, each to the
// first camera free by its start; starts from the ride's first second.
std::vector<std::vector<CameraClip>> ride_lanes(const std::vector<size_t>& members, const std::vector<Footage>& clips,
                                                const Places& place) {
  struct Unit {
    std::vector<size_t> clips;
    double start = 0;
    double end = 0;
    size_t first = 0;
  };
  std::map<std::string, size_t> unit_of_recording;
  std::vector<Unit> units;
  double first = place[members.front()]->start;
  for (size_t k : members) {
    size_t u = units.size();
    if (!clips[k].recording.empty()) u = unit_of_recording.emplace(clips[k].recording, units.size()).first->second;
    if (u == units.size()) units.push_back(Unit{{}, place[k]->start, place[k]->start, clips[k].result});
    Unit& unit = units[u];
    unit.start = std::min(unit.start, place[k]->start);
    unit.end = std::max(unit.end, place[k]->start + clips[k].duration * place[k]->rate);
    unit.clips.push_back(k);
    first = std::min(first, place[k]->start);
  }
  std::stable_sort(units.begin(), units.end(),
                   [](const Unit& a, const Unit& b) { return std::tie(a.start, a.first) < std::tie(b.start, b.first); });
  std::vector<double> free_from;
  std::vector<std::vector<CameraClip>> lanes;
  for (const auto& unit : units) {
    size_t lane = 0;
    while (lane < lanes.size() && free_from[lane] > unit.start + kLaneSlackSec) ++lane;
    if (lane == lanes.size()) {
      lanes.emplace_back();
      free_from.push_back(unit.end);
    }
    free_from[lane] = std::max(free_from[lane], unit.end);
    for (size_t k : unit.clips) lanes[lane].push_back(CameraClip{clips[k].result, place[k]->start - first, place[k]->rate});
  }
  return lanes;
}

// A camera of no ride: a recording's chapters one after another (twins
// beside theirs), or one clip.
std::vector<CameraClip> recording_lane(const std::vector<size_t>& members, const std::vector<Footage>& clips) {
  std::map<int, std::vector<size_t>> chapters;
  for (size_t k : members) chapters[clips[k].chapter].push_back(k);
  std::vector<CameraClip> lane;
  double at = 0;
  for (const auto& [n, ks] : chapters) {
    for (size_t k : ks) lane.push_back(CameraClip{clips[k].result, at, 1});
    at += clips[ks.front()].duration;
  }
  return lane;
}

}  // namespace

SessionCameras session_cameras(const Json& results, const Json& sync) {
  const std::vector<Footage> clips = footage_of(results);
  SessionCameras out;
  out.continues.assign(results.is_array() ? results.size() : 0, std::nullopt);
  out.sync = Json{{"groups", Json::array()}};
  std::vector<size_t> order;  // the clips of rides, the sound's first
  Places place = sound_places(clips, sync, order);
  const std::vector<ChapterRun> runs = recording_runs(clips, out.continues);
  join_rides(runs, place);
  run_on(runs, place, order);

  // Blocks of cameras in results order: a ride (its cameras together) or a
  // camera of no ride.
  struct Block {
    size_t first = 0;
    std::optional<size_t> group;
    std::vector<size_t> clips;
  };
  std::map<size_t, Block> rides;
  std::map<std::string, Block> recordings;
  std::vector<Block> blocks;
  for (size_t k = 0; k < clips.size(); ++k) {
    Block* block = nullptr;
    if (place[k]) {
      block = &rides[place[k]->group];
      block->group = place[k]->group;
    } else if (!clips[k].recording.empty()) {
      block = &recordings[clips[k].recording];
    } else {
      block = &blocks.emplace_back();
    }
    if (block->clips.empty()) block->first = clips[k].result;
    block->clips.push_back(k);
  }
  for (auto& [g, b] : rides) blocks.push_back(std::move(b));
  for (auto& [key, b] : recordings) blocks.push_back(std::move(b));
  std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.first < b.first; });

  std::vector<size_t> clip_at(out.continues.size());
  for (size_t k = 0; k < clips.size(); ++k) clip_at[clips[k].result] = k;
  const auto add_camera = [&](std::vector<CameraClip> members, std::optional<size_t> ride) {
    Camera camera;
    camera.ride = ride;
    std::stable_sort(members.begin(), members.end(), [](const CameraClip& a, const CameraClip& b) {
      return std::tie(a.start, a.result) < std::tie(b.start, b.result);
    });
    std::set<std::string> keys;
    std::set<int> chapters;
    for (const auto& m : members) {
      keys.insert(clips[clip_at[m.result]].recording);
      chapters.insert(clips[clip_at[m.result]].chapter);
    }
    if (keys.size() == 1 && !keys.begin()->empty()) {
      camera.recording = clips[clip_at[members.front().result]].id;
      camera.chapters = static_cast<int>(chapters.size());
    }
    camera.clips = std::move(members);
    out.cameras.push_back(std::move(camera));
  };
  for (const auto& block : blocks) {
    if (!block.group) {
      add_camera(recording_lane(block.clips, clips), std::nullopt);
      continue;
    }
    const size_t ride = out.rides++;
    for (auto& lane : ride_lanes(block.clips, clips, place)) add_camera(std::move(lane), ride);
    Json members = Json::array();
    for (size_t k : order) {
      if (place[k]->group != *block.group) continue;
      members.push_back(Json{{"video_path", clips[k].path}, {"start", place[k]->start}, {"drift_ppm", (place[k]->rate - 1) * 1e6}});
    }
    out.sync["groups"].push_back(Json{{"clips", std::move(members)}});
  }
  return out;
}

RideTimeline session_ride(const Json& results, const Json& sync) {
  return RideTimeline::from_sync(session_cameras(results, sync).sync);
}

}  // namespace zelko
