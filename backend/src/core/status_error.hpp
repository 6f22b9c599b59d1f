// A failure that carries the HTTP status a route answers it with (400 for
// a request that cannot be served, 500 for a fault, ...) and its failure
// code, so that the layers below the routes can say how bad it is and what
// it is without knowing HTTP.
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/failure_code.hpp"

namespace zelko {

class StatusError : public std::runtime_error {
 public:
  // Without a code, the code follows from the status (failure_code_for_status).
  StatusError(int status, const std::string& message, std::optional<FailureCode> code = std::nullopt)
      : std::runtime_error(message), status_(status), code_(code) {}
  int status() const { return status_; }
  FailureCode code() const { return code_.value_or(failure_code_for_status(status_)); }

 private:
  int status_;
  std::optional<FailureCode> code_;
};

// The code of a failure: a StatusError's own, anything else internal.
inline FailureCode failure_code_of(const std::exception& e) {
  const auto* status = dynamic_cast<const StatusError*>(&e);
  return status ? status->code() : FailureCode::kInternal;
}

}  // namespace zelko
