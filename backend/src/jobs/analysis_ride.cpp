// The analysis job puts the ride together: telemetry read while clips are
// analysed, the rider's tracks, cameras lined up by sound, one moment seen
// by several cameras.
#include "jobs/analysis_work.hpp"
#include "media/cameras.hpp"

namespace zelko::analysis_work {

std::vector<FullRecord> Job::own_telemetry(const std::string& path) const {
  try {
    return extract_full_telemetry(path);
  } catch (const TrackTooLarge& e) {
    // A sidecar past a track's limits: the clip goes on without it.
    log::warning("[telemetry] {} left out: {}", base_name(path), e.what());
    send("warning", warning_event(e.what(), base_name(path)));
    return {};
  }
}

void Job::read_telemetry_later(const std::string& path) {
  if (telemetry_.count(path) > 0) return;
  telemetry_[path] = std::async(std::launch::async, [this, path] { return own_telemetry(path); }).share();
}

std::optional<double> Job::recorded_at(const Clip& c) const {
  return recorded_time(c.info);
}

// Tracks: read each, then find its offset against the clips' clocks. A
// track that cannot be read or meets no clip is reported and left out.
void Job::load_tracks() {
  if (request_.tracks.empty()) return;
  std::vector<ClipClock> clocks;
  for (const Clip& c : clips_) {
    const auto when = recorded_at(c);
    if (!when) continue;
    read_telemetry_later(c.path);
    clocks.push_back(ClipClock{*when, c.duration, {}});
  }
  size_t k = 0;
  for (const Clip& c : clips_) {
    if (!recorded_at(c)) continue;
    try {
      clocks[k].gps = telemetry_.at(c.path).get();
    } catch (const std::exception& e) {
      log::warning("[tracks] {} telemetry unreadable: {}", c.name, e.what());
    }
    ++k;
  }
  // The same track named twice is one track.
  for (const auto& path : without_repeated_paths(request_.tracks)) {
    if (stopping()) return;
    Json event{{"path", path}, {"name", base_name(path)}};
    try {
      LoadedTrack loaded{path, *read_track_cached(path), std::nullopt};
      loaded.alignment = align_track(loaded.track, clocks);
      event = track_record(path, loaded.track, loaded.alignment);
      event["name"] = base_name(path);
      if (loaded.alignment) {
        log::info("[tracks] {} ({}, {} points) aligned by {}: offset {:.2f}s", base_name(path), loaded.track.format,
                  loaded.track.points.size(), loaded.alignment->aligned_by, loaded.alignment->offset);
      } else {
        event["error"] = "The track does not cover the time of any clip";
        log::warning("[tracks] {} covers none of the clips' times", base_name(path));
      }
      tracks_.push_back(std::move(loaded));
    } catch (const std::exception& e) {
      log::warning("[tracks] {} not read: {}", base_name(path), e.what());
      event["error"] = e.what();
    }
    send("track", std::move(event));
  }
}

// A clip's telemetry: its own GPS, joined by the first aligned track that
// covers it (the track's speed and position where the clip has no GPS,
// heart rate, power and cadence in any case).
// A clip's telemetry: its own joined by the rider's tracks, or, for a clip
// without any, that of a clip of another camera synced with it.
std::vector<FullRecord> Job::clip_series(const std::string& path) {
  double duration = 0;
  for (const Clip& c : clips_) {
    if (c.path == path) duration = c.duration;
  }
  return series_following_sync<FullRecord>(own_series(path), path, duration, ride_,
                                           [this](const std::string& p) { return own_series(p); });
}

std::vector<FullRecord> Job::own_series(const std::string& path) {
  auto pending = telemetry_.find(path);
  std::vector<FullRecord> own = pending != telemetry_.end() ? pending->second.get() : own_telemetry(path);
  if (tracks_.empty()) return own;
  std::vector<AlignedTrack> aligned;
  for (const LoadedTrack& t : tracks_) {
    if (t.alignment) aligned.push_back(AlignedTrack{&t.track, t.alignment->offset});
  }
  for (const Clip& c : clips_) {
    if (c.path == path) return join_tracks(own, recorded_at(c), c.duration, aligned);
  }
  return own;
}

Json Job::tracks_record() const {
  Json out = Json::array();
  for (const LoadedTrack& t : tracks_) out.push_back(track_record(t.path, t.track, t.alignment));
  return out;
}

// Milestones are made over the main ride alone: a clip of another day or
// place among the session's clips is said and left out of them.
void Job::merge_telemetry(std::map<std::string, std::vector<FullRecord>>& series) {
  std::vector<RideClip> clips;
  {
    std::lock_guard lock(records_mu_);
    for (const auto& r : results_) {
      const Json& info = member_or_null(r, "video_info");
      const Json& duration = member_or_null(info, "duration");
      clips.push_back(RideClip{text_member(r, "video_path"), recorded_time(info),
                               duration.is_number() ? duration.get<double>() : 0.0, {}});
    }
  }
  for (auto& c : clips) {
    if (series.count(c.path) == 0) series[c.path] = clip_series(c.path);
    c.series = series[c.path];
  }
  MilestoneRide ride = milestone_ride(clips);
  for (const auto& sentence : ride.left_out) warn(sentence);
  const ClipTelemetry& with_gps = ride.telemetry;
  if (with_gps.empty()) return;
  const Json milestones = detect_milestones(with_gps);
  std::vector<Json> updates;
  {
    std::lock_guard lock(records_mu_);
    if (!milestones.empty()) {
      merge_telemetry_into_highlights(results_, milestones);
      log::info("Telemetry milestones: {} events across {} clips with GPS", milestones.size(), with_gps.size());
    }
    for (const auto& r : results_) {
      const std::string p = text_member(r, "video_path");
      if (series[p].empty()) continue;
      updates.push_back(telemetry_update_event(clip_name_of(r), p, r["highlights"]));
    }
  }
  for (auto& u : updates) send("telemetry_update", std::move(u));
}

// Several cameras of one ride: clips whose recording times meet (or, in a
// small session, any two clips with sound) are lined up by their sound; the
// groups found are kept with the session and said in a `sync` event.
void Job::sync_by_sound() {
  if (clips_.size() < 2) return;
  std::vector<SyncInput> inputs;
  const AbortTransfersOn abort(helpers_.token());
  for (size_t i = 0; i < clips_.size(); ++i) {
    if (!has_result(i)) continue;  // left for later, or failed
    // A clip that went since it was analysed keeps its moments, unsynced.
    if (const auto why = unreadable_clip(clips_[i].path)) {
      log::warning("[sync] {}: left out", *why);
      continue;
    }
    SyncInput in{clips_[i].path, clips_[i].path, recorded_at(clips_[i]), clips_[i].duration,
                 is_truthy(member_or_null(clips_[i].info, "has_audio"))};
    // The proxy's sound is already 16 kHz mono: quicker to decode.
    try {
      if (in.has_audio) in.media = proxies_[i].get();
    } catch (const std::exception&) {
    }
    inputs.push_back(std::move(in));
  }
  try {
    sync_ = sync_clips_by_sound(services_.tools, inputs, [this] { return helpers_.token().stop_requested(); });
  } catch (const StatusError& e) {  // PluginMissing, HelperFailed
    // The session is whole without it: each camera on its own.
    log::warning("[sync] {}", e.what());
    warn(std::string(e.what()) + " The cameras were not lined up.");
    return;
  }
  if (!sync_.is_object()) return;
  {
    std::lock_guard lock(records_mu_);
    ride_ = session_ride(results_, sync_);
  }
  size_t synced = 0;
  for (const auto& g : sync_["groups"]) synced += g["clips"].size();
  log::info("[sync] {} of {} clips lined up by their sound in {} group(s)", synced, clips_.size(),
            sync_["groups"].size());
  send("sync", sync_);
}

// Moments filmed by several synced cameras become one moment with angles;
// the clips whose lists changed are sent again in an `angles` event. The
// stills already on their way are awaited, so that angles keep theirs.
void Job::join_angles() {
  if (ride_.empty()) return;
  thumbnails_.wait_for(std::chrono::seconds(30));
  Json results;
  {
    std::lock_guard lock(records_mu_);
    results = results_;
  }
  const size_t joined = merge_angles(results, ride_, [this](const std::string& path, double start, double end) {
    return picture_quality(path, start, end);
  });
  if (joined == 0) return;
  Json clips = Json::array();
  {
    std::lock_guard lock(records_mu_);
    results_ = results;
    for (const auto& r : results_) {
      const std::string path = text_member(r, "video_path");
      if (!ride_.place(path)) continue;
      clips.push_back(Json{{"clip", clip_name_of(r)},
                           {"video_path", path},
                           {"highlights", member_or_null(r, "highlights")},
                           {"speech", member_or_null(r, "speech")}});
    }
  }
  send("angles", Json{{"moments", joined}, {"clips", std::move(clips)}});
}

// The share of a stretch whose picture is neither black nor frozen, less
// what the analysis called unusable there.
double Job::picture_quality(const std::string& path, double start, double end) {
  size_t i = 0;
  while (i < clips_.size() && clips_[i].path != path) ++i;
  if (i == clips_.size()) return 1.0;
  if (pictures_.count(path) == 0) {
    std::string media = path;
    try {
      media = proxies_[i].get();
    } catch (const std::exception&) {
    }
    try {
      pictures_[path] = read_picture_signals(services_.tools, media);
    } catch (const std::exception& e) {
      log::warning("[angles] picture of {} not read: {}", clips_[i].name, e.what());
      pictures_[path] = PictureSignals{};
    }
  }
  Json dead = Json::array();
  {
    std::lock_guard lock(records_mu_);
    for (const auto& r : results_) {
      if (text_member(r, "video_path") == path) dead = member_or_null(r, "dead_zones");
    }
  }
  return usable_picture_share(pictures_[path], dead, start, end);
}

// Telemetry: read once per clip, for milestones and the stationary filter.
void Job::apply_telemetry() {
  std::map<std::string, std::vector<FullRecord>> series;
  try {
    merge_telemetry(series);
  } catch (const std::exception& e) {
    log::warning("Telemetry milestone detection failed: {}", e.what());
  }
  try {
    const SpeedSource speeds = [this, &series](const std::string& path) {
      if (series.count(path) == 0) series[path] = own_telemetry(path);
      std::vector<SpeedRecord> out;
      for (const auto& r : series[path]) out.push_back({r.time, r.mph, r.feet, r.g});
      return out;
    };
    std::lock_guard lock(records_mu_);
    filter_stationary_highlights(results_, DEFAULT_THRESHOLD_MPH, speeds);
  } catch (const std::exception& e) {
    log::warning("Stationary filter failed: {}", e.what());
  }
}

}  // namespace zelko::analysis_work
