/*
 * Checks a map from session id to folder name that lives in one JSON file, from loading and
 * writing it to pruning entries and sharing it between programs. Many checks read the file back or
 * open a second SessionIndex on it, so that they see what reached the disk and not what one object
 * remembers. Sharing is tried first with two objects in one process, each with its own cache, and
 * then with forked processes that allocate and reconcile at once. Those report through their exit
 * status, and a marker file tells the reconciling one when to stop.
 */
#include "store/session_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::TempDir;

TEST(SessionIndex, BrokenIndexFilesStartEmptyAndAreOverwrittenAtTheNextPersist) {
  // The last text is a well-formed object, but its value is a number and not a folder name, so it
  // yields no entry either.
  for (const char* content : {"garbage {", "[1, 2, 3]", "\"text\"", "", "{\"s1\": 5}"}) {
    TempDir dir;
    const auto file = dir / "session-index.json";
    write_file_atomically(file, content);
    SessionIndex index(file);
    EXPECT_TRUE(index.all_entries().empty()) << content;
    index.record("s1", "Moab");
    // The exact bytes matter: two spaces of indent, no newline at the end, and nothing left of the
    // broken text.
    EXPECT_EQ(read_file(file), "{\n  \"s1\": \"Moab\"\n}") << content;
    EXPECT_FALSE(std::filesystem::exists(dir / "session-index.tmp"));
  }
}

TEST(SessionIndex, PersistsAsIndentedUtf8AndReloads) {
  TempDir dir;
  // The folder "sub" does not exist yet, so the first record has to create it.
  const auto file = dir / "sub" / "session-index.json";
  {
    SessionIndex index(file);
    index.record("20250314-092653", "Moab Trip (2)");
    index.record("s2", "\xC3\x89t\xC3\xA9");
    // Forgetting an id that is not there must neither throw nor disturb the two entries.
    index.forget("missing");
  }
  EXPECT_EQ(read_file(file),
            "{\n  \"20250314-092653\": \"Moab Trip (2)\",\n  \"s2\": \"\xC3\x89t\xC3\xA9\"\n}");
  SessionIndex reloaded(file);
  EXPECT_EQ(reloaded.folder_for("s2"), "\xC3\x89t\xC3\xA9");
  reloaded.forget("s2");
  EXPECT_EQ(reloaded.folder_for("s2"), std::nullopt);
  // A fresh object knows only what the file says, so this shows that forget was written out and
  // not just applied in memory.
  EXPECT_EQ(SessionIndex(file).all_entries().size(), 1u);
}

TEST(SessionIndex, ReconcilePrunesMissingFoldersOnlyWhenTheMediaRootExists) {
  TempDir dir;
  const auto movies = dir / "movies";
  SessionIndex index(dir / "session-index.json");
  index.record("s1", "Moab");
  index.record("s2", "Kept");
  // The movies folder does not exist yet. A missing root, as on an unplugged drive, says nothing
  // about the folders inside it, so both entries stay.
  EXPECT_TRUE(reconcile_index(index, movies).empty());
  EXPECT_EQ(index.all_entries().size(), 2u);

  std::filesystem::create_directories(movies / "Kept");
  // Now the root exists and holds only "Kept", so s1 is pruned and its id returned.
  EXPECT_EQ(reconcile_index(index, movies), std::vector<std::string>{"s1"});
  EXPECT_EQ(SessionIndex(dir / "session-index.json").all_entries(), parse_json(R"({"s2": "Kept"})"));
}

// Another writer changes the file under a reader: each way the reader's next
// lookup must see.
TEST(SessionIndex, ReadersSeeWhatAnotherProgramLeftInTheFile) {
  TempDir dir;
  const auto file = dir / "session-index.json";
  SessionIndex reader(file);
  SessionIndex other(file);  // a cache of its own, as another program has
  // This lookup happens before the file exists, so the reader must later notice that it was
  // created.
  EXPECT_EQ(reader.folder_for("s1"), std::nullopt);
  // A failing ASSERT returns from this lambda only, and the case loop goes on to its comparison.
  const auto rewrite_in_place = [&](const std::string& text) {
    // Same inode and, for these texts, the same size, within the same instant.
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  };
  // The cases run in order on one file and each starts from what the last one left. After
  // "removed", for instance, the other writer starts from nothing, so s3 stands alone.
  const struct {
    const char* what;
    std::function<void()> change;
    const char* seen;
  } cases[] = {
      {"an entry added", [&] { other.record("s1", "Moab"); }, R"({"s1": "Moab"})"},
      {"another added", [&] { other.record("s2", "Zion"); }, R"({"s1": "Moab", "s2": "Zion"})"},
      {"rewritten in place, same size", [&] { rewrite_in_place("{\n  \"s1\": \"Bend\",\n  \"s2\": \"Zion\"\n}"); },
       R"({"s1": "Bend", "s2": "Zion"})"},
      {"replaced by a text of the same size",
       [&] { write_file_atomically(file, "{\n  \"s1\": \"Bend\",\n  \"s2\": \"Nope\"\n}"); }, R"({"s1": "Bend", "s2": "Nope"})"},
      {"broken", [&] { write_file_atomically(file, "{\"s1\": "); }, "{}"},
      {"removed", [&] { std::filesystem::remove(file); }, "{}"},
      {"written again", [&] { other.record("s3", "Moab (2)"); }, R"j({"s3": "Moab (2)"})j"},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(reader.all_entries(), parse_json(c.seen)) << c.what;
  }
  EXPECT_EQ(reader.folder_for("s3"), "Moab (2)");
  // A change of the reader's keeps what the other wrote since it last read.
  other.record("s4", "Taos");
  // The reader last saw only s3. If forget wrote from that memory the file would end up empty, so
  // it has to take in s4 from the file before it changes anything.
  reader.forget("s3");
  EXPECT_EQ(parse_json(read_file(file)), parse_json(R"({"s4": "Taos"})"));
  EXPECT_EQ(other.all_entries(), parse_json(R"({"s4": "Taos"})"));
}

