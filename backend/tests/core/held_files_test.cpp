/*
 * Checks how files and folders in use are told from abandoned ones: by a hold that ends with the
 * process that took it. Holder runs a second process that takes both kinds of hold, so the tests
 * can try removal while it lives and again after SIGKILL. The other tests cover what HeldFile does
 * with its file at the end of its scope, and the sweep of folders by age.
 */
#include "core/held_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::TempDir;

// Another process holding a file and a folder until it is killed.
class Holder {
 public:
  // Returns only in the parent, and only after the child has reported through the pipe that it
  // holds both. Without that wait a test could try removal before the holds exist.
  Holder(const std::filesystem::path& file, const std::filesystem::path& folder) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const HeldFile held_file(file, 0600);
      const HeldFolder held_folder(folder);
      write_file_atomically(folder / "segment.mp4", "work");
      (void)!::write(ready[1], "x", 1);
      // Leaving this scope would run the destructors and end both holds, so the child sleeps until
      // it is killed.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    // Blocks until the child's byte arrives. The parent has closed its own write end, so a child
    // that ended early would give 0 here instead of a hang.
    EXPECT_EQ(::read(ready[0], &c, 1), 1);  // holding both now
    ::close(ready[0]);
  }
  ~Holder() { kill(); }
  // May be called again, as the destructor does after an explicit kill. The guard matters because
  // kill() with -1 would signal every process we may signal. Waiting for the child means its holds
  // are gone on return.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(HeldFiles, WhatALiveProcessHoldsStaysAndGoesOnceItIsKilled) {
  TempDir dir;
  const auto file = dir / ".Moab.1a2b3c4d.part.mp4";
  const auto folder = dir / "render" / "5e6f7a8b";
  Holder holder(file, folder);
  EXPECT_FALSE(remove_file_unless_held(file));
  EXPECT_FALSE(remove_folder_unless_held(folder));
  // With an age limit of zero, only the hold can keep the folder.
  EXPECT_EQ(remove_unheld_folders(dir / "render", std::chrono::seconds(0)), 0);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(folder / "segment.mp4"));
  holder.kill();  // as kill -9 of the service mid-render
  EXPECT_TRUE(remove_file_unless_held(file));
  EXPECT_EQ(remove_unheld_folders(dir / "render", std::chrono::seconds(0)), 1);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(HeldFiles, AHeldFileIsNewPrivateWhenAskedAndGoesUnlessKept) {
  TempDir dir;
  struct stat st {};
  {
    const HeldFile scratch(dir / "a.bin", 0600);
    ASSERT_EQ(::stat(scratch.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_THROW(HeldFile(dir / "a.bin", 0600), std::runtime_error);  // the name is taken
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "a.bin"));
  {
    HeldFile kept(dir / "b.bin", 0644);
    std::filesystem::rename(kept.path(), dir / "b.mp4");
    // The hold still names b.bin after the rename. Without keep(), its destructor would remove the
    // unrelated file that takes that name next.
    kept.keep();
    write_file_atomically(dir / "b.bin", "another file took the name");
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "b.mp4"));
  EXPECT_EQ(read_file(dir / "b.bin"), "another file took the name");
  // Never created through a link, not even one to a free name.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "c.bin");
  // The link dangles, so an open that followed it would create "elsewhere".
  EXPECT_THROW(HeldFile(dir / "c.bin", 0600), std::runtime_error);
  EXPECT_THROW(HeldFile(dir / "c.bin", 0600, HeldFile::IfPresent::kTakeOver), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST(HeldFiles, UnheldFoldersGoByAgeAndNeverThroughALink) {
  TempDir dir;
  const auto render = dir / "render";
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  // An older program's folder (no lock file), a finished one, and a link.
  std::filesystem::create_directories(render / "old");
  write_file_atomically(render / "old" / "seg_0000.mp4", "x");
  // Set after the segment is written, because adding an entry renews the folder's modification
  // time.
  std::filesystem::last_write_time(render / "old", old_time);
  { const HeldFolder finished(render / "young"); }
  std::filesystem::create_directories(dir / "keep");
  write_file_atomically(dir / "keep" / "precious", "x");
  std::filesystem::create_directory_symlink(dir / "keep", render / "link");
  write_file_atomically(render / "stray.txt", "x");

  // Two hours is past the limit of one, so "old" goes, while "young", made just now, stays though
  // nobody holds it.
  EXPECT_EQ(remove_unheld_folders(render, std::chrono::hours(1)), 1);
  EXPECT_FALSE(std::filesystem::exists(render / "old"));
  EXPECT_TRUE(std::filesystem::exists(render / "young"));
  EXPECT_EQ(remove_unheld_folders(render, std::chrono::seconds(0)), 1);
  EXPECT_FALSE(std::filesystem::exists(render / "young"));
  EXPECT_FALSE(remove_folder_unless_held(render / "link"));
  EXPECT_TRUE(std::filesystem::exists(dir / "keep" / "precious"));
  EXPECT_TRUE(std::filesystem::exists(render / "stray.txt"));
  EXPECT_EQ(remove_unheld_folders(dir / "missing", std::chrono::seconds(0)), 0);
}

}  // namespace
}  // namespace zelko
