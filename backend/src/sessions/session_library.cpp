#include "sessions/session_library.hpp"

#include "media/ride_order.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "analysis/angles.hpp"
#include "analysis/postprocess.hpp"
#include "analysis/still_plan.hpp"
#include "core/atomic_file.hpp"
#include "core/records.hpp"
#include "core/status_error.hpp"
#include "core/timecode.hpp"
#include "media/stills.hpp"
#include "store/session_store.hpp"

namespace zelko {
namespace {

// Thrown by an update that finds nothing to change: no write follows.
struct NothingToWrite : std::exception {};

bool is_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

Json read_document(const std::filesystem::path& file) {
  try {
    return parse_json(read_file(file));
  } catch (const nlohmann::json::exception& e) {
    // Turns the parser's error into one that names the file. Failures that are not JSON exceptions
    // pass through unchanged.
    throw std::runtime_error("session file " + file.filename().string() + " is not valid JSON");
  }
}

// A still that a stored entry lacks: where it goes and what it shows.
struct ThumbnailRepair {
  // Position in the results as sorted by load_session. It is a hint to be checked against source
  // and key, since the stored document can change before the still is ready.
  size_t result;
  // Not owned: the name must outlive the spots it was taken from, because the repair is used after
  // they are gone.
  const char* list;
  size_t entry;
  std::string source;
  std::string timecode;  // the still's position
  std::string key;       // the entry's own start, to find it again
  bool flip;
  // The new thumbnail's name, empty until the still has been made. apply_thumbnails passes over
  // repairs where it is still empty.
  std::string made;
};

bool has_thumbnail_on_disk(const Folders& folders, const Json& entry) {
  const std::string current = text_member(entry, "thumbnail");
  std::error_code ec;
  return !current.empty() && std::filesystem::exists(folders.thumb_dir / current, ec);
}

// The entries of a session whose thumbnails are missing on disk.
std::vector<ThumbnailRepair> missing_thumbnails(const Folders& folders, const Json& results) {
  std::vector<ThumbnailRepair> out;
  for (size_t i = 0; i < results.size(); ++i) {
    const Json& r = results[i];
    if (!r.is_object()) continue;
    const std::string source = text_member(r, "video_path");
    // No still can be taken from a clip that is not reachable, so its entries wait for a load that
    // finds it again.
    if (!is_file(source)) continue;
    // Just a JSON true counts; a missing member or a number such as 1 means not flipped.
    const bool flip = member_or_null(r, "upside_down") == true;
    for (auto& spot : still_spots(r)) {
      if (has_thumbnail_on_disk(folders, r[spot.list][spot.index])) continue;
      out.push_back({i, spot.list, spot.index, source, spot.position, spot.key, flip, {}});
    }
  }
  return out;
}

// Puts the made thumbnails into `results` where their entries still are;
// true when anything changed.
bool apply_thumbnails(Json& results, const std::vector<ThumbnailRepair>& repairs) {
  bool changed = false;
  for (const auto& rep : repairs) {
    if (rep.made.empty() || !results.is_array() || rep.result >= results.size()) continue;
    Json& r = results[rep.result];
    if (!r.is_object() || text_member(r, "video_path") != rep.source) continue;
    Json& entries = r[rep.list];
    if (!entries.is_array() || rep.entry >= entries.size() || !entries[rep.entry].is_object()) continue;
    Json& entry = entries[rep.entry];
    // Filler ranges carry their start as "start" and other entries as "timecode". Without this
    // test, a thumbnail could land on a different moment that has moved into the same position.
    if (text_member(entry, std::string_view(rep.list) == "filler_ranges" ? "start" : "timecode") != rep.key) continue;
    // An entry that already has this name does not count as a change, which lets the caller skip
    // the write when another load was quicker.
    if (text_member(entry, "thumbnail") == rep.made) continue;
    entry["thumbnail"] = rep.made;
    changed = true;
  }
  return changed;
}

// The summary keys of a session document from the head of its file: a
// session written here has them all before its results, so a listing need
// not read (or parse) the rest, and reading stops at the first other key
// once they are found. Values are scalars; anything else, or a key missing
// from the head, leaves the whole file to be read.
class SummaryHead : public nlohmann::json_sax<Json> {
 public:
  // "clip_total" is there only while some clips wait to be analysed.
  static constexpr std::array<const char*, 6> kKeys{"id", "label", "sport", "created", "clip_count", "clip_total"};

