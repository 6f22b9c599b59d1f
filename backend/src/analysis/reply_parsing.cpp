/*
 * Turns the text of an AI reply into sorted, normalized records. Both parsers strip code fences
 * and then try to read the text as JSON. A combined reply that fails is salvaged element by
 * element and, if anything useful survives, takes the same path as an intact one; a highlight-only
 * reply that fails yields an empty list. Text that cannot be read is logged, while readable JSON
 * of the wrong shape throws MalformedReplyError to the caller.
 */
#include "analysis/reply_parsing.hpp"

#include <algorithm>
#include <iostream>

#include "analysis/postprocess.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"

namespace zelko {
namespace {

Json sorted_by_time(const Json& list, const char* key) {
  std::vector<Json> v(list.begin(), list.end());
  // Stable, so entries with the same time keep the order of the reply.
  std::stable_sort(v.begin(), v.end(),
                   [key](const Json& a, const Json& b) { return timecode_seconds(a, key) < timecode_seconds(b, key); });
  Json out = Json::array();
  for (auto& m : v) out.push_back(std::move(m));
  return out;
}

// The array under `key` (empty when missing); every element must be an object.
Json array_member(const Json& reply, const char* key) {
  auto it = reply.find(key);
  // An explicit null counts as missing, not as malformed.
  if (it == reply.end() || it->is_null()) return Json::array();
  if (!it->is_array()) throw MalformedReplyError(std::string("AI reply: \"") + key + "\" is not a list");
  for (const auto& e : *it) {
    if (!e.is_object()) {
      throw MalformedReplyError(std::string("AI reply: an entry of \"") + key + "\" is not an object");
    }
  }
  return *it;
}

// The elements of the array that follows `"key": [` in a damaged reply.
Json salvage_array(const std::string& text, const std::string& key) {
  Json out = Json::array();
  const std::string quoted = "\"" + key + "\"";
  size_t pos = 0;
  size_t open = std::string::npos;
  // The quoted word may also occur as a value, so a match counts only when a colon and an opening
  // bracket follow it; otherwise the search moves on.
  while ((pos = text.find(quoted, pos)) != std::string::npos) {
    size_t i = pos + quoted.size();
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == ':') {
      ++i;
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      if (i < text.size() && text[i] == '[') {
        open = i;
        break;
      }
    }
    pos += quoted.size();
  }
  if (open == std::string::npos) return out;
  int depth = 0;
  size_t element_start = 0;
  for (size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      // Depth 0 means between elements, so this brace opens a new one; deeper braces belong to
      // objects nested inside it.
      if (depth == 0) element_start = i;
      ++depth;
    } else if (c == '}') {
      if (depth == 0) continue;  // a stray closing brace outside any element
      --depth;
      if (depth == 0) {
        // An element that does not parse is dropped by itself and the scan goes on with the next.
        // One cut off by the end of the text never gets back to depth 0, so it is not tried at
        // all.
        try {
          Json e = parse_json(std::string_view(text).substr(element_start, i - element_start + 1));
          out.push_back(std::move(e));
        } catch (const std::exception&) {
        }
      }
    } else if (c == ']' && depth == 0) {
      // A bracket inside an element closes a nested list; only one at depth 0 ends the array.
      break;
    }
  }
  return out;
}

// The order of steps matters. Reactions are checked before ends are stretched, because a 3-second
// reaction becomes 13 seconds long and would then be demoted. Merging comes last: it needs entries
// sorted by start and works on the stretched ends, so speech at 0-10 and 20-25, stretched to 0-18
// and 20-33, joins into 0-33.
CombinedAnalysis read_reply_object(const Json& reply) {
  if (!reply.is_object()) throw MalformedReplyError("AI reply is not a JSON object");
  CombinedAnalysis a;
  a.highlights = array_member(reply, "highlights");
  a.speech = array_member(reply, "speech");
  a.dead_zones = array_member(reply, "dead_zones");
  // The key is looked up first because indexing a const object by a missing key is not allowed.
  a.upside_down = reply.contains("upside_down") && is_truthy(reply["upside_down"]);
  for (auto& h : a.highlights) normalize_excitement(h);
  a.highlights = sorted_by_time(a.highlights, "timecode");
  a.speech = sorted_by_time(a.speech, "timecode");
  a.dead_zones = sorted_by_time(a.dead_zones, "start");
  demote_overlong_reactions(a.speech);
  enforce_speech_min_duration(a.speech);
  a.speech = merge_overlapping_speech(a.speech);
  return a;
}

}  // namespace

