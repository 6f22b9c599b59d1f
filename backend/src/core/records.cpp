/*
 * Reads loosely typed JSON records, letting a missing key and a wrong type end in the same
 * fallback value. Both level readings go through level_value, so a change there shifts every
 * moment's level. The id functions accept a bare array of clip results or an object holding them
 * under "results". give_moment_ids writes the ids that find_moment_by_id compares, so a moment is
 * found by id only once it carries one.
 */
#include "core/records.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/rounding.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"

namespace zelko {

std::string text_member(const Json& obj, const char* key, const std::string& fallback) {
  const Json& v = member_or_null(obj, key);
  return v.is_string() ? v.get<std::string>() : fallback;
}
namespace {

double number_of(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parse_number(value.get_ref<const std::string&>()).value_or(0.0);
  return 0.0;
}

}  // namespace

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string clip_name_of(const Json& result) {
  const Json& clip = member_or_null(result, "clip");
  if (clip.is_string() && !clip.get_ref<const std::string&>().empty()) {
    return clip.get<std::string>();
  }
  const Json& path = member_or_null(result, "video_path");
  if (path.is_string()) return base_name(path.get<std::string>());
  return "";
}

double timecode_seconds(const Json& record, const char* key) {
  const Json& v = member_or_null(record, key);
  return v.is_string() ? timecode_to_seconds(v.get_ref<const std::string&>()) : 0.0;
}

double moment_start(const Json& moment) { return timecode_seconds(moment, "timecode"); }

double moment_end(const Json& moment) {
  const Json& v = member_or_null(moment, "end_timecode");
  if (!v.is_string() || v.get_ref<const std::string&>().empty()) return moment_start(moment);
  return timecode_to_seconds(v.get_ref<const std::string&>());
}

bool is_truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  return false;
}

bool rider_chose_angle(const Json& moment) { return is_truthy(member_or_null(moment, kRiderAngleKey)); }

void strip_internal_keys(Json& record) {
  if (!record.is_object()) return;
  for (auto it = record.begin(); it != record.end();) {
    if (!it.key().empty() && it.key().front() == '_') {
      // erase answers the element after the removed one; advancing here as well would skip a key.
      it = record.erase(it);
    } else {
      ++it;
    }
  }
}

long long level_value(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  const double v = round_half_even(number_of(value));
  constexpr double kLimit = 1e15;
  // Limited before the cast, since converting a double beyond the range of long long is undefined:
  // "1e300" gives 1000000000000000.
  if (v > kLimit) return static_cast<long long>(kLimit);
  if (v < -kLimit) return static_cast<long long>(-kLimit);
  return static_cast<long long>(v);
}

long long moment_level(const Json& moment) {
  const long long excitement = level_value(member_or_null(moment, "excitement"));
  // The rounded value decides: an excitement of 0.4 reads as 0 and gives way to zelko_level.
  if (excitement != 0) return excitement;
  return level_value(member_or_null(moment, "zelko_level"));
}

namespace {

const Json& results_of(const Json& doc) {
  // Static, so that the reference answered outlives the call.
  static const Json kNone = Json::array();
  if (doc.is_array()) return doc;
  const Json& results = member_or_null(doc, "results");
  return results.is_array() ? results : kNone;
}

template <typename Fn>
void each_moment_list(Json& doc, Fn&& fn) {
  const auto of_result = [&](Json& r) {
    if (!r.is_object()) return;
    for (const char* list : {"highlights", "speech"}) {
      auto it = r.find(list);
      if (it != r.end() && it->is_array()) fn(r, list, *it);
    }
  };
  // An object with "video_path" is taken as one clip result, and a "results" member in it is not
  // looked at.
  if (doc.is_object() && doc.contains("video_path")) {
    of_result(doc);
    return;
  }
  // contains comes first because [] on a non-const object would insert the missing key.
  Json* results = doc.is_array() ? &doc : (doc.is_object() && doc.contains("results") ? &doc["results"] : nullptr);
  if (results == nullptr || !results->is_array()) return;
  for (auto& r : *results) of_result(r);
}

}  // namespace

// Works in two passes: existing ids are all collected before a new one is made, so a generated id
// cannot clash with one stored further on. The pointers kept in between hold because the first
// pass changes nothing and the second touches only the moments' own members.
size_t give_moment_ids(Json& doc) {
  std::set<std::string> taken;
  std::vector<Json*> unnamed;
  std::vector<std::string> seeds;
  each_moment_list(doc, [&](Json& result, const char* list, Json& moments) {
    for (auto& m : moments) {
      if (!m.is_object()) continue;
      const Json& id = member_or_null(m, "id");
      // insert reports false for an id already seen, so the first holder keeps it and a later one
      // falls through to be renamed.
      if (id.is_string() && !id.get_ref<const std::string&>().empty() && taken.insert(id.get<std::string>()).second) {
        continue;
      }
      unnamed.push_back(&m);
      // The seed's parts and their order fix the id; changing either gives other ids to sessions
      // whose ids are not stored yet. The line breaks keep neighbouring parts from running
      // together.
      seeds.push_back(text_member(result, "video_path") + "\n" + list + "\n" + text_member(m, "timecode") + "\n" +
                      text_member(m, "end_timecode") + "\n" + text_member(m, "category"));
    }
  });
  for (size_t i = 0; i < unnamed.size(); ++i) {
    // FNV-1a over the seed: the same text always gives the same id.
    unsigned long long hash = 14695981039346656037ULL;
    for (const unsigned char c : seeds[i]) hash = (hash ^ c) * 1099511628211ULL;
    const std::string base = "m" + fmt::format("{:016x}", hash).substr(0, 10);
    std::string id = base;
    // Moments with equal seeds are told apart by document order: the first gets the base, the next
    // base-2, then base-3.
    for (int n = 2; taken.count(id) != 0; ++n) id = base + "-" + std::to_string(n);
    taken.insert(id);
    (*unnamed[i])["id"] = id;
  }
  return unnamed.size();
}

MomentRecord find_moment_by_id(const Json& session, const std::string& id) {
  // A moment without an id reads as "", so an empty search would otherwise match the first unnamed
  // one.
  if (id.empty()) return {};
  for (const auto& r : results_of(session)) {
    for (const char* list : {"highlights", "speech"}) {
      const Json& moments = member_or_null(r, list);
      if (!moments.is_array()) continue;
      for (const auto& m : moments) {
        if (text_member(m, "id") == id) return {&r, &m, std::string_view(list) == "speech"};
      }
    }
  }
  return {};
}

const Json* find_moment(const Json& moments, const std::string& timecode, const std::optional<std::string>& end_timecode) {
  if (!moments.is_array()) return nullptr;
  for (const auto& m : moments) {
    if (!m.is_object() || text_member(m, "timecode") != timecode) continue;
    // An empty end_timecode is still a condition: it matches only moments whose end is missing,
    // empty or not text.
    if (end_timecode && text_member(m, "end_timecode") != *end_timecode) continue;
    return &m;
  }
  return nullptr;
}

Json* find_moment(Json& moments, const std::string& timecode, const std::optional<std::string>& end_timecode) {
  // as_const selects the const overload, without which this would call itself; casting const away
  // is allowed because the caller's list was not const.
  return const_cast<Json*>(find_moment(std::as_const(moments), timecode, end_timecode));
}

}  // namespace zelko
