/*
 * Decides what happens to one request and turns whatever a handler does into an answer. A caller
 * runs dispatch() first, which fills in the request's path, segments, query and parameters and
 * gives back either a finished answer or a pointer to a route. With a route, invoke() then
 * validates the input, runs the handler and maps exceptions to statuses. Patterns are cut into
 * segments once, when they are added, so matching only compares lists of segments. Both calls
 * leave the router itself unchanged, so threads can share a filled table.
 */
#include "http/router.hpp"

#include "core/subprocess.hpp"

#include <algorithm>

#include <boost/url/decode_view.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/log.hpp"
#include "http/guard.hpp"

namespace zelko::http {
namespace {

std::vector<std::string> split_pattern(const std::string& pattern) {
  std::vector<std::string> out;
  size_t start = 1;  // patterns begin with "/"
  // "<=" lets a trailing slash count: for "/a/" the last round starts at the end of the text and
  // adds an empty segment after "a".
  while (start <= pattern.size()) {
    const size_t slash = pattern.find('/', start);
    const size_t end = slash == std::string::npos ? pattern.size() : slash;
    out.push_back(pattern.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

bool is_param(const std::string& seg) {
  // "{}" has no name to store a value under, so it counts as literal text.
  return seg.size() > 2 && seg.front() == '{' && seg.back() == '}';
}

}  // namespace

void Router::add(Route route) {
  Compiled c{std::move(route), {}};
  // Read from c.route, because `route` has already been moved from.
  c.segments = split_pattern(c.route.pattern);
  routes_.push_back(std::move(c));
}

Router::Dispatch Router::dispatch(Request& req) const {
  Dispatch d;
  // The path is decoded once, before anything judges it: the guard, the
  // account check and the route table all see the same segments.
  auto parsed = boost::urls::parse_origin_form(req.target);
  if (parsed) {
    req.path = std::string(parsed->encoded_path());
    req.segments.clear();
    for (auto seg : parsed->encoded_segments()) {
      std::string decoded;
      decoded.reserve(seg.size());
      for (char ch : seg.decode()) decoded += ch;
      req.segments.push_back(std::move(decoded));
    }
  }
  // This runs for a target that did not parse too; the path and segments have not been filled in
  // then.
  if (auto refused = guard_request(req, policy_)) {
    d.answer = std::move(refused);
    return d;
  }
  if (!parsed) {
    d.answer = Response::detail(400, "Bad request target");
    finish(req, *d.answer);
    return d;
  }
  if (!req.same_account && !is_open_to_any_account(req)) {
    d.answer = Response::detail(403, "Forbidden: this service answers only programs of the account that started it");
    return d;
  }
  // A view into req.target, which must stay unchanged until the query has been read.
  const boost::urls::url_view url = *parsed;
  const std::vector<std::string>& segs = req.segments;

  // Raw query values, first occurrence of each name.
  Json raw_query = Json::object();
  for (auto p : url.params()) {
    // "?a=1&a=2&b" keeps a as "1" and b as an empty string.
    if (!raw_query.contains(p.key)) raw_query[p.key] = p.has_value ? p.value : std::string();
  }
  req.query = std::move(raw_query);

  bool path_matched = false;
  // A match with the wrong method does not end the search, as a later route may have the same path
  // and the right method.
  for (const auto& c : routes_) {
    if (c.segments.size() != segs.size()) continue;
    std::map<std::string, std::string> params;
    bool ok = true;
    for (size_t i = 0; i < segs.size() && ok; ++i) {
      const std::string& want = c.segments[i];
      if (is_param(want)) {
        const std::string& got = segs[i];
        // Segments are already decoded, so "a%2Fb" arrives here as "a/b" and does not match.
        if (got.empty() || got == ".." || got.find('/') != std::string::npos) {
          ok = false;
        } else {
          params[want.substr(1, want.size() - 2)] = got;
        }
      } else if (want != segs[i]) {
        ok = false;
      }
    }
    if (!ok) continue;
    path_matched = true;
    if (c.route.method != req.method) continue;
    req.params = std::move(params);
    // Points into routes_: a later add() may move the elements and leave it dangling.
    d.route = &c.route;
    return d;
  }
  const auto plain_segment = [](const std::string& s) {
    return s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
  };
  if (!path_matched && fallback_ && req.method == "GET" && (segs.empty() || segs[0] != "api") &&
      std::all_of(segs.begin(), segs.end(), plain_segment)) {
    std::string joined;
    // Empty segments are dropped: "/assets//x.js" gives "assets/x.js", and "/" gives an empty
    // path.
    for (const auto& s : segs) {
      if (s.empty()) continue;
      joined += (joined.empty() ? "" : "/") + s;
    }
    req.params = {{"path", joined}};
    d.route = &*fallback_;
    return d;
  }
  d.answer = path_matched ? Response::detail(405, "Method Not Allowed")
                          : Response::detail(404, "Not Found");
  finish(req, *d.answer);
  return d;
}

Response Router::invoke(const Route& route, Request& req) const {
  Response res;
  // The first catch that fits wins, so the specific types must stay ahead of std::exception.
  try {
    req.query = validate_query(route.query, req.query);
    if (route.body) req.json = validate_body(*route.body, req.body);
    res = route.handler(req);
  } catch (const StatusError& e) {
    // A refusal from the route or the layers below it. Only error statuses are ours to answer with a detail; anything else
    // (a peer's 204 or 304 passed on by mistake) is our fault.
    if (e.status() >= 400 && e.status() <= 599) {
      res = Response::detail(e.status(), e.what(), e.code());
    } else {
      log::error("{} {} answered status {} as an error: {}", req.method, req.path, e.status(), e.what());
      res = Response::detail(500, e.what(), FailureCode::kInternal);
    }
  } catch (const ProcessStartError& e) {
    // FFmpeg (or another tool) missing or not runnable: name it.
    log::error("{} {}: {}", req.method, req.path, e.what());
    res = Response::detail(503, std::string("A program this needs could not be started (") + e.what() + ")");
  } catch (const ValidationError& e) {
    Json doc = Json::object();
    doc["detail"] = e.problems();
    doc["code"] = failure_code_name(FailureCode::kInvalidRequest);
    res = Response::json(doc, 422);
  } catch (const std::exception& e) {
    log::error("Unhandled error in {} {}: {}", req.method, req.path, e.what());
    // The client gets a fixed text; the cause goes only to the log.
    res = Response::text(500, "Internal Server Error");
  } catch (...) {
    log::error("Unhandled error in {} {}: unknown exception", req.method, req.path);
    res = Response::text(500, "Internal Server Error");
  }
  // Done after the catches, so that error answers get the cross-origin headers too.
  finish(req, res);
  return res;
}

void Router::finish(const Request& req, Response& res) const { add_cors_headers(req, res, policy_); }

}  // namespace zelko::http
