/*
 * Checks the map from session id to folder name that is kept in one JSON file. Each change is
 * expected on disk at once, so the tests read the raw file or open a second SessionIndex on the
 * same path instead of trusting the object in memory. Reconciling compares the entries with the
 * folders under the media root.
 */
#include "store/session_index.hpp"

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::TempDir;

TEST(SessionIndex, BrokenIndexFilesStartEmptyAndAreOverwrittenAtTheNextPersist) {
  // Valid JSON of the wrong shape counts as broken too: an array, a bare string, or an object
  // whose value is no string.
  for (const char* content : {"garbage {", "[1, 2, 3]", "\"text\"", "", "{\"s1\": 5}"}) {
    TempDir dir;
    const auto file = dir / "session-index.json";
    write_file_atomically(file, content);
    SessionIndex index(file);
    EXPECT_TRUE(index.all_entries().empty()) << content;
    index.record("s1", "Moab");
    EXPECT_EQ(read_file(file), "{\n  \"s1\": \"Moab\"\n}") << content;
    // The temporary file must be gone once the write is done.
    EXPECT_FALSE(std::filesystem::exists(dir / "session-index.tmp"));
  }
}

TEST(SessionIndex, PersistsAsIndentedUtf8AndReloads) {
  TempDir dir;
  // "sub" does not exist yet; recording has to create it.
  const auto file = dir / "sub" / "session-index.json";
  {
    SessionIndex index(file);
    index.record("20250314-092653", "Moab Trip (2)");
    index.record("s2", "\xC3\x89t\xC3\xA9");
    index.forget("missing");
  }
  EXPECT_EQ(read_file(file),
            "{\n  \"20250314-092653\": \"Moab Trip (2)\",\n  \"s2\": \"\xC3\x89t\xC3\xA9\"\n}");
  SessionIndex reloaded(file);
  EXPECT_EQ(reloaded.folder_for("s2"), "\xC3\x89t\xC3\xA9");
  reloaded.forget("s2");
  EXPECT_EQ(reloaded.folder_for("s2"), std::nullopt);
  EXPECT_EQ(SessionIndex(file).all_entries().size(), 1u);
}

TEST(SessionIndex, ReconcilePrunesMissingFoldersOnlyWhenTheMediaRootExists) {
  TempDir dir;
  const auto movies = dir / "movies";
  SessionIndex index(dir / "session-index.json");
  index.record("s1", "Moab");
  index.record("s2", "Kept");
  // No movies folder exists yet, so nothing is pruned although neither folder can be found.
  EXPECT_TRUE(reconcile_index(index, movies).empty());
  EXPECT_EQ(index.all_entries().size(), 2u);

  std::filesystem::create_directories(movies / "Kept");
  // The return value lists the ids removed, not the folder names.
  EXPECT_EQ(reconcile_index(index, movies), std::vector<std::string>{"s1"});
  EXPECT_EQ(SessionIndex(dir / "session-index.json").all_entries(), parse_json(R"({"s2": "Kept"})"));
}

}  // namespace
}  // namespace zelko
