/*
 * Turns a session and an export choice into an ordered list of pieces, and that list into a render
 * request, a dry run or a timeline for an editor. The planners for a story, for picked moments,
 * for given pieces and for a reel all end in the same kind of piece. A piece's window is its
 * timecodes widened by pre-roll and padding, so these must be set before speech windows or
 * overlaps are worked out. The render request and the dry run leave out pieces whose files cannot
 * be reached; the timeline goes by the session alone.
 */
#include "plan/export_plan.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "core/media_path.hpp"
#include "core/records.hpp"
#include "core/rounding.hpp"
#include "core/status_error.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"
#include "media/cameras.hpp"
#include "media/moment_match.hpp"
#include "media/probe.hpp"
#include "media/slow_motion.hpp"
#include "media/stored_moment.hpp"

namespace zelko {
namespace {

// A shorter window is left out of the dry run.
constexpr double kMinPieceSeconds = 0.1;
// Picked speech that starts less than this after a kept highlight ends gets no piece of its own.
constexpr double kSpeechNearSeconds = 2;
// The gap between two widened windows must be longer than this to get a transition.
constexpr double kTransitionGapSeconds = 15;
// A longer filler range is cut to this length around its middle.
constexpr double kTransitionMaxSeconds = 10;
// A filler range with a shorter recorded duration is not used.
constexpr double kTransitionMinFiller = 5;

// Gives a static empty array when "results" is missing or no array, so callers can loop without a
// check. The reference points into the session and holds only as long as that does.
const Json& results_of(const Json& session) {
  static const Json kNone = Json::array();
  const Json& results = member_or_null(session, "results");
  return results.is_array() ? results : kNone;
}

// The first result of that clip name wins. The pointer goes into the session, which must outlive
// it unchanged.
const Json* result_named(const Json& session, const std::string& clip) {
  for (const auto& r : results_of(session)) {
    if (r.is_object() && clip_name_of(r) == clip) return &r;
  }
  return nullptr;
}

// The speech heard on a clip: its own, and what another camera's speech
// keeps as this clip's angle of it (on this clip's time).
std::vector<Json> speech_heard(const Json& session, const Json& result) {
  std::vector<Json> out;
  const Json& own = member_or_null(result, "speech");
  if (own.is_array()) out.insert(out.end(), own.begin(), own.end());
  const std::string path = text_member(result, "video_path");
  // Without this return, an empty path would match each angle that has no path of its own.
  if (path.empty()) return out;
  for (const auto& r : results_of(session)) {
    const Json& speech = member_or_null(r, "speech");
    if (!speech.is_array()) continue;
    for (const auto& s : speech) {
      const Json& angles = member_or_null(s, "angles");
      if (!angles.is_array()) continue;
      for (const auto& a : angles) {
        if (text_member(a, "video_path") == path) out.push_back(a);
      }
    }
  }
  return out;
}

// Speech the viewer should hear whole: dialogue, reactions and words to the
// camera (older records: notable speech), when it overlaps the window.
Json speech_windows(const std::vector<Json>& speech, double from, double to) {
  Json out = Json::array();
  for (const auto& s : speech) {
    if (!s.is_object()) continue;
    const Json& kind = member_or_null(s, "kind");
    // A record with a kind is judged by the kind alone; "notable" counts only where the kind is
    // missing or null.
    const bool wanted = kind.is_string() ? (kind == "dialogue" || kind == "reaction" || kind == "to_camera")
                                         : (kind.is_null() && member_or_null(s, "notable") == true);
    if (!wanted) continue;
    const std::string s_start = text_member(s, "timecode");
    // Speech without an end counts as a point in time at its start.
    const std::string s_end = text_member(s, "end_timecode", s_start);
    // Touching is not overlapping: for a window of 10 to 20 s, speech from 5 to 10 is left out,
    // while speech from 5 to 11 is listed whole, not cut to the window.
    if (timecode_to_seconds(s_end) <= from || timecode_to_seconds(s_start) >= to) continue;
    out.push_back(Json::array({s_start, s_end}));
  }
  return out;
}

std::vector<RenderAngle> render_angles_of(const std::vector<MomentCamera>& cameras) {
  std::vector<RenderAngle> out;
  for (const auto& c : cameras) out.push_back({c.video_path, c.offset, c.upside_down});
  return out;
}

void apply_overlays(RenderMoment& m, const PieceOverlays& o) {
  m.overlay_speed = o.speed;
  m.overlay_altitude = o.altitude;
  m.overlay_gforce = o.gforce;
  m.overlay_heart_rate = o.heart_rate;
  m.overlay_power = o.power;
  m.overlay_cadence = o.cadence;
}

// The stored choices of the first moment a piece shows: its crop, cameras
// (and whether the rider chose the lead), peak and slow-motion choice.
void take_choices(RenderMoment& m, const StoredMoment& shown) {
  m.crop = shown.crop;
  m.angles = render_angles_of(shown.cameras);
  m.angle_chosen = shown.angle_chosen;
  m.peak = shown.peak;
  // A speech moment never asks for slow motion, whatever its record says.
  m.slow_motion = shown.kind != MomentKind::kSpeech && shown.slow_motion;
}

// Empties the same five fields that take_choices fills, so a piece that shows no stored moment
// carries no crop, cameras, peak or slow motion from elsewhere.
void clear_choices(RenderMoment& m) {
  m.crop.reset();
  m.angles.clear();
  m.angle_chosen = false;
  m.peak.reset();
  // Footage between the moments keeps its speed.
  m.slow_motion = false;
}

// The widened start in seconds. It falls below 0 for a moment near the start of its clip, which
// does no harm to the overlap tests.
double piece_start(const RenderMoment& m) { return timecode_to_seconds(m.timecode) - m.pre_roll; }
double piece_end(const RenderMoment& m) { return timecode_to_seconds(m.end_timecode) + m.padding; }

std::string clip_of_path(const Json& session, const std::string& path) {
  if (const Json* r = result_of_path(session, path)) return clip_name_of(*r);
  // A path the session does not hold is shown by its file name.
  return base_name(path);
}

std::optional<double> clip_seconds(const Json& session, const std::string& path) {
  const Json* r = result_of_path(session, path);
  if (r == nullptr) return std::nullopt;
  const Json& d = member_or_null(member_or_null(*r, "video_info"), "duration");
  // A recorded length of 0 counts as unknown, the same as none.
  if (d.is_number() && d.get<double>() > 0) return d.get<double>();
  return std::nullopt;
}

std::optional<Rate> clip_rate(const Json& session, const std::string& path) {
  const Json* r = result_of_path(session, path);
  if (r == nullptr) return std::nullopt;
  const Json& info = member_or_null(*r, "video_info");
  const Json& num = member_or_null(info, "fps_num");
  const Json& den = member_or_null(info, "fps_den");
  // Both parts must be positive, since a rate with a zero denominator has no value. They are kept
  // apart so that a rate such as 30000/1001 stays exact.
  if (!num.is_number() || !den.is_number() || num.get<double>() <= 0 || den.get<double>() <= 0) return std::nullopt;
  return Rate{static_cast<long long>(num.get<double>()), static_cast<long long>(den.get<double>())};
}

// Each piece filmed by several cameras shown from the one whose picture (as
// the session records it) stands as the output does.
void fit_views(std::vector<RenderMoment>& pieces, const std::string& aspect_ratio, const Json& session) {
  show_fitting_views(pieces, aspect_ratio, [&session](const std::string& path) -> std::optional<Size> {
    const Json* r = result_of_path(session, path);
    if (r == nullptr) return std::nullopt;
    const DisplaySize shown = displayed_size(member_or_null(*r, "video_info"));
    // An unrecorded picture size is answered with nothing rather than with a size of 0 by 0.
    if (shown.width <= 0 || shown.height <= 0) return std::nullopt;
    return Size{shown.width, shown.height};
  });
}

}  // namespace

double level_lead_in(long long level) {
  // Ordered from the highest level down, because the first row reached wins: level 12 gives 15 s,
  // level 8 gives 9 and level 5 falls through to 0. A new row must keep this order.
  static constexpr std::pair<long long, double> kLeadIns[] = {{10, 15}, {9, 12}, {8, 9}, {7, 6}, {6, 4}};
  for (const auto& [least, lead] : kLeadIns) {
    if (level >= least) return lead;
  }
  return 0;
}

// The keys are lower case, so the type is lowered before the search: "Crash" gives 12. An unknown
// type gives 0, which leaves the choice to the other lead-ins it is compared with.
double type_lead_in(const std::string& type) {
  static const std::map<std::string, double> kLeadIns{{"crash", 12},    {"close_call", 12}, {"near_miss", 12},
                                                      {"dramatic", 10}, {"climax", 10},     {"payoff", 8},
                                                      {"obstacle", 5},  {"technical", 5}};
  const auto it = kLeadIns.find(to_lower_ascii(type));
  return it == kLeadIns.end() ? 0 : it->second;
}

// A missing key leaves its overlay off. The values fill the members by position, so their order
// must follow the declaration of PieceOverlays.
PieceOverlays PieceOverlays::from_json(const Json& j) {
  const auto on = [&j](const char* key) { return member_or_null(j, key) == true; };
  return {on("speed"), on("altitude"), on("gforce"), on("heart_rate"), on("power"), on("cadence")};
}

// Works in two passes: each beat becomes a piece with its own lead-in, speech and choices, then
// overlapping pieces of one clip are joined. Pieces follow the order of the beats, not the time of
// the ride.
ExportPlan plan_story(const Json& session, const PieceOverlays& overlays) {
  ExportPlan plan;
  const Json& beats = member_or_null(member_or_null(session, "story"), "beats");
  if (!beats.is_array()) return plan;
  struct Piece {
    RenderMoment m;
    // Needed only until the pieces are joined; it does not go into the plan.
    bool trimmed = false;
  };
  std::vector<Piece> pieces;
  for (const auto& beat : beats) {
    // A beat the rider took out of the story stays in it, marked.
    if (!beat.is_object() || member_or_null(beat, "excluded") == true) continue;
    const Json* r = result_named(session, text_member(beat, "clip"));
    // A beat whose clip the session does not hold, or holds without a path, is passed over without
    // an error.
    if (r == nullptr || text_member(*r, "video_path").empty()) continue;
    Piece p;
    RenderMoment& m = p.m;
    m.video_path = text_member(*r, "video_path");
    m.timecode = text_member(beat, "timecode", "0:00");
    // A beat without an end is a single point in time; unless it is trimmed, lead-in and padding
    // still give it length.
    m.end_timecode = text_member(beat, "end_timecode", m.timecode);
    m.upside_down = member_or_null(*r, "upside_down") == true;
    apply_overlays(m, overlays);
    // Cleared first, because take_choices below is skipped for a beat that shows no stored moment.
    clear_choices(m);
    // The moment the beat names, else the one it shows.
    std::optional<StoredMoment> shown;
    const std::string named = text_member(beat, "moment_id");
    if (!named.empty()) {
      shown = moment_by_id(session, named);
      // A moment of another clip would bring a crop and cameras for other footage, so it is
      // dropped and the search by time below takes over.
      if (shown && shown->video_path != m.video_path) shown.reset();
    }
    if (!shown) {
      const double start = timecode_to_seconds(m.timecode);
      const double end = timecode_to_seconds(m.end_timecode);
      // Highlights are tried before speech, so speech lends its choices only where no highlight is
      // found.
      if (const Json* h = highlight_shown(*r, start, end)) {
        shown = read_moment(*r, *h, false);
      } else if (const Json* s = best_match(member_or_null(*r, "speech"), start, end)) {
        shown = read_moment(*r, *s, true);
      }
    }
    p.trimmed = member_or_null(beat, "trimmed") == true;
    // A trimmed beat runs exactly from its timecode to its end, so nothing widens it and no speech
    // windows are kept for it.
    if (p.trimmed) {
      m.pre_roll = 0;
      m.padding = 0;
      m.speech_windows = Json::array();
    } else {
      m.padding = kPiecePadding;
      // The longest lead-in wins; they are not added up. A "payoff" beat (8 s) that shows a level
      // 9 (12 s) "obstacle" (5 s) starts 12 s early, or kBaseLeadIn early if that is longer. A
      // speech moment brings no lead-in of its own.
      m.pre_roll = std::max({type_lead_in(text_member(beat, "beat")),
                             shown && shown->kind != MomentKind::kSpeech ? type_lead_in(shown->category) : 0.0,
                             shown && shown->kind != MomentKind::kSpeech ? level_lead_in(shown->level) : 0.0,
                             kBaseLeadIn});
      m.speech_windows = speech_windows(speech_heard(session, *r), piece_start(m), piece_end(m));
    }
    if (shown) {
      take_choices(m, *shown);
      // A moment stored without an id still lends its choices but cannot be named by the piece.
      if (!shown->id.empty()) m.moment_ids.push_back(shown->id);
    }
    pieces.push_back(std::move(p));
  }
  // Untrimmed beats of one clip whose windows overlap become one piece, at
  // the place of the first.
  std::vector<Piece> kept;
  for (auto& p : pieces) {
    const double a = piece_start(p.m);
    const double b = piece_end(p.m);
    // A trimmed piece neither joins another nor is joined, so its edges stay exact. The strict
    // comparisons keep windows that only touch apart.
    const auto into = p.trimmed ? kept.end() : std::find_if(kept.begin(), kept.end(), [&](const Piece& k) {
      return !k.trimmed && k.m.video_path == p.m.video_path && a < piece_end(k.m) && b > piece_start(k.m);
    });
    if (into == kept.end()) {
      kept.push_back(std::move(p));
      continue;
    }
    RenderMoment& k = into->m;
    const double ua = std::min(a, piece_start(k));
    const double ub = std::max(b, piece_end(k));
    // The joined window is turned back into timecodes with k's own pre-roll and padding, so that
    // piece_start and piece_end give the union again. Say k runs from 100 to 110 with 5 s before
    // and 2 s after, thus covers 95 to 112. Joined with a window of 108 to 130 it covers 95 to
    // 130, so its timecodes become 100 and 128.
    k.timecode = format_duration(ua + k.pre_roll);
    k.end_timecode = format_duration(ub - k.padding);
    for (auto& w : p.m.speech_windows) k.speech_windows.push_back(std::move(w));
    // The earlier piece's choices win, and the joining one only fills in what is missing.
    // angle_chosen moves together with the angles, since it tells how their lead was picked.
    if (k.angles.empty() && !p.m.angles.empty()) {
      k.angles = p.m.angles;
      k.angle_chosen = p.m.angle_chosen;
    }
    if (!k.crop) k.crop = p.m.crop;
    for (auto& id : p.m.moment_ids) {
      // New ids go to the end, so the first moment of the piece stays first; timeline_of_plan
      // describes a piece by the first id it can find.
      if (std::find(k.moment_ids.begin(), k.moment_ids.end(), id) == k.moment_ids.end()) k.moment_ids.push_back(id);
    }
  }
  for (auto& p : kept) plan.pieces.push_back(std::move(p.m));
  return plan;
}

// Walks the clips in the session's order and sorts by time within each, so the order of `ids` does
// not matter. Ids found nowhere are reported in the plan instead of failing it.
ExportPlan plan_moments(const Json& session, const std::vector<std::string>& ids, bool transitions,
                        const PieceOverlays& overlays) {
  ExportPlan plan;
  std::set<std::string> wanted;
  for (const auto& id : ids) {
    // insert tells whether the id is new, so a repeated unknown id is reported once.
    if (wanted.insert(id).second && find_moment_by_id(session, id).moment == nullptr) plan.unknown_ids.push_back(id);
  }
  for (const auto& r : results_of(session)) {
    if (!r.is_object() || text_member(r, "video_path").empty()) continue;
    struct Item {
      RenderMoment m;
      bool speech = false;
      // The moment's own times without pre-roll and padding; sorting and the speech test go by
      // these.
      double start = 0;
      double end = 0;
    };
    std::vector<Item> items;
    // Highlights go in first and the sort below is stable, so at an equal start the highlight
    // stands ahead of the speech and is already kept when the speech is tested.
    for (const bool speech : {false, true}) {
      const Json& list = member_or_null(r, speech ? "speech" : "highlights");
      if (!list.is_array()) continue;
      for (const auto& record : list) {
        if (!record.is_object() || wanted.count(text_member(record, "id")) == 0) continue;
        const StoredMoment sm = read_moment(r, record, speech);
        Item it;
        it.speech = speech;
        it.start = sm.start;
        it.end = sm.end;
        RenderMoment& m = it.m;
        m.video_path = sm.video_path;
        m.timecode = sm.timecode;
        m.end_timecode = sm.end_timecode;
        m.padding = kPiecePadding;
        // Level and category lengthen the lead-in of highlights only; speech starts with the base
        // lead-in.
        m.pre_roll = speech ? kBaseLeadIn : std::max({level_lead_in(sm.level), type_lead_in(sm.category), kBaseLeadIn});
        m.upside_down = member_or_null(r, "upside_down") == true;
        apply_overlays(m, overlays);
        if (speech) {
          clear_choices(m);
          // The picked speech itself is what must be heard whole, so its own times are the only
          // window.
          m.speech_windows = Json::array({Json::array({sm.timecode, sm.end_timecode})});
        } else {
          take_choices(m, sm);
          m.speech_windows = speech_windows(speech_heard(session, r), piece_start(m), piece_end(m));
        }
        m.moment_ids.push_back(sm.id);
        items.push_back(std::move(it));
      }
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.start < b.start; });
    std::vector<Item> kept;
    for (auto& it : items) {
      // Speech is compared with the highlights kept before it: after a highlight of 60 to 70 s,
      // speech from 71 s is dropped and speech from 72 s keeps its own piece.
      const bool near_highlight = it.speech && std::any_of(kept.begin(), kept.end(), [&](const Item& k) {
        return !k.speech && it.start < k.end + kSpeechNearSeconds && it.end > k.start - kSpeechNearSeconds;
      });
      if (!near_highlight) kept.push_back(std::move(it));
    }
    for (size_t i = 0; i < kept.size(); ++i) {
      if (transitions && i > 0) {
        // Measured between the widened windows, so a transition does not count footage the pieces
        // already show. With the last moment ending at 100 s plus 2 s padding, and the next
        // starting at 130 s less 12 s pre-roll, the gap runs from 102 to 118 s: 16 s, just enough.
        const double gap_start = kept[i - 1].end + kept[i - 1].m.padding;
        const double gap_end = kept[i].start - kept[i].m.pre_roll;
        const Json& fillers = member_or_null(r, "filler_ranges");
        if (gap_end - gap_start > kTransitionGapSeconds && fillers.is_array()) {
          for (const auto& f : fillers) {
            const double fs = timecode_seconds(f, "start");
            const double fe = timecode_seconds(f, "end");
            const Json& d = member_or_null(f, "duration");
            // The range may stick out of the gap by up to 2 s at either end. The shortest length
            // is tested on the recorded "duration", so a range without one is not used.
            if (fs < gap_start - 2 || fe > gap_end + 2 || !d.is_number() || d.get<double>() < kTransitionMinFiller) continue;
            // Takes the middle of the range: 103 to 117 s gives 10 s from 105 to 115, while a
            // range of 6 s is used whole from its start.
            const double length = std::min(kTransitionMaxSeconds, fe - fs);
            const double at = std::max(fs, (fs + fe) / 2 - length / 2);
            // The filler gets no moment ids, by which the dry run and the timeline treat it as
            // plain footage.
            RenderMoment filler;
            filler.video_path = kept[i].m.video_path;
            filler.timecode = minutes_seconds_rounded(at);
            filler.end_timecode = minutes_seconds_rounded(at + length);
            filler.padding = 0;
            filler.pre_roll = 0;
            filler.upside_down = kept[i].m.upside_down;
            apply_overlays(filler, overlays);
            clear_choices(filler);
            plan.pieces.push_back(std::move(filler));
            // One transition for a gap: the first range that fits, placed ahead of the piece it
            // leads to.
            break;
          }
        }
      }
      plan.pieces.push_back(std::move(kept[i].m));
    }
  }
  return plan;
}