TEST(SessionIndex, AChangeNeverWritesOverAnIndexItCannotRead) {
  TempDir dir;
  const auto file = dir / "session-index.json";
  std::filesystem::create_directories(file);  // a folder where the file belongs
  SessionIndex index(file);
  // A lookup treats an unreadable index as having no entry, whereas a change must throw, since
  // writing would replace contents it never saw.
  EXPECT_EQ(index.folder_for("s1"), std::nullopt);
  EXPECT_THROW(index.record("s1", "Moab"), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_directory(file));
  std::filesystem::remove(file);
  if (::geteuid() == 0) return;  // the owner of everything reads any file
  write_file_atomically(file, R"({"s1": "Moab"})");
  ::chmod(file.c_str(), 0);
  EXPECT_THROW(index.record("s2", "Zion"), std::runtime_error);
  ::chmod(file.c_str(), 0644);
  // The mode is restored first so that the test itself can read the file. Only s1 is there: the
  // refused change left no trace.
  EXPECT_EQ(parse_json(read_file(file)), parse_json(R"({"s1": "Moab"})"));
}

// Runs `work` in a child process; its exit status (0: it succeeded).
pid_t in_child(const std::function<bool()>& work) {
  const pid_t pid = ::fork();
  // The child holds a copy of the whole test program, so it must not return into it. An exception
  // counts as failure, and _exit ends the child without running exit handlers or flushing buffers
  // copied from the parent.
  if (pid == 0) {
    bool ok = false;
    try {
      ok = work();
    } catch (...) {
    }
    ::_exit(ok ? 0 : 1);
  }
  return pid;
}

int exit_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which sets a crash apart from the 1 of work that returned
  // false or threw.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Programs of their own allocating folders for sessions of one label while
// others start (and reconcile, pruning an entry whose folder the rider
// deleted): every entry stays, each with a folder of its own.
TEST(SessionIndex, ProgramsChangingTheIndexAtOnceKeepEveryEntry) {
  TempDir dir;
  const auto file = dir / "support" / "session-index.json";
  const auto movies = dir / "movies";
  std::filesystem::create_directories(movies);
  // No folder of this name is ever made, so the first reconcile to see the entry prunes it.
  SessionIndex(file).record("deleted", "Gone Folder");
  constexpr int kWriters = 4;
  constexpr int kSessions = 25;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(in_child([&, w] {
      SessionIndex index(file);
      for (int s = 0; s < kSessions; ++s) {
        const std::string id = "w" + std::to_string(w) + "-" + std::to_string(s);
        const auto folder = index.get_or_allocate(id, movies, "Moab", {"exports"});
        // Checked after each allocation while the others keep writing: the entry must still be in
        // the index, and its folder must already have its subfolder.
        if (index.folder_for(id) != folder.filename().string() || !std::filesystem::is_directory(folder / "exports")) {
          return false;
        }
      }
      return true;
    }));
  }
  const auto writers_done = dir / "writers-done";
  const pid_t starts = in_child([&] {
    bool pruned = false;
    // The body runs before the marker is looked for, so at least one reconcile takes place even if
    // the writers finish first.
    do {
      SessionIndex index(file);  // a program starting
      for (const auto& id : reconcile_index(index, movies)) {
        // Any other id would mean that a writer's entry was visible before its folder existed.
        // "deleted" a second time would mean that a writer put it back from an outdated copy.
        if (id != "deleted" || pruned) return false;
        pruned = true;
      }
    } while (!std::filesystem::exists(writers_done));
    return pruned;
  });
  // The writers are waited for before the marker is written, so reconciling goes on for as long as
  // they allocate. The marker must come before the wait below, or that child would loop forever.
  for (const pid_t pid : writers) EXPECT_EQ(exit_status(pid), 0);
  write_file_atomically(writers_done, "");
  EXPECT_EQ(exit_status(starts), 0);

  const Json entries = parse_json(read_file(file));
  // 4 writers with 25 sessions each make 100 entries. One fewer means a lost write, and one more
  // could be "deleted" still present.
  ASSERT_EQ(entries.size(), static_cast<size_t>(kWriters * kSessions)) << entries.dump(2);
  std::set<std::string> names;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    names.insert(it->get<std::string>());
    EXPECT_TRUE(std::filesystem::is_directory(movies / it->get<std::string>() / "exports")) << it.key();
  }
  EXPECT_EQ(names.size(), entries.size());  // no two sessions share a folder
  size_t folders = 0;
  for (const auto& e : std::filesystem::directory_iterator(movies)) folders += e.is_directory() ? 1 : 0;
  EXPECT_EQ(folders, entries.size());  // and no folder was made for nothing
}

}  // namespace
}  // namespace zelko
