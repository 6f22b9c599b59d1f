// The service keeps what FFprobe said about each clip on disk: a scan after a
// restart asks FFprobe nothing about clips that stayed the same, asks again
// about clips written since and about entries that cannot be read, and
// answers what a scan without kept probes answers. FFprobe runs are counted
// by a wrapper the service finds first on its PATH.
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "support/backend_process.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;
using testing::copy_with_mtime;
using testing::media_fixtures;
using testing::TempDir;

class ProbeCacheService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media_fixtures(); }

  void SetUp() override {
    std::filesystem::create_directories(bin_);
    std::ofstream(bin_ / "ffprobe") << "#!/bin/sh\necho \"$@\" >> \"" << runs_file_.string()
                                    << "\"\nexec /usr/bin/ffprobe \"$@\"\n";
    std::filesystem::permissions(bin_ / "ffprobe", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home_);
  }

  // A service over the same home each time: a restart.
  std::unique_ptr<BackendProcess> start() {
    BackendProcess::Options o;
    o.home = home_;
    o.env = {{"PATH", bin_.string() + ":/usr/bin:/bin"}};
    return std::make_unique<BackendProcess>(o);
  }

  // The FFprobe runs so far, one line of arguments each.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::ifstream in(runs_file_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  Json scan(const BackendProcess& backend, const std::vector<std::string>& paths) {
    const auto res = backend.send("POST", "/api/scan", write_json(Json{{"paths", paths}}, JsonStyle::kCompactAscii));
    EXPECT_EQ(res.status, 200) << res.body;
    return parse_json(res.body);
  }

  // Where the service keeps its probes: beside its other media caches.
  std::filesystem::path probes_folder(const BackendProcess& backend) const {
    return backend.folders().cache_root / "probes";
  }

  TempDir work_;
  const std::filesystem::path bin_ = work_ / "bin";
  const std::filesystem::path home_ = work_ / "home";
  const std::filesystem::path runs_file_ = work_ / "ffprobe-runs.txt";
  const std::filesystem::path ride_ = work_ / "ride";
};

// One clip of each kind, copied with fixed modification times; what the scan
// must say about each, kept or not.
struct ClipKind {
  const char* name;
  std::filesystem::path testing::MediaFixtures::*source;
  int width;
  int height;
};

const ClipKind kKinds[] = {
    {"rotated.mp4", &testing::MediaFixtures::portrait, 1080, 1920},
    {"upside_down.mp4", &testing::MediaFixtures::turned_180, 1920, 1080},
    {"no_audio.mp4", &testing::MediaFixtures::no_audio, 320, 240},
    {"hlg.mp4", &testing::MediaFixtures::hlg, 640, 360},
    {"timecode.mov", &testing::MediaFixtures::timecode_drop, 320, 240},
    {"gopro.mp4", &testing::MediaFixtures::gopro, 848, 480},
};

TEST_F(ProbeCacheService, AScanAfterARestartRunsNoFfprobeForUnchangedClipsAndAnswersTheSame) {
  const auto& f = media_fixtures();
  long long mtime = 1700000000;
  for (const auto& kind : kKinds) copy_with_mtime(f.*kind.source, ride_ / kind.name, mtime++);

  Json cold;
  {
    auto backend = start();
    const size_t before = runs().size();
    cold = scan(*backend, {ride_.string()});
    ASSERT_EQ(cold["clips"].size(), std::size(kKinds)) << cold.dump(2);
    // Everything of a whole clip in one run, and one short look at how far
    // apart its key frames lie.
    EXPECT_EQ(runs().size() - before, 2 * std::size(kKinds));
  }
  for (const auto& kind : kKinds) {
    const auto clip = std::find_if(cold["clips"].begin(), cold["clips"].end(),
                                   [&](const Json& c) { return c["filename"] == kind.name; });
    ASSERT_NE(clip, cold["clips"].end()) << kind.name;
    EXPECT_EQ((*clip)["width"], kind.width) << kind.name;
    EXPECT_EQ((*clip)["height"], kind.height) << kind.name;
  }

  auto backend = start();
  const size_t before = runs().size();
  const Json warm = scan(*backend, {ride_.string()});
  EXPECT_EQ(runs().size(), before) << "FFprobe ran after the restart";
  EXPECT_EQ(warm, cold);
}

