// Plain request and response records shared by the server, the router and
// the route files. Nothing here knows the HTTP library underneath.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/status_error.hpp"

namespace zelko::http {

struct Request {
  std::string method;  // upper case: "GET", "POST", ...
  std::string target;  // as received: path and query, still encoded
  std::string path;    // encoded path part of `target`
  // The decoded path segments ("/%61pi/x" is {"api", "x"}): filled by the
  // router before anything judges the request, so that the guard and the
  // routes see the same path.
  std::vector<std::string> segments;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::string remote;  // "address:port" of the peer
  // False when the caller is a program of another account of this machine
  // (set by a server that answers its own account only): it reaches health
  // and nothing else.
  bool same_account = true;

  // Filled in by the router before a route runs.
  std::map<std::string, std::string> params;  // decoded path parameters
  Json query = Json::object();                // validated query parameters
  Json json;                                  // validated body (routes with a model)

  // The first header of that (lower-case) name.
  std::optional<std::string> header(std::string_view lower_name) const;
};

// A file answered from disk: opened as it is sent, never through a link at
// its last step, and only a regular file (core/contained_file.hpp).
struct FileResponse {
  std::filesystem::path path;
  std::string content_type;
  // When set, the file must also stay inside this folder as it is opened.
  std::filesystem::path inside;
};

class EventStream;  // an open server-sent event stream (see event_stream.hpp)

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<FileResponse> file;      // served from disk, with Range support
  std::shared_ptr<EventStream> stream;  // an event stream instead of a body
  bool drop_connection = false;         // close without answering (test doubles)
  // Announce the whole body but send only this many bytes of it, then
  // close: a transfer broken off midway (test doubles).
  std::optional<std::size_t> cut_body_after;

  static Response json(const Json& doc, int status = 200);
  // {"detail": message, "code": its failure code}; without a code given,
  // the one that follows from the status.
  static Response detail(int status, const std::string& message, std::optional<FailureCode> code = std::nullopt);
  static Response text(int status, std::string body);
  static Response send_file(std::filesystem::path path, std::string content_type,
                            std::filesystem::path inside = {});

  void set_header(std::string name, std::string value);
};

// Thrown by routes to refuse a request: answered as {"detail": message,
// "code": ...}, like every StatusError a route lets through.
class HttpError : public StatusError {
 public:
  using StatusError::StatusError;
};

// Thrown when a body or query does not fit its model: answered 422 with a
// `detail` list naming each problem (code invalid_request).
class ValidationError : public std::runtime_error {
 public:
  explicit ValidationError(Json problems)
      : std::runtime_error("request validation failed"), problems_(std::move(problems)) {}
  const Json& problems() const { return problems_; }

 private:
  Json problems_;
};

}  // namespace zelko::http
