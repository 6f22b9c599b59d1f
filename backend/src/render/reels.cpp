#include "render/reels.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "core/records.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"
#include "media/clip_order.hpp"
#include "media/moment_match.hpp"
#include "media/slow_motion.hpp"

namespace zelko {
namespace {

// Categories that earn the bonus in gnar_score; they are compared in lower case, so entries must
// be lower case.
const std::vector<std::string> kZelkoCategories{"crash", "speed", "technical", "reaction", "close_call", "obstacle"};

// A non-object, a missing key and a value that is not text all give "", so callers need only test
// for empty.
std::string text_of(const Json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : std::string();
}

// A highlight with its clip and times in seconds. `highlight` points into the session document,
// which must outlive the item unchanged. A reversed window counts as length 0.
struct Item {
  const Json* highlight;
  std::string clip;
  double start;
  double end;
  double length() const { return std::max(0.0, end - start); }
};

std::vector<Item> flatten(const Json& session) {
  std::vector<Item> items;
  if (!session.is_object() || !session.contains("results") || !session["results"].is_array()) return items;
  for (const auto& r : session["results"]) {
    const std::string path = text_of(r, "video_path");
    // An empty path also covers a result that is no object, so the lookups after it are reached
    // only for objects.
    if (path.empty() || !r.contains("highlights") || !r["highlights"].is_array()) continue;
    for (const auto& h : r["highlights"]) {
      if (!h.is_object()) continue;
      items.push_back({&h, path, timecode_to_seconds(text_of(h, "timecode")),
                       timecode_to_seconds(text_of(h, "end_timecode"))});
    }
  }
  return items;
}

// Clips in shooting order (recording time, else GoPro chapters), moments
// in time order within each.
void by_clip_then_start(std::vector<Item>& items, const Json& session) {
  std::vector<ClipToOrder> clips;
  std::set<std::string> seen;
  const bool listed = session.is_object() && session.contains("results") && session["results"].is_array();
  for (const auto& r : listed ? session["results"] : Json::array()) {
    const std::string path = text_of(r, "video_path");
    // A clip listed in several results is ordered by the recording time of its first one.
    if (!path.empty() && seen.insert(path).second) clips.push_back({path, recorded_at_of(r)});
  }
  std::map<std::string, size_t> rank;
  for (const auto& path : in_shooting_order(clips)) rank.emplace(path, rank.size());
  // The items must come from the same session, since a clip without a rank would be given 0 and
  // sort with the first. Being stable, the sort keeps items with equal starts in their previous
  // order.
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    return std::pair(rank[a.clip], a.start) < std::pair(rank[b.clip], b.start);
  });
}

ReelMoment as_moment(const Item& item, std::optional<double> cap = std::nullopt) {
  return reel_moment(item.clip, text_of(*item.highlight, "timecode"), text_of(*item.highlight, "end_timecode"), cap,
                     item.highlight);
}

double gnar_score(const Json& h) {
  double score = static_cast<double>(moment_level(h));
  const std::string category = to_lower_ascii(text_of(h, "category"));
  if (std::find(kZelkoCategories.begin(), kZelkoCategories.end(), category) != kZelkoCategories.end()) score += 2.0;
  return score;
}

// The clip of a story beat: its own path, else the result whose path ends
// in the beat's clip name.
std::string beat_clip_path(const Json& session, const Json& beat) {
  const std::string own = text_of(beat, "video_path");
  if (!own.empty()) return own;
  std::string name = text_of(beat, "clip");
  if (name.empty()) name = text_of(beat, "filename");
  if (name.empty() || !session.contains("results") || !session["results"].is_array()) return "";
  for (const auto& r : session["results"]) {
    const std::string path = text_of(r, "video_path");
    if (path.empty()) continue;
    // The separator check keeps "b.mp4" from matching "/v/ab.mp4", while a name with folders such
    // as "day1/a.mp4" still matches "/v/day1/a.mp4".
    const bool ends = path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
                      (path[path.size() - name.size() - 1] == '/' || path[path.size() - name.size() - 1] == '\\');
    const auto slash = path.rfind('/');
    // The comparison of the last component also covers a path that is just the file name. The
    // first matching result wins.
    if (ends || path.substr(slash == std::string::npos ? 0 : slash + 1) == name) return path;
  }
  return "";
}

}  // namespace

// The table is static, so pointers from find_reel_template stay valid for the life of the process.
const std::vector<ReelTemplate>& reel_templates() {
  static const std::vector<ReelTemplate> templates{
      {"zelko", "ZELKO REEL", 28, "fast", true},
      {"recap", "ADVENTURE RECAP", 55, "medium", false},
  };
  return templates;
}

const ReelTemplate* find_reel_template(const std::string& id) {
  for (const auto& t : reel_templates()) {
    if (id == t.id) return &t;
  }
  return nullptr;
}

Json available_templates() {
  Json list = Json::array();
  for (const auto& t : reel_templates()) {
    list.push_back(Json{{"id", t.id}, {"title", t.title}, {"duration", t.duration}, {"pace", t.pace}});
  }
  return list;
}

