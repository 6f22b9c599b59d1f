/*
 * Drives a running backend process over HTTP and compares its JSON answers and log lines with
 * media files staged on disk. The scan and preflight tests share a fixture that gives them a
 * backend, a scratch folder and helpers that build, send and parse a request. Tests that need
 * another environment or executable start their own process, because those options are handed over
 * when it is constructed. The last test also runs a virtual display and a real folder chooser,
 * with the request on a second thread while the test plays the user.
 */
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "support/backend_process.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;
using testing::copy_with_mtime;
using testing::media_fixtures;
using testing::TempDir;

Json paths_body(const std::vector<std::string>& paths) { return Json{{"paths", paths}}; }

class MediaRoutes : public ::testing::Test {
 protected:
  // The returned value is dropped here; calling it once up front means that any work done on first
  // use is not charged to the first test.
  static void SetUpTestSuite() { media_fixtures(); }

  Json post(const std::string& path, const Json& body, long expect_status = 200) {
    // The check is an EXPECT because ASSERT macros return without a value and so cannot be used in
    // a function that returns Json. After a wrong status the body is still parsed and handed back.
    const auto res = backend.send("POST", path, write_json(body, JsonStyle::kCompactAscii));
    EXPECT_EQ(res.status, expect_status) << res.body;
    return parse_json(res.body);
  }

  std::vector<std::string> scanned_names(const Json& answer) {
    std::vector<std::string> names;
    for (const auto& c : answer["clips"]) names.push_back(c["filename"].get<std::string>());
    return names;
  }

  // GoogleTest builds a new fixture object for each test, so a test that searches the log sees
  // only lines from its own backend process.
  BackendProcess backend;
  TempDir work;
};

TEST_F(MediaRoutes, ScanProbesOnlyVisibleVideoEntriesOfAFolder) {
  const auto& f = media_fixtures();
  const auto card = work / "card";
  // The two clips that should be listed get times 1000 and 2000, which fixes their order in the
  // answer.
  copy_with_mtime(f.no_audio, card / "GX010001.MP4", 1000);
  copy_with_mtime(f.short_06, card / "clip.mov", 2000);
  // The decoys carry earlier times than the real clips, so one that slipped through would come
  // first in the list. They cover a leading dot, the mixed-case extension Mp4 (MP4 in capitals is
  // accepted), AVI, a text file and a clip one folder down.
  copy_with_mtime(f.no_audio, card / ".hidden.mp4", 500);
  copy_with_mtime(f.no_audio, card / "other.Mp4", 500);
  copy_with_mtime(f.no_audio, card / "other.AVI", 500);
  std::ofstream(card / "notes.txt") << "notes";
  std::filesystem::create_directories(card / "subfolder");
  copy_with_mtime(f.no_audio, card / "subfolder" / "deep.mp4", 100);

  const Json answer = post("/api/scan", paths_body({card.string()}));
  EXPECT_EQ(scanned_names(answer), (std::vector<std::string>{"GX010001.MP4", "clip.mov"}));
  const Json& first = answer["clips"][0];
  EXPECT_EQ(first["path"], (card / "GX010001.MP4").string());
  EXPECT_EQ(first["width"], 320);
  EXPECT_EQ(first["height"], 240);
  EXPECT_EQ(first["fps_num"], 25);
  EXPECT_EQ(first["fps_den"], 1);
  EXPECT_EQ(first["start_frames"], 0);
  EXPECT_TRUE(first["size_mb"].is_number_float());
  // Keys are collected in iteration order, so the comparison pins their sequence as well as their
  // names. A new, renamed or moved field fails here.
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "filename", "duration", "width", "height",
                                            "fps_num", "fps_den", "start_frames", "size_mb"}));
  const double total = answer["clips"][0]["duration"].get<double>() + answer["clips"][1]["duration"].get<double>();
  EXPECT_DOUBLE_EQ(answer["total_duration"].get<double>(), total);
}

