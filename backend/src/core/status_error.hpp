// A failure that carries the HTTP status a route answers it with (400 for
// a request that cannot be served, 500 for a fault, ...), so that the layers
// below the routes can say how bad it is without knowing HTTP.
#pragma once

#include <stdexcept>
#include <string>

namespace zelko {

class StatusError : public std::runtime_error {
 public:
  StatusError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace zelko
