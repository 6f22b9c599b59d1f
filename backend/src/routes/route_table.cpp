#include "routes/route_table.hpp"

namespace zelko {

void register_routes(http::Router& router, ServiceContext& ctx) {
  register_health_routes(router, ctx);
}

}  // namespace zelko