TEST_F(MediaRoutes, ScanOrdersByModificationTimeThenName) {
  const auto& f = media_fixtures();
  const auto dir = work / "ride";
  // b.mp4 is written before a.mp4 with the same time, so an answer in creation order would differ
  // from the expected one.
  copy_with_mtime(f.no_audio, dir / "b.mp4", 5000);
  copy_with_mtime(f.no_audio, dir / "a.mp4", 5000);       // same time: by name
  copy_with_mtime(f.no_audio, dir / "z_late.mp4", 1000);  // recorded later, older time: first
  copy_with_mtime(f.no_audio, dir / "c.mp4", 9000);
  // copy_file does not create a missing parent folder, so this has to come after the folder
  // exists.
  std::filesystem::copy_file(f.corrupt, dir / "broken.mp4");  // does not probe: left out
  const Json answer = post("/api/scan", paths_body({dir.string(), (dir / "a.mp4").string(),
                                                    (work / "nothing-here").string()}));
  // a.mp4, named alone and in its folder, is one clip.
  EXPECT_EQ(scanned_names(answer), (std::vector<std::string>{"z_late.mp4", "a.mp4", "b.mp4", "c.mp4"}));
  // What was left out is named: the broken file with its reason, the path that is not there.
  ASSERT_EQ(answer["unreadable"].size(), 1u);
  EXPECT_EQ(answer["unreadable"][0]["filename"], "broken.mp4");
  EXPECT_EQ(answer["unreadable"][0]["reason"], "This file is damaged or is not a video");
  EXPECT_EQ(answer["missing"], Json::array({(work / "nothing-here").string()}));
}

TEST_F(MediaRoutes, ScanReportsTimecodesRotationAndSizes) {
  const auto& f = media_fixtures();
  const Json answer = post("/api/scan", paths_body({f.timecode_drop.string(), f.timecode_24.string(),
                                                    f.portrait.string(), f.gopro.string(), f.phone.string(),
                                                    f.turned_180.string()}));
  // The checks below pick clips by file name, and a name that matches nothing runs no check. The
  // count makes sure that no clip has dropped out unnoticed.
  ASSERT_EQ(answer["clips"].size(), 6u);
  double total_mb = 0;
  for (const auto& c : answer["clips"]) {
    if (c["filename"] == "timecode_drop.mov") {
      EXPECT_EQ(c["start_frames"], 107892);
    }
    if (c["filename"] == "timecode_24.mov") {
      EXPECT_EQ(c["start_frames"], 252);
    }
    // The size as shown: a clip its display matrix turns a quarter is tall.
    if (c["filename"] == "portrait.mp4" || c["filename"] == "phone.mp4") {
      EXPECT_EQ(c["width"], 1080) << c["filename"];
      EXPECT_EQ(c["height"], 1920) << c["filename"];
    }
    if (c["filename"] == "turned_180.mp4") {
      EXPECT_EQ(c["width"], 1920);
      EXPECT_EQ(c["height"], 1080);
    }
    if (c["filename"] == "max-heromode.mp4") {
      // 3680760 / 1048576 is about 3.510, shown with one decimal as 3.5. Dividing by 1000000 would
      // give 3.7.
      EXPECT_DOUBLE_EQ(c["size_mb"].get<double>(), 3.5);  // 3680760 bytes
    }
    total_mb += c["size_mb"].get<double>();
  }
  // Rounding to one decimal moves a value by at most 0.05; the extra 0.001 leaves room for
  // floating-point error.
  EXPECT_NEAR(answer["total_size_mb"].get<double>(), total_mb, 0.051);
}

TEST_F(MediaRoutes, ScanOfNothingUsefulAnswersAnEmptyList) {
  // The empty scratch folder exists, so it adds neither a clip nor an entry under missing; only
  // the absent file is named there.
  const Json answer = post("/api/scan", paths_body({"/no/such/file.mp4", work.path().string()}));
  EXPECT_EQ(answer, parse_json(R"({"clips": [], "total_duration": 0.0, "total_size_mb": 0.0, "unreadable": [],
                                   "missing": ["/no/such/file.mp4"], "tracks": []})"));
  // In turn: no paths key, a string in place of the list, a number inside the list, and text that
  // is not JSON. They are sent as raw text because post() can only send a valid JSON value.
  for (const char* body : {R"({})", R"({"paths": "one"})", R"({"paths": [1]})", "not json"}) {
    const auto res = backend.send("POST", "/api/scan", body);
    EXPECT_EQ(res.status, 422) << body;
    EXPECT_TRUE(parse_json(res.body)["detail"].is_array()) << body;
  }
}

