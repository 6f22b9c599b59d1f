/*
 * Lets a page follow, skip and cancel running jobs and fetch a finished video. A progress route
 * opens a follower in the job registry and wraps it in a JobEventStream, which passes events on
 * one by one; when the stream closes, the registry is told whether the job's last event got
 * through. Skip and cancel only set a request in the registry, and refuse_unless_set turns a
 * refusal into a 404 or 409. These handlers run on the event loop, apart from the file route,
 * which touches the disk and runs on a worker.
 */
#include <filesystem>
#include "http/event_stream.hpp"
#include "jobs/job_registry.hpp"
#include "routes/route_table.hpp"

namespace zelko {
namespace {

// One follower of a job as the server's event stream. When the stream ends,
// it tells whether it carried the job's last event: a job whose page went
// away before that keeps running and can still be cancelled.
class JobEventStream final : public http::EventStream {
 public:
  JobEventStream(std::shared_ptr<EventFollower> follower, std::function<void(bool)> on_closed)
      : follower_(std::move(follower)), on_closed_(std::move(on_closed)) {}

  void next(std::function<void(std::string, Json)> deliver) override {
    // The callback holds the shared flag and not `this`, so it can still run when the stream
    // object is already gone.
    follower_->on_next([saw_end = saw_end_, deliver = std::move(deliver)](JobEvent e) {
      // The name is tested before it is moved away on the next line, and the flag is set before
      // delivery, so that a close brought on by the delivery already sees it.
      if (is_terminal_event(e.name)) *saw_end = true;
      deliver(std::move(e.name), std::move(e.payload));
    });
  }
  void cancel_next() override { follower_->cancel_wait(); }
  void closed() override { on_closed_(*saw_end_); }

 private:
  std::shared_ptr<EventFollower> follower_;
  std::function<void(bool)> on_closed_;
  // Starts false: a stream closed before any event arrives reports that the end was not seen.
  std::shared_ptr<bool> saw_end_ = std::make_shared<bool>(false);
};

http::Response stream_of(std::shared_ptr<EventFollower> follower, std::function<void(bool)> on_closed) {
  http::Response res;
  res.stream = std::make_shared<JobEventStream>(std::move(follower), std::move(on_closed));
  return res;
}

// A skip or cancel of a job that is unknown (404) or already over (409).
void refuse_unless_set(FlagResult result, const char* not_found, const std::string& job_id) {
  // Any other result falls through, and the caller goes on to its normal answer.
  if (result == FlagResult::kNoSuchJob) throw http::HttpError(404, not_found);
  if (result == FlagResult::kFinished) {
    // Indexed by the number of the job's kind, so the order must match that enum: analysis,
    // export, reel. A new kind needs its own text here, or the index runs past the end.
    static const char* const kFinished[] = {"This analysis has already finished.", "This export has already finished.",
                                            "This reel has already finished."};
    throw http::HttpError(409, kFinished[static_cast<int>(job_kind_of(job_id))]);
  }
}

}  // namespace

void register_skip_route(http::Router& router, ServiceContext& ctx) {
  router.add({"POST", "/api/analyze/{job_id}/skip", http::RunsOn::kLoop, std::nullopt, {},
              [&ctx](http::Request& req) {
                const std::string id = req.params["job_id"];
                // Throws when refused, so the answer below is reached only once the request is
                // registered. It says "requested" because the job acts on it in its own time.
                refuse_unless_set(ctx.jobs.request_skip(id), "Job not found", id);
                return http::Response::json(Json{{"status", "skip requested"}});
              }});
}

// Cancel stops an analysis at once: what finished is kept (see the
// analysis job), nothing else runs on.
void register_analysis_cancel_route(http::Router& router, ServiceContext& ctx) {
  router.add({"POST", "/api/analyze/{job_id}/cancel", http::RunsOn::kLoop, std::nullopt, {},
              [&ctx](http::Request& req) {
                const std::string id = req.params["job_id"];
                refuse_unless_set(ctx.jobs.request_analysis_cancel(id), "Job not found", id);
                return http::Response::json(Json{{"status", "cancel requested"}});
              }});
}

void register_progress_route(http::Router& router, ServiceContext& ctx) {
  router.add({"GET", "/api/progress/{job_id}", http::RunsOn::kLoop, std::nullopt, {},
              [&ctx](http::Request& req) {
                const std::string id = req.params["job_id"];
                auto follower = ctx.jobs.open_analysis_stream(id);
                if (!follower) throw http::HttpError(404, "Job not found");
                // The id is captured by value because the stream closes long after this request's
                // locals are gone. ctx is captured by reference and must outlive every open
                // stream.
                return stream_of(std::move(follower), [&ctx, id](bool saw_end) { ctx.jobs.end_analysis_stream(id, saw_end); });
              }});
}

void register_render_progress_route(http::Router& router, ServiceContext& ctx) {
  router.add({"GET", "/api/render/progress/{job_id}", http::RunsOn::kLoop, std::nullopt, {},
              [&ctx](http::Request& req) {
                const std::string id = req.params["job_id"];
                auto follower = ctx.jobs.open_render_stream(id);
                if (!follower) throw http::HttpError(404, "Render job not found");
                // A stream opened as a render stream has to be ended as one; the analysis pair
                // above is separate.
                return stream_of(std::move(follower), [&ctx, id](bool saw_end) { ctx.jobs.end_render_stream(id, saw_end); });
              }});
}

void register_cancel_route(http::Router& router, ServiceContext& ctx) {
  // The finished video of a render job, for pages that cannot reveal files
  // (a plain browser): only files this service rendered.
  router.add({"GET", "/api/render/{job_id}/file", http::RunsOn::kWorker, std::nullopt, {},
              [&ctx](http::Request& req) {
                const std::string path = ctx.jobs.output_of(req.params["job_id"]);
                std::error_code ec;
                // The error_code form does not throw, so a path that cannot be examined gives the
                // same 404 as one that is missing. An empty path means the registry has no output
                // to offer.
                if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
                  throw http::HttpError(404, "No finished video for this job");
                }
                http::Response res = http::Response::send_file(path, "video/mp4");
                const std::string name = std::filesystem::path(path).filename().string();
                std::string safe;
                // A quote or backslash would end or alter the quoted file name, and a control byte
                // could break the header line. So `my"ride.mp4` is sent as `my_ride.mp4`. The cast
                // matters where char is signed: bytes of UTF-8 letters would be negative there,
                // count as below 0x20 and be replaced.
                for (char c : name) safe += (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
                res.set_header("Content-Disposition", "inline; filename=\"" + safe + "\"");
                return res;
              }});
  router.add({"POST", "/api/render/{job_id}/cancel", http::RunsOn::kLoop, std::nullopt, {},
              [&ctx](http::Request& req) {
                const std::string id = req.params["job_id"];
                refuse_unless_set(ctx.jobs.request_cancel(id), "Render job not found", id);
                return http::Response::json(Json{{"status", "cancel requested"}});
              }});
}

}  // namespace zelko
