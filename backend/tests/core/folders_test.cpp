// The render folder is ours alone, whatever was at its name before.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/folders.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

TEST(PrivateFolder, MadeOrNarrowedForUsAndNeverReachedThroughAnythingElse) {
  testing::TempDir dir;
  // Free: made, 0700.
  const auto fresh = private_folder(dir / "a" / "render");
  EXPECT_EQ(fresh, dir / "a" / "render");
  EXPECT_EQ(mode_of(fresh) & 0777, 0700u);
  // Ours but open to others: narrowed, same place.
  std::filesystem::create_directories(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  EXPECT_EQ(private_folder(dir / "open"), dir / "open");
  EXPECT_EQ(mode_of(dir / "open") & 0777, 0700u);

  struct Case {
    const char* name;
    // False when this system cannot plant it (no other owner for us to give).
    std::function<bool(const std::filesystem::path&)> plant;
  };
  const auto victim = dir / "victim";
  std::filesystem::create_directories(victim / "old-job");
  const Case cases[] = {
      {"a link to another folder",
       [&](const std::filesystem::path& p) {
         std::filesystem::create_directory_symlink(victim, p);
         return true;
       }},
      {"a file",
       [](const std::filesystem::path& p) {
         write_file_atomically(p, "taken");
         return true;
       }},
      {"a folder of another user",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directory(p);
         return ::geteuid() == 0 && ::chown(p.c_str(), 65534, 65534) == 0;  // only root can give it away
       }},
  };
  for (const auto& c : cases) {
    const auto taken = dir / (std::string("taken-") + std::to_string(&c - cases));
    if (!c.plant(taken)) continue;
    const auto used = private_folder(taken);
    EXPECT_NE(used, taken) << c.name;
    EXPECT_EQ(used.parent_path(), taken.parent_path()) << c.name;
    EXPECT_TRUE(S_ISDIR(mode_of(used))) << c.name;
    EXPECT_EQ(mode_of(used) & 0777, 0700u) << c.name;
  }
  EXPECT_TRUE(std::filesystem::exists(victim / "old-job"));  // never touched through the link
}

}  // namespace
}  // namespace zelko