TEST_F(MediaRoutes, ScanAndPreflightTakePathsWithSpacesAndAccents) {
  // The name is spelled as UTF-8 bytes. A hex escape runs on through any hex digits that follow,
  // so take care when changing the character right after one; here they are t, a space and a dot.
  const auto clip = work / "\xC3\x89t\xC3\xA9 ride" / "clip 1 \xF0\x9F\x9A\xB5.mp4";
  copy_with_mtime(media_fixtures().no_audio, clip, 1000);
  const Json scan = post("/api/scan", paths_body({clip.parent_path().string()}));
  ASSERT_EQ(scan["clips"].size(), 1u);
  EXPECT_EQ(scan["clips"][0]["path"], clip.string());
  const Json pre = post("/api/preflight", paths_body({clip.string()}));
  EXPECT_EQ(pre["ok"], true);
  EXPECT_EQ(pre["clips"][0]["path"], clip.string());
}

TEST_F(MediaRoutes, PreflightAnswersInItsThreeShapes) {
  const auto& f = media_fixtures();
  // An empty request is not ok, yet it has no invalid files either; this shape carries both
  // invalid_files and clips.
  EXPECT_EQ(post("/api/preflight", paths_body({})),
            parse_json(R"({"ok": false, "invalid_files": [], "total_duration_sec": 0, "clips": []})"));

  const std::string missing = (work / "gone.mp4").string();
  const Json bad = post("/api/preflight", paths_body({missing, f.no_audio.string()}));
  // With one bad path the answer holds just ok and invalid_files. The valid second file is not
  // mentioned, and the whole-object comparison would catch it if it were.
  EXPECT_EQ(bad, (Json{{"ok", false},
                       {"invalid_files", Json::array({Json{{"path", missing},
                                                           {"reason", "File not found \u2014 drive may be disconnected"}}})}}));

  const Json good = post("/api/preflight", paths_body({f.hd_with_audio.string(), f.no_audio.string(), f.short_06.string()}));
  ASSERT_EQ(good["ok"], true) << good.dump();
  ASSERT_EQ(good["clips"].size(), 3u);
  EXPECT_EQ(good["clips"][0]["path"], f.hd_with_audio.string());
  EXPECT_EQ(good["clips"][0]["codec"], "h264");
  EXPECT_EQ(good["clips"][0]["has_video"], true);
  EXPECT_EQ(good["clips"][0]["has_audio"], true);
  EXPECT_EQ(good["clips"][1]["has_audio"], false);
  double sum = 0;
  for (const auto& c : good["clips"]) sum += c["duration"].get<double>();
  EXPECT_NEAR(good["total_duration_sec"].get<double>(), sum, 0.051);
  std::vector<std::string> keys;
  for (auto it = good.begin(); it != good.end(); ++it) keys.push_back(it.key());
  // A successful answer leaves invalid_files out altogether, so a client cannot count on the key
  // being there.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "total_duration_sec", "clips"}));
  EXPECT_NE(backend.log_text().find("[INFO] [preflight] OK \u2014 3 clips, "), std::string::npos);
}

TEST_F(MediaRoutes, PreflightGivesPlainReasonsInRequestOrder) {
  const auto& f = media_fixtures();
  const auto text = work / "notes.mp4";
  std::ofstream(text) << "hello";
  const auto audio_only = work / "audio.mp4";
  // Makes a real MP4 whose only stream is AAC audio. The single quotes keep the path in one piece
  // in the shell.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=duration=1 -c:a aac '" +
                         audio_only.string() + "'").c_str()), 0);
  const Json answer = post("/api/preflight", paths_body({f.short_04.string(), f.short_06.string(),
                                                         text.string(), audio_only.string(), "/nope.mp4"}));
  EXPECT_EQ(answer["ok"], false);
  const Json& inv = answer["invalid_files"];
  // Five paths go in and four come back: short_06 is accepted and leaves no gap, so inv[1] is the
  // third path requested.
  ASSERT_EQ(inv.size(), 4u) << answer.dump();
  EXPECT_EQ(inv[0]["path"], f.short_04.string());
  EXPECT_EQ(inv[0]["reason"], "Duration is zero \u2014 file may be corrupt or still recording");
  EXPECT_EQ(inv[1]["path"], text.string());
  // rfind with position 0 can match only at the start, which makes this a prefix test. The rest of
  // the text comes from the probe and is not pinned.
  EXPECT_EQ(inv[1]["reason"].get<std::string>().rfind("File unreadable \u2014 ", 0), 0u) << inv[1];
  // size() counts bytes and a UTF-8 character takes up to four, so 120 characters may need 480.
  // With the 20-byte prefix the limit is 500.
  EXPECT_LE(inv[1]["reason"].get<std::string>().size(), std::string("File unreadable \u2014 ").size() + 120 * 4);
  EXPECT_EQ(inv[2]["reason"], "No video stream found");
  EXPECT_EQ(inv[3]["reason"], "File not found \u2014 drive may be disconnected");
  EXPECT_NE(backend.log_text().find("[WARNING] [preflight] 4/5 files invalid"), std::string::npos)
      << backend.log_text();
}