ExportPlan plan_choice(const Json& session, const ExportChoice& choice) {
  return choice.story ? plan_story(session, choice.overlays)
                      : plan_moments(session, choice.moment_ids, choice.transitions, choice.overlays);
}

// Reads the choices of given pieces from the session again, so a crop, cameras, peak or slow
// motion set by the caller does not survive. Without a session the pieces pass through as they
// are, their ids unchecked.
ExportPlan plan_given(std::vector<RenderMoment> pieces, const Json* session) {
  ExportPlan plan;
  if (session != nullptr) {
    for (RenderMoment& m : pieces) {
      clear_choices(m);
      const Json* result = result_of_path(*session, m.video_path);
      // Older requests name the clip's highlights by their timecodes.
      if (result != nullptr) {
        // Timecodes that match a highlight with an id are turned into that id, so the steps below
        // deal with ids alone.
        for (const auto& timecode : m.legacy_shows) {
          const Json* h = find_moment(member_or_null(*result, "highlights"), timecode);
          const std::string id = h ? text_member(*h, "id") : "";
          if (!id.empty() && std::find(m.moment_ids.begin(), m.moment_ids.end(), id) == m.moment_ids.end()) {
            m.moment_ids.push_back(id);
          }
        }
      }
      m.legacy_shows.clear();
      // Done before any choices are read, so an unknown id or one of another clip cannot lend its
      // crop or cameras. The null test must come first, as found.result is followed only for a
      // moment that was found.
      std::erase_if(m.moment_ids, [&](const std::string& id) {
        const auto found = find_moment_by_id(*session, id);
        return found.moment == nullptr || text_member(*found.result, "video_path") != m.video_path;
      });
      bool first = true;
      for (const auto& id : m.moment_ids) {
        const auto shown = moment_by_id(*session, id);
        if (!shown) continue;
        // The first readable moment sets all choices; later ones only fill in a missing crop or
        // missing cameras. Peak and slow motion stay those of the first, as when plan_story joins
        // pieces.
        if (first) {
          take_choices(m, *shown);
          first = false;
        } else {
          if (!m.crop) m.crop = shown->crop;
          if (m.angles.empty()) {
            m.angles = render_angles_of(shown->cameras);
            m.angle_chosen = shown->angle_chosen;
          }
        }
      }
    }
  }
  plan.pieces = std::move(pieces);
  return plan;
}

