// Starting the programs under measurement from a benchmark: a child process
// with extra environment and its output discarded, and a health probe.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/http_client.hpp"

namespace zelko::bench {

inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

inline bool healthy(const std::string& url) {
  try {
    return http_send(HttpClientRequest{"GET", url, {}, "", {}, std::chrono::seconds(2)}).status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zelko::bench