TEST_F(ProbeCacheService, AClipWrittenSinceOrADamagedEntryIsProbedAgain) {
  const auto& f = media_fixtures();
  copy_with_mtime(f.no_audio, ride_ / "a.mp4", 1700000000);
  copy_with_mtime(f.portrait, ride_ / "b.mp4", 1700000001);
  copy_with_mtime(f.hd_with_audio, ride_ / "c.mp4", 1700000002);
  copy_with_mtime(f.landscape, ride_ / "d.mp4", 1700000003);
  Json first;
  std::filesystem::path probes;
  {
    auto backend = start();
    first = scan(*backend, {ride_.string()});
    ASSERT_EQ(first["clips"].size(), 4u);
    probes = probes_folder(*backend);
  }
  // a: the same bytes, another modification time; b: another clip (another
  // size) under the old modification time; c and d: their kept entries
  // damaged two ways.
  copy_with_mtime(f.no_audio, ride_ / "a.mp4", 1700000100);
  std::filesystem::remove(ride_ / "b.mp4");
  copy_with_mtime(f.hd_with_audio, ride_ / "b.mp4", 1700000001);
  size_t damaged = 0;
  for (const auto& e : std::filesystem::directory_iterator(probes)) {
    const std::string text = read_file(e.path());
    if (text.find("c.mp4") != std::string::npos) {
      write_file_atomically(e.path(), text.substr(0, text.size() / 2));  // cut off
      ++damaged;
    } else if (text.find("d.mp4") != std::string::npos) {
      write_file_atomically(e.path(), "[1, 2, 3]");  // not a record
      ++damaged;
    }
  }
  ASSERT_EQ(damaged, 2u);

  auto backend = start();
  const size_t before = runs().size();
  const Json again = scan(*backend, {ride_.string()});
  const auto all = runs();
  std::multiset<std::string> asked;
  for (size_t i = before; i < all.size(); ++i) {
    asked.insert(std::filesystem::path(all[i].substr(all[i].rfind(' ') + 1)).filename().string());
  }
  // Each once (and once more for its key frames' spacing).
  EXPECT_EQ(asked, (std::multiset<std::string>{"a.mp4", "a.mp4", "b.mp4", "b.mp4", "c.mp4", "c.mp4", "d.mp4", "d.mp4"}));
  ASSERT_EQ(again["clips"].size(), 4u);
  for (const auto& c : again["clips"]) {
    if (c["filename"] == "b.mp4") {
      EXPECT_EQ(c["width"], 1920);  // the new clip, no longer the portrait one
      EXPECT_EQ(c["height"], 1080);
      EXPECT_EQ(c["duration"], 2.0);
    }
  }
  // The damaged entries were replaced: the next restart asks nothing.
  backend = start();
  const size_t settled = runs().size();
  EXPECT_EQ(scan(*backend, {ride_.string()}), again);
  EXPECT_EQ(runs().size(), settled);
}

// A clip cut short takes closer looks at its end on the first scan; what
// they found is kept with its probe.
TEST_F(ProbeCacheService, TheReadableLengthOfAClipCutShortIsKeptToo) {
  const RunResult made = run_process({"ffmpeg", "-v", "error", "-y", "-i", testing::render_clips().c30.string(), "-c",
                                      "copy", "-movflags", "+faststart", (work_ / "whole.mp4").string()});
  ASSERT_TRUE(made.ok()) << made.err;
  const std::string bytes = read_file(work_ / "whole.mp4");
  std::filesystem::create_directories(ride_);
  write_file_atomically(ride_ / "cut.mp4", bytes.substr(0, bytes.size() / 2));
  Json first;
  {
    auto backend = start();
    const size_t before = runs().size();
    first = scan(*backend, {ride_.string()});
    ASSERT_EQ(first["clips"].size(), 1u);
    ASSERT_TRUE(first["clips"][0].contains("cut_short")) << first.dump(2);
    EXPECT_GT(runs().size() - before, 1u);  // the probe, then the closer looks
  }
  auto backend = start();
  const size_t before = runs().size();
  EXPECT_EQ(scan(*backend, {ride_.string()}), first);
  EXPECT_EQ(runs().size(), before);
}

}  // namespace
}  // namespace zelko
