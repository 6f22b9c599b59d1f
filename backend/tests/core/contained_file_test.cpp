#include "core/contained_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::TempDir;

// A session folder with an exports folder holding a finished export and
// every kind of link a folder can be given, and a secret beside it.
struct Planted {
  TempDir dir;
  std::filesystem::path session = dir / "Videos" / "Moab";
  std::filesystem::path secret = dir / "id_rsa";
  Planted() {
    std::filesystem::create_directories(session / "exports");
    std::filesystem::create_directories(session / "reels");
    std::filesystem::create_directories(dir / "Videos" / "Moab-other");
    write_file_atomically(session / "exports" / "Moab.mp4", "video");
    write_file_atomically(session / "reels" / "zelko_9x16.mp4", "reel");
    write_file_atomically(secret, "secret");
    write_file_atomically(dir / "Videos" / "Moab-other" / "x.mp4", "beside");
    std::filesystem::create_symlink(secret, session / "exports" / "key.mp4");
    std::filesystem::create_symlink("Moab.mp4", session / "exports" / "again.mp4");  // a link, even inside
    std::filesystem::create_directory_symlink(dir.path(), session / "exports" / "up");
    std::filesystem::create_directory_symlink(dir / "Videos" / "Moab-other", session / "leads-out");
    std::filesystem::create_directory_symlink(session / "reels", session / "leads-in");
    ::mkfifo((session / "exports" / "pipe.mp4").c_str(), 0600);
  }
};

TEST(ContainedFile, OnlyRegularFilesThatAreNoLinksAndStayInside) {
  Planted p;
  const std::pair<std::filesystem::path, bool> cases[] = {
      {p.session / "exports" / "Moab.mp4", true},
      {p.session / "leads-in" / "zelko_9x16.mp4", true},  // a folder on the way may lead elsewhere inside
      {p.session / "exports" / "key.mp4", false},
      {p.session / "exports" / "again.mp4", false},
      {p.session / "exports" / "up" / "id_rsa", false},
      {p.session / "leads-out" / "x.mp4", false},  // "Moab-other" shares the text "Moab", not the folder
      {p.session / "exports" / ".." / ".." / "Moab-other" / "x.mp4", false},
      {p.session / "exports" / "pipe.mp4", false},
      {p.session / "exports", false},
      {p.session / "exports" / "missing.mp4", false},
  };
  for (const auto& [file, ok] : cases) {
    EXPECT_EQ(contained_regular_file(p.session, file).has_value(), ok) << file;
    const int fd = open_contained_file(p.session, file);
    EXPECT_EQ(fd >= 0, ok) << file;
    if (fd >= 0) ::close(fd);
  }
  // Without a folder only the link and type rules apply; a FIFO never blocks.
  for (const char* name : {"key.mp4", "again.mp4", "pipe.mp4"}) EXPECT_EQ(open_contained_file({}, p.session / "exports" / name), -1) << name;
  const int any = open_contained_file({}, p.secret);
  EXPECT_GE(any, 0);
  ::close(any);
}

TEST(ContainedFile, AFolderReachedThroughALinkIsResolvedOnce) {
  Planted p;
  // The whole media folder moved to another disk and linked back.
  std::filesystem::create_directory_symlink(p.dir / "Videos", p.dir / "linked-videos");
  const auto session = p.dir / "linked-videos" / "Moab";
  EXPECT_TRUE(contained_regular_file(session, session / "exports" / "Moab.mp4"));
  auto listed = contained_regular_files(session, session / "exports");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], session / "exports" / "Moab.mp4");  // spelled as asked
  EXPECT_TRUE(contained_regular_files(session, session / "leads-out").empty());
  EXPECT_TRUE(contained_regular_files(session, session / "missing").empty());
  listed = contained_regular_files(session, session / "leads-in");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].filename(), "zelko_9x16.mp4");
}

}  // namespace
}  // namespace zelko
