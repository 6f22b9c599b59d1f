/*
 * Checks the store that keeps each session as one JSON file named after its id. Reading gives
 * nothing for a bad id or a broken file, and updating reads, changes and rewrites a session as one
 * step. The later tests put this under load with threads, with forked processes killed in the
 * middle of writing, and with several processes creating sessions under one wanted name.
 */
#include "store/session_store.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "store/session_index.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::TempDir;

TEST(SessionStore, IdentifiersThatAreNotPlainFileNamesNameNoSession) {
  TempDir dir;
  // This file lies in the parent of the test's folder, so "../outside" would reach a real,
  // readable document if the id were joined to the path unchecked.
  write_file_atomically(dir.path().parent_path() / "outside.json", "{}");
  for (const char* id : {"..", ".", "a/b", "a\\b", "", "../outside"}) {
    EXPECT_FALSE(is_valid_session_id(id)) << id;
    EXPECT_EQ(load_session_data(dir.path(), id), std::nullopt) << id;
    EXPECT_FALSE(update_session(dir.path(), id, [](Json&) {})) << id;
    // Reading and updating report a bad id through their result, but writing throws, so a caller
    // cannot take the document for saved.
    EXPECT_THROW(write_session(dir.path(), id, Json::object()), std::invalid_argument) << id;
  }
  // It is outside the temporary folder and has to be removed by hand.
  std::filesystem::remove(dir.path().parent_path() / "outside.json");
  EXPECT_TRUE(is_valid_session_id("20250314-092653"));
  EXPECT_TRUE(is_valid_session_id("Moab Trip"));
}

TEST(SessionStore, ReadsNothingForMissingOrBrokenFiles) {
  TempDir dir;
  EXPECT_EQ(load_session_data(dir.path(), "none"), std::nullopt);
  write_file_atomically(dir / "bad.json", "{not json");
  EXPECT_EQ(load_session_data(dir.path(), "bad"), std::nullopt);
  // An update needs a document that parses; it refuses a broken file instead of starting a new one
  // over it.
  EXPECT_FALSE(update_session(dir.path(), "bad", [](Json&) {}));
  EXPECT_EQ(label_for_session(dir.path(), "bad"), "Untitled Session");
  write_file_atomically(dir / "nolabel.json", R"({"label": ""})");
  EXPECT_EQ(label_for_session(dir.path(), "nolabel"), "Untitled Session");
}

TEST(SessionStore, ReadModifyWriteKeepsUnknownKeysAndOrderAndEscapesText) {
  TempDir dir;
  write_file_atomically(dir / "s1.json",
                        R"({"id": "s1", "zzz_future": [1, 2.0], "label": "\u00c9t\u00e9", "story": null})");
  ASSERT_TRUE(update_session(dir.path(), "s1", [](Json& doc) {
    doc["story"] = {{"summary", "Ride \xF0\x9F\x9A\xB5"}, {"beats", Json::array()}};
    doc["story_params"] = {{"length", "short"}};
  }));
  EXPECT_EQ(read_file(dir / "s1.json"),
            "{\n"
            "  \"id\": \"s1\",\n"
            "  \"zzz_future\": [\n    1,\n    2.0\n  ],\n"
            "  \"label\": \"\\u00c9t\\u00e9\",\n"
            "  \"story\": {\n    \"summary\": \"Ride \\ud83d\\udeb5\",\n    \"beats\": []\n  },\n"
            "  \"story_params\": {\n    \"length\": \"short\"\n  }\n"
            "}");
  EXPECT_EQ(label_for_session(dir.path(), "s1"), "\xC3\x89t\xC3\xA9");
}

