/*
 * Decides from the headers alone whether a request may reach the routes, and which cross-origin
 * headers its answer gets. The Host is checked first, because the comparison of an Origin with the
 * service's own address is only worth something once that Host is known to be loopback. A request
 * without Origin is judged by its Sec-Fetch headers instead. The headers for the answer are added
 * under the same origin test as the request passed, so both calls need the same policy.
 */
#include "http/guard.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include "core/text.hpp"

namespace zelko::http {
namespace {

bool is_port(std::string_view s) {
  return !s.empty() && s.size() <= 5 &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A browser opening one of the interface's pages from elsewhere (a link, or
// a sign-in service sending the rider back): harmless, it only shows the app.
bool is_page_navigation(const Request& req) {
  // Both headers must be present and match. A page loaded into a frame also navigates, but its
  // destination is not "document", so it does not pass. The root path has no segments and counts
  // as outside "api".
  const auto mode = req.header("sec-fetch-mode");
  const auto dest = req.header("sec-fetch-dest");
  const bool api = !req.segments.empty() && req.segments.front() == "api";
  return req.method == "GET" && mode && to_lower_ascii(*mode) == "navigate" && dest &&
         to_lower_ascii(*dest) == "document" && !api;
}

// A plain flag without a lock: it must be settled before requests are served.
bool g_development_origin = false;

}  // namespace

void allow_development_origin(bool allowed) { g_development_origin = allowed; }

bool is_allowed_origin(std::string_view origin) {
  if (g_development_origin && origin == kDevelopmentOrigin) return true;
  return std::find(std::begin(kAllowedOrigins), std::end(kAllowedOrigins), origin) !=
         std::end(kAllowedOrigins);
}

bool is_same_origin(const Request& req, std::string_view origin) {
  const auto host = req.header("host");
  return host && is_loopback_host(*host) && origin == "http://" + to_lower_ascii(*host);
}

bool is_open_to_any_account(const Request& req) {
  return req.method == "GET" && req.segments.size() == 2 && req.segments[0] == "api" && req.segments[1] == "health";
}

bool is_loopback_host(std::string_view host_in) {
  const std::string host = to_lower_ascii(host_in);
  std::string_view name = host;
  // An IPv6 address has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:8100" leaves ":8100". A bare "::1" falls through to the code below and is refused,
  // since ":1" is not a port.
  if (!name.empty() && name.front() == '[') {
    const size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return false;
    return name.substr(0, close + 1) == "[::1]";
  }
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    if (!is_port(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  return name == "localhost" || name == "127.0.0.1";
}

std::optional<Response> guard_request(const Request& req, OriginPolicy policy) {
  // A second Host or Origin could say something else than the one checked.
  size_t hosts = 0, origins = 0;
  for (const auto& [name, value] : req.headers) {
    // Works because header names are stored in lower case; each comparison adds 0 or 1.
    hosts += name == "host";
    origins += name == "origin";
  }
  if (hosts > 1 || origins > 1) return Response::detail(400, "Bad request: repeated Host or Origin header");
  const auto host = req.header("host");
  if (!host || !is_loopback_host(*host)) {
    return Response::detail(403, "Forbidden: this service only answers requests addressed to localhost");
  }
  const auto origin = req.header("origin");
  if (!origin) {
    // Browsers say where a request without Origin comes from (an <img> or
    // <video> of another site); tools that are not browsers send nothing.
    const auto site = req.header("sec-fetch-site");
    // "same-site" is refused too, since a page on another port of localhost counts as that.
    // "same-origin" and "none" (an address the user typed) go on.
    if (site && (to_lower_ascii(*site) == "cross-site" || to_lower_ascii(*site) == "same-site") &&
        !is_page_navigation(req)) {
      return Response::detail(403, "Forbidden: cross-site request");
    }
    return std::nullopt;
  }
  if (policy == OriginPolicy::kOwnPages && !is_allowed_origin(*origin) && !is_same_origin(req, *origin)) {
    return Response::detail(403, "Forbidden: origin not allowed");
  }
  if (req.method == "OPTIONS") {
    // An OPTIONS request without this header is not a preflight and goes on to the routes.
    if (const auto wanted = req.header("access-control-request-method")) {
      Response res = Response::text(200, "OK");
      res.set_header("Access-Control-Allow-Origin", *origin);
      res.set_header("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
      if (const auto headers = req.header("access-control-request-headers")) {
        res.set_header("Access-Control-Allow-Headers", *headers);
      }
      res.set_header("Access-Control-Max-Age", "600");
      // The answer names one origin, so a cache must not reuse it for another.
      res.set_header("Vary", "Origin");
      return res;
    }
  }
  return std::nullopt;
}

void add_cors_headers(const Request& req, Response& res, OriginPolicy policy) {
  const auto origin = req.header("origin");
  if (!origin) return;
  if (policy == OriginPolicy::kOwnPages && !(is_allowed_origin(*origin) || is_same_origin(req, *origin))) return;
  for (const auto& [name, value] : res.headers) {
    // set_header appends, so going on here would send the header twice.
    if (name == "Access-Control-Allow-Origin") return;  // a preflight answer
  }
  res.set_header("Access-Control-Allow-Origin", *origin);
  res.set_header("Vary", "Origin");
}

}  // namespace zelko::http
