/*
 * Three handlers on one path read, set and clear the AI key, and they share one status lambda that
 * tells whether a key is present and where it comes from, not the key itself. The PUT handler
 * makes its checks before it stores anything, so a refused request leaves the current key as it
 * was.
 */
#include "ai/gemini_calls.hpp"
#include "core/text.hpp"
#include "http/message.hpp"
#include "http/model.hpp"
#include "routes/route_table.hpp"

namespace zelko {

// The rider's own AI key for a page in a plain browser: set, replaced or
// removed here, kept in memory for this run, never answered back.
void register_settings_routes(http::Router& router, ServiceContext&) {
  const auto status = [] {
    const std::string source = ai_key_source();
    // An empty source stands for no key: has_key is then false and source is null.
    return http::Response::json(
        Json{{"has_key", !source.empty()}, {"source", source.empty() ? Json(nullptr) : Json(source)}});
  };
  router.add({"GET", "/api/settings/ai-key", http::RunsOn::kWorker, std::nullopt, {},
              [status](http::Request&) { return status(); }});
  router.add({"PUT", "/api/settings/ai-key", http::RunsOn::kWorker, std::nullopt, {}, [status](http::Request& req) {
                Json body;
                try {
                  body = http::parse_request_json(req.body);
                } catch (const http::HttpError&) {
                  // Keeps the status and message of the parser's own HttpError; other standard
                  // exceptions become the 400 below.
                  throw;
                } catch (const std::exception&) {
                  throw http::HttpError(400, "Expected a JSON body with key");
                }
                if (!body.is_object() || !body.contains("key") || !body["key"].is_string()) {
                  throw http::HttpError(400, "Expected a JSON body with key");
                }
                const std::string key(trim(body["key"].get<std::string>()));
                // Runs after the trim, so a space found here lies inside the key. An empty key
                // passes and ends in the same call as DELETE.
                if (key.find(' ') != std::string::npos || has_control_character(key)) {
                  throw http::HttpError(400, "An API key is one word without spaces");
                }
                set_rider_ai_key(key);
                return status();
              }});
  router.add({"DELETE", "/api/settings/ai-key", http::RunsOn::kWorker, std::nullopt, {}, [status](http::Request&) {
                set_rider_ai_key("");
                return status();
              }});
}

}  // namespace zelko
