/*
 * Checks how session labels become folder names and how a session gets its folder under the movies
 * root. The helpers are called directly with small inputs. The session_dir tests store a session
 * as JSON under a temporary home, ask for its folder, then compare the returned path, the folders
 * on disk and the index file, which have to agree. One test also reads the service log back, so
 * the fixture sends that log into the same temporary home.
 */
#include "store/session_paths.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/folders.hpp"
#include "core/log.hpp"
#include "core/status_error.hpp"
#include "store/session_index.hpp"
#include "store/session_store.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::TempDir;

TEST(SessionPaths, SanitizesLabelsIntoFolderNames) {
  // The order of the steps shows in the dots: "Trip. " loses its outer space, then its dot, and
  // gives "Trip", while "Trip . ." loses one dot and the space before it and stops at "Trip .".
  // Tabs, newlines and the no-break space count as white space and collapse to one space; another
  // control character, such as the bell, becomes a dash.
  const struct {
    const char* label;
    const char* folder;
  } cases[] = {
      {"  Moab / Day 1  ", "Moab - Day 1"},
      {"Trip...", "Trip"},
      {"...", "Untitled Session"},
      {"a\tb", "a b"},
      {"\xC3\x89t\xC3\xA9: rando", "\xC3\x89t\xC3\xA9- rando"},
      {"", "Untitled Session"},
      {"   \t\n ", "Untitled Session"},
      {"A/B", "A-B"},
      {"AB", "AB"},
      {"a:b\\c\"d<e>f|g", "a-b-c-d-e-f-g"},
      {"bell\x07ring", "bell-ring"},
      {"a  \n  b", "a b"},
      {"Trip . .", "Trip ."},
      {"Trip. ", "Trip"},
      {"caf\xC3\xA9\xC2\xA0 run", "caf\xC3\xA9 run"},
      {"Moab \xF0\x9F\x9A\xB5", "Moab \xF0\x9F\x9A\xB5"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_label(c.label), c.folder) << '"' << c.label << '"';
}

// The bare name comes first and the count starts at 2, so there is no "Moab (1)".
TEST(SessionPaths, NextFreeFolderCountsUpLikeTheFinder) {
  TempDir dir;
  EXPECT_EQ(next_free_folder(dir.path(), "Moab"), dir / "Moab");
  std::filesystem::create_directory(dir / "Moab");
  std::filesystem::create_directory(dir / "Moab (2)");
  EXPECT_EQ(next_free_folder(dir.path(), "Moab"), dir / "Moab (3)");
  write_file_atomically(dir / "Moab (3)", "a file counts as taken");
  EXPECT_EQ(next_free_folder(dir.path(), "Moab"), dir / "Moab (4)");
}

TEST(SessionPaths, QuotesLikeAPythonRepr) {
  EXPECT_EQ(quoted("Moab"), "'Moab'");
  // A single quote in the text switches the outer quotes to double ones, so it needs no escape.
  EXPECT_EQ(quoted("it's"), "\"it's\"");
  EXPECT_EQ(quoted("a\\b"), "'a\\\\b'");
}

class SessionDirTest : public ::testing::Test {
 protected:
  SessionDirTest()
      : folders(Folders::under(home / "support", home / "movies", home / "tmp")),
        index(folders.session_index_file) {
    std::filesystem::create_directories(folders.sessions_dir);
    init_service_log(home / "zelko.log", {.max_bytes = kLogMaxBytes, .backups = 3, .to_stderr = false});
  }
  std::string log() { return read_file(home / "zelko.log"); }

  // Members are built in this order and destroyed in reverse: folders needs the path of home,
  // index needs the file name from folders, and the temporary directory goes last.
  TempDir home;
  Folders folders;
  SessionIndex index;
};

TEST_F(SessionDirTest, AllocatesFromTheLabelWithSubfoldersOnce) {
  write_session(folders.sessions_dir, "s1", parse_json(R"({"id": "s1", "label": "Moab / Day 1"})"));
  const auto dir = session_dir(index, folders, "s1");
  EXPECT_EQ(dir, folders.movies_root / "Moab - Day 1");
  for (const char* sub : {"reels", "exports", "reels/.base"}) {
    EXPECT_TRUE(std::filesystem::is_directory(dir / sub)) << sub;
  }
  // The folder now exists, yet the second call must find it through the index and not count up to
  // "Moab - Day 1 (2)".
  EXPECT_EQ(session_dir(index, folders, "s1"), dir);
  EXPECT_EQ(parse_json(read_file(folders.session_index_file)),
            parse_json(R"({"s1": "Moab - Day 1"})"));
  // A stored session without a label gets the default one.
  write_session(folders.sessions_dir, "s2", parse_json(R"({"id": "s2"})"));
  EXPECT_EQ(session_dir(index, folders, "s2"), folders.movies_root / "Untitled Session");
}

TEST_F(SessionDirTest, MakesNothingForASessionThatIsNotStored) {
  write_session(folders.sessions_dir, "kept", parse_json(R"({"label": "Kept"})"));
  // One good session first, so that the movies root exists and a stray folder would show beside
  // "Kept".
  session_dir(index, folders, "kept");
  write_file_atomically(folders.sessions_dir / "broken.json", "{not json");
  for (const char* id : {"never-stored", "broken", "..", ""}) {
    try {
      session_dir(index, folders, id);
      ADD_FAILURE() << "a folder for " << id;
    } catch (const StatusError& e) {
      EXPECT_EQ(e.status(), 404) << id;
      EXPECT_STREQ(e.what(), kNoStoredSession) << id;
    }
  }
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::directory_iterator(folders.movies_root)) made.push_back(e.path().filename());
  EXPECT_EQ(made, std::vector<std::string>{"Kept"});
  EXPECT_EQ(parse_json(read_file(folders.session_index_file)), parse_json(R"({"kept": "Kept"})"));
}

