/*
 * Exercises atomic writing and copying against a real file system, where a reader may see complete
 * old content or complete new content but nothing between. The tests write into a fresh TempDir,
 * provoke a failure, a kill or a race, and then read the target back. The later ones cover
 * clean-up, which picks leftovers by the shape of their name and then by whether a writer still
 * holds them.
 */
#include "core/atomic_file.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/held_files.hpp"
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
  // One entry means doc.json alone: neither of the two writes left its temporary file behind.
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
  // The folder for the temporary file does not exist, so the write fails before anything could
  // replace the target.
  EXPECT_THROW(write_file_atomically(target, "new", dir / "missing" / "doc.tmp"),
               std::runtime_error);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_THROW(write_file_atomically(dir / "missing" / "x.json", "new"), std::runtime_error);
}

// A writer killed at any moment leaves either the old or the new content.
TEST(AtomicFile, WriterKilledAtRandomMomentsLeavesOldOrNewContent) {
  TempDir dir;
  const auto target = dir / "doc.json";
  // The two contents differ in letter and in length, so a cut-off or mixed file equals neither of
  // them.
  const std::string a(200000, 'a');
  const std::string b(300000, 'b');
  write_file_atomically(target, a);
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child never leaves this loop, so it cannot run on into the parent's checks. It starts
      // with b at i = 0, then alternates.
      for (int i = 0;; ++i) write_file_atomically(target, (i % 2) ? a : b);
    }
    // Waits 0 to 19999 microseconds, so the kill can land before, during or after a write.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    // SIGKILL takes effect asynchronously. Reaping the child first ensures that no writer is still
    // running when the target is read.
    waitpid(pid, &status, 0);
    const std::string content = read_file(target);
    ASSERT_TRUE(content == a || content == b) << "round " << round << " size " << content.size();
  }
}

TEST(AtomicFile, KnowsItsOwnTemporaryNames) {
  // An accepted name has a leading dot, a non-empty stem, eight lower-case hex digits, and then
  // .tmp, .part or .part with one extension. "1a2b3c4" has only seven digits, and "..1a2b3c4d.tmp"
  // has no stem.
  const std::pair<const char*, bool> cases[] = {
      {".20250101-100000.json.1a2b3c4d.tmp", true},
      {".session-index.json.0000ffff.tmp", true},
      {".GX010001_9f8e7d6c_proxy360p_1fps.1a2b3c4d.part.mp4", true},
      {".thumb.1a2b3c4d.part.jpg", true},
      {".x.1a2b3c4d.part", true},
      {"20250101-100000.json", false},
      {".20250101.json.1A2B3C4D.tmp", false},  // our ids are lower case
      {".json.1a2b3c4.tmp", false},
      {"..1a2b3c4d.tmp", false},
      {"notes.1a2b3c4d.tmp", false},  // not hidden
      {".a.1a2b3c4d.part.tar.gz", false},
      {".a.1a2b3c4d.tmp.bak", false},
  };
  for (const auto& [name, ours] : cases) EXPECT_EQ(is_temporary_file_name(name), ours) << name;
}

// Leftovers are told from work in progress by the writer's lock, not by
// their age: a fresh leftover goes, a file a writer holds stays.
TEST(AtomicFile, RemovesTemporaryFilesOfOursThatNoWriterHolds) {
  TempDir dir;
  const std::pair<const char*, bool> files[] = {
      {".a.json.1a2b3c4d.tmp", true},
      {".clip.1a2b3c4d.part.mp4", true},
      {"a.json", false},
      {".hidden-notes", false},
  };
  for (const auto& [name, ours] : files) write_file_atomically(dir / name, "x");
  // Must stay in scope until the checks below are done, since its destructor would give up the
  // file.
  const HeldFile writing(dir / ".b.json.2a2b3c4d.tmp", 0644);
  std::filesystem::create_directory(dir / ".c.json.3a2b3c4d.tmp");  // a folder is never ours
  std::filesystem::create_symlink(dir / "a.json", dir / ".d.json.4a2b3c4d.tmp");  // nor a link
  EXPECT_EQ(remove_leftover_temporary_files(dir.path()), 2);
  for (const auto& [name, ours] : files) EXPECT_EQ(std::filesystem::exists(dir / name), !ours) << name;
  EXPECT_TRUE(std::filesystem::exists(writing.path()));
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".c.json.3a2b3c4d.tmp"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".d.json.4a2b3c4d.tmp"));
  EXPECT_EQ(remove_leftover_temporary_files(dir / "missing"), 0);
}

// Two writers of one named temporary file (the session index of the
// service and of zelko-ride) take turns: neither renames the other's half.
TEST(AtomicFile, WritersOfOneNamedTemporaryFileTakeTurns) {
  TempDir dir;
  const auto target = dir / "index.json";
  const std::string a(400000, 'a');
  const std::string b(300000, 'b');
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // The parity of w + i picks the content: at i = 0 writers 0 and 2 write b while 1 and 3
      // write a, all through the same index.tmp.
      for (int i = 0; i < 25; ++i) write_file_atomically(target, (w + i) % 2 ? a : b, dir / "index.tmp");
    });
  }
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    // The target does not exist until the first rename, so early rounds may have nothing to read.
    if (!std::filesystem::exists(target, ec)) continue;
    const std::string seen = read_file(target);
    ASSERT_TRUE(seen == a || seen == b) << seen.size();
  }
  for (auto& t : writers) t.join();
  const std::string last = read_file(target);
  // Scheduling decides who writes last, so either content is right, provided it is whole.
  EXPECT_TRUE(last == a || last == b);
}

TEST(AtomicFile, CopiesOnlyARegularFileNeverThroughALink) {
  TempDir dir;
  write_file_atomically(dir / "secret", "not for the copy");
  write_file_atomically(dir / "base.mp4", "base");
  std::filesystem::create_symlink(dir / "secret", dir / "link.mp4");
  copy_file_atomically(dir / "base.mp4", dir / "reel.mp4");
  EXPECT_EQ(read_file(dir / "reel.mp4"), "base");
  // Following the link would put the content of "secret" into reel.mp4.
  EXPECT_THROW(copy_file_atomically(dir / "link.mp4", dir / "reel.mp4"), std::runtime_error);
  EXPECT_THROW(copy_file_atomically(dir.path(), dir / "reel.mp4"), std::runtime_error);
  EXPECT_EQ(read_file(dir / "reel.mp4"), "base");
  // The four are secret, base.mp4, link.mp4 and reel.mp4, so the two refused copies left no
  // temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 4);
}

}  // namespace
}  // namespace zelko