// Reel moments come with their final edges, so pre-roll and padding are 0 and nothing is joined or
// sorted.
ExportPlan plan_reel(const std::vector<ReelMoment>& moments) {
  ExportPlan plan;
  for (const auto& m : moments) {
    const double start = timecode_to_seconds(m.timecode);
    double end = timecode_to_seconds(m.end_timecode);
    // A moment that is too long loses its end, not its start: 30 to 50 s with a limit of 12
    // becomes 30 to 42 s.
    if (m.max_duration && end - start > *m.max_duration) end = start + *m.max_duration;
    RenderMoment rm;
    rm.video_path = m.video_path;
    rm.timecode = precise_timecode(start);
    rm.end_timecode = precise_timecode(end);
    rm.padding = 0;
    rm.pre_roll = 0;
    rm.crop = m.crop;
    rm.peak = m.peak;
    rm.slow_motion = m.slow_motion;
    rm.angles = m.angles;
    rm.angle_chosen = m.angle_chosen;
    plan.pieces.push_back(std::move(rm));
  }
  return plan;
}

ExportOptions reel_options(const std::string& aspect) {
  ExportOptions o;
  o.resolution = "1080p";
  o.quality = "medium";
  o.watermark = true;
  o.aspect_ratio = aspect;
  return o;
}

