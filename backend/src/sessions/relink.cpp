#include "sessions/relink.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "core/log.hpp"
#include "core/media_path.hpp"
#include "core/records.hpp"
#include "core/status_error.hpp"
#include "core/text.hpp"
#include "media/probe.hpp"
#include "store/session_store.hpp"
#include "telemetry/track.hpp"

namespace zelko {
namespace {

constexpr int kDepth = 4;              // folders below the named one
constexpr size_t kMaxEntries = 20000;  // a whole drive is not a ride's folder
constexpr double kNotTheFile = 1e17;   // a candidate that cannot be measured

using FilesByName = std::multimap<std::string, std::string>;

// Every regular, visible file below `folder` by its name.
void collect(const std::filesystem::path& folder, int depth, FilesByName& by_name, size_t& seen) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (++seen > kMaxEntries) return;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) {
      if (depth > 0) collect(it->path(), depth - 1, by_name, seen);
    } else if (it->is_regular_file(type_ec)) {
      by_name.emplace(name, it->path().string());
    }
  }
}

double number_or_zero(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// Where the unreachable `path` is now: the reachable file of its name, and
// among several, the one `gap` says is nearest to the stored recording (in
// seconds, within one); empty when there is none.
std::string moved_file(const FilesByName& by_name, const std::string& path,
                       const std::function<double(const std::string&)>& gap) {
  const auto [first, last] = by_name.equal_range(base_name(path));
  const bool several = std::distance(first, last) > 1;
  std::string best;
  double best_gap = 1e18;
  for (auto it = first; it != last; ++it) {
    if (media_path_problem(it->second)) continue;
    const double g = several ? gap(it->second) : 0;
    if (g < best_gap) {
      best_gap = g;
      best = it->second;
    }
  }
  return best_gap <= 1.0 ? best : std::string();
}

// A clip's gap: how far a candidate's length is from the stored one (none
// stored: any candidate fits).
std::function<double(const std::string&)> clip_gap(const FfmpegTools& tools, double stored_duration) {
  return [&tools, stored_duration](const std::string& candidate) {
    if (stored_duration <= 0) return 0.0;
    const auto info = get_video_info(tools, candidate);
    return info ? std::fabs(info->value("duration", 0.0) - stored_duration) : kNotTheFile;
  };
}

// A track's gap: how far a candidate's first and last points are from the
// stored ones (none stored: any candidate fits).
std::function<double(const std::string&)> track_gap(const Json& record) {
  const double start = number_or_zero(member_or_null(record, "start"));
  const double end = number_or_zero(member_or_null(record, "end"));
  return [start, end](const std::string& candidate) {
    if (start <= 0 && end <= 0) return 0.0;
    try {
      const auto track = read_track_cached(candidate);
      return std::max(std::fabs(track->start() - start), std::fabs(track->end() - end));
    } catch (const std::exception&) {
      return kNotTheFile;
    }
  };
}

// The unreachable files of one kind that the session names: found ones into
// `moved` ({"from", "to"} into `found`), the others into `missing`.
struct Search {
  const FilesByName& by_name;
  std::map<std::string, std::string>& moved;

  void look_for(const std::string& path, const std::function<double(const std::string&)>& gap, Json& found,
                Json& missing) {
    if (path.empty() || moved.count(path) > 0 || !media_path_problem(path)) return;
    const std::string now = moved_file(by_name, path, gap);
    if (now.empty()) {
      missing.push_back(path);
      return;
    }
    moved[path] = now;
    found.push_back(Json{{"from", path}, {"to", now}});
  }
};

// The folders the found files moved from, each to the one place all of its
// found files went.
std::map<std::string, std::string> moved_folders(const std::map<std::string, std::string>& moved) {
  std::map<std::string, std::string> folders;
  std::map<std::string, bool> agreed;
  for (const auto& [from, to] : moved) {
    const std::string old_folder = std::filesystem::path(from).parent_path().string();
    const std::string new_folder = std::filesystem::path(to).parent_path().string();
    const auto [it, added] = folders.emplace(old_folder, new_folder);
    if (added) {
      agreed[old_folder] = true;
    } else if (it->second != new_folder) {
      agreed[old_folder] = false;
    }
  }
  for (const auto& [folder, same] : agreed) {
    if (!same) folders.erase(folder);
  }
  return folders;
}

// Adds to `moved` every other unreachable path of `doc` (at any depth) that
// lies in a moved folder and is there at the same place in the new one.
void follow_folders(const Json& doc, const std::map<std::string, std::string>& folders,
                    std::map<std::string, std::string>& moved) {
  if (doc.is_array() || doc.is_object()) {
    for (const auto& v : doc) follow_folders(v, folders, moved);
    return;
  }
  if (!doc.is_string()) return;
  const std::string& path = doc.get_ref<const std::string&>();
  if (path.empty() || path.front() != '/' || moved.count(path) > 0) return;
  for (const auto& [from, to] : folders) {
    if (path.size() <= from.size() + 1 || path.compare(0, from.size(), from) != 0 || path[from.size()] != '/') continue;
    if (!media_path_problem(path)) return;
    const std::string now = to + path.substr(from.size());
    if (!media_path_problem(now)) moved[path] = now;
    return;
  }
}

}  // namespace