// Takes moments from the highest score down until the budget is reached, then restores shooting
// order, so the score decides what is shown but not when.
std::vector<ReelMoment> select_gnarliest(const Json& session, double target_duration) {
  std::vector<Item> items;
  for (auto& item : flatten(session)) {
    if (item.length() > 0) items.push_back(item);
  }
  std::vector<std::pair<double, Item>> scored;
  for (auto& item : items) scored.emplace_back(gnar_score(*item.highlight), item);
  // Stable, so equal scores keep the session's order and the same session gives the same reel.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Item> taken;
  double total = 0;
  for (const auto& [score, item] : scored) {
    // Stops at the first moment that does not fit instead of trying shorter ones: with 28 s and
    // lengths 12, 10, 8, 3, it takes 12 and 10 and stops at 30. The first moment is taken even
    // when it alone exceeds the budget.
    if (!taken.empty() && total + item.length() > target_duration) break;
    taken.push_back(item);
    total += item.length();
  }
  by_clip_then_start(taken, session);
  std::vector<ReelMoment> out;
  for (const auto& item : taken) out.push_back(as_moment(item));
  return out;
}

ReelMoment reel_moment(const std::string& path, const std::string& timecode, const std::string& end_timecode,
                       std::optional<double> max_duration, const Json* highlight) {
  ReelMoment m{path, timecode, end_timecode, max_duration};
  m.slow_motion = false;  // a stretch that shows no highlight keeps its speed
  if (highlight != nullptr) {
    m.crop = stored_crop(*highlight);
    m.peak = stored_peak(*highlight);
    m.slow_motion = slow_motion_wanted(*highlight);
    m.angles = render_angles(member_or_null(*highlight, "angles"));
    m.angle_chosen = !m.angles.empty() && rider_chose_angle(*highlight);
  }
  return m;
}

// The stored highlight a story beat shows, if any.
const Json* shown_under_beat(const Json& session, const std::string& path, double start, double end) {
  const Json* result = result_of_path(session, path);
  return result ? highlight_shown(*result, start, end) : nullptr;
}

// Uses the story's beats in their own order up to the budget. Beats without a clip, a start or
// end, or a positive length are skipped.
std::vector<ReelMoment> select_representative(const Json& session, double target_duration) {
  std::vector<ReelMoment> story;
  if (session.is_object() && session.contains("story") && session["story"].is_object() &&
      session["story"].contains("beats") && session["story"]["beats"].is_array()) {
    double total = 0;
    for (const auto& beat : session["story"]["beats"]) {
      if (!beat.is_object()) continue;
      const std::string path = beat_clip_path(session, beat);
      if (path.empty()) continue;
      std::string start = text_of(beat, "timecode");
      if (start.empty()) start = text_of(beat, "start_timecode");
      const std::string end = text_of(beat, "end_timecode");
      if (start.empty() || end.empty()) continue;
      const double length = timecode_to_seconds(end) - timecode_to_seconds(start);
      if (length <= 0) continue;
      // As in select_gnarliest, a first beat longer than the whole budget is still used.
      if (total + length > target_duration && !story.empty()) break;
      story.push_back(reel_moment(path, start, end, std::nullopt,
                                  shown_under_beat(session, path, timecode_to_seconds(start), timecode_to_seconds(end))));
      total += length;
    }
  }
  // One usable beat is enough to leave out the fallback below.
  if (!story.empty()) return story;

  std::vector<Item> items = flatten(session);
  by_clip_then_start(items, session);
  if (items.empty()) return {};
  double sum = 0;
  for (const auto& item : items) sum += item.length();
  const double average = sum / std::max<size_t>(1, items.size());
  // How many average moments fill the budget, at least one: 55 s at an average of 5 s gives 11.
  // Averages under 3 s count as 3, which also avoids dividing by zero.
  const auto count = std::max<long long>(1, static_cast<long long>(std::floor(target_duration / std::max(3.0, average))));
  // Spreads the picks evenly: 40 items for 11 picks give a step of 3 and indices 0, 3, up to 30.
  // With fewer items than picks the step is 1 and the loop ends at the last item.
  const auto step = std::max<long long>(1, static_cast<long long>(items.size()) / count);
  std::vector<ReelMoment> out;
  for (long long i = 0; i < count && static_cast<size_t>(i * step) < items.size(); ++i) {
    out.push_back(as_moment(items[static_cast<size_t>(i * step)]));
  }
  return out;
}

std::pair<std::vector<ReelMoment>, std::string> build_reel_moments(const Json& session, const std::string& template_id) {
  const ReelTemplate* t = find_reel_template(template_id);
  if (!t) throw std::invalid_argument("Unknown template: " + template_id);
  // Any template other than "zelko" uses the representative selector, so a new one that needs
  // another choice must be added here.
  auto moments = std::string(t->id) == "zelko" ? select_gnarliest(session, t->duration)
                                                : select_representative(session, t->duration);
  return {std::move(moments), t->title};
}

const std::vector<std::string>& reel_aspects() {
  static const std::vector<std::string> kAspects{"9:16", "16:9"};
  return kAspects;
}

bool is_reel_aspect(const std::string& aspect) {
  const auto& all = reel_aspects();
  return std::find(all.begin(), all.end(), aspect) != all.end();
}

std::string reel_file_name(const std::string& template_id, const std::string& aspect) {
  std::string slug = aspect;
  std::replace(slug.begin(), slug.end(), ':', 'x');
  return template_id + "_" + slug + ".mp4";
}

// Turns every "x" into a colon and checks nothing; is_reel_aspect tells whether the result is a
// known aspect.
std::string reel_aspect_of_slug(const std::string& slug) {
  std::string aspect = slug;
  std::replace(aspect.begin(), aspect.end(), 'x', ':');
  return aspect;
}

}  // namespace zelko