TEST_F(MediaRoutes, PreflightAllowsProResWithAWarningNamingTheCodec) {
  const auto& f = media_fixtures();
  const Json answer = post("/api/preflight", paths_body({f.prores.string()}));
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["clips"][0]["codec"], "prores");
  // The codec warning goes to the log alone; the answer stays ok and the clip is listed as usual.
  EXPECT_NE(backend.log_text().find("[WARNING] [preflight] allowing uncommon codec 'prores' for " +
                                    f.prores.string()),
            std::string::npos);
}

TEST_F(MediaRoutes, PreflightOfACorruptFileQuotesTheLastErrorLine) {
  const Json answer = post("/api/preflight", paths_body({media_fixtures().corrupt.string()}));
  ASSERT_EQ(answer["invalid_files"].size(), 1u);
  EXPECT_EQ(answer["invalid_files"][0]["reason"],
            "File unreadable \u2014 " + media_fixtures().corrupt.string() +
                ": Invalid data found when processing input");
}

// A named pipe (or a device) is no clip: FFprobe never sees it, so it cannot
// hang there.
TEST_F(MediaRoutes, PreflightRefusesWhatIsNotARegularFile) {
  const auto stalled = work / "stalled.mp4";
  // Nothing opens the writing end, so a plain open for reading would block. /dev/zero below opens
  // at once but never reaches an end.
  ASSERT_EQ(::mkfifo(stalled.c_str(), 0644), 0);
  const Json answer = post("/api/preflight", paths_body({stalled.string(), "/dev/zero"}));
  ASSERT_EQ(answer["invalid_files"].size(), 2u);
  for (const auto& f : answer["invalid_files"]) {
    EXPECT_EQ(f["reason"], "Not a video file on this computer \u2014 not a regular file");
  }
}

TEST(Preflight, ReportsAProbeThatCannotRun) {
  BackendProcess::Options o;
  // No program can be found through this search path, so the probe cannot start. The reason must
  // differ from the one for a file that was probed and found unreadable.
  o.env = {{"PATH", "/nonexistent-bin"}};
  BackendProcess backend(o);
  const auto res = backend.send("POST", "/api/preflight",
                                write_json(Json{{"paths", {media_fixtures().no_audio.string()}}}, JsonStyle::kCompactAscii));
  const Json answer = parse_json(res.body);
  ASSERT_EQ(answer["invalid_files"].size(), 1u) << res.body;
  EXPECT_EQ(answer["invalid_files"][0]["reason"].get<std::string>().rfind("Probe failed: ", 0), 0u);
}

