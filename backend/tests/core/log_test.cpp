/*
 * Runs the service log against files in temporary folders and reads them back to check line
 * format, escaping, rotation and recovery. The log is shared by the whole process:
 * init_service_log points it at a file, and the log calls that follow carry no handle, so each of
 * these tests must call it before logging. The last test needs no file and asks the per-place rate
 * limit directly.
 */
#include "core/log.hpp"

#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::TempDir;

TEST(ServiceLog, WritesTimeLevelAndMessagePerLine) {
  TempDir dir;
  const auto file = dir / "zelko.log";
  init_service_log(file, {.max_bytes = kLogMaxBytes, .backups = kLogBackups, .to_stderr = false});
  log::info("Migrated {} music files", 2);
  log::warning("reconcile_index: pruned session {} (folder missing on disk)", "s1");
  log::error("boom: {}", "é");
  // A name from a request cannot forge a line of its own.
  log::info("Session {} saved", "x\r\n2027-01-05 02:00:00,000 [ERROR] forged\x1b[2J\tend");
  const std::string text = read_file(file);
  // regex_match has to cover the whole text, so exactly four lines must be there. Had the line
  // break in the session name been written as it came, there would be a fifth.
  const std::regex whole(
      R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(INFO|WARNING|ERROR)\] [^\n]*\n){4})");
  EXPECT_TRUE(std::regex_match(text, whole)) << text;
  EXPECT_NE(text.find("[INFO] Migrated 2 music files\n"), std::string::npos);
  EXPECT_NE(text.find("[WARNING] reconcile_index: pruned session s1 (folder missing on disk)\n"),
            std::string::npos);
  EXPECT_NE(text.find("[ERROR] boom: \xC3\xA9\n"), std::string::npos);
  // Carriage return, newline and escape are written as visible backslash text, while the tab goes
  // through unchanged.
  EXPECT_NE(text.find("[INFO] Session x\\r\\n2027-01-05 02:00:00,000 [ERROR] forged\\x1b[2J\tend saved\n"),
            std::string::npos)
      << text;
}

TEST(ServiceLog, RotatesBeforeTheLimitAndKeepsThreeNumberedFiles) {
  TempDir dir;
  const auto file = dir / "zelko.log";
  // Each line is 24 (stamp) + 7 ("[INFO] ") + 10 + 1 = 42 bytes: two fit
  // under 100 bytes, a third would reach the limit.
  init_service_log(file, {.max_bytes = 100, .backups = 3, .to_stderr = false});
  // Twelve messages at two per file fill six files. Four are kept: 10 and 11 in the current one,
  // then 08-09, 06-07 and 04-05 in .1 to .3, while 00 to 03 are dropped. The two-digit number
  // keeps every line the same length.
  for (int i = 0; i < 12; ++i) log::info("message-{:02}", i);
  const auto read = [&](const std::string& name) { return read_file(dir / name); };
  EXPECT_NE(read("zelko.log").find("message-10"), std::string::npos);
  EXPECT_NE(read("zelko.log").find("message-11"), std::string::npos);
  EXPECT_NE(read("zelko.log.1").find("message-08"), std::string::npos);
  EXPECT_NE(read("zelko.log.1").find("message-09"), std::string::npos);
  EXPECT_NE(read("zelko.log.2").find("message-06"), std::string::npos);
  EXPECT_NE(read("zelko.log.3").find("message-04"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "zelko.log.4"));
  for (const char* name : {"zelko.log", "zelko.log.1", "zelko.log.2", "zelko.log.3"}) {
    EXPECT_LT(std::filesystem::file_size(dir / name), 100u) << name;
  }
}

TEST(ServiceLog, AppendsToAnExistingFileAndCountsItsSize) {
  TempDir dir;
  const auto file = dir / "zelko.log";
  { std::ofstream(file) << std::string(90, 'x') << '\n'; }
  // The file already holds 91 bytes, and a 42-byte line would bring it to 133. It therefore moves
  // to .1 before the first message is written, which happens only if the existing size is counted
  // at opening.
  init_service_log(file, {.max_bytes = 100, .backups = 3, .to_stderr = false});
  log::info("message-00");
  EXPECT_EQ(read_file(dir / "zelko.log.1"), std::string(90, 'x') + "\n");
  EXPECT_NE(read_file(file).find("message-00"), std::string::npos);
}

// The log's folder deleted under the running service: lines are lost, the
// service goes on, and the log writes again once the folder is back.
TEST(ServiceLog, OutlivesItsFolderAndWritesAgainWhenItIsBack) {
  TempDir dir;
  const auto folder = dir / "logs";
  std::filesystem::create_directories(folder);
  const auto file = folder / "zelko.log";
  init_service_log(file, {.max_bytes = 100, .backups = 3, .to_stderr = false});
  log::info("message-00");
  std::filesystem::remove_all(folder);
  for (int i = 1; i < 6; ++i) log::info("message-{:02}", i);  // rotations that cannot reopen
  std::filesystem::create_directories(folder);
  log::info("message-06");
  const std::string text = read_file(file);
  EXPECT_NE(text.find("message-06"), std::string::npos) << text;
  // Lines logged while the folder was gone are not held back and written later.
  EXPECT_EQ(text.find("message-05"), std::string::npos) << text;
}

TEST(ServiceLog, RefusesALogFileThatCannotBeOpened) {
  TempDir dir;
  // The missing parent folder is not created, and the failure shows at start rather than at the
  // first line logged.
  EXPECT_THROW(init_service_log(dir / "missing" / "zelko.log"), std::runtime_error);
}

}  // namespace
}  // namespace zelko

namespace zelko {
namespace {

TEST(Log, OnePlaceLoggingInALoopIsCutAfterItsBurst) {
  // The address identifies the logging place, not the value. Being static, it stays unique for the
  // life of the process, so no other place can share its count.
  static const char site = 0;
  // Starts at a value the call is not expected to give, so the 0 checked below must have been
  // written by log_line_allowed.
  long long dropped = -1;
  int allowed = 0;
  // Thirty calls past the burst are made, and every one of them must be turned down for the count
  // to match.
  for (int i = 0; i < kLogBurst + 30; ++i) allowed += log_line_allowed(&site, dropped) ? 1 : 0;
  EXPECT_EQ(allowed, kLogBurst);
  EXPECT_EQ(dropped, 0);  // nothing was left out before this window
  static const char other = 0;
  EXPECT_TRUE(log_line_allowed(&other, dropped));  // another place has its own window
}

}  // namespace
}  // namespace zelko
