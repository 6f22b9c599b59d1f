// The analysis job's work on each clip: probing, proxies, uploads, the
// analysis itself (AI or local) and thumbnails.
#include "jobs/analysis_work.hpp"

namespace zelko::analysis_work {

// Adds the clip's name, index and the clip count to each phase event. The local, whole-upload and
// chunked analyses all report through here, so their progress has one shape.
void Job::send_analysis(size_t i, const char* phase, Json extra) const {
  send("analysis", analysis_phase_event(clips_[i].name, i, clips_.size(), phase, extra));
}

void Job::warn(const std::string& message) {
  if (std::find(warnings_.begin(), warnings_.end(), message) != warnings_.end()) return;
  log::warning("[analysis] {}", message);
  warnings_.push_back(message);
  send("warning", warning_event(message));
}

void Job::send_failure(size_t i, const std::string& error, bool analysis_failed) {
  analysed_[i] = true;
  failed_[i] = true;
  {
    std::lock_guard lock(records_mu_);
    failed_clips_.push_back(failed_clip_record(clips_[i].path, clips_[i].name, error));
  }
  send("result", failed_result_event(clips_[i].name, i, clips_[i].path, clips_[i].info, error, analysis_failed));
}

bool Job::still_readable(size_t i) {
  const auto why = unreadable_clip(clips_[i].path);
  if (!why) return true;
  log::warning("[analysis] {} \u2014 skipping clip", *why);
  send_failure(i, *why, false);
  return false;
}

// The helper's lambda takes ownership of the client and the file reference, so both stay alive
// until the removal has run, even after the caller has dropped its slot. The caller does not wait
// for it.
void Job::cleanup_later(std::shared_ptr<AiClient> client, AiFileRef file) {
  helpers_.spawn("clean-up", [client = std::move(client), file = std::move(file)](std::stop_token) {
    cleanup(*client, file);
  });
}

void Job::transcode_all() {
  for (size_t i = 0; i < clips_.size(); ++i) {
    if (done_[i]) {
      proxy_promises_[i].set_value(clips_[i].path);  // analysed before: only its sound may be read
      continue;
    }
    if (stopping() || skipped(i)) {
      proxy_promises_[i].set_exception(std::make_exception_ptr(std::runtime_error("transcode cancelled")));
      continue;
    }
    const Clip& c = clips_[i];
    if (!c.unreadable.empty()) {
      proxy_promises_[i].set_exception(std::make_exception_ptr(std::runtime_error(c.unreadable)));
      continue;
    }
    try {
      auto progress = [&](int percent) {
        send("transcode", Json{{"clip", c.name}, {"index", i}, {"percent", percent}, {"total", clips_.size()}});
      };
      progress(0);
      const auto start = Clock::now();
      const std::string proxy = downrez_with_progress(services_.tools, services_.folders.proxy_dir, c.path, c.info,
                                                      progress, [this, i] { return stopping() || skipped(i); });
      const double took = seconds_since(start);
      const double mb = round_half_even(file_megabytes(proxy), 1);
      if (proxy != c.path && took < 1.0) {
        log::info("[transcode] {} CACHED ({:.1f} MB)", c.name, mb);
      } else {
        log::info("[transcode] {} done in {:.1f}s ({:.1f} MB)", c.name, took, mb);
      }
      send("transcode",
           Json{{"clip", c.name}, {"index", i}, {"percent", 100}, {"total", clips_.size()}, {"proxy_mb", mb}});
      proxy_promises_[i].set_value(proxy);
    } catch (...) {
      proxy_promises_[i].set_exception(std::current_exception());
    }
  }
}

void Job::upload_all() {
  const AbortTransfersOn abort(helpers_.token());
  for (size_t i = 0; i < clips_.size() && !stopping(); ++i) {
    if (done_[i] || !clips_[i].unreadable.empty()) continue;
    if (skipped(i)) break;
    const Clip& c = clips_[i];
    // A clip gone since it was probed is not sent (its analysis fails it).
    if (const auto why = unreadable_clip(c.path)) {
      slots_[i]->put(*why);
      continue;
    }
    try {
      const std::string proxy = proxies_[i].get();
      if (c.duration > CHUNK_THRESHOLD_SEC) {
        log::info("[chunking] {} is {:.1f} min, will chunk during analysis", c.name, c.duration / 60.0);
        slots_[i]->put(Chunked{proxy});
        continue;
      }
      log::info("[upload] {} starting ({:.1f} MB)", c.name, round_half_even(file_megabytes(proxy), 1));
      const auto start = Clock::now();
      auto [client, file] = upload_bytes_only(api_key_, proxy, token(), session_for_ai());
      log::info("[upload] {} uploaded in {:.1f}s", c.name, seconds_since(start));
      helpers_.spawn("processing wait", [this, i, client = std::move(client), file = std::move(file)](std::stop_token) {
        const AbortTransfersOn abort_wait(helpers_.token());
        try {
          const auto waited = Clock::now();
          AiFileRef ready = wait_for_active(*client, file, {}, services_.timing);
          log::info("[upload] {} processed in {:.1f}s", clips_[i].name, seconds_since(waited));
          slots_[i]->put(Ready{client, std::move(ready)});
        } catch (const std::exception& e) {
          log::error("[upload] {} processing failed: {}", clips_[i].name, e.what());
          slots_[i]->put(std::string(e.what()));
          cleanup_later(client, file);
        } catch (...) {
          slots_[i]->put(std::string("processing wait failed"));
        }
      });
    } catch (const std::exception& e) {
      log::error("[upload] {} failed: {}", c.name, e.what());
      slots_[i]->put(std::string(e.what()));
    }
  }
  log::info("Upload thread finished all clips");
}

CombinedAnalysis Job::analyze_one(size_t i, const Ready& ready, const std::string& selectivity) {
  send_analysis(i, "analyzing", Json{{"elapsed", 0}});
  CombinedAnalysis a = analyze_video_combined(
      *client_, ready.file, request_.sport, true, selectivity,
      [this, i](int elapsed) { send_analysis(i, "analyzing", Json{{"elapsed", elapsed}}); }, clips_[i].duration,
      services_.timing);
  cleanup_later(ready.client, ready.file);
  return a;
}

// The chunked analysis reports phases and gives up its uploaded files through the two callbacks,
// so both go the same way as for a clip uploaded whole. The request is filled by position, so the
// order of its values matters.
CombinedAnalysis Job::analyze_long(size_t i, const std::string& proxy, const std::string& selectivity) {
  ChunkedAnalysisRequest chunked{clips_[i].name, services_.tools,   services_.timing, api_key_,
                                 token(),        session_for_ai(),  request_.sport,   selectivity};
  return analyze_in_chunks(
      chunked, proxy, clips_[i].duration, [this, i](const char* phase, const Json& extra) { send_analysis(i, phase, extra); },
      [this](std::shared_ptr<AiClient> client, AiFileRef file) { cleanup_later(std::move(client), std::move(file)); });
}

CombinedAnalysis Job::analyze_locally(size_t i) {
  const Clip& c = clips_[i];
  // The proxy is quicker to decode; the source serves when none could be made.
  std::string media = c.path;
  try {
    media = proxies_[i].get();
  } catch (const std::exception& e) {
    log::warning("[analysis] {} has no proxy ({}); analysing the source", c.name, e.what());
  }
  send_analysis(i, "analyzing", Json{{"elapsed", 0}});
  read_telemetry_later(c.path);
  LocalClip clip;
  clip.media = media;
  clip.source = c.path;
  clip.duration = c.duration;
  clip.has_audio = is_truthy(member_or_null(c.info, "has_audio"));
  try {
    clip.telemetry = clip_series(c.path);
  } catch (const std::exception& e) {
    log::warning("[analysis] {} telemetry unreadable: {}", c.name, e.what());
  }
  std::atomic<bool> cancel{false};
  std::stop_callback on_stop(helpers_.token(), [&cancel] { cancel = true; });
  // What the analysis read serves the peaks and the angles too: the clip is
  // decoded once.
  LocalSignals signals;
  CombinedAnalysis a = analyze_clip_locally(services_.tools, clip, &cancel, &signals);
  if (clip.has_audio) sound_levels_[c.path] = std::move(signals.audio.level_db);
  pictures_[c.path] = std::move(signals.picture);
  return a;
}

// Takes an index rather than a reference because results_ may grow while the stills are made. What
// the extraction needs is copied under the lock, and the slow work runs without it.
void Job::start_thumbnails(size_t result_index) {
  // Moments first, then fillers; each still goes into the record and out as an event.
  ClipStills stills;
  std::vector<StillSpot> spots;
  {
    std::lock_guard lock(records_mu_);
    const Json& r = results_[result_index];
    stills.source = text_member(r, "video_path");
    stills.clip_name = clip_name_of(r);
    stills.flip = is_truthy(member_or_null(r, "upside_down"));
    spots = still_spots(r);
  }
  // Timecodes keep the order of `spots`, because the callback receives a position `t` and uses it
  // to find the spot again.
  for (const auto& spot : spots) stills.timecodes.push_back(spot.position);
  const std::string clip = stills.clip_name;
  extract_stills_in_background(
      helpers_, thumbnails_, services_.tools, services_.folders, std::move(stills),
      [this, result_index, clip, spots = std::move(spots)](size_t t, const std::string& name) {
        const StillSpot& spot = spots[t];
        {
          std::lock_guard lock(records_mu_);
          // Milestones and angles may have moved the entry since.
          Json& list = results_[result_index][spot.list];
          // A filler is matched by index alone, a highlight also by its timecode. If entry 2 now
          // holds another moment, the record is left alone, but the event below is still sent.
          if (spot.index < list.size() && (spot.is_filler() || text_member(list[spot.index], "timecode") == spot.key)) {
            list[spot.index]["thumbnail"] = name;
          }
        }
        send("thumbnail", thumbnail_event(clip, spot.is_filler() ? spot.key : spot.position, spot.list, name));
      });
}

// Pipeline: one transcode worker and one upload thread, both ahead of the analysis.
void Job::start_pipeline() {
  // All slots, promises and futures exist before any helper starts. The threads index these
  // vectors without a lock, so growing them later would be a data race. The futures are shared
  // because more than one reader may call get().
  for (size_t i = 0; i < clips_.size(); ++i) {
    slots_.push_back(std::make_unique<ClipSlot>());
    proxy_promises_.emplace_back();
    proxies_.push_back(proxy_promises_.back().get_future().share());
  }
  helpers_.spawn("transcode", [this](std::stop_token) { transcode_all(); });
  // A local job starts no uploads, so its slots stay empty and analyse_in_order never waits on
  // them.
  if (!local()) helpers_.spawn("upload", [this](std::stop_token) { upload_all(); });
}

// Counts every clip, including those done earlier, so each clip's selectivity is weighed against
// the whole ride: clips of 600 s and 1200 s make 30 minutes.
double Job::total_seconds() const {
  double total = 0;
  for (const auto& c : clips_) total += c.duration;
  return total;
}

// Analysis: clip by clip, in order; a failing clip fails alone.
void Job::analyse_in_order() {
  const double total_minutes = total_seconds() / 60.0;
  for (size_t i = 0; i < clips_.size() && !stopping(); ++i) {
    if (done_[i] || analysed_[i]) continue;
    current_ = i;
    const Clip& c = clips_[i];
    // Checked again before each read: a clip may go (or turn into a pipe)
    // while others are analysed.
    if (!still_readable(i)) {
      if (!local()) {
        // Its upload, when it made one, goes from the AI service.
        if (const auto slot = slots_[i]->wait(std::chrono::seconds(0), helpers_.token())) {
          if (const auto* ready = std::get_if<Ready>(&*slot)) cleanup_later(ready->client, ready->file);
        }
      }
    } else if (local()) {
      try {
        const auto start = Clock::now();
        const CombinedAnalysis a = analyze_locally(i);
        if (stopping()) break;
        log::info("[analysis] {} analysed locally in {:.1f}s: {} highlights, {} speech, {} dead zones", c.name,
                  seconds_since(start), a.highlights.size(), a.speech.size(), a.dead_zones.size());
        for (const auto& w : a.warnings) warn(w);
        if (still_readable(i)) keep_result(i, a);
        sound_levels_.erase(c.path);
      } catch (const std::exception& e) {
        if (stopping()) break;
        log::error("{} local analysis failed: {} \u2014 skipping clip", c.name, e.what());
        send_failure(i, e.what(), true);
      }
    } else {
      log::info("[analysis] {} waiting for its upload (up to {}s)", c.name, services_.upload_timeout.count());
      const auto slot = slots_[i]->wait(services_.upload_timeout, helpers_.token());
      if (stopping()) break;
      if (!slot) {
        log::warning("[analysis] {} upload timed out \u2014 skipping clip", c.name);
        send_failure(i, "Upload timed out", false);
      } else if (const auto* error = std::get_if<std::string>(&*slot)) {
        log::warning("[analysis] {} upload failed: {}", c.name, *error);
        send_failure(i, *error, false);
      } else {
        const std::string selectivity = build_selectivity_guidance(c.duration, request_.target_minutes, total_minutes,
                                                                   static_cast<int>(clips_.size()));
        try {
          const auto start = Clock::now();
          const CombinedAnalysis a = std::holds_alternative<Chunked>(*slot)
                                         ? analyze_long(i, std::get<Chunked>(*slot).proxy, selectivity)
                                         : analyze_one(i, std::get<Ready>(*slot), selectivity);
          log::info("[analysis] {} analysed in {:.1f}s: {} highlights, {} speech, {} dead zones", c.name,
                    seconds_since(start), a.highlights.size(), a.speech.size(), a.dead_zones.size());
          if (still_readable(i)) keep_result(i, a);
        } catch (const std::exception& e) {
          if (stopping()) break;  // cancelled mid-request: the clip stays for later, it did not fail
          log::error("{} analysis failed: {} \u2014 skipping clip", c.name, e.what());
          send_failure(i, e.what(), true);
        }
      }
    }
    if (registries_.take_skip(id_)) {
      send_analysis(i, "skipping");
      stop_ = true;  // uploads and proxies ahead stop too
      break;
    }
  }
}

// A clip's analysis after the rules: its `result` event, its record, its
// stills and its telemetry under way.
void Job::keep_result(size_t i, const CombinedAnalysis& a) {
  const Clip& c = clips_[i];
  // The rider's own marks (the camera's HiLight button) first: the rules
  // below treat them like any other highlight.
  Json marked = a.highlights;
  if (const int added = merge_rider_marks(marked, read_hilight_tags(c.path), c.duration); added > 0) {
    log::info("[analysis] {}: {} rider-marked moment(s) from the camera's HiLight tags", c.name, added);
  }
  Json highlights = boost_cascade_triggers(marked);
  const Json fillers = compute_filler_ranges(c.duration, highlights, a.speech, a.dead_zones);
  for (auto& h : highlights) strip_internal_keys(h);
  // Telemetry is read once: the peaks wait for the read the ride's
  // milestones use later.
  read_telemetry_later(c.path);
  mark_peaks(c, highlights);
  Json result = Json::object();
  result["video_path"] = c.path;
  result["video_info"] = c.info;
  result["highlights"] = highlights;
  result["speech"] = a.speech;
  result["dead_zones"] = a.dead_zones;
  result["filler_ranges"] = fillers;
  result["upside_down"] = a.upside_down;
  result["scenes"] = local() ? a.scenes : dominant_scenes(read_camera_sensors(c.path).scenes);
  // The export offers to level the horizon by it.
  if (has_camera_gravity(c.path)) result["has_gravity"] = true;
  send("result", result_event(c.name, i, result));
  analysed_[i] = true;
  size_t index = 0;
  {
    std::lock_guard lock(records_mu_);
    results_.push_back(std::move(result));
    index = results_.size() - 1;
    if (a.usage) usages_.push_back(*a.usage);
  }
  start_thumbnails(index);
}

// Where each highlight peaks (for slow motion): from the clip's telemetry,
// else its sound, else the middle.
void Job::mark_peaks(const Clip& c, Json& highlights) {
  std::vector<FullRecord> series;
  try {
    series = clip_series(c.path);
  } catch (const std::exception& e) {
    log::warning("[analysis] {} telemetry unreadable: {}", c.name, e.what());
  }
  const bool has_audio = is_truthy(member_or_null(c.info, "has_audio"));
  // The local analysis' own levels when it read them; else FFmpeg decodes
  // each moment's stretch.
  const auto levels = sound_levels_.find(c.path);
  const auto loudest = [&](double start, double end) -> std::optional<double> {
    if (!has_audio) return std::nullopt;
    if (levels != sound_levels_.end()) return loudest_of_frames(levels->second, AudioSignals::kFrameSec, start, end);
    return loudest_instant(services_.tools, c.path, start, end);
  };
  std::map<std::string, int> counts;
  for (auto& h : highlights) {
    if (!h.is_object()) continue;
    const double start = timecode_seconds(h, "timecode");
    const double end = h.contains("end_timecode") ? timecode_seconds(h, "end_timecode") : start;
    const MomentPeak peak = find_peak(start, end, series, loudest);
    h["peak"] = std::round(peak.at * 100) / 100;
    h["peak_from"] = peak.from;
    ++counts[peak.from];
  }
  if (!counts.empty()) {
    std::string said;
    for (const auto& [from, n] : counts) said += fmt::format("{}{} {}", said.empty() ? "" : ", ", n, from);
    log::info("[analysis] {}: peaks from {}", c.name, said);
  }
}

void Job::probe_clips() {
  std::set<std::string> seen;
  const auto add = [this](Clip clip) {
    clips_.push_back(std::move(clip));
    done_.push_back(false);
    analysed_.push_back(false);  // one entry per clip, even when a cancel ends the probing early
    failed_.push_back(false);
  };
  for (const auto& path : request_.paths) {
    if (stopping()) return;
    // The same clip named twice is one clip (its telemetry would count twice).
    if (!seen.insert(path_key(path)).second) {
      log::info("[probe] {} is listed more than once; analysing it once", base_name(path));
      continue;
    }
    if (std::any_of(clips_.begin(), clips_.end(), [&](const Clip& c) { return c.path == path; })) continue;
    // Only local files reach the tools ("http://...", "concat:..." and FIFOs
    // do not); one gone or changed since it was chosen is recorded as failed.
    if (const auto why = unreadable_clip(path)) {
      log::warning("[probe] skipping {}: {}", repair_utf8(path), *why);
      add(Clip{path, base_name(path), Json::object(), 0, *why});
      continue;
    }
    std::optional<Json> info;
    std::optional<double> readable;
    try {
      info = get_video_info(services_.tools, path);
      if (!info) continue;
      readable = readable_length(services_.tools, path, (*info)["duration"].get<double>());
    } catch (const MediaFileError& e) {
      add(Clip{path, base_name(path), Json::object(), 0, e.what()});  // changed since the check above
      continue;
    }
    double duration = (*info)["duration"].get<double>();
    // A clip cut short is analysed for what can be read of it.
    if (readable) {
      log::warning("[probe] {} is cut short: only {:.1f} of {:.1f} s can be read", base_name(path), *readable, duration);
      (*info)["cut_short_from"] = duration;
      (*info)["duration"] = *readable;
      duration = *readable;
    }
    add(Clip{path, base_name(path), std::move(*info), duration, ""});
  }
}

}  // namespace zelko::analysis_work
