/*
 * Cuts preview clips for story beats in two phases. First, on the calling thread, beats are
 * matched to their result and proxy, and those that cannot be cut are dropped. Then a small pool
 * of workers takes jobs from a shared atomic counter and cuts them. The job list is complete
 * before the workers start and does not change while they run, so they read it without a lock;
 * only the finished names are written under the mutex.
 */
#include "story/story_previews.hpp"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/task_group.hpp"
#include "core/timecode.hpp"
#include "media/proxy.hpp"
#include "media/stills.hpp"

namespace zelko {
namespace {

// Holds its own copies of the texts and path, so a worker needs neither the beat nor the result.
// `start` and `end` are timecodes, not seconds.
struct PreviewJob {
  std::string order;
  std::filesystem::path proxy;
  std::string start;
  std::string end;
  bool flip = false;
};

// The order becomes a key of the answer, so the number 3 and the text "3" give the same key. A
// fraction such as 1.5 gives no key, and the beat gets no preview.
std::optional<std::string> order_key(const Json& beat) {
  if (!beat.contains("order")) return std::nullopt;
  const Json& o = beat["order"];
  if (o.is_number_integer()) return std::to_string(o.get<long long>());
  if (o.is_string()) return o.get<std::string>();
  return std::nullopt;
}

// The results by clip name (the first of each name), looked up once per beat.
std::map<std::string, const Json*> results_by_clip(const Json& results) {
  // The pointers lead into `results`, which must stay alive and unchanged while the map is in use.
  std::map<std::string, const Json*> by_clip;
  for (const auto& r : results) {
    if (r.is_object()) by_clip.emplace(clip_name_of(r), &r);
  }
  return by_clip;
}

// What to cut for a beat, or nothing (with the reason logged).
std::optional<PreviewJob> plan(const Folders& folders, const Json& beat,
                               const std::map<std::string, const Json*>& results) {
  if (!beat.is_object()) return std::nullopt;
  const auto order = order_key(beat);
  if (!order) return std::nullopt;
  const std::string clip = text_member(beat, "clip");
  const auto found = results.find(clip);
  const Json* result = found == results.end() ? nullptr : found->second;
  if (!result) {
    log::info("Story preview {}: clip '{}' is not among the results", *order, clip);
    return std::nullopt;
  }
  const std::string source = text_member(*result, "video_path");
  if (source.empty()) return std::nullopt;
  const auto proxy = existing_proxy(folders.proxy_dir, source);
  if (!proxy) {
    log::info("Story preview {}: no proxy of {}", *order, clip);
    return std::nullopt;
  }
  PreviewJob job{*order, *proxy, text_member(beat, "timecode", "0:00"), "", false};
  job.end = text_member(beat, "end_timecode", job.start);
  job.flip = result->contains("upside_down") && is_truthy((*result)["upside_down"]);

  // Zero stands for an unknown length; the range checks below are then skipped and the beat's
  // timecodes are used as they are.
  double duration = 0;
  if (result->contains("video_info") && (*result)["video_info"].is_object()) {
    const Json& d = (*result)["video_info"].value("duration", Json());
    if (d.is_number()) duration = d.get<double>();
  }
  if (duration > 0) {
    const double start = timecode_to_seconds(job.start);
    if (start >= duration) {
      log::info("Story preview {}: {} starts past the end of {}", *order, job.start, clip);
      return std::nullopt;
    }
    // Rounding down keeps the end inside the clip: with a length of 95.7 seconds, an end of 1:40
    // becomes 95 seconds.
    if (timecode_to_seconds(job.end) > duration) job.end = seconds_to_timecode(std::floor(duration));
  }
  return job;
}

}  // namespace

Json create_story_previews(const FfmpegTools& tools, const Folders& folders, const Json& beats, const Json& results) {
  std::vector<PreviewJob> jobs;
  if (beats.is_array() && results.is_array()) {
    const auto by_clip = results_by_clip(results);
    for (const auto& beat : beats) {
      if (auto job = plan(folders, beat, by_clip)) jobs.push_back(std::move(*job));
    }
  }
  Json previews = Json::object();
  std::mutex mu;
  std::atomic<size_t> next{0};
  {
    TaskGroup workers("story previews");
    // No more workers than jobs; with no jobs none start and the answer has an empty `previews`.
    const size_t count = std::min<size_t>(kStoryPreviewWorkers, jobs.size());
    for (size_t w = 0; w < count; ++w) {
      workers.spawn("story preview", [&](std::stop_token stop) {
        // The atomic increment gives an index to one worker only. A stop request is noticed
        // between jobs, so a cut in progress runs to its end.
        for (size_t i = next++; i < jobs.size() && !stop.stop_requested(); i = next++) {
          const PreviewJob& job = jobs[i];
          // Caught inside the loop, so a failed cut costs its own beat and the worker goes on to
          // the next job.
          try {
            const std::string name =
                make_preview(tools, folders, job.proxy.string(), job.start, job.end, job.flip, job.proxy);
            // Locked only after the cut is made, so the slow work runs in parallel.
            std::lock_guard lock(mu);
            previews[job.order] = name;
          } catch (const std::exception& e) {
            log::warning("Story preview {} failed: {}", job.order, e.what());
          }
        }
      });
    }
    // The workers must be finished before `previews` is read below without the lock.
    workers.join();
  }
  // Answer in beat order, whatever order the workers finished in.
  Json ordered = Json::object();
  for (const auto& job : jobs) {
    if (previews.contains(job.order)) ordered[job.order] = previews[job.order];
  }
  return Json{{"previews", ordered}};
}

}  // namespace zelko
