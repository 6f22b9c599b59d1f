/*
 * Serves the end of the log file, the storage figures and the clearing of storage, each as a
 * direct call on the context's folders answered as JSON.
 */
#include "media/storage.hpp"
#include "routes/route_table.hpp"

namespace zelko {

void register_logs_route(http::Router& router, ServiceContext& ctx) {
  router.add({"GET", "/api/logs", http::RunsOn::kWorker, std::nullopt,
              {{"lines", http::FieldType::kInteger, false, 100}}, [&ctx](http::Request& req) {
                // Without a "lines" parameter the declared default applies and 100 is passed on.
                return http::Response::json(read_log_tail(ctx.folders.log_file, req.query["lines"].get<long long>()));
              }});
}

void register_storage_routes(http::Router& router, ServiceContext& ctx) {
  router.add({"GET", "/api/storage", http::RunsOn::kWorker, std::nullopt, {},
              [&ctx](http::Request&) { return http::Response::json(get_storage_info(ctx.folders)); }});
  router.add({"POST", "/api/storage/clear", http::RunsOn::kWorker, std::nullopt,
              {{"category", http::FieldType::kString, false, "all"}}, [&ctx](http::Request& req) {
                // A request that names no category clears "all", so a caller wanting less has to
                // say so.
                return http::Response::json(clear_storage(ctx.folders, req.query["category"].get<std::string>()));
              }});
}

}  // namespace zelko
