// A small blocking HTTP client on libcurl, for talking to outside services
// (and, in tests, to the service itself). One easy handle per call; safe to
// use from several threads at once once curl_global_init has run (done on
// first use).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace zelko {

struct HttpClientRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is streamed from this file instead (never held in
  // memory whole); Content-Length is the file's size.
  std::filesystem::path body_file;
  std::chrono::milliseconds timeout{30000};
  // When set, the response body is written to this file (created or
  // replaced) as it arrives instead of being kept in `body`.
  std::filesystem::path response_file{};
};

struct HttpClientResponse {
  long status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  // The first header of that lower-case name, or "".
  std::string header(const std::string& lower_name) const;
};

// Thrown when no HTTP answer arrived (refused, timed out, broken).
class HttpTransportError : public std::runtime_error {
 public:
  enum class Kind { kOther, kTimedOut, kDropped };
  HttpTransportError(const std::string& what, Kind kind) : std::runtime_error(what), kind_(kind) {}
  // kDropped: the peer closed or reset the connection mid-exchange.
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

HttpClientResponse http_send(const HttpClientRequest& request);

// While it lives, transfers made on this thread end as soon as `token` is
// stopped (HttpTransportError "... the work was cancelled"): a cancelled job
// does not wait for an answer it no longer wants. Nests.
class AbortTransfersOn {
 public:
  explicit AbortTransfersOn(std::stop_token token);
  // The stop that ends this thread's transfers now (none: a token that never
  // stops), for work this thread hands to another: the other thread makes an
  // AbortTransfersOn of it, so that a cancel still reaches the transfer.
  static std::stop_token current();
  ~AbortTransfersOn();
  AbortTransfersOn(const AbortTransfersOn&) = delete;
  AbortTransfersOn& operator=(const AbortTransfersOn&) = delete;

 private:
  std::stop_token previous_;
};

}  // namespace zelko
