// Named pipes standing where a rider's file should be, for tests of code
// that must never wait on one.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

namespace zelko::testing {

// A pipe nobody writes to, made at `path` (whatever was there removed).
inline void make_pipe(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// `read()`'s answer. A reader that is still waiting after a generous minute
// (an open() of the pipe blocks for as long as nobody writes) fails the
// test and is let go: the pipe is opened for writing and closed again.
template <typename Read>
auto without_waiting_on(const std::filesystem::path& pipe, Read read) {
  auto answer = std::async(std::launch::async, read);
  if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting on the pipe " << pipe;
    const int writer = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);  // the waiting open() returns; reads find the end
    answer.wait();
  }
  return answer.get();
}

}  // namespace zelko::testing
