// The route table: routes are tried in the order they were added; a path
// parameter ("{name}") matches one non-empty segment whose decoded text holds
// no "/" and is not "..". A request that matches no path is 404, one that
// matches a path but not its method is 405, both as JSON. A GET outside
// "/api" that matches nothing goes to the fallback route when there is one
// (the interface's files), with the decoded path segments in `req.params`
// under "path", joined by "/".
//
// The router is filled once at start-up and then only read, from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/guard.hpp"
#include "http/message.hpp"
#include "http/model.hpp"

namespace zelko::http {

// Where a route runs: on the event-loop thread (short work only), on the
// worker pool (short blocking work: small files, listings), or on the slow
// pool (child processes, dialogs, anything that may take seconds), so that
// slow work never holds up a short route; a stored session is loaded (and
// repaired) on a lane of its own, so that opening one never waits behind
// slow work such as previews.
enum class RunsOn { kLoop, kWorker, kSlow, kSessionLoad };

using Handler = std::function<Response(Request&)>;

struct Route {
  std::string method;
  std::string pattern;  // "/api/sessions/{session_id}/story"
  RunsOn runs_on = RunsOn::kWorker;
  std::optional<Model> body;  // validated before the handler runs
  std::vector<Field> query;   // validated before the handler runs
  Handler handler;
};

class Router {
 public:
  Router() = default;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  void add(Route route);
  void set_fallback(Route route) { fallback_ = std::move(route); }
  // Answers pages of any origin, as a public web service does (the test
  // doubles of the outside services); by default only this service's own.
  void serve_any_origin() { policy_ = OriginPolicy::kAnyOrigin; }

  struct Dispatch {
    std::optional<Response> answer;  // set when no route is to run
    const Route* route = nullptr;
  };

  // Guards the request, answers preflights, and finds its route, filling
  // `req.params`. Never throws.
  Dispatch dispatch(Request& req) const;

  // Validates the query and body, runs the handler, and turns its failures
  // into answers (HttpError: its status and detail; ValidationError: 422;
  // anything else: 500 with a short text, logged with the cause). Adds the
  // cross-origin headers. Never throws.
  Response invoke(const Route& route, Request& req) const;

  // Adds the cross-origin headers to an answer made without a route.
  void finish(const Request& req, Response& res) const;

 private:
  struct Compiled {
    Route route;
    std::vector<std::string> segments;  // literal text, or "{name}"
  };
  std::vector<Compiled> routes_;
  std::optional<Route> fallback_;
  OriginPolicy policy_ = OriginPolicy::kOwnPages;
};

}  // namespace zelko::http