// A packaged service uses the FFmpeg tools beside its executable, whatever
// the search path holds; telemetry extraction looks on the search path.
TEST(FfmpegLookup, PackagedServiceUsesTheToolsBesideIt) {
  TempDir dir;
  const auto bin = dir / "Zelko.app";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(testing::backend_binary(), bin / "zelko-backend");
  for (const char* tool : {"ffprobe", "ffmpeg"}) {
    const auto wrapper = bin / tool;
    // Each wrapper appends the path it was started by to used.txt and then becomes the real tool,
    // so the scan still works and leaves a trace. The tools must exist in /usr/bin. The temporary
    // stream closes at the end of the statement, before anything runs the script.
    std::ofstream(wrapper) << "#!/bin/sh\necho \"$0\" >> \"$(dirname \"$0\")/used.txt\"\nexec /usr/bin/" << tool
                           << " \"$@\"\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  }
  BackendProcess::Options o;
  o.binary = bin / "zelko-backend";
  BackendProcess backend(o);
  const auto res = backend.send("POST", "/api/scan",
                                write_json(Json{{"paths", {media_fixtures().no_audio.string()}}}, JsonStyle::kCompactAscii));
  EXPECT_EQ(parse_json(res.body)["clips"].size(), 1u);
  // The full path in used.txt shows that the copy beside the executable was run; the clip count
  // above shows that its output was used.
  EXPECT_NE(read_file(bin / "used.txt").find((bin / "ffprobe").string()), std::string::npos);
}

TEST(PickFolder, FailureToRunTheChooserAnswers500) {
  BackendProcess::Options o;
  o.env = {{"PATH", "/nonexistent-bin"}};
  BackendProcess backend(o);
  const auto res = backend.get("/api/pick-folder");
  EXPECT_EQ(res.status, 500);
  // Here detail is a string naming the program that could not run, while the 422 answers to
  // malformed scan requests carry an array.
  EXPECT_NE(parse_json(res.body)["detail"].get<std::string>().find("zenity"), std::string::npos);
}

// The real chooser on a virtual display, closed by the user (Escape).
TEST(PickFolder, CancelledChooserAnswersNullPath) {
  if (std::system("command -v Xvfb >/dev/null && command -v zenity >/dev/null && "
                  "command -v xdotool >/dev/null") != 0) {
    GTEST_SKIP() << "Xvfb, zenity or xdotool missing";
  }
  // Xvfb takes a free display of its own and writes its number once it
  // accepts clients (another display here may be anyone's).
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t xvfb = ::fork();
  if (xvfb == 0) {
    std::freopen("/dev/null", "w", stderr);
    ::close(ready[0]);
    // Descriptors from pipe() stay open across exec, so Xvfb can write to this one when given its
    // number as text.
    const std::string fd = std::to_string(ready[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  std::string number;
  pollfd p{ready[0], POLLIN, 0};
  // Reads one byte at a time up to the newline. It also stops after 30 seconds without data, or at
  // end of file if Xvfb exits early. End of file can only arrive because the parent has closed its
  // own copy of the writing end.
  for (char c = 0; number.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0 && ::read(ready[0], &c, 1) == 1;) number += c;
  ::close(ready[0]);
  ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start";
  const std::string disp = ":" + number.substr(0, number.find('\n'));
  {
    // This scope ends the backend before Xvfb is killed, so the display outlives the process that
    // uses it.
    BackendProcess::Options o;
    o.env = {{"DISPLAY", disp}};
    BackendProcess backend(o);
    HttpClientResponse res;
    std::atomic<bool> answered{false};
    // The request does not return until the chooser closes, so it waits on its own thread while
    // this one works the window.
    std::thread asker([&] {
      // An exception leaving a thread function would terminate the whole test program. Caught
      // here, it becomes a test failure, and answered is still set so the key loop can stop.
      try {
        res = backend.get("/api/pick-folder");
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      answered = true;
    });
    const std::string x = "DISPLAY=" + disp + " ";
    // Waits up to 30 seconds for the window to appear. The result is checked only after the join,
    // because returning early would destroy a joinable thread, which terminates the program.
    const int found = std::system((x + "timeout 30 xdotool search --sync --name 'Select footage folder' >/dev/null").c_str());
    // The window can be found before it may take the focus (X answers
    // BadMatch then): press Escape until the chooser has gone.
    for (int i = 0; i < 120 && !answered; ++i) {
      // The steps are chained with &&, so Escape is sent only once the focus call has succeeded.
      std::system(("W=$(" + x + "xdotool search --name 'Select footage folder' | head -1) && " + x +
                   "xdotool windowfocus --sync $W 2>/dev/null && " + x + "xdotool key Escape").c_str());
      for (int k = 0; k < 10 && !answered; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // res is a plain object written by the other thread; it may be read only after this join.
    asker.join();
    EXPECT_EQ(found, 0);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(parse_json(res.body), parse_json(R"({"path": null})"));
  }
  ::kill(xvfb, SIGKILL);
  ::waitpid(xvfb, nullptr, 0);
}

}  // namespace
}  // namespace zelko