TEST_F(SessionDirTest, TwoThreadsAllocatingOneNewSessionShareOneFolder) {
  for (int round = 0; round < 20; ++round) {
    const std::string id = "race-" + std::to_string(round);
    // With one shared default label, each round also has to find a new numbered name.
    write_session(folders.sessions_dir, id, Json{{"id", id}});  // all "Untitled Session"
    std::filesystem::path a, b;
    std::thread t1([&] { a = session_dir(index, folders, id); });
    std::thread t2([&] { b = session_dir(index, folders, id); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, b);
  }
  const Json entries = index.all_entries();
  // A thread that lost the race and left its own folder behind would push the folder count below
  // past 20.
  EXPECT_EQ(entries.size(), 20u);
  size_t folders_made = 0;
  for (const auto& e : std::filesystem::directory_iterator(folders.movies_root)) {
    (void)e;
    ++folders_made;
  }
  EXPECT_EQ(folders_made, 20u);
}

TEST_F(SessionDirTest, ReallocatesADeletedFolderAndWarnsWithBothNames) {
  write_session(folders.sessions_dir, "s1", parse_json(R"({"label": "Moab"})"));
  std::filesystem::create_directories(folders.movies_root / "Moab");
  const auto first = session_dir(index, folders, "s1");
  EXPECT_EQ(first, folders.movies_root / "Moab (2)");
  std::filesystem::remove_all(first);
  const auto second = session_dir(index, folders, "s1");
  EXPECT_EQ(second, folders.movies_root / "Moab (2)");  // the same name, free again
  std::filesystem::remove_all(second);
  std::filesystem::remove_all(folders.movies_root / "Moab");
  // The index still says "Moab (2)", but the name is worked out from the label again, and "Moab"
  // is free by now.
  const auto third = session_dir(index, folders, "s1");
  EXPECT_EQ(third, folders.movies_root / "Moab");
  EXPECT_NE(log().find("[WARNING] session_dir: indexed folder 'Moab (2)' missing for session s1; "
                       "re-allocated as 'Moab'"),
            std::string::npos)
      << log();
}

}  // namespace
}  // namespace zelko