// Takes the plan by value because its pieces are changed and then moved into the request.
RenderRequest render_request(ExportPlan plan, const ExportOptions& options, const Json* session) {
  RenderRequest request;
  // Pieces of a clip that moved or vanished are left out, and the render
  // says so; with nothing reachable there is no render.
  std::vector<std::string> unreachable;
  // The test also collects the paths it removes, which the error or the left-out sentences below
  // need.
  std::erase_if(plan.pieces, [&](const RenderMoment& m) {
    if (!media_path_problem(m.video_path)) return false;
    unreachable.push_back(m.video_path);
    return true;
  });
  // Two refusals are told apart: a plan that was empty from the start, and one whose clips are all
  // out of reach, which names them and carries its own failure code.
  if (plan.pieces.empty()) {
    if (unreachable.empty()) throw StatusError(400, "No moments to render");
    throw StatusError(400, nothing_reachable_sentence(unreachable, false), FailureCode::kClipMissing);
  }
  // The render fits the views again from the files' own probes.
  if (session != nullptr) fit_views(plan.pieces, options.aspect_ratio, *session);
  request.moments = std::move(plan.pieces);
  request.left_out = left_out_sentences(unreachable);
  request.resolution = options.resolution;
  request.quality = options.quality;
  request.title_text = options.title_text;
  request.watermark = options.watermark;
  request.aspect_ratio = options.aspect_ratio;
  request.music_track = options.music_track;
  request.mix_ratio = options.mix_ratio;
  request.beat_sync = options.beat_sync;
  request.dynamic_range = options.dynamic_range;
  request.switch_angles = options.switch_angles;
  request.slow_motion = options.slow_motion;
  request.level_horizon = options.level_horizon;
  // Without a session the request keeps its defaults for the session id, the tracks and the ride;
  // an empty id is not set either.
  if (session != nullptr) {
    const std::string id = text_member(*session, "id");
    if (!id.empty()) request.session_id = id;
    request.tracks = clips_on_tracks(*session);
    request.ride = session_ride(member_or_null(*session, "results"), member_or_null(*session, "sync"));
  }
  return request;
}