  bool complete() const {
    return !odd_ && std::all_of(kKeys.begin(), kKeys.end() - 1, [&](const char* k) { return head_.contains(k); });
  }
  const Json& document() const { return head_; }

  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(v); }
  bool number_unsigned(number_unsigned_t v) override { return value(v); }
  bool number_float(number_float_t v, const string_t&) override { return value(v); }
  bool string(string_t& v) override { return value(v); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    key_ = k;
    // The optional "clip_total" sits right after "clip_count" where it is
    // there at all: any other key once the rest are found ends the head.
    return !(complete() && !wanted());
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool wanted() const {
    return depth_ == 1 && std::find_if(kKeys.begin(), kKeys.end(), [&](const char* k) { return key_ == k; }) != kKeys.end();
  }
  bool value(Json v) {
    // Returning true reads on. The first value of a repeated key is kept, and it must not be
    // counted twice, or found_ would reach the total with keys still missing.
    if (!wanted() || head_.contains(key_)) return true;
    head_[key_] = std::move(v);
    return ++found_ < kKeys.size();  // all found: stop reading
  }
  bool open() {
    if (depth_ == 0 && opened_) odd_ = true;  // not one document
    // A list or object cannot be held as one scalar, so the parse stops and complete() turns
    // false, which leads read_summary to parse the whole file.
    if (wanted()) odd_ = true;  // a summary key holding a list or an object
    opened_ = true;
    ++depth_;
    return !odd_;
  }
  bool close() {
    if (depth_ == 1) key_.clear();
    --depth_;
    return true;
  }

  Json head_ = Json::object();
  std::string key_;
  int depth_ = 0;
  size_t found_ = 0;
  bool opened_ = false;
  bool odd_ = false;
};

long long mtime_ns(const struct stat& st) {
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The file's version and its summary, from its first few kilobytes when they
// hold it, else from the whole document (nothing when it is not valid JSON);
// `head` is the buffer they are read into (one for a whole listing). False
// when the file cannot be opened (gone since the listing).
bool read_summary(const std::filesystem::path& path, const std::string& name, std::string& head, long long& mtime,
                  std::uintmax_t& size, std::optional<Json>& summary) {
  constexpr size_t kHead = 8192;
  // Plain reads: a listing opens a thousand files, and a stream's set-up
  // costs more than reading its head.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  mtime = mtime_ns(st);
  size = static_cast<std::uintmax_t>(st.st_size);
  head.resize(kHead);
  size_t got = 0;
  while (got < kHead) {
    const ssize_t n = ::read(fd, head.data() + got, kHead - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  head.resize(got);
  SummaryHead sax;
  Json::sax_parse(head, &sax, nlohmann::detail::input_format_t::json, false);
  try {
    summary = session_summary(sax.complete() ? sax.document() : parse_json(read_file(path)), name);
  } catch (const std::exception&) {
    summary.reset();
  }
  return true;
}

}  // namespace

Json session_summary(const Json& doc, const std::string& file_name) {
  // Cuts the five characters of ".json", so "ride1.json" gives the id "ride1" when the document
  // has none. A name of five characters or fewer is used whole.
  const std::string stem = file_name.size() > 5 ? file_name.substr(0, file_name.size() - 5) : file_name;
  Json s = Json::object();
  s["id"] = doc.is_object() && doc.contains("id") ? doc["id"] : Json(stem);
  s["label"] = doc.is_object() && doc.contains("label") ? doc["label"] : Json("");
  s["sport"] = doc.is_object() && doc.contains("sport") ? doc["sport"] : Json("");
  s["created"] = doc.is_object() && doc.contains("created") ? doc["created"] : Json("");
  s["clip_count"] = doc.is_object() && doc.contains("clip_count") ? doc["clip_count"] : Json(0);
  // Clips left for later (a skip or a cancel): "2 of 4 clips analysed".
  if (doc.is_object() && doc.contains("clip_total") && doc["clip_total"].is_number_integer()) {
    s["clip_total"] = doc["clip_total"];
  }
  return s;
}

Json SessionLister::list(const std::filesystem::path& sessions_dir) {
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(sessions_dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) files.emplace_back(name, e.path());
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  Json sessions = Json::array();
  std::string head;
  std::lock_guard lock(mu_);
  std::map<std::string, Entry> seen;
  for (const auto& [name, path] : files) {
    Entry entry;
    auto cached = cache_.find(name);
    struct stat st {};
    if (cached != cache_.end() && ::stat(path.c_str(), &st) == 0 && cached->second.mtime == mtime_ns(st) &&
        cached->second.size == static_cast<std::uintmax_t>(st.st_size)) {
      entry = std::move(cached->second);  // the cache is replaced below
    } else if (!read_summary(path, name, head, entry.mtime, entry.size, entry.summary)) {
      continue;  // gone since the listing
    }
    if (entry.summary) sessions.push_back(*entry.summary);
    seen[name] = std::move(entry);
  }
  cache_ = std::move(seen);
  return Json{{"sessions", std::move(sessions)}};
}

// Counts the clips whose file is there and groups the others by folder. With three clips, two of
// them gone from /a, it gives total 3, present 1, missing 2 and one folder with a clip_count of 2.
Json compute_file_status(const Json& results) {
  long long total = 0, present = 0;
  Json folders = Json::array();
  Json missing_paths = Json::array();
  std::map<std::string, size_t> folder_index;
  if (results.is_array()) {
    for (const auto& r : results) {
      ++total;
      const std::string path = text_member(r, "video_path");
      if (is_file(path)) {
        ++present;
        continue;
      }
      missing_paths.push_back(path);
      const std::string folder = path.empty() ? "(unknown)" : std::filesystem::path(path).parent_path().string();
      auto it = folder_index.find(folder);
      if (it == folder_index.end()) {
        // The size before the push is the position the new folder will have. Positions keep the
        // folders in the order they were first met.
        folder_index[folder] = folders.size();
        folders.push_back(Json{{"folder", folder}, {"clip_count", 0}, {"clips", Json::array()}});
        it = folder_index.find(folder);
      }
      // Taken after the push, since growing the array may move its elements and leave an earlier
      // reference dangling.
      Json& f = folders[it->second];
      f["clip_count"] = f["clip_count"].get<long long>() + 1;
      f["clips"].push_back(base_name(path));
    }
  }
  Json status = Json::object();
  status["total_clips"] = total;
  status["present_count"] = present;
  status["missing_count"] = total - present;
  // A session without clips is not reported as all missing.
  status["all_missing"] = total > 0 && present == 0;
  status["missing_folders"] = std::move(folders);
  status["missing_paths"] = std::move(missing_paths);
  return status;
}

std::optional<Json> load_session(const FfmpegTools& tools, const Folders& folders, const std::string& session_id) {
  if (!is_valid_session_id(session_id)) return std::nullopt;
  const auto file = session_file(folders.sessions_dir, session_id);
  std::optional<Json> answer;
  std::vector<ThumbnailRepair> repairs;
  // Quick repairs under the session's lock; stills (child processes) outside
  // it, so that a slow load never holds up a story save.
  with_session_lock(session_id, [&] {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return;
    Json doc = read_document(file);
    if (!doc.is_object()) throw std::runtime_error("session file " + file.filename().string() + " is not an object");
    if (!doc.contains("results") || !doc["results"].is_array()) doc["results"] = Json::array();
    // Clips in ride order (sessions stored before it was kept), chapters
    // of one recording marked as such.
    sort_in_ride_order(doc["results"], member_or_null(doc, "sync"));
    doc["file_status"] = compute_file_status(doc["results"]);
    // Filler ranges added below get their stills on a later load.
    repairs = missing_thumbnails(folders, doc["results"]);
    // A session stored before moments had ids gets them now, and keeps them.
    bool changed = give_moment_ids(doc) > 0;
    for (auto& r : doc["results"]) {
      if (!r.is_object() || r.contains("filler_ranges")) continue;
      const Json& info = member_or_null(r, "video_info");
      const Json& duration = member_or_null(info, "duration");
      const Json highlights = member_or_null(r, "highlights");
      const Json speech = member_or_null(r, "speech");
      if (!r.contains("dead_zones") || !r["dead_zones"].is_array() || r["dead_zones"].empty()) {
        r["dead_zones"] = Json::array();
      }
      r["filler_ranges"] = compute_filler_ranges(duration.is_number() ? duration.get<double>() : 0.0,
                                                 highlights.is_array() ? highlights : Json::array(),
                                                 speech.is_array() ? speech : Json::array(), r["dead_zones"]);
      changed = true;
    }
    if (changed) write_session_locked(folders.sessions_dir, session_id, doc);
    answer = std::move(doc);
  });
  if (!answer) return std::nullopt;

  bool made_any = false;
  for (auto& rep : repairs) {
    if (auto made = extract_thumbnail(tools, folders, rep.source, rep.timecode, rep.flip)) {
      rep.made = *made;
      made_any = true;
    }
  }
  if (made_any) {
    apply_thumbnails((*answer)["results"], repairs);
    try {
      update_session(folders.sessions_dir, session_id, [&](Json& doc) {
        if (!apply_thumbnails(doc["results"], repairs)) throw NothingToWrite();
        doc["file_status"] = (*answer)["file_status"];
      });
    } catch (const NothingToWrite&) {
    }
  }
  return answer;
}

bool delete_session(const Folders& folders, const std::string& session_id) {
  if (!is_valid_session_id(session_id)) return false;
  bool deleted = false;
  // The lock keeps the removal from falling between the read and the write of another change,
  // which would bring the file back.
  with_session_lock(session_id, [&] {
    // Only a session file of ours: never a folder or a link that bears its name.
    const auto file = session_file(folders.sessions_dir, session_id);
    std::error_code ec;
    // symlink_status looks at the entry itself, where a plain is_regular_file would follow a link
    // and accept its target.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) return;
    deleted = std::filesystem::remove(file, ec) && !ec;
  });
  return deleted;
}

bool save_story(const Folders& folders, const std::string& session_id, const Json& story) {
  if (!is_valid_session_id(session_id)) return false;
  const auto file = session_file(folders.sessions_dir, session_id);
  std::error_code ec;
  // Checked first to tell the two failures apart: no file answers false, while a file whose update
  // never reaches the callback throws below.
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  bool saved = false;
  update_session(folders.sessions_dir, session_id, [&](Json& doc) {
    if (!doc.is_object()) throw std::runtime_error("session file " + file.filename().string() + " is not an object");
    doc["story"] = story;
    saved = true;
  });
  if (!saved) throw std::runtime_error("session file " + file.filename().string() + " is not valid JSON");
  return true;
}

std::optional<Json> choose_session_angle(const Folders& folders, const std::string& session_id,
                                         const AngleChoice& choice) {
  if (!is_valid_session_id(session_id)) return std::nullopt;
  std::optional<Json> answer;
  const bool found = update_session(folders.sessions_dir, session_id, [&](Json& doc) {
    const auto swap = doc.is_object() ? choose_angle(doc["results"], choice.video_path, choice.list, choice.timecode,
                                                     choice.angle_path, choice.end_timecode)
                                      : std::nullopt;
    if (!swap) throw StatusError(404, "No such moment or angle in this session");
    give_moment_ids(doc);
    answer = Json{{"results", doc["results"]}};
    if (doc.contains("story") && follow_angle_in_story(doc["story"], *swap) > 0) (*answer)["story"] = doc["story"];
  });
  if (!found || !answer) return std::nullopt;
  return answer;
}

namespace {

// Changes one moment of a stored session (found as find_moment finds it) and
// answers the session's results after the change.
std::optional<Json> update_moment(const Folders& folders, const std::string& session_id, const std::string& video_path,
                                  const std::string& list, const std::string& timecode,
                                  const std::optional<std::string>& end_timecode, const std::function<void(Json&)>& change) {
  if (!is_valid_session_id(session_id)) return std::nullopt;
  std::optional<Json> results;
  const bool found = update_session(folders.sessions_dir, session_id, [&](Json& doc) {
    Json* moment = nullptr;
    if (doc.is_object() && doc["results"].is_array()) {
      for (auto& r : doc["results"]) {
        // The first clip with this path and a list of that name decides; the search ends there
        // even when the moment is not in it.
        if (!r.is_object() || text_member(r, "video_path") != video_path || !r[list].is_array()) continue;
        moment = find_moment(r[list], timecode, end_timecode);
        break;
      }
    }
    if (moment == nullptr) throw StatusError(404, "No such moment in this session");
    // The change works on the document in place and comes before the results are copied, so the
    // answer shows it. It may throw to reject its input, which abandons the write.
    change(*moment);
    results = doc["results"];
  });
  if (!found || !results) return std::nullopt;
  return results;
}

}  // namespace

std::optional<Json> set_moment_crop(const Folders& folders, const std::string& session_id, const std::string& video_path,
                                    const std::string& list, const std::string& timecode,
                                    const std::optional<CropChoice>& crop,
                                    const std::optional<std::string>& end_timecode) {
  return update_moment(folders, session_id, video_path, list, timecode, end_timecode, [&](Json& moment) {
    if (crop) {
      moment["crop"] = crop_choice_json(*crop);
    } else {
      moment.erase("crop");
    }
  });
}

std::optional<Json> set_moment_slow_motion(const Folders& folders, const std::string& session_id,
                                           const std::string& video_path, const std::string& list,
                                           const std::string& timecode, const SlowMotionChoice& choice,
                                           const std::optional<std::string>& end_timecode) {
  return update_moment(folders, session_id, video_path, list, timecode, end_timecode, [&](Json& moment) {
    if (choice.peak) {
      const double start = timecode_seconds(moment, "timecode");
      // Without an end, or with one before the start, the moment shrinks to its start, and only a
      // peak there is accepted.
      const double end = std::max(start, moment.contains("end_timecode") ? timecode_seconds(moment, "end_timecode") : start);
      // The small margin forgives rounding in the caller's seconds. In a moment from 10 to 14, a
      // peak of 14.0000005 passes and is clamped to 14, while 14.5 is refused. Written as a
      // negation so that NaN, which fails both comparisons, is refused too.
      if (!(*choice.peak >= start - 1e-6 && *choice.peak <= end + 1e-6)) {
        throw StatusError(422, fmt::format("The peak must lie within the moment ({} to {})", precise_timecode(start),
                                           precise_timecode(end)));
      }
      // Kept to hundredths of a second: 12.3456 is stored as 12.35.
      moment["peak"] = std::round(std::clamp(*choice.peak, start, end) * 100) / 100;
      moment["peak_from"] = "rider";
    }
    // Independent of the peak: a choice that is not given leaves its keys on the moment untouched.
    if (choice.slow_motion) {
      if (*choice.slow_motion) {
        moment.erase("slow_motion");
      } else {
        moment["slow_motion"] = false;
      }
    }
  });
}

}  // namespace zelko