// The AI service is asked for an integer 1-11 but sometimes writes "7" or
// 7.6. Numbers and numeric text are rounded to the nearest integer (exact
// halves to even, like every rounding here); anything else carries no score
// and the key is dropped, which every reader treats as level 0.
void normalize_excitement(Json& highlight) {
  auto it = highlight.find("excitement");
  // Integers pass through unchanged, whatever their size.
  if (it == highlight.end() || it->is_number_integer()) return;
  const bool numeric = it->is_number() ||
                       (it->is_string() && parse_number(it->get_ref<const std::string&>()).has_value());
  if (numeric) {
    *it = level_value(*it);
  } else {
    highlight.erase(it);
  }
}

// Drops the whole first line of a fenced reply, language tag included. The closing fence is
// optional, since a truncated reply may have lost it. A fence with no line break after it leaves
// empty text.
std::string strip_markdown_fences(const std::string& text) {
  std::string t(trim(text));
  if (t.rfind("```", 0) == 0) {
    const size_t nl = t.find('\n');
    t = nl == std::string::npos ? std::string() : t.substr(nl + 1);
    const std::string_view tv = trim(t);
    if (tv.size() >= 3 && tv.substr(tv.size() - 3) == "```") {
      // The new string is built in full before t is replaced, so the view into t is still valid
      // while it is read.
      t = std::string(tv.substr(0, tv.size() - 3));
    }
  }
  return std::string(trim(t));
}

std::optional<Json> salvage_partial_combined_json(const std::string& text) {
  std::string t = text;
  const size_t brace = t.find('{');
  // Any prose before the first brace is cut off.
  if (brace != std::string::npos && brace > 0) t = t.substr(brace);
  Json out = Json::object();
  out["highlights"] = salvage_array(t, "highlights");
  out["speech"] = salvage_array(t, "speech");
  out["dead_zones"] = salvage_array(t, "dead_zones");
  // Dead zones alone do not count as a rescue. The orientation flag is not recovered either, so a
  // salvaged reply reads as not upside down.
  if (out["highlights"].empty() && out["speech"].empty()) return std::nullopt;
  log::warning("Salvaged {} highlights and {} speech entries from a truncated reply", out["highlights"].size(),
               out["speech"].size());
  return out;
}

namespace {

// A reply's JSON, or nothing when it is not JSON at all; one nested past
// the reader's limit is refused outright.
std::optional<Json> reply_json(const std::string& text) {
  // The two failures are kept apart because callers treat them differently: no value lets them
  // salvage or give up quietly, while the nesting limit stops them with an exception.
  try {
    return parse_json(text);
  } catch (const JsonLimitError&) {
    throw MalformedReplyError("AI reply is nested too deeply");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

CombinedAnalysis parse_combined_reply(const std::string& raw, const std::string& finish_reason) {
  const std::string text = strip_markdown_fences(raw);
  // The finish reason is only reported; the text is parsed whatever it says.
  if (!finish_reason.empty() && finish_reason != "STOP") {
    log::warning("The AI reply ended with finish reason {} (it may be incomplete)", finish_reason);
  }
  std::optional<Json> reply = reply_json(text);
  if (!reply) {
    log::warning("The AI reply is not valid JSON; trying to salvage it");
    reply = salvage_partial_combined_json(text);
    if (!reply) {
      log::warning("Unreadable reply: {}", utf8_prefix(repair_utf8(text), 300));
      // An empty result rather than an error, so the caller sees a clip without moments.
      return CombinedAnalysis{};
    }
  }
  return read_reply_object(*reply);
}

// Expects a bare array, not an object with a highlights key, and makes no attempt to salvage a
// damaged one.
Json parse_highlight_reply(const std::string& raw, std::optional<int> top_n) {
  const std::string text = strip_markdown_fences(raw);
  std::optional<Json> parsed = reply_json(text);
  if (!parsed) {
    log::warning("The AI reply is not valid JSON: {}", utf8_prefix(repair_utf8(text), 300));
    return Json::array();
  }
  Json& reply = *parsed;
  if (!reply.is_array()) throw MalformedReplyError("AI reply is not a JSON array");
  for (auto& h : reply) {
    if (!h.is_object()) throw MalformedReplyError("AI reply: a highlight is not an object");
    // Scores are normalized before the sort, which compares levels.
    normalize_excitement(h);
  }
  std::vector<Json> v(reply.begin(), reply.end());
  std::stable_sort(v.begin(), v.end(),
                   [](const Json& a, const Json& b) { return moment_level(a) > moment_level(b); });
  // A top_n of 0 empties the list; a negative one is ignored.
  if (top_n && *top_n >= 0 && v.size() > static_cast<size_t>(*top_n)) v.resize(static_cast<size_t>(*top_n));
  Json out = Json::array();
  for (auto& h : v) out.push_back(std::move(h));
  return out;
}

}  // namespace zelko
