// The service's start-up steps that touch the disk, in the order the service
// runs them; see run_service for the whole sequence.
#pragma once

#include <filesystem>
#include <string>

#include "core/folders.hpp"

namespace zelko {

struct ServiceOptions {
  std::string host = "127.0.0.1";
  int port = 8100;
  bool development = false;  // the interface's development server may call
};

// Runs the start-up sequence and serves until the process is killed.
// Returns the process exit status when start-up fails.
int run_service(const ServiceOptions& options);

}  // namespace zelko