size_t replace_paths(Json& doc, const std::map<std::string, std::string>& moved) {
  if (doc.is_string()) {
    // A string is looked up once, so with a to b and b to c in the map, a becomes b and not c.
    // Object keys stay as they are.
    const auto it = moved.find(doc.get_ref<const std::string&>());
    if (it == moved.end()) return 0;
    doc = it->second;
    return 1;
  }
  size_t n = 0;
  if (doc.is_array() || doc.is_object()) {
    for (auto& v : doc) n += replace_paths(v, moved);
  }
  return n;
}

std::optional<Json> relink_session(const FfmpegTools& tools, const Folders& folders, const std::string& session_id,
                                   const std::string& folder) {
  if (const auto problem = folder_path_problem(folder)) {
    // A path cut short at its NUL would name another folder than the one given.
    if (*problem == MediaPathProblem::kNulCharacter) {
      throw StatusError(422, "Not a folder on this computer: the path contains a NUL character");
    }
    throw StatusError(422, "Not a folder on this computer: " + shortened(repair_utf8(folder)));
  }
  const auto doc = load_session_data(folders.sessions_dir, session_id);
  if (!doc) return std::nullopt;
  FilesByName by_name;
  size_t seen = 0;
  collect(folder, kDepth, by_name, seen);

  std::map<std::string, std::string> moved;
  Search search{by_name, moved};
  Json found = Json::array();
  Json still_missing = Json::array();
  for (const auto& r : member_or_null(*doc, "results")) {
    search.look_for(text_member(r, "video_path"),
                    clip_gap(tools, number_or_zero(member_or_null(member_or_null(r, "video_info"), "duration"))), found,
                    still_missing);
  }
  for (const auto& p : member_or_null(*doc, "pending_clips")) {
    if (p.is_string()) search.look_for(p.get<std::string>(), clip_gap(tools, 0), found, still_missing);
  }
  Json found_tracks = Json::array();
  Json missing_tracks = Json::array();
  for (const auto& t : member_or_null(*doc, "tracks")) {
    search.look_for(text_member(t, "path"), track_gap(t), found_tracks, missing_tracks);
  }
  const size_t files = moved.size();
  follow_folders(*doc, moved_folders(moved), moved);
  if (!moved.empty()) {
    update_session(folders.sessions_dir, session_id, [&](Json& d) { replace_paths(d, moved); });
    log::info("[relink] session {}: {} clip(s), {} track(s) and {} other path(s) found in {}", session_id,
              found.size(), found_tracks.size(), moved.size() - files, folder);
  }
  return Json{{"found", std::move(found)},
              {"still_missing", std::move(still_missing)},
              {"found_tracks", std::move(found_tracks)},
              {"missing_tracks", std::move(missing_tracks)}};
}

}  // namespace zelko