// Foretells length and size from the session's records. It works on a copy, since fitting the
// views changes the pieces and the caller's plan must stay as it was.
Json dry_run(const ExportPlan& given, const ExportOptions& options, const Json& session) {
  ExportPlan plan = given;
  fit_views(plan.pieces, options.aspect_ratio, session);
  struct Shown {
    // Points into the copied plan, whose pieces must not be added, removed or moved from here on.
    const RenderMoment* m;
    SegmentWindow w;
    std::optional<Rate> rate;
  };
  std::vector<Shown> shown;
  std::vector<std::string> unreachable;
  for (const auto& m : plan.pieces) {
    if (media_path_problem(m.video_path)) {
      unreachable.push_back(m.video_path);
      continue;
    }
    const SegmentWindow w = segment_window(m, clip_seconds(session, m.video_path));
    // A window under the shortest length adds no piece and is not named in "left_out", which holds
    // only unreachable clips.
    if (w.duration() >= kMinPieceSeconds) shown.push_back({&m, w, clip_rate(session, m.video_path)});
  }
  double footage = 0;
  for (const auto& s : shown) footage += s.w.duration();
  double slowed = 0;
  // One slot for each entry of `shown`, at the same index; it stays 0 for a piece that is not
  // slowed.
  std::vector<double> added(shown.size(), 0.0);
  if (options.slow_motion) {
    std::vector<Rate> rates;
    for (const auto& s : shown) {
      // Clips of unknown rate have no say in the output rate.
      if (s.rate) rates.push_back(*s.rate);
    }
    // The export's rate as the render picks it, slowed.
    const Rate output = slow_motion_output_rate(parse_frame_rate(pick_target_fps(rates)));
    for (size_t i = 0; i < shown.size(); ++i) {
      const auto& s = shown[i];
      // Footage without a stored moment, such as a transition, is not slowed, nor is a clip whose
      // rate is unknown.
      if (!s.rate || s.m->moment_ids.empty()) continue;
      // Filled by position: first the whole window, then the moment's own times without lead-in
      // and padding.
      SlowMoment sm{s.w.start, s.w.end, timecode_to_seconds(s.m->timecode), timecode_to_seconds(s.m->end_timecode),
                    s.m->peak, s.m->slow_motion, {}};
      const Json& speech = s.m->speech_windows;
      for (const auto& w : speech.is_array() ? speech : Json::array()) {
        // An entry that is not a pair of texts is passed over.
        if (w.is_array() && w.size() >= 2 && w[0].is_string() && w[1].is_string()) {
          sm.speech.emplace_back(timecode_to_seconds(w[0].get<std::string>()), timecode_to_seconds(w[1].get<std::string>()));
        }
      }
      const SlowMotionPlan ramp = plan_moment_slow_motion(sm, *s.rate, output);
      if (ramp.ramp) added[i] = ramp.ramp->added_seconds();
      slowed += added[i];
    }
  }
  Json pieces = Json::array();
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto& s = shown[i];
    // "start" and "end" are on the clip's time, "seconds" on the finished video's: a window of 10
    // to 16 s with 1.5 s added by slow motion ends at 16 but lasts 7.5. "trimmed" is read back
    // from zero pre-roll and padding, and the ids tell such a piece from a transition.
    pieces.push_back(Json{{"video_path", s.m->video_path},
                          {"clip", clip_of_path(session, s.m->video_path)},
                          {"start", round_half_even(s.w.start, 3)},
                          {"end", round_half_even(s.w.end, 3)},
                          {"seconds", round_half_even(s.w.duration() + added[i], 3)},
                          {"moment_ids", s.m->moment_ids},
                          {"trimmed", s.m->pre_roll == 0 && s.m->padding == 0 && !s.m->moment_ids.empty()}});
  }
  // A title of blanks only counts as none and adds no card.
  const double cards = (trim(options.title_text).empty() ? 0.0 : kCardSeconds) + (options.watermark ? kCardSeconds : 0.0);
  Json left_out = Json::array();
  for (auto& sentence : left_out_sentences(unreachable)) left_out.push_back(std::move(sentence));
  Json unknown = Json::array();
  for (const auto& id : plan.unknown_ids) unknown.push_back(id);
  // The size it may reach: the video at its cap (a constant-quality encode
  // takes less where the picture allows) with the sound.
  const double cap_bits = bitrate_bits(render_bitrate(options.quality, options.resolution));
  // Bits per second times seconds, over 8 for bytes and 1e6 for megabytes: 60 s at a cap of
  // 10,000,000 gives 60 * 10,192,000 / 8 / 1e6 = 76.44, shown as 76.4.
  const double most_mb = (footage + slowed + cards) * (cap_bits + 192e3) / 8 / 1e6;
  return Json{{"pieces", std::move(pieces)},
              {"seconds", round_half_even(footage + slowed + cards, 3)},
              {"size_mb_at_most", round_half_even(most_mb, 1)},
              {"footage_seconds", round_half_even(footage, 3)},
              {"left_out", std::move(left_out)},
              {"unknown_ids", std::move(unknown)}};
}

