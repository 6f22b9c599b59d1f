// The account-service double answers every route the system relies on, and
// only with the right bearer token.
#include <fstream>

#include <gtest/gtest.h>

#include "ai_test_support.hpp"
#include "core/account_service.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;

// The update route's reply depends on how the double was started, so the test runs two doubles:
// one without an update file and one with it.
TEST(AccountDouble, AnswersTheAccountServiceRoutes) {
  testing::TempDir music;
  // The files are there before the double starts. t1 has audio, a preview and JSON details, t2 has
  // audio alone, so both values of has_preview come up below. update.json lies in the same
  // directory and must not be counted as a track.
  std::ofstream(music / "t1.mp3") << "ID3 track one";
  std::ofstream(music / "t1.preview.mp3") << "ID3 preview";
  std::ofstream(music / "t1.json") << R"({"title": "Dust Trail", "vibe": "Epic", "bpm": 120, "duration_seconds": 185.4})";
  std::ofstream(music / "t2.mp3") << "ID3 track two";
  std::ofstream(music / "update.json") << R"({"version": "0.2.0", "notes": "n", "url": "u", "signature": "s"})";
  auto service = testing::start_double(testing::account_double_binary(),
                                       {"--token", "T", "--music-dir", music.path().string()});
  const std::vector<std::pair<std::string, std::string>> auth{{"Authorization", account_service::bearer("T")}};

  const Json library = parse_json(service.get(account_service::music_library_path(), auth).body);
  // Stops the test on a wrong count, before tracks 0 and 1 are read.
  ASSERT_EQ(library["tracks"].size(), 2u);
  EXPECT_EQ(library["tracks"][0]["id"], "t1");
  EXPECT_EQ(library["tracks"][0]["title"], "Dust Trail");
  EXPECT_EQ(library["tracks"][0]["has_preview"], true);
  EXPECT_EQ(library["tracks"][1]["has_preview"], false);
  EXPECT_EQ(service.get(account_service::music_track_path("t1"), auth).body, "ID3 track one");
  EXPECT_EQ(service.get(account_service::music_preview_path("t1"), auth).body, "ID3 preview");
  // With the right token an unknown id is a 404, which keeps it apart from the 401 of a refused
  // token.
  EXPECT_EQ(service.get(account_service::music_track_path("nope"), auth).status, 404);

  const auto logged = service.send("POST", account_service::kFailuresLog,
                                   R"({"session_id": "s", "error_category": "rate_limit", "error_message": "m"})", auth);
  EXPECT_EQ(logged.status, 200);
  // Sent without a token and still answered: 204 means there is no update to offer, as this double
  // got no --update.
  EXPECT_EQ(service.get(std::string(account_service::kUpdatesLatest) + "?current=0.1.0&target=linux-x86_64").status, 204);

  // Every route refuses a missing or wrong token.
  for (const std::string& path : {account_service::music_library_path(), account_service::music_track_path("t1"),
                                  account_service::gemini_file_path("x")}) {
    // No file "x" was ever uploaded, yet the answer is 401 and not 404: the token is checked
    // before the file is looked up.
    EXPECT_EQ(service.get(path).status, 401) << path;
    EXPECT_EQ(service.get(path, {{"Authorization", "Bearer wrong"}}).status, 401) << path;
  }

  auto with_update = testing::start_double(testing::account_double_binary(),
                                           {"--token", "T", "--update", (music / "update.json").string()});
  // The same query as the one that got 204 above; the start option alone turns it into a 200 with
  // the file's JSON.
  const auto update = with_update.get(std::string(account_service::kUpdatesLatest) + "?current=0.1.0&target=linux-x86_64");
  EXPECT_EQ(update.status, 200);
  EXPECT_EQ(parse_json(update.body)["version"], "0.2.0");
}

}  // namespace
}  // namespace zelko
