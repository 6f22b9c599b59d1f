/*
 * Changes a stored session's list of tracks and rebuilds the telemetry milestones that depend on
 * it, and serves one clip's telemetry as thinned points for a graph. Attaching and detaching both
 * load the session, read the clips' GPS and the remaining tracks from their files, and hand
 * everything to one shared write step. That step replaces the list and merges the milestones
 * inside a single session update. The graph path joins GPS and tracks in the same way but writes
 * nothing.
 */
#include "sessions/session_tracks.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "analysis/angles.hpp"
#include "core/ride_timeline.hpp"
#include "telemetry/synced_series.hpp"

#include "core/log.hpp"
#include "core/media_path.hpp"
#include "core/records.hpp"
#include "core/rounding.hpp"
#include "core/status_error.hpp"
#include "store/session_store.hpp"
#include "media/cameras.hpp"
#include "media/probe.hpp"
#include "media/ride_order.hpp"
#include "telemetry/ride_split.hpp"
#include "telemetry/telemetry_milestones.hpp"
#include "telemetry/track.hpp"
#include "telemetry/track_align.hpp"

namespace zelko {
namespace {

// What aligning and merging need from one result. An unknown duration is 0, and gps stays empty
// when the clip's file cannot be reached.
struct SessionClip {
  std::string path;
  std::optional<double> recorded_at;
  double duration = 0;
  std::vector<FullRecord> gps;
};

// Results without a video path are skipped, so the returned clips can be fewer than the session's
// results and must be matched by path, not by index.
std::vector<SessionClip> clips_of(const FfmpegTools& tools, const Json& doc) {
  std::vector<SessionClip> clips;
  const Json& results = member_or_null(doc, "results");
  if (!results.is_array()) return clips;
  for (const auto& r : results) {
    SessionClip c;
    c.path = text_member(r, "video_path");
    if (c.path.empty()) continue;
    const Json& info = member_or_null(r, "video_info");
    c.recorded_at = recorded_time(info);
    const Json& duration = member_or_null(info, "duration");
    c.duration = duration.is_number() ? duration.get<double>() : 0;
    // A clip on an unplugged drive keeps what it had: no GPS of its own.
    if (!media_path_problem(c.path)) c.gps = extract_full_telemetry(c.path, tools.ffmpeg);
    clips.push_back(std::move(c));
  }
  return clips;
}

// The record is kept apart from the parsed track so that a track whose file has gone still stays
// listed in the session, although it adds nothing to the merge.
struct StoredTrack {
  Json record;
  std::shared_ptr<const Track> track;  // none when the file cannot be read any more
};

// The session's other tracks, read again from their files.
std::vector<StoredTrack> stored_tracks(const Json& doc, const std::string& except) {
  std::vector<StoredTrack> out;
  const Json& tracks = member_or_null(doc, "tracks");
  if (!tracks.is_array()) return out;
  for (const auto& t : tracks) {
    const std::string path = text_member(t, "path");
    // Leaving out one path lets attaching replace that track's record and detaching drop it.
    if (path.empty() || path == except) continue;
    StoredTrack s{t, nullptr};
    try {
      s.track = read_track_cached(path);
    } catch (const std::exception& e) {
      // One unreadable file must not block a change to another track, so the failure is only
      // logged and the record goes on without a track.
      log::warning("[tracks] {} not read again: {}", path, e.what());
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Milestones merged again into `doc` from the clips' telemetry with the
// given tracks.
void merge_again(Json& doc, const std::vector<SessionClip>& clips, const std::vector<AlignedTrack>& aligned) {
  Json& results = doc["results"];
  if (!results.is_array()) return;
  // The old milestones go first: they may rest on a track that has just been detached or moved,
  // and merging on top of them would keep those.
  remove_telemetry_milestones(results);
  // Each clip's own GPS joined by the tracks; a clip without any takes that
  // of a camera synced with it.
  std::map<std::string, std::vector<FullRecord>> own;
  // Filled for all clips before any series is built, because a clip without GPS may look up
  // another clip that comes later in the list.
  for (const auto& c : clips) own[c.path] = join_tracks(c.gps, c.recorded_at, c.duration, aligned);
  const RideTimeline ride = session_ride(results, member_or_null(doc, "sync"));
  const std::function<std::vector<FullRecord>(const std::string&)> own_of = [&own](const std::string& path) {
    const auto it = own.find(path);
    return it == own.end() ? std::vector<FullRecord>{} : it->second;
  };
  // Milestones read the clips in ride order: the ride begins on the earliest.
  const RideOrder order = sort_in_ride_order(results, member_or_null(doc, "sync"));
  // Pointers into `clips`, so sorting moves no telemetry. The sort is stable: clips with equal
  // keys keep the order of the results.
  std::vector<const SessionClip*> in_order;
  for (const auto& c : clips) in_order.push_back(&c);
  std::stable_sort(in_order.begin(), in_order.end(),
                   [&](const SessionClip* a, const SessionClip* b) { return order.key(a->path, 0) < order.key(b->path, 0); });
  // Over the main ride alone, as the analysis made them.
  std::vector<RideClip> ride_clips;
  for (const SessionClip* clip : in_order) {
    const SessionClip& c = *clip;
    ride_clips.push_back(RideClip{c.path, c.recorded_at, c.duration,
                                  series_following_sync<FullRecord>(own[c.path], c.path, c.duration, ride, own_of)});
  }
  const ClipTelemetry with_gps = milestone_ride(ride_clips).telemetry;
  // With no telemetry left, for example after the only track is detached from clips without GPS,
  // the milestones simply stay removed.
  if (!with_gps.empty()) merge_telemetry_into_highlights(results, detect_milestones(with_gps));
  // Milestones of synced cameras are one moment with its angles again.
  merge_angles(results, ride, nullptr);
}

// Keeps only tracks that could be read and have a numeric offset. The result holds raw pointers
// into `tracks`, which must outlive it.
std::vector<AlignedTrack> aligned_of(const std::vector<StoredTrack>& tracks) {
  std::vector<AlignedTrack> out;
  for (const auto& t : tracks) {
    const Json& offset = member_or_null(t.record, "offset");
    if (t.track && offset.is_number()) out.push_back(AlignedTrack{t.track.get(), offset.get<double>()});
  }
  return out;
}

// Clips and tracks are read before this call, so the update itself only swaps the list and merges.
// The callback edits the document in place.
std::optional<Json> store(const Folders& folders, const std::string& session_id, Json tracks,
                          const std::vector<SessionClip>& clips, const std::vector<AlignedTrack>& aligned) {
  std::optional<Json> updated;
  const bool found = update_session(folders.sessions_dir, session_id, [&](Json& doc) {
    // A session without tracks has no "tracks" key at all, rather than an empty array.
    if (tracks.empty()) {
      doc.erase("tracks");
    } else {
      doc["tracks"] = tracks;
    }
    merge_again(doc, clips, aligned);
    // Copied after the merge, so the caller gets the milestones as rebuilt.
    updated = doc;
  });
  if (!found) return std::nullopt;
  return updated;
}

}  // namespace

// The session is looked up before the track is read, so an unknown session gives nothing even when
// the track file is bad. Nothing is stored unless an alignment is found.
std::optional<Json> attach_track(const FfmpegTools& tools, const Folders& folders, const std::string& session_id,
                                 const TrackChange& change) {
  const auto doc = load_session_data(folders.sessions_dir, session_id);
  if (!doc) return std::nullopt;
  // This shared pointer keeps the track alive for the raw pointer handed to the merge below.
  const auto cached = read_track_cached(change.path);
  const Track& track = *cached;
  const auto clips = clips_of(tools, *doc);
  std::vector<ClipClock> clocks;
  for (const auto& c : clips) {
    // A clip without a recording time has no place on the clock and takes no part in the
    // alignment.
    if (c.recorded_at) clocks.push_back(ClipClock{*c.recorded_at, c.duration, c.gps});
  }
  std::optional<TrackAlignment> alignment;
  if (change.offset) {
    double overlap = 0;
    // The offset is added to the clip's start: a 60 s clip recorded at 1000 with offset 5 is
    // compared with the track from 1005 on. Only a total of zero over all clips is refused, so
    // covering part of one clip is enough.
    for (const auto& c : clocks) overlap += track_overlap(track, c.recorded_at + *change.offset, c.duration);
    if (overlap > 0) alignment = TrackAlignment{*change.offset, kAlignedByHand, overlap};
  } else {
    alignment = align_track(track, clocks);
  }
  if (!alignment) {
    throw StatusError(422, change.offset ? "At that offset the track covers none of the session's clips"
                                         : "The track does not cover the time of any clip of this session");
  }
  // The track's own earlier record is left out, so attaching it again replaces the record instead
  // of doubling it.
  auto others = stored_tracks(*doc, change.path);
  Json tracks = Json::array();
  for (const auto& t : others) tracks.push_back(t.record);
  tracks.push_back(track_record(change.path, track, alignment));
  auto aligned = aligned_of(others);
  aligned.push_back(AlignedTrack{&track, alignment->offset});
  log::info("[tracks] session {}: {} aligned by {} at {:.2f}s", session_id, base_name(change.path),
            alignment->aligned_by, alignment->offset);
  return store(folders, session_id, std::move(tracks), clips, aligned);
}

std::optional<Json> clip_telemetry_samples(const FfmpegTools& tools, const Folders& folders,
                                           const std::string& session_id, const std::string& video_path,
                                           size_t max_points) {
  const auto doc = load_session_data(folders.sessions_dir, session_id);
  if (!doc) return std::nullopt;
  const Json& results = member_or_null(*doc, "results");
  if (!results.is_array()) return std::nullopt;
  const Json* result = nullptr;
  for (const auto& r : results) {
    if (text_member(r, "video_path") == video_path) result = &r;
  }
  if (result == nullptr) return std::nullopt;
  const Json& info = member_or_null(*result, "video_info");
  const Json& duration = member_or_null(info, "duration");
  std::vector<FullRecord> own;
  if (!media_path_problem(video_path)) own = extract_full_telemetry(video_path, tools.ffmpeg);
  const auto tracks = stored_tracks(*doc, "");
  // Points into `tracks`, and the lambdas below use it by reference, so both must stay in scope
  // until the series is built.
  const auto aligned = aligned_of(tracks);
  const auto joined = [&](const Json& clip, std::vector<FullRecord> gps) {
    const Json& length = member_or_null(member_or_null(clip, "video_info"), "duration");
    return join_tracks(gps, recorded_time(member_or_null(clip, "video_info")), length.is_number() ? length.get<double>() : 0,
                       aligned);
  };
  // A clip without GPS shows that of a camera synced with it.
  const std::function<std::vector<FullRecord>(const std::string&)> other_of = [&](const std::string& path) {
    for (const auto& r : results) {
      if (text_member(r, "video_path") != path || media_path_problem(path)) continue;
      return joined(r, extract_full_telemetry(path, tools.ffmpeg));
    }
    return std::vector<FullRecord>{};
  };
  const auto series = series_following_sync<FullRecord>(joined(*result, own), video_path,
                                                        duration.is_number() ? duration.get<double>() : 0,
                                                        session_ride(results, member_or_null(*doc, "sync")), other_of);
  Json samples = Json::array();
  // Rounded up so that the limit holds: 1000 records with a limit of 240 give 1239 / 240 = 5,
  // hence 200 points. The outer minimum of 1 keeps the loop moving for short series, the inner one
  // avoids dividing by zero.
  const size_t step = std::max<size_t>(1, (series.size() + max_points - 1) / std::max<size_t>(1, max_points));
  for (size_t i = 0; i < series.size(); i += step) {
    const auto& r = series[i];
    samples.push_back(Json::array({round_half_even(r.time, 2), round_half_even(r.mph, 1),
                                   r.bpm ? Json(round_half_even(*r.bpm)) : Json(nullptr)}));
  }
  return Json{{"samples", std::move(samples)}};
}

std::optional<Json> detach_track(const FfmpegTools& tools, const Folders& folders, const std::string& session_id,
                                 const std::string& path) {
  const auto doc = load_session_data(folders.sessions_dir, session_id);
  if (!doc) return std::nullopt;
  bool had = false;
  const Json& listed = member_or_null(*doc, "tracks");
  if (listed.is_array()) {
    // Checked against the stored records, not the files, so a track whose file has gone can still
    // be detached.
    for (const auto& t : listed) had = had || text_member(t, "path") == path;
  }
  if (!had) throw StatusError(404, "The session has no such track");
  const auto others = stored_tracks(*doc, path);
  Json tracks = Json::array();
  for (const auto& t : others) tracks.push_back(t.record);
  const auto clips = clips_of(tools, *doc);
  // `others` owns the tracks behind the aligned pointers and lives until the store is done.
  return store(folders, session_id, std::move(tracks), clips, aligned_of(others));
}

}  // namespace zelko