// With `cut`, each piece becomes a cut of its own; without it, clips stay whole and the pieces'
// moments are listed as highlights of their clip.
TimelineOfPlan timeline_of_plan(const ExportPlan& plan, const Json& session, bool cut) {
  TimelineOfPlan out;
  // The clips the plan shows, in the session's order.
  std::map<std::string, size_t> entry_of;
  for (const auto& r : results_of(session)) {
    const std::string path = text_member(r, "video_path");
    // A path listed twice keeps its first entry, so pieces find one index for each path.
    if (path.empty() || entry_of.count(path) != 0) continue;
    const bool used = std::any_of(plan.pieces.begin(), plan.pieces.end(),
                                  [&](const RenderMoment& m) { return m.video_path == path; });
    if (!used) continue;
    // The size before the push is the index of the new entry. An index stays right while the
    // vector grows; a pointer would not.
    entry_of[path] = out.entries.size();
    out.entries.push_back({path, member_or_null(r, "video_info"), Json::array(),
                           member_or_null(r, "speech").is_array() ? r["speech"] : Json::array()});
  }
  for (const auto& m : plan.pieces) {
    const auto at = entry_of.find(m.video_path);
    // A piece whose clip the session does not hold has no entry to go to and is passed over.
    if (at == entry_of.end()) continue;
    // What the piece's marker says: the first moment it shows, else the footage.
    Json moment = Json{{"timecode", m.timecode}, {"end_timecode", m.end_timecode}, {"category", "footage"},
                       {"description", "Riding footage"}};
    for (const auto& id : m.moment_ids) {
      const auto found = find_moment_by_id(session, id);
      if (found.moment == nullptr) continue;
      moment = *found.moment;
      if (found.speech) moment["category"] = "speech";
      break;
    }
    // The piece's own cameras and peak, as the plan chose them.
    Json angles = Json::array();
    for (const auto& a : m.angles) angles.push_back(Json{{"video_path", a.video_path}, {"offset", a.offset}});
    // Replaces the stored record's angles even with an empty list, so cameras the plan does not
    // use do not come back.
    moment["angles"] = angles;
    if (m.peak) moment["peak"] = *m.peak;
    moment["slow_motion"] = m.slow_motion && !m.moment_ids.empty();
    if (cut) {
      FcpxmlPiece piece;
      piece.entry = at->second;
      // Held at 0: a moment at 0:05 with 12 s of pre-roll would otherwise begin at -7 s.
      piece.start = std::max(0.0, piece_start(m));
      piece.end = piece_end(m);
      piece.moment = std::move(moment);
      out.pieces.push_back(std::move(piece));
    } else {
      out.entries[at->second].highlights.push_back(std::move(moment));
    }
  }
  return out;
}

}  // namespace zelko
