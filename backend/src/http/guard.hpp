// The service's front door: who may talk to it and the cross-origin answers.
//  - A request whose Host is not a loopback name (localhost, 127.0.0.1,
//    [::1], any port) or whose Origin is present and neither allowed nor the
//    service's own (a page it served: "http://" + the loopback Host) is refused
//    with 403 before any route runs: no web page the user visits can make the
//    service do work (cross-site form posts, DNS rebinding). A request
//    without Origin that a browser marks "Sec-Fetch-Site: cross-site" or
//    "same-site" (an <img> or <video> of another page) is refused the same
//    way; pages of ours load media with crossorigin set, so they send Origin.
//    Only a top-level page navigation outside "/api" (a link to the app, a
//    sign-in service sending the rider back) passes: it just shows the app.
//    "Outside /api" is judged on the decoded path segments the router fills
//    in (`Request::segments`), as the route table matches them: "/%61pi/x"
//    is "/api/x" to both.
//  - A request with more than one Host or Origin header is 400.
//  - Allowed origins get the cross-origin headers; all methods and request
//    headers are allowed, credentials are not. Preflights are answered here.
#pragma once

#include <optional>
#include <string_view>

#include "http/message.hpp"

namespace zelko::http {

inline constexpr std::string_view kAllowedOrigins[] = {
    "http://localhost:8100",  // the service's default address
    "zelkoapp://localhost",   // the desktop shell's webview
};

// The interface's development server: allowed only in a service started
// for development ("zelko-backend --dev"), never in the shipped one.
inline constexpr std::string_view kDevelopmentOrigin = "http://localhost:5173";

// Set once at start-up, before the server runs.
void allow_development_origin(bool allowed);

bool is_allowed_origin(std::string_view origin);

// True when `origin` is the service's own address as the request names it
// ("http://" and its loopback Host header): a page the service served.
bool is_same_origin(const Request& req, std::string_view origin);

// True for "localhost", "127.0.0.1" and "[::1]", each with or without a port.
bool is_loopback_host(std::string_view host);

// The one route a program of another account may reach (health: whether
// the service is up tells nothing). Judged on the decoded path segments.
bool is_open_to_any_account(const Request& req);

// Who may call: this service's own pages only, or (a public web service,
// as the test doubles of the outside services are) any origin.
enum class OriginPolicy { kOwnPages, kAnyOrigin };

// A refusal (403) or a preflight answer when the request must not reach the
// routes; nothing when it may go on.
std::optional<Response> guard_request(const Request& req, OriginPolicy policy = OriginPolicy::kOwnPages);

// Adds the cross-origin headers that `req`'s origin earns to `res`.
void add_cors_headers(const Request& req, Response& res, OriginPolicy policy = OriginPolicy::kOwnPages);

}  // namespace zelko::http
