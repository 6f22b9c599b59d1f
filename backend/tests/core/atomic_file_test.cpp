#include "core/atomic_file.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::TempDir;

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "doc.json";
  write_file_atomically(target, "old");
  write_file_atomically(target, "new content");
  EXPECT_EQ(read_file(target), "new content");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(AtomicFile, UsesTheNamedTemporaryFile) {
  TempDir dir;
  const auto target = dir / "index.json";
  write_file_atomically(target, "{}", dir / "index.tmp");
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir / "index.tmp"));
}

TEST(AtomicFile, FailureLeavesTheOldFileInPlace) {
  TempDir dir;
  const auto target = dir / "doc.json";
  write_file_atomically(target, "old");
  EXPECT_THROW(write_file_atomically(target, "new", dir / "missing" / "doc.tmp"),
               std::runtime_error);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_THROW(write_file_atomically(dir / "missing" / "x.json", "new"), std::runtime_error);
}

// A writer killed at any moment leaves either the old or the new content.
TEST(AtomicFile, WriterKilledAtRandomMomentsLeavesOldOrNewContent) {
  TempDir dir;
  const auto target = dir / "doc.json";
  const std::string a(200000, 'a');
  const std::string b(300000, 'b');
  write_file_atomically(target, a);
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) write_file_atomically(target, (i % 2) ? a : b);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string content = read_file(target);
    ASSERT_TRUE(content == a || content == b) << "round " << round << " size " << content.size();
  }
}

}  // namespace
}  // namespace zelko
