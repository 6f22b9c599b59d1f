/*
 * Builds the JSON document of a newly analysed session and amends such documents afterwards.
 * new_session_document fills in the fixed keys, adds the optional ones that have content and
 * leaves failures to add_failed_clips, which also merges later failures into an existing document.
 * The functions that amend work in place and return without a change when the document or list
 * they are given has the wrong shape.
 */
#include "store/new_session.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "core/records.hpp"

namespace zelko {

std::string local_session_id() {
  const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

std::string local_iso_now() {
  const auto now = std::chrono::system_clock::now();
  const auto t = std::chrono::system_clock::to_time_t(now);
  // Taken from the same instant as the seconds, so the two cannot disagree. A remainder of 42 is
  // padded to ".000042"; unpadded it would read as .42.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return micros == 0 ? std::string(buf) : fmt::format("{}.{:06}", buf, micros);
}

Json new_session_document(const AnalysedSession& session) {
  std::string label = session.name.value_or("");
  if (label.empty() && session.results.is_array() && !session.results.empty()) {
    // "/rides/alps/one.mp4" gives "alps". A bare file name has no parent folder and leaves the
    // label empty for the fallback below.
    label = std::filesystem::path(text_member(session.results[0], "video_path")).parent_path().filename().string();
  }
  if (label.empty()) label = "unknown";
  Json doc = Json::object();
  doc["id"] = session.id;
  doc["label"] = label;
  doc["sport"] = session.sport;
  doc["analyzer"] = session.analyzer;
  doc["created"] = local_iso_now();
  doc["clip_count"] = session.clip_count;
  doc["results"] = session.results;
  doc["story"] = nullptr;
  doc["token_usage"] = session.token_usage;
  if (session.tracks.is_array() && !session.tracks.empty()) doc["tracks"] = session.tracks;
  if (session.sync.is_object()) doc["sync"] = session.sync;
  if (session.warnings.is_array() && !session.warnings.empty()) doc["warnings"] = session.warnings;
  add_failed_clips(doc, session.failed);
  return doc;
}

Json failed_clip_record(const std::string& video_path, const std::string& clip, const std::string& error) {
  return Json{{"video_path", video_path}, {"clip", clip}, {"error", error}};
}

void add_failed_clips(Json& doc, const Json& failed) {
  // Returning before the key is looked up matters: indexing would create "failed_clips" in a
  // session without failures.
  if (!doc.is_object() || !failed.is_array() || failed.empty()) return;
  Json& list = doc["failed_clips"];
  if (!list.is_array()) list = Json::array();
  for (const auto& f : failed) {
    const std::string path = text_member(f, "video_path");
    // Older records of this path go before the new one is appended, so A, B followed by a new A
    // becomes B, A. A path repeated within `failed` also ends with its last record.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Json& old) { return text_member(old, "video_path") == path; }),
               list.end());
    list.push_back(f);
  }
}

void set_clip_counts(Json& doc, size_t analysed, size_t total) {
  if (!doc.is_object()) return;
  // Rebuilt key by key, since the total has to sit right behind the count and not at the end.
  Json out = Json::object();
  bool placed = false;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    // The old total is dropped wherever it stood; 3 of 5 analysed writes a new one, 5 of 5 writes
    // none.
    if (it.key() == "clip_total") continue;
    if (it.key() == "clip_count") {
      out["clip_count"] = analysed;
      if (total > analysed) out["clip_total"] = total;
      placed = true;
      continue;
    }
    out[it.key()] = std::move(it.value());
  }
  // A document without a count gets it at the end.
  if (!placed) {
    out["clip_count"] = analysed;
    if (total > analysed) out["clip_total"] = total;
  }
  doc = std::move(out);
}

void copy_thumbnails(const Json& results, Json& stored) {
  if (!results.is_array() || !stored.is_array()) return;
  // Entries are matched by position alone, up to the shorter list, so both sides must still be in
  // the same order.
  for (size_t i = 0; i < results.size() && i < stored.size(); ++i) {
    for (const char* list : {"highlights", "speech", "filler_ranges"}) {
      const Json& ours = member_or_null(results[i], list);
      if (!stored[i].is_object()) continue;
      Json& theirs = stored[i][list];
      if (!ours.is_array() || !theirs.is_array()) continue;
      for (size_t k = 0; k < ours.size() && k < theirs.size(); ++k) {
        const Json& thumb = member_or_null(ours[k], "thumbnail");
        // An entry without a new still keeps the one it has stored.
        if (thumb.is_string() && theirs[k].is_object()) theirs[k]["thumbnail"] = thumb;
      }
    }
  }
}

}  // namespace zelko
