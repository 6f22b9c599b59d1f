/*
 * Adjusts lists of moments by their start, end and level, and writes changed times back as
 * timecode text. The speech steps form a chain: over-long reactions are relabelled and ends
 * stretched in place, then neighbouring entries are joined into a new list. The highlight steps
 * work on a copy sorted by start, because their look-ahead and their comparison with earlier
 * entries depend on that order. No state is kept between calls, so running the steps in the right
 * order is up to the caller.
 */
#include "analysis/postprocess.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/rounding.hpp"
#include "core/timecode.hpp"

namespace zelko {
namespace {

std::vector<Json> sorted_by(const Json& list, double (*key)(const Json&)) {
  std::vector<Json> v(list.begin(), list.end());
  // Stable, so moments with equal starts keep the order they came in.
  std::stable_sort(v.begin(), v.end(), [key](const Json& a, const Json& b) { return key(a) < key(b); });
  return v;
}

Json to_array(std::vector<Json> v) {
  Json out = Json::array();
  for (auto& m : v) out.push_back(std::move(m));
  return out;
}

// Counts characters by skipping UTF-8 continuation bytes (bit pattern 10xxxxxx): an accented
// letter of two bytes counts once.
size_t utf8_length(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

void demote_overlong_reactions(Json& speech) {
  int demoted = 0;
  for (auto& s : speech) {
    // The null default makes an entry without a kind compare unequal, so it is skipped.
    if (s.value("kind", Json()) != "reaction") continue;
    // Strictly longer: a reaction of exactly 8 seconds stays a reaction.
    if (moment_end(s) - moment_start(s) > REACTION_MAX_DURATION_SEC) {
      s["kind"] = "dialogue";
      s["original_kind"] = "reaction";
      ++demoted;
    }
  }
  if (demoted > 0) {
    log::info("Demoted {} over-long reaction(s) to dialogue (cap={}s)", demoted,
              static_cast<int>(REACTION_MAX_DURATION_SEC));
  }
}

void enforce_speech_min_duration(Json& speech, double min_duration, double buffer) {
  for (auto& s : speech) {
    const double start = moment_start(s);
    double end = moment_end(s);
    // With the defaults, speech from 10 to 12 first ends at 15, then at 23 once the buffer is
    // added.
    if (end - start < min_duration) end = start + min_duration;
    end += buffer;
    s["end_timecode"] = seconds_to_timecode(std::trunc(end));
  }
  log::info("Speech duration enforcement: {}/{} moments extended", speech.size(), speech.size());
}

Json merge_overlapping_speech(const Json& speech) {
  if (speech.size() <= 1) return speech;
  Json out = Json::array();
  out.push_back(speech[0]);
  for (size_t i = 1; i < speech.size(); ++i) {
    const Json& entry = speech[i];
    Json& last = out.back();
    // The comparison uses the end as grown so far, so joins chain: 0-10, 12-20 and 22-30 become a
    // single entry 0-30.
    if (moment_start(entry) <= moment_end(last) + kSpeechMergeToleranceSec) {
      if (moment_end(entry) > moment_end(last)) last["end_timecode"] = seconds_to_timecode(std::trunc(moment_end(entry)));
      if (entry.value("notable", Json()) == true) last["notable"] = true;
      const std::string mine = last.value("description", Json()).is_string() ? last["description"].get<std::string>() : "";
      const Json& theirs = entry.value("description", Json());
      // The longer description wins, measured in characters rather than bytes; on a tie the
      // earlier entry's text stays.
      if (theirs.is_string() && utf8_length(theirs.get<std::string>()) > utf8_length(mine)) {
        last["description"] = theirs;
      }
    } else {
      out.push_back(entry);
    }
  }
  return out;
}

Json boost_cascade_triggers(const Json& highlights) {
  if (highlights.size() < 3) return highlights;
  std::vector<Json> v = sorted_by(highlights, moment_start);
  // Only later highlights are looked at, and those have not been raised yet, so one boost never
  // feeds another.
  for (size_t i = 0; i < v.size(); ++i) {
    const double end = moment_end(v[i]);
    int count = 0;
    long long highest = 0;
    for (size_t j = i + 1; j < v.size(); ++j) {
      // Starts are sorted, so the first one past the window ends the search.
      if (moment_start(v[j]) > end + kCascadeWindowSec) break;
      const long long level = moment_level(v[j]);
      if (level >= kCascadeTriggerLevel) {
        ++count;
        highest = std::max(highest, level);
      }
    }
    // A 7 followed by three 8s becomes 9; one already level with its strongest follower is left
    // alone.
    if (count >= kCascadeFollowers && moment_level(v[i]) < highest) {
      v[i]["excitement"] = std::min(kCascadeCap, highest + 1);
      v[i]["_boosted"] = true;
    }
  }
  return to_array(std::move(v));
}

Json compute_filler_ranges(double duration, const Json& highlights, const Json& speech, const Json& dead_zones,
                           double padding) {
  std::vector<std::pair<double, double>> spans;
  for (const Json* list : {&highlights, &speech}) {
    for (const auto& m : *list) {
      // Padding is clamped to the clip: in 60 seconds, a highlight at 10-20 padded by 2 covers
      // 8-22, leaving fillers 0-8 and 22-60.
      spans.emplace_back(std::max(0.0, moment_start(m) - padding), std::min(duration, moment_end(m) + padding));
    }
  }
  for (const auto& z : dead_zones) spans.emplace_back(timecode_seconds(z, "start"), timecode_seconds(z, "end"));

  Json fillers = Json::array();
  auto emit = [&](double a, double b) {
    // Also drops negative gaps, as when a dead zone, which is not clamped, ends after the clip
    // does.
    if (b - a < kFillerMinimumSec) return;
    Json f = Json::object();
    f["start"] = seconds_to_timecode(a);
    f["end"] = seconds_to_timecode(b);
    f["duration"] = round_half_even(b - a, 1);
    fillers.push_back(std::move(f));
  };
  // The merge below starts from the first span, so it needs at least one.
  if (spans.empty()) {
    emit(0.0, duration);
    return fillers;
  }
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<double, double>> merged{spans.front()};
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first <= merged.back().second) {
      // A span may lie wholly inside the one before, so the end must not move back.
      merged.back().second = std::max(merged.back().second, spans[i].second);
    } else {
      merged.push_back(spans[i]);
    }
  }
  emit(0.0, merged.front().first);
  for (size_t i = 1; i < merged.size(); ++i) emit(merged[i - 1].second, merged[i].first);
  emit(merged.back().second, duration);
  return fillers;
}

Json offset_timecodes(const Json& moments, double offset) {
  Json out = Json::array();
  for (const auto& m : moments) {
    Json copy = m;
    copy["timecode"] = seconds_to_timecode(moment_start(m) + offset);
    auto end = m.find("end_timecode");
    // Without an end there is nothing to move; readers then take the moved start as the end.
    if (end != m.end() && end->is_string() && !end->get_ref<const std::string&>().empty()) {
      copy["end_timecode"] = seconds_to_timecode(timecode_to_seconds(end->get<std::string>()) + offset);
    }
    out.push_back(std::move(copy));
  }
  return out;
}

Json deduplicate_moments(const Json& moments, double window) {
  if (moments.empty()) return moments;
  std::vector<Json> kept;
  for (auto& m : sorted_by(moments, moment_start)) {
    const double start = moment_start(m);
    bool duplicate = false;
    for (auto& k : kept) {
      if (std::fabs(moment_start(k) - start) <= window) {
        // Replacing the kept moment also moves the point later ones are measured from. With a
        // window of 10, a stronger moment at 8 replaces the one at 0, and one at 16 is then a
        // duplicate too.
        if (moment_level(m) > moment_level(k)) k = m;
        duplicate = true;
        break;
      }
    }
    if (!duplicate) kept.push_back(m);
  }
  return to_array(sorted_by(to_array(std::move(kept)), moment_start));
}

Json merge_scenes(const Json& highlights, double gap) {
  if (highlights.empty()) return highlights;
  const std::vector<Json> v = sorted_by(highlights, moment_start);
  // Scenes hold pointers into v, which must stay unchanged and outlive them.
  std::vector<std::vector<const Json*>> scenes{{&v[0]}};
  for (size_t i = 1; i < v.size(); ++i) {
    if (moment_start(v[i]) <= moment_end(*scenes.back().back()) + gap) {
      scenes.back().push_back(&v[i]);
    } else {
      scenes.push_back({&v[i]});
    }
  }
  Json out = Json::array();
  for (const auto& scene : scenes) {
    const Json* best = scene.front();
    for (const Json* h : scene) {
      if (moment_level(*h) > moment_level(*best)) best = h;
    }
    // The scene opens at most 15 seconds before its best highlight and never before its first. For
    // highlights at 100-105, 150-155 (the best) and 195-200 the result is 135-165, cut by the
    // length cap.
    const double start = std::max(moment_start(*best) - 15.0, moment_start(*scene.front()));
    const double end = std::min(start + kSceneLengthCapSec, moment_end(*scene.back()));
    Json merged = *best;
    merged["timecode"] = minutes_seconds_truncated(start);
    merged["end_timecode"] = minutes_seconds_truncated(end);
    merged["_scene_count"] = scene.size();
    out.push_back(std::move(merged));
  }
  return out;
}

}  // namespace zelko