// Four threads add 1 to the count 25 times each, so it must end at 100. If two updates could read
// the same old value, one increment would be lost and the total would fall short.
TEST(SessionStore, ConcurrentWritersOfOneSessionLoseNothing) {
  TempDir dir;
  write_session(dir.path(), "s1", parse_json(R"({"count": 0})"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        update_session(dir.path(), "s1", [](Json& doc) { doc["count"] = doc["count"].get<int>() + 1; });
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ((*load_session_data(dir.path(), "s1"))["count"], 100);
}

// Writer processes killed at random moments, a few hundred times, while they
// rewrite the index and a session file: every file left behind parses and
// holds one of the two contents being written.
TEST(SessionStore, KilledWritersLeaveOldOrNewContent) {
  TempDir dir;
  const auto index_file = dir / "session-index.json";
  const Json session_a = parse_json(R"({"id": "s1", "label": "A", "results": [], "n": 0})");
  Json session_b = session_a;
  session_b["label"] = "B";
  session_b["n"] = 1;
  // The 50,000-character path makes one of the two documents long, which gives a kill more chance
  // to land during its write.
  session_b["results"] = Json::array({Json{{"video_path", std::string(50000, 'x')}}});
  write_session(dir.path(), "s1", session_a);
  // Both files exist before the first fork, so even a child killed before it writes leaves
  // something to read.
  SessionIndex(index_file).record("s1", "A");

  std::mt19937 rng(7);
  // The seed is fixed, so the delays, 0 to 3999 microseconds, are the same in every run; where a
  // kill lands still depends on scheduling.
  for (int round = 0; round < 300; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SessionIndex index(index_file);
      // The loop has no exit: the child ends only by the signal and never runs on into the
      // parent's checks.
      for (int i = 0;; ++i) {
        index.record("s1", (i % 2) ? "A" : "B");
        update_session(dir.path(), "s1", [&](Json& doc) { doc = (i % 2) ? session_a : session_b; });
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure that no writer is left when the files are read.
    waitpid(pid, &status, 0);

    const Json index = parse_json(read_file(index_file));
    // The index and the session are checked apart, since a kill between the two writes can leave
    // the index at "B" and the session still at A.
    const bool old_or_new = index == Json{{"s1", "A"}} || index == Json{{"s1", "B"}};
    ASSERT_TRUE(old_or_new) << index.dump();
    const auto session = load_session_data(dir.path(), "s1");
    ASSERT_TRUE(session.has_value()) << "round " << round;
    ASSERT_TRUE(*session == session_a || *session == session_b) << "round " << round;
  }
}

TEST(SessionStore, ANewSessionNeverReplacesAnotherAndTakesTheFirstFreeName) {
  struct Case {
    std::vector<std::string> files;    // session files already there
    std::vector<std::string> indexed;  // names the index holds
    std::string expected;
  };
  // A name is free only if neither a session file nor the index holds it. In the last case the
  // file blocks the plain name and the index blocks "-2", so "-3" is taken.
  const std::vector<Case> cases = {
      {{}, {}, "20261217-162258"},
      {{"20261217-162258"}, {}, "20261217-162258-2"},
      {{"20261217-162258", "20261217-162258-2"}, {}, "20261217-162258-3"},
      {{}, {"20261217-162258"}, "20261217-162258-2"},
      {{"20261217-162258"}, {"20261217-162258-2"}, "20261217-162258-3"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.files) write_session(dir.path(), f, Json{{"id", f}, {"label", "old"}});
    const auto taken = [&](const std::string& id) {
      return std::find(c.indexed.begin(), c.indexed.end(), id) != c.indexed.end();
    };
    const std::string id = write_new_session(dir.path(), "20261217-162258", Json{{"id", ""}, {"label", "new"}}, taken);
    EXPECT_EQ(id, c.expected);
    // The id inside the document must be the name finally chosen, whatever the caller put there.
    EXPECT_EQ((*load_session_data(dir.path(), id))["id"], id);
    EXPECT_EQ((*load_session_data(dir.path(), id))["label"], "new");
    for (const auto& f : c.files) EXPECT_EQ((*load_session_data(dir.path(), f))["label"], "old") << f;
  }
}

TEST(SessionStore, ProgramsSavingNewSessionsInTheSameSecondKeepEveryOne) {
  TempDir dir;
  constexpr int kWriters = 8;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        write_new_session(dir.path(), "20261217-162258", Json{{"writer", w}});
        // _exit ends the child on the spot, without returning into the test runner or flushing
        // output buffers copied from the parent.
        _exit(0);
      } catch (...) {
        _exit(1);
      }
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Each child wrote its own number, so eight different numbers prove that no session replaced
  // another. Each file name must also match the id inside, which a leftover helper file would
  // fail.
  std::set<long long> writers;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const Json doc = parse_json(read_file(e.path()));
    EXPECT_EQ(doc["id"].get<std::string>() + ".json", e.path().filename().string());
    writers.insert(doc["writer"].get<long long>());
  }
  EXPECT_EQ(writers.size(), static_cast<size_t>(kWriters));
}

}  // namespace
}  // namespace zelko
