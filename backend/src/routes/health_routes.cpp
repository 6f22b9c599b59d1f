#include "routes/route_table.hpp"

namespace zelko {

void register_health_routes(http::Router& router, ServiceContext&) {
  // The first success tells the shell and the interface that the service is
  // up; it does no work at all.
  router.add({"GET", "/api/health", http::RunsOn::kWorker, std::nullopt, {},
              [](http::Request&) { return http::Response::json(Json{{"status", "ok"}}); }});
}

}  // namespace zelko
