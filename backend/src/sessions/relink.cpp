#include "sessions/relink.hpp"

#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include "core/log.hpp"
#include "core/media_path.hpp"
#include "core/records.hpp"
#include "core/status_error.hpp"
#include "core/text.hpp"
#include "media/probe.hpp"
#include "store/session_store.hpp"

namespace zelko {
namespace {

constexpr int kDepth = 4;              // folders below the named one
constexpr size_t kMaxEntries = 20000;  // a whole drive is not a ride's folder

// Every regular, visible file below `folder` by its name.
void collect(const std::filesystem::path& folder, int depth, std::multimap<std::string, std::string>& by_name,
             size_t& seen) {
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

double stored_duration(const Json& result) {
  const Json& d = member_or_null(member_or_null(result, "video_info"), "duration");
  return d.is_number() ? d.get<double>() : 0.0;
}

}  // namespace

size_t replace_paths(Json& doc, const std::map<std::string, std::string>& moved) {
  if (doc.is_string()) {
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

std::optional<Json> relink_session_clips(const FfmpegTools& tools, const Folders& folders,
                                         const std::string& session_id, const std::string& folder) {
  if (const auto problem = folder_path_problem(folder)) {
    // A path cut short at its NUL would name another folder than the one given.
    if (*problem == MediaPathProblem::kNulCharacter) {
      throw StatusError(422, "Not a folder on this computer: the path contains a NUL character");
    }
    throw StatusError(422, "Not a folder on this computer: " + shortened(repair_utf8(folder)));
  }
  const auto doc = load_session_data(folders.sessions_dir, session_id);
  if (!doc) return std::nullopt;
  std::multimap<std::string, std::string> by_name;
  size_t seen = 0;
  collect(folder, kDepth, by_name, seen);

  std::map<std::string, std::string> moved;
  Json still_missing = Json::array();
  for (const auto& r : member_or_null(*doc, "results")) {
    const std::string path = text_member(r, "video_path");
    if (path.empty() || !media_path_problem(path) || moved.count(path) > 0) continue;
    const auto [first, last] = by_name.equal_range(base_name(path));
    std::string best;
    double best_gap = 1e18;
    const double want = stored_duration(r);
    for (auto it = first; it != last; ++it) {
      if (media_path_problem(it->second)) continue;
      // One candidate is the clip; among several, the one of the same length.
      double gap = 0;
      if (std::distance(first, last) > 1 && want > 0) {
        const auto info = get_video_info(tools, it->second);
        gap = info ? std::fabs(info->value("duration", 0.0) - want) : 1e17;
      }
      if (gap < best_gap) {
        best_gap = gap;
        best = it->second;
      }
    }
    if (best.empty() || best_gap > 1.0) {
      still_missing.push_back(path);
    } else {
      moved[path] = best;
    }
  }
  Json found = Json::array();
  for (const auto& [from, to] : moved) found.push_back(Json{{"from", from}, {"to", to}});
  if (!moved.empty()) {
    update_session(folders.sessions_dir, session_id, [&](Json& d) { replace_paths(d, moved); });
    log::info("[relink] session {}: {} clip(s) found in {}", session_id, moved.size(), folder);
  }
  return Json{{"found", std::move(found)}, {"still_missing", std::move(still_missing)}};
}

}  // namespace zelko
