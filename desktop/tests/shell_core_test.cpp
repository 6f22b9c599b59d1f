// The desktop shell's logic without a window: ports, the child's
// environment and process group, dropped paths, update feeds and the
// signature check of update packages (signed with the real minisign tool).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "core/subprocess.hpp"
#include "media/probe.hpp"
#include "telemetry/track.hpp"
#include "shell_core.hpp"

namespace zelko::shell {
namespace {

// Holds 127.0.0.1:`port` while it lives (false when someone else has it).
class PortHolder {
 public:
  // Listening follows only a successful bind. When another program has the port, held_ stays false
  // and the object still owns its descriptor until it is destroyed, so callers check held() before
  // relying on it.
  explicit PortHolder(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
  }
  // Closing the listening socket is what frees the port, so the ports test gives one back by
  // resetting its unique_ptr.
  ~PortHolder() { ::close(fd_); }
  bool held() const { return held_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
  bool held_ = false;
};

// A port the system gives, held by the test (so no other program can take
// it while the test runs).
std::unique_ptr<PortHolder> hold_some_port() {
  // The port is free for a moment between closing the probe and binding the holder. If another
  // program takes it then, held() is false and the loop asks the system for another one.
  for (;;) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port is left at 0, which makes bind pick a free port; getsockname then writes the chosen
    // number back into addr.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(probe);
    // The address holds the port in network order and PortHolder converts it again itself, so it
    // gets the host-order number.
    auto holder = std::make_unique<PortHolder>(ntohs(addr.sin_port));
    if (holder->held()) return holder;
  }
}

TEST(ShellPorts, TheFirstFreeCandidateElseOneTheSystemGives) {
  // The vectors are compared element by element, so a reordered list fails as well as a changed
  // one; order matters because the first free candidate wins.
  EXPECT_EQ(std::vector<std::uint16_t>(std::begin(kPortCandidates), std::end(kPortCandidates)),
            (std::vector<std::uint16_t>{8100, 8101, 8102, 8103, 8200, 8300}));
  // Candidates of the test's own, all held: other tests' services may be on
  // the shipped ones meanwhile.
  std::vector<std::unique_ptr<PortHolder>> holders;
  std::vector<std::uint16_t> candidates;
  // The three holders live at the same time, so their ports differ from each other and none is
  // free when the first choice is made.
  for (int i = 0; i < 3; ++i) {
    holders.push_back(hold_some_port());
    candidates.push_back(holders.back()->port());
  }
  // Every candidate taken: a port the system gives.
  const std::uint16_t any = choose_backend_port(candidates);
  EXPECT_GT(any, 0);
  for (const std::uint16_t c : candidates) EXPECT_NE(any, c);
  // Freed in turn from the last: the first free one wins.
  for (size_t i = candidates.size(); i-- > 0;) {
    const std::uint16_t freed = candidates[i];
    holders[i].reset();
    EXPECT_EQ(choose_backend_port(candidates), freed);
  }
}

TEST(ShellEnvironment, RelayOnlyWhereAnAccountServiceIsNamed) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> ours;
    std::string setting;
    std::optional<std::string> key;
    // Only the names listed here are checked; other variables in the result go unnoticed by the
    // case.
    std::map<std::string, std::optional<std::string>> expected;  // nullopt: not set
  };
  // The cases fix what wins. Either source of the service's address turns the relay on, but a
  // USE_WORKER_PROXY of "0" already in the environment is kept. An empty stored key leaves the
  // inherited GEMINI_API_KEY as it was.
  const Case cases[] = {
      {"no account service anywhere", {{"HOME", "/h"}}, "", std::nullopt,
       {{"ZELKO_WORKER_URL", std::nullopt}, {"USE_WORKER_PROXY", std::nullopt}, {"GEMINI_API_KEY", std::nullopt},
        {"HOME", "/h"}, {"ZELKO_SHELL_PID", "42"}}},
      {"the build names one", {}, "https://acct.example", std::nullopt,
       {{"ZELKO_WORKER_URL", "https://acct.example"}, {"USE_WORKER_PROXY", "1"}}},
      {"the environment names one and turns the relay off", {{"ZELKO_WORKER_URL", "http://w"}, {"USE_WORKER_PROXY", "0"}},
       "", std::nullopt, {{"ZELKO_WORKER_URL", "http://w"}, {"USE_WORKER_PROXY", "0"}}},
      {"the rider's own key", {}, "", std::string("AIza-key"), {{"GEMINI_API_KEY", "AIza-key"}}},
      {"an empty key is no key", {{"GEMINI_API_KEY", "from-terminal"}}, "", std::string(""),
       {{"GEMINI_API_KEY", "from-terminal"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellSettings settings;
    settings.relay_url = c.setting;
    // The 42 stands for the shell's own pid and must come back as the text "42" in
    // ZELKO_SHELL_PID, which the first case checks.
    const auto env = child_environment(c.ours, settings, 42, c.key);
    for (const auto& [name, value] : c.expected) {
      if (value) {
        // Fatal on purpose: at() on the next line would throw for a missing name, and the message
        // would no longer say which one.
        ASSERT_TRUE(env.count(name)) << name;
        EXPECT_EQ(env.at(name), *value) << name;
      } else {
        EXPECT_EQ(env.count(name), 0u) << name;
      }
    }
  }
}

// Running (a zombie waiting for a parent that never reaps it is not).
bool alive(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still exists, hence
  // the look at its state below.
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  // The fields are split at blanks: pid, command name in brackets, state. That suits the names
  // used here, such as "(sleep)", which hold no blank.
  stat >> pid_text >> name >> state;
  return state != "Z";
}

TEST(ShellBackendChild, RunsInAGroupOfItsOwnAndEndsWithItsWholeGroup) {
  // A stand-in service that starts a grandchild and ignores SIGTERM.
  const auto dir = std::filesystem::temp_directory_path() / ("zelko-shell-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto script = dir / "fake-backend";
  // An ignored signal stays ignored in the programs a shell starts, so the sleep shrugs off
  // SIGTERM too and neither process ends by being asked. The temporary stream closes at the end of
  // this statement, so the script is complete and no longer open for writing when it is run.
  std::ofstream(script) << "#!/bin/sh\ntrap '' TERM\nsleep 300 &\necho $! > " << (dir / "grandchild").string()
                        << "\nwhile true; do sleep 1; done\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  BackendChild child;
  child.start(script, 8100, current_environment());
  ASSERT_TRUE(child.running());
  const pid_t pid = child.pid();
  // A group id equal to the pid means the child leads its own group. A signal to that group then
  // reaches the child and its grandchild, but not the test itself.
  EXPECT_EQ(::getpgid(pid), pid);
  // The stand-in has written its grandchild's pid.
  pid_t grandchild = 0;
  // The file may not exist yet or may still be empty; both leave grandchild at 0, so the loop
  // reads again until a pid appears or 30 seconds are over.
  for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       grandchild <= 0 && std::chrono::steady_clock::now() < give_up;) {
    std::ifstream(dir / "grandchild") >> grandchild;
    if (grandchild <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(grandchild, 0);
  const auto t0 = std::chrono::steady_clock::now();
  // The script loops forever and ignores SIGTERM, so stop() has to force the end. The three-second
  // bound shows that it doesn't wait for the child to leave by itself.
  child.stop(500);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_FALSE(child.running());
  EXPECT_FALSE(alive(pid));
  // The grandchild is not a child of this test, so its end can't be waited for directly. It gets
  // up to 50 x 20 ms, one second, to disappear or become a zombie.
  for (int i = 0; i < 50 && alive(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(alive(grandchild));
  std::filesystem::remove_all(dir);

  BackendChild missing;
  // A program that can't be run has to be reported by start() itself, as an exception.
  EXPECT_THROW(missing.start("/nonexistent/zelko-backend", 8100, {}), std::runtime_error);
}

TEST(ShellDrops, PathsOfAUriList) {
  // Five lines go in and two paths come out. The comment, the https link and the file on another
  // host are dropped, while "localhost" counts as this computer. Percent codes are decoded to
  // bytes: %20 becomes a space and %C3%A9 the UTF-8 form of é.
  EXPECT_EQ(paths_of_uri_list("file:///home/r/Ride%20One/GX01.MP4\r\n# comment\r\nhttps://x/y\r\n"
                              "file://localhost/media/SD/%C3%A9t%C3%A9.mov\r\nfile://otherhost/x.mp4\r\n"),
            (std::vector<std::string>{"/home/r/Ride One/GX01.MP4", "/media/SD/\u00e9t\u00e9.mov"}));
  EXPECT_TRUE(paths_of_uri_list("").empty());
}

TEST(ShellUpdates, FeedsOfferOnlyNewerVersions) {
  const std::string feed = R"({"version": "v0.3.11", "notes": "Faster", "pub_date": "2026-12-01T10:00:00Z", "platforms": {"linux-x86_64":
      {"url": "https://u/zelko_0.3.11_amd64.deb", "signature": "c2ln"}}})";
  const auto offer = read_update_feed(feed, "0.3.10");
  ASSERT_TRUE(offer.has_value());
  // The "v" in front of the feed's version is gone in the offer.
  EXPECT_EQ(offer->version, "0.3.11");
  EXPECT_EQ(offer->url, "https://u/zelko_0.3.11_amd64.deb");
  EXPECT_EQ(offer->notes, "Faster");
  EXPECT_EQ(offer->date, "2026-12-01T10:00:00Z");
  // The same version is no offer, and neither is 0.3.11 to someone on 0.4, since 3 is below 4 in
  // the second part.
  EXPECT_FALSE(read_update_feed(feed, "0.3.11").has_value());
  EXPECT_FALSE(read_update_feed(feed, "0.4").has_value());
  // A newer version without a package to fetch gives no offer, whereas a feed whose top level
  // isn't an object is an error and throws.
  EXPECT_FALSE(read_update_feed(R"({"version": "9.0.0"})", "0.1.0").has_value());
  EXPECT_THROW(read_update_feed("[]", "0.1.0"), std::runtime_error);
  // Parts compare as numbers: 10 is above 9, though as text "10" would sort first. A missing part
  // counts as 0, so 1.2 equals 1.2.0.
  EXPECT_TRUE(version_newer("1.2.10", "1.2.9"));
  EXPECT_FALSE(version_newer("1.2", "1.2.0"));
  EXPECT_TRUE(version_newer("2.0.0-beta", "1.9.9"));
}

std::string read_text(const std::filesystem::path& p) {
  // Binary mode and the buffer iterators keep each byte, line ends and blanks included, which
  // signatures depend on. A file that can't be opened gives an empty string.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zelko-minisign-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // Two unrelated key pairs, so that a well-formed signature by the wrong key can be tried. -W
    // makes keys without a password, as there is nobody to type one; -f replaces existing files.
    for (const char* who : {"maker", "stranger"}) {
      const RunResult r = run_process({"minisign", "-G", "-W", "-f", "-p", (dir_ / (std::string(who) + ".pub")).string(),
                                       "-s", (dir_ / (std::string(who) + ".key")).string()});
      ASSERT_TRUE(r.ok()) << r.err;
    }
    package_ = dir_ / "zelko_0.3.11_amd64.deb";
    std::ofstream(package_, std::ios::binary) << "!<arch>\ndebian-binary   a package of a few bytes\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string sign(const char* who, const std::filesystem::path& file, bool legacy = false) {
    std::vector<std::string> args{"minisign", "-S", "-s", (dir_ / (std::string(who) + ".key")).string(), "-m",
                                  file.string(), "-t", "zelko 0.3.11"};
    if (legacy) args.push_back("-l");
    const RunResult r = run_process(args);
    EXPECT_TRUE(r.ok()) << r.err;
    return read_text(file.string() + ".minisig");
  }

  std::vector<unsigned char> bytes(const std::filesystem::path& p) {
    const std::string t = read_text(p);
    return {t.begin(), t.end()};
  }

  std::filesystem::path dir_;
  std::filesystem::path package_;
};

TEST_F(MinisignTest, OnlyAnUntouchedPackageOfTheMakersKeyPasses) {
  const std::string key = read_text(dir_ / "maker.pub");
  const std::string signature = sign("maker", package_);
  EXPECT_NO_THROW(verify_minisign(bytes(package_), signature, key));
  // The key and signature as update settings and feeds carry them: base64 of the files.
  const auto b64 = [](const std::string& t) {
    // The text arrives as $0 of the small script, so the shell doesn't interpret its content.
    // printf adds no line end, and -w0 keeps the base64 on one line.
    const RunResult r = run_process({"sh", "-c", "printf %s \"$0\" | base64 -w0", t});
    return r.out;
  };
  EXPECT_NO_THROW(verify_minisign(bytes(package_), b64(signature), b64(key)));
  EXPECT_NO_THROW(verify_minisign(bytes(package_), sign("maker", package_, true), key));  // legacy signatures

  auto tampered = bytes(package_);
  // The first line takes bytes 0 to 7, so byte 10 is the "b" of "debian-binary"; flipping its
  // lowest bit makes it a "c". The length stays the same.
  tampered[10] ^= 0x01;
  struct Case {
    const char* name;
    std::vector<unsigned char> package;
    std::string signature;
    std::string key;
    const char* why;
  };
  std::string comment_changed = signature;
  // Both texts are 12 characters long, so only the trusted comment differs. The signature over the
  // package still fits; the second one, which covers the comment, no longer does.
  comment_changed.replace(comment_changed.find("zelko 0.3.11"), 12, "zelko 9.9.99");
  const Case cases[] = {
      {"a changed byte", tampered, signature, key, "does not match its signature"},
      {"signed by someone else", bytes(package_), sign("stranger", package_), key, "signed with another key"},
      {"a trusted comment altered", bytes(package_), comment_changed, key, "trusted comment was altered"},
      {"no signature", bytes(package_), "", key, "not a minisign signature"},
      {"no key configured", bytes(package_), signature, "", "no update key is configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      verify_minisign(c.package, c.signature, c.key);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const UpdateRefused& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

TEST(WindowSize, TheFirstWindowFitsTheWorkAreaItOpensIn) {
  struct Case {
    const char* name;
    std::optional<WindowSize> remembered;
    WindowSize work_area;
    int width, height;
  };
  // Without a remembered size the window takes 90% of the area, rounded down, up to 1440x900:
  // 1366x736 gives 1229.4x662.4, so 1229x662. The least size of 900x600 comes next, and the work
  // area beats that: 90% of 800x560 is 720x504, raised to the least and then cut back to 800x560.
  const Case cases[] = {
      {"a large screen gets the default", std::nullopt, {2560, 1400}, 1440, 900},
      {"a 1280x800 screen: 90% of it", std::nullopt, {1280, 800}, 1152, 720},
      {"a laptop's work area under a panel", std::nullopt, {1366, 736}, 1229, 662},
      {"the rider's size where it fits", WindowSize{1000, 700}, {1920, 1050}, 1000, 700},
      {"a remembered size from a bigger screen", WindowSize{2400, 1300}, {1280, 800}, 1152, 720},
      {"a remembered size below the least", WindowSize{200, 100}, {1920, 1050}, 900, 600},
      {"a work area smaller than the least", std::nullopt, {800, 560}, 800, 560},
      {"a remembered size on a tiny screen", WindowSize{1200, 900}, {640, 480}, 640, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowSize size = first_window_size(c.remembered, c.work_area);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
    EXPECT_LE(size.width, c.work_area.width);
    EXPECT_LE(size.height, c.work_area.height);
  }
  EXPECT_EQ(smallest_window_size({1920, 1050}).width, 900);
  // The least size also gives way to a small screen: 600 high doesn't fit in 560.
  EXPECT_EQ(smallest_window_size({800, 560}).height, 560);
}

TEST(OpenDialog, FootageFiltersOfferEveryFileTheScanTakesAllFirst) {
  const auto filters = chooser_filters(false);
  ASSERT_EQ(filters.size(), 3u);
  EXPECT_EQ(filters[0].name, "All supported files");
  EXPECT_EQ(filters[1].name, "Videos");
  EXPECT_EQ(filters[2].name, "Tracks (GPX, TCX, FIT)");
  std::vector<std::string> both = filters[1].patterns;
  both.insert(both.end(), filters[2].patterns.begin(), filters[2].patterns.end());
  // Order counts here: the first filter is the video patterns followed by the track patterns.
  EXPECT_EQ(filters[0].patterns, both);
  EXPECT_EQ(filters[1].patterns.size(), std::size(kVideoExtensions));

  // Every video pattern names a file the scan takes as a video.
  for (const auto& pattern : filters[1].patterns) {
    ASSERT_EQ(pattern.rfind("*.", 0), 0u) << pattern;
    // Dropping the star turns "*.mp4" into the file name "ride.mp4".
    EXPECT_TRUE(has_video_extension("ride" + pattern.substr(1))) << pattern;
  }
  // Every track pattern names a file a folder's track scan lists (an empty
  // one is listed with its error); the names hold upper-case ones too.
  const auto folder = std::filesystem::temp_directory_path() / ("zelko-filters-" + std::to_string(::getpid()));
  // A folder left by an earlier run with the same pid would add files to the listing and break the
  // comparison below.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::set<std::string> made;
  for (const auto& pattern : filters[2].patterns) {
    const std::string name = "ride" + pattern.substr(1);
    std::ofstream(folder / name).put('\n');
    made.insert(name);
  }
  // Comparing the two sets alone would also pass if a spelling were missing from the filter, so
  // some are asked for by name.
  EXPECT_TRUE(made.count("ride.GPX") == 1 && made.count("ride.fit") == 1 && made.count("ride.TCX") == 1);
  std::set<std::string> listed;
  for (const auto& track : scan_tracks({folder.string()})) listed.insert(track.value("name", std::string()));
  EXPECT_EQ(listed, made);
  std::filesystem::remove_all(folder);
  // A subtitle sidecar is the video's, not a file to add by itself.
  for (const auto& f : filters) {
    EXPECT_EQ(std::count(f.patterns.begin(), f.patterns.end(), "*.srt"), 0) << f.name;
  }
}

TEST(OpenDialog, MusicHasOneAudioFilter) {
  const auto filters = chooser_filters(true);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, "Audio");
  EXPECT_NE(std::find(filters[0].patterns.begin(), filters[0].patterns.end(), "*.mp3"), filters[0].patterns.end());
  EXPECT_EQ(std::find(filters[0].patterns.begin(), filters[0].patterns.end(), "*.mp4"), filters[0].patterns.end());
}

}  // namespace
}  // namespace zelko::shell
