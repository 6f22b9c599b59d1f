#include "routes/route_table.hpp"

namespace zelko {

void register_health_routes(http::Router& router, ServiceContext& ctx) {
  // The first success tells the shell and the interface that the service is
  // up; it does no work at all, on the event loop, so that no work on the
  // pools (bodies being read, files, FFmpeg) can hold its answer up.
  router.add({"GET", "/api/health", http::RunsOn::kLoop, std::nullopt, {},
              [](http::Request&) { return http::Response::json(Json{{"status", "ok"}}); }});
  // How many jobs are under way, followed or not (the desktop shell
  // restarts the service only between jobs), and each job known, so that a
  // page opened again finds and follows what still runs.
  router.add({"GET", "/api/jobs", http::RunsOn::kWorker, std::nullopt, {}, [&ctx](http::Request&) {
                return http::Response::json(Json{{"running", ctx.jobs.running()}, {"jobs", ctx.jobs.summaries()}});
              }});
}

}  // namespace zelko
