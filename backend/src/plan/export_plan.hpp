// The one plan of an export. From a stored session and the rider's choice
// (the story, or moments named by id) the service works out the ordered
// pieces of the cut: each piece's clip and exact source window, the
// moments it shows, their cameras, crops and slow-motion choices, the
// speech kept whole, the overlays. The MP4 render, the reels, the
// command-line ride program and the editor timelines are all made from a
// plan, and a dry run of one tells the interface how long the export is
// and what it holds. Plans of plain moment lists (a render without a
// stored session) go through the same steps.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "render/reels.hpp"
#include "render/render_plan.hpp"
#include "timeline/fcpxml.hpp"

namespace zelko {

inline constexpr double kPiecePadding = 2;
inline constexpr double kBaseLeadIn = 2;

// The lead-in of a moment by its level (10 -> 15 s, 9 -> 12, 8 -> 9, 7 -> 6,
// 6 -> 4, else 0) and of a beat or category type ("crash" -> 12 s, ...;
// unknown -> 0).
double level_lead_in(long long level);
double type_lead_in(const std::string& type);

// Which overlays the pieces carry.
struct PieceOverlays {
  bool speed = false;
  bool altitude = false;
  bool gforce = false;
  bool heart_rate = false;
  bool power = false;
  bool cadence = false;
  static PieceOverlays from_json(const Json& j);  // {"speed": true, ...}
};

// What the rider exports.
struct ExportChoice {
  bool story = false;                   // the session's story as it stands
  std::vector<std::string> moment_ids;  // else these moments (ride order)
  // Between moments of one clip far apart, a stretch of riding footage.
  bool transitions = false;
  PieceOverlays overlays;
};

struct ExportPlan {
  std::vector<RenderMoment> pieces;  // in the order they play
  // Ids asked for that the session does not have.
  std::vector<std::string> unknown_ids;
};

// The session's story: its beats in their order, those the rider took out
// (or that name no clip of the session) left out. An untrimmed beat plays
// from its lead-in (its type's, its moment's category's and level's, at
// least 2 s) to 2 s past its end, with the speech heard around it kept
// whole, and joins an earlier piece of its clip it would overlap; a beat
// the rider trimmed ("trimmed": true) plays exactly its own times, at its
// own place. A beat's moment is the one it names ("moment_id"), else the
// one it shows (media/moment_match).
ExportPlan plan_story(const Json& session, const PieceOverlays& overlays);

// The moments with these ids, clip by clip in stored order and each clip's
// by time: highlights (and milestones) with their lead-ins, speech with 2 s
// of lead-in, speech within 2 s of a highlight left to it; with
// `transitions`, up to 10 s of the clip's riding footage between two
// moments more than 15 s apart.
ExportPlan plan_moments(const Json& session, const std::vector<std::string>& ids, bool transitions,
                        const PieceOverlays& overlays);

// The plan of a choice.
ExportPlan plan_choice(const Json& session, const ExportChoice& choice);

// Pieces a request spelled out (a render of plain moments). With a stored
// session each piece takes the crop, cameras, peak and slow-motion choice
// of the first moment it shows (named by id, or in older requests by the
// timecodes of its clip's highlights); what the request carried is not
// used, and a piece that shows no stored moment has none of them.
ExportPlan plan_given(std::vector<RenderMoment> pieces, const Json* session);

// A reel's moments, each cut exactly (no lead-in or padding; a capped one
// cut at its cap).
ExportPlan plan_reel(const std::vector<ReelMoment>& moments);

// How an export is made (everything but what it shows).
struct ExportOptions {
  std::string resolution = "720p";
  std::string quality = "medium";
  std::string title_text;
  bool watermark = false;
  std::string aspect_ratio = "source";
  std::optional<std::string> music_track;
  double mix_ratio = kDefaultMixRatio;
  std::string beat_sync = "off";
  std::string dynamic_range = "sdr";
  bool switch_angles = false;
  bool slow_motion = false;
  bool level_horizon = true;  // see RenderRequest
};

// The options of a reel: 1080p in its aspect, medium quality, watermarked.
ExportOptions reel_options(const std::string& aspect);

// The render of a plan: the one place a render request is made. Pieces of
// clips out of reach are left out (the render says so when it starts);
// with a session, its tracks and synced clips come along for the overlays.
// Throws StatusError 400 with the rider's sentence when nothing is left to
// render (code clip_missing when the clips are out of reach).
RenderRequest render_request(ExportPlan plan, const ExportOptions& options, const Json* session);

// The dry run: {"pieces": [{"video_path", "clip", "start", "end",
// "seconds", "moment_ids", "trimmed"}], "seconds", "footage_seconds",
// "size_mb_at_most" (the video at its bitrate cap, with the sound),
// "left_out": [sentences]}; windows as the render cuts them (ended at the
// clip's end, pieces under 0.1 s dropped), seconds with the cards and,
// when asked, what slow motion adds.
Json dry_run(const ExportPlan& plan, const ExportOptions& options, const Json& session);

// The timeline of a plan: the entries (its clips, as the session keeps
// them) and, for a cut, the pieces in order with their windows; for a
// timeline of whole clips, each clip's markers at the plan's moments.
struct TimelineOfPlan {
  std::vector<FcpxmlEntry> entries;
  std::vector<FcpxmlPiece> pieces;
};
TimelineOfPlan timeline_of_plan(const ExportPlan& plan, const Json& session, bool cut);

}  // namespace zelko
