/*
 * Lists, loads, repairs and deletes stored session documents, and saves their stories.
 * SessionLister answers from a cache of summaries checked against each file's time and size.
 * load_session adds the state of the clips on disk, fills in missing stills and filler ranges, and
 * writes the document back when a repair changed it. Loading, deleting and saving a story check
 * the id first and then do all their file work inside with_session_lock. Writes there must use
 * write_session_locked, since write_session would take the same non-recursive mutex again.
 */
#include "store/session_library.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "analysis/postprocess.hpp"
#include "core/atomic_file.hpp"
#include "core/records.hpp"
#include "core/timecode.hpp"
#include "media/stills.hpp"
#include "store/session_store.hpp"

namespace zelko {
namespace {

// An empty path, a folder and a path that cannot be examined all count as no file.
bool is_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Only JSON errors are reworded, naming the file without its folder; a failure to read it passes
// through as thrown.
Json read_document(const std::filesystem::path& file) {
  try {
    return parse_json(read_file(file));
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("session file " + file.filename().string() + " is not valid JSON");
  }
}

// Gives `entry` a thumbnail at `timecode` when it has none on disk; true
// when the entry changed.
bool repair_thumbnail(const FfmpegTools& tools, const Folders& folders, Json& entry, const std::string& source,
                      const std::string& timecode, bool flip) {
  const std::string current = text_member(entry, "thumbnail");
  std::error_code ec;
  if (!current.empty() && std::filesystem::exists(folders.thumb_dir / current, ec)) return false;
  const auto made = extract_thumbnail(tools, folders, source, timecode, flip);
  // When extraction returns the name already stored, the picture may be new but the document is
  // not, so no rewrite is asked for.
  if (!made || *made == current) return false;
  entry["thumbnail"] = *made;
  return true;
}

}  // namespace

Json session_summary(const Json& doc, const std::string& file_name) {
  // Five is the length of ".json", so "20240102-101500.json" gives "20240102-101500". A shorter
  // name is used whole.
  const std::string stem = file_name.size() > 5 ? file_name.substr(0, file_name.size() - 5) : file_name;
  Json s = Json::object();
  // Absent members get defaults, so a summary has the same five keys whatever the document holds.
  // The id falls back to the file's stem.
  s["id"] = doc.is_object() && doc.contains("id") ? doc["id"] : Json(stem);
  s["label"] = doc.is_object() && doc.contains("label") ? doc["label"] : Json("");
  s["sport"] = doc.is_object() && doc.contains("sport") ? doc["sport"] : Json("");
  s["created"] = doc.is_object() && doc.contains("created") ? doc["created"] : Json("");
  s["clip_count"] = doc.is_object() && doc.contains("clip_count") ? doc["clip_count"] : Json(0);
  return s;
}

Json SessionLister::list(const std::filesystem::path& sessions_dir) {
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  std::error_code ec;
  // With an error_code, a folder that cannot be opened yields an empty range, and so an empty list
  // of sessions.
  for (const auto& e : std::filesystem::directory_iterator(sessions_dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) files.emplace_back(name, e.path());
  }
  // Ids made from the date and time sort chronologically as text, so descending order puts the
  // newest first.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  Json sessions = Json::array();
  // The lock covers the reading too, so a second listing waits and then profits from the first
  // one's cache.
  std::lock_guard lock(mu_);
  // Holds only the files met in this listing. Replacing the cache with it at the end drops the
  // entries of deleted sessions.
  std::map<std::string, Entry> seen;
  for (const auto& [name, path] : files) {
    std::error_code stat_ec;
    const auto mtime = std::filesystem::last_write_time(path, stat_ec);
    const auto size = std::filesystem::file_size(path, stat_ec);
    if (stat_ec) continue;  // gone since the listing
    auto cached = cache_.find(name);
    Entry entry;
    if (cached != cache_.end() && cached->second.mtime == mtime && cached->second.size == size) {
      entry = cached->second;
    } else {
      entry.mtime = mtime;
      entry.size = size;
      try {
        entry.summary = session_summary(parse_json(read_file(path)), name);
      } catch (const std::exception&) {
        // The failure is cached as well: a broken file is left out of the list and not parsed
        // again until its time or size changes.
        entry.summary.reset();
      }
    }
    if (entry.summary) sessions.push_back(*entry.summary);
    seen[name] = std::move(entry);
  }
  cache_ = std::move(seen);
  return Json{{"sessions", std::move(sessions)}};
}

// Counts the clips present and groups the missing ones by folder, in order of first appearance.
// With /m/a/1.mp4 present and /m/a/2.mp4 and /m/b/3.mp4 missing, the total is 3, present 1,
// missing 2, and /m/a and /m/b are listed with one clip each.
Json compute_file_status(const Json& results) {
  long long total = 0, present = 0;
  Json folders = Json::array();
  std::map<std::string, size_t> folder_index;
  if (results.is_array()) {
    for (const auto& r : results) {
      ++total;
      const std::string path = text_member(r, "video_path");
      if (is_file(path)) {
        ++present;
        continue;
      }
      const std::string folder = path.empty() ? "(unknown)" : std::filesystem::path(path).parent_path().string();
      auto it = folder_index.find(folder);
      if (it == folder_index.end()) {
        // The position is stored rather than a pointer, because a later push_back may move the
        // array's elements.
        folder_index[folder] = folders.size();
        folders.push_back(Json{{"folder", folder}, {"clip_count", 0}, {"clips", Json::array()}});
        it = folder_index.find(folder);
      }
      Json& f = folders[it->second];
      f["clip_count"] = f["clip_count"].get<long long>() + 1;
      f["clips"].push_back(base_name(path));
    }
  }
  Json status = Json::object();
  status["total_clips"] = total;
  status["present_count"] = present;
  status["missing_count"] = total - present;
  // A session without results is not reported as all missing.
  status["all_missing"] = total > 0 && present == 0;
  status["missing_folders"] = std::move(folders);
  return status;
}

// Gives nothing for an invalid id or an absent file, but throws when the file exists and is not a
// JSON object. The session's lock is held throughout, still extraction included, so other work on
// this session waits.
std::optional<Json> load_session(const FfmpegTools& tools, const Folders& folders, const std::string& session_id) {
  if (!is_valid_session_id(session_id)) return std::nullopt;
  const auto file = session_file(folders.sessions_dir, session_id);
  std::optional<Json> answer;
  with_session_lock(session_id, [&] {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return;
    Json doc = read_document(file);
    if (!doc.is_object()) throw std::runtime_error("session file " + file.filename().string() + " is not an object");
    if (!doc.contains("results") || !doc["results"].is_array()) doc["results"] = Json::array();
    const Json status = compute_file_status(doc["results"]);
    // The status is computed anew on each load, so a copy saved by the write below is replaced the
    // next time.
    doc["file_status"] = status;  // (taken before references into the document: inserting moves members)
    Json& results = doc["results"];
    bool changed = false;

    for (auto& r : results) {
      if (!r.is_object()) continue;
      const std::string source = text_member(r, "video_path");
      // Stills are cut from the clip itself, so a result whose clip is missing keeps the
      // thumbnails it has.
      if (!is_file(source)) continue;
      const bool flip = r.value("upside_down", Json(false)) == true;
      for (const char* list : {"highlights", "speech"}) {
        if (!r.contains(list) || !r[list].is_array()) continue;
        for (auto& entry : r[list]) {
          if (!entry.is_object()) continue;
          // The |= form calls the repair every time; a short-circuiting || would stop repairing
          // after the first change.
          changed |= repair_thumbnail(tools, folders, entry, source, text_member(entry, "timecode", "0:00"), flip);
        }
      }
      if (r.contains("filler_ranges") && r["filler_ranges"].is_array()) {
        for (auto& range : r["filler_ranges"]) {
          if (!range.is_object()) continue;
          // The still is taken midway, cut to a whole second: a range from 0:10 to 0:15 has its
          // middle at 12.5, so the still is taken at 12 seconds.
          const double mid = std::trunc((timecode_to_seconds(text_member(range, "start", "0:00")) +
                                         timecode_to_seconds(text_member(range, "end", "0:00"))) / 2);
          changed |= repair_thumbnail(tools, folders, range, source, seconds_to_timecode(mid), flip);
        }
      }
    }

    for (auto& r : results) {
      // Presence alone decides, so an empty list counts as computed. Ranges added here come after
      // the thumbnail loop and reach it on the next load.
      if (!r.is_object() || r.contains("filler_ranges")) continue;
      const Json info = r.value("video_info", Json::object());
      // A missing or non-numeric duration becomes 0.
      const double duration = info.is_object() && info.contains("duration") && info["duration"].is_number()
                                  ? info["duration"].get<double>()
                                  : 0.0;
      const Json highlights = r.value("highlights", Json::array());
      const Json speech = r.value("speech", Json::array());
      if (!r.contains("dead_zones") || !r["dead_zones"].is_array() || r["dead_zones"].empty()) {
        r["dead_zones"] = Json::array();
      }
      Json fillers = compute_filler_ranges(duration, highlights.is_array() ? highlights : Json::array(),
                                           speech.is_array() ? speech : Json::array(), r["dead_zones"]);
      r["filler_ranges"] = std::move(fillers);
      changed = true;
    }

    // Writing only after a change leaves the file's time alone on plain loads, which keeps the
    // lister's cached summary valid.
    if (changed) write_session_locked(folders.sessions_dir, session_id, doc);
    answer = std::move(doc);
  });
  return answer;
}

bool delete_session(const Folders& folders, const std::string& session_id) {
  if (!is_valid_session_id(session_id)) return false;
  bool deleted = false;
  with_session_lock(session_id, [&] {
    std::error_code ec;
    // Removing an absent file is no error but returns false, so the answer is true only when this
    // call removed the file. The index entry and the media folder are not touched.
    deleted = std::filesystem::remove(session_file(folders.sessions_dir, session_id), ec) && !ec;
  });
  return deleted;
}

// Replaces the whole story. An absent file gives false, whereas one that is not valid JSON throws,
// so the caller can tell the two apart.
bool save_story(const Folders& folders, const std::string& session_id, const Json& story) {
  if (!is_valid_session_id(session_id)) return false;
  bool saved = false;
  with_session_lock(session_id, [&] {
    const auto file = session_file(folders.sessions_dir, session_id);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return;
    Json doc = read_document(file);
    if (!doc.is_object()) throw std::runtime_error("session file " + file.filename().string() + " is not an object");
    doc["story"] = story;
    write_session_locked(folders.sessions_dir, session_id, doc);
    saved = true;
  });
  return saved;
}

}  // namespace zelko
