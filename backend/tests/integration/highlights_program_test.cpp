// zelko-highlights, the command-line program, against the AI-service double:
// a folder analysed into a cut timeline and a results file, re-filtering
// the saved results, uploading sources with --hd, and a processing failure.
#include <regex>

#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "core/timecode.hpp"
#include "support/backend_process.hpp"
#include "support/fcpxml_check.hpp"
#include "support/local_clips.hpp"
#include "support/made_once.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;

// Builds one scripted answer of the AI double. The highlights are serialised into the "text"
// string, so the program has to parse JSON held inside JSON. Each tuple is start, end and
// excitement, and the description carries the start time so a test can find one scene in the
// printed output. Every reply counts 1,100 tokens.
Json reply(std::vector<std::tuple<std::string, std::string, int>> highlights) {
  Json list = Json::array();
  for (const auto& [start, end, level] : highlights) {
    list.push_back(Json{{"timecode", start}, {"end_timecode", end}, {"category", "technical"}, {"excitement", level},
                        {"description", "moment at " + start}, {"audio_cue", false}});
  }
  return Json{{"text", write_json(list, JsonStyle::kCompactAscii)},
              {"usage", {{"promptTokenCount", 1000}, {"candidatesTokenCount", 100}, {"totalTokenCount", 1100}}}};
}

// Runs the real program as a child process. The clip folder is shared by the whole suite, so
// timelines and results written there by one test are still present for the next one in the same
// process; the home folder and the AI double are new for each test.
class HighlightsProgram : public ::testing::Test {
 protected:
  // Three 40 s clips made once per build tree; each test process runs on
  // its own folder of them (the program writes its timelines beside them).
  static void SetUpTestSuite() {
    const auto made = testing::made_once("highlights-batch-1", [](const std::filesystem::path& d) {
      for (const char* name : {"GX010001.MP4", "GX010002.MP4", "GX010003.MP4"}) {
        testing::make_long_clip({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i", "sine=frequency=300",
                                 "-g", "15", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                                40, d / name);
      }
    });
    folder_ = new testing::TempDir();
    testing::place_made_files(made, folder_->path());
  }
  static void TearDownTestSuite() { delete folder_; }

  // The double's key has to match the GEMINI_API_KEY that run() passes on.
  HighlightsProgram() : ai(testing::start_double(testing::gemini_double_binary(), {"--api-key", "the-key"})) {}

  // Runs the program with the given arguments, its path put in front. HOME and TMPDIR point into
  // this test's own folder, so a test can look at exactly what the program caches and what it
  // leaves behind.
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), ZELKO_HIGHLIGHTS_BINARY);
    RunOptions o;
    o.env_overrides = {{"GEMINI_API_KEY", "the-key"}, {"GEMINI_API_BASE", "http://127.0.0.1:" + std::to_string(ai.port())},
                       {"USE_WORKER_PROXY", ""}, {"HOME", home.path().string()}, {"TMPDIR", (home / "tmp").string()}};
    // Made before the program starts, since TMPDIR names it; a second run in the same test finds
    // it there, which is no error.
    std::filesystem::create_directories(home / "tmp");
    o.timeout = std::chrono::minutes(5);
    return run_process(args, o);
  }

  static inline testing::TempDir* folder_ = nullptr;
  testing::TempDir home;
  BackendProcess ai;
};

TEST_F(HighlightsProgram, AFolderBecomesACutTimelineAndResultsThatRefilter) {
  // One reply per clip, in clip order: 3, 1 and 4 highlights. The last three times of the third
  // reply lie past the clip's 40 s, and the saved results are still expected to hold all four.
  testing::script(ai, Json{{"replies", Json::array({reply({{"0:05", "0:08", 7}, {"0:20", "0:22", 9}, {"0:30", "0:33", 4}}),
                                                    reply({{"0:02", "0:04", 5}}),
                                                    reply({{"0:10", "0:12", 8}, {"1:25", "1:27", 6}, {"2:40", "2:43", 3}, {"3:55", "3:56", 2}})})}});
  const RunResult r = run({folder_->path().string(), "--cut", "--delay", "0", "--target", "1"});
  ASSERT_TRUE(r.ok()) << r.out << r.err;
  EXPECT_NE(r.out.find("HIGHLIGHTS FOUND: 3 (GX010001.MP4)"), std::string::npos) << r.out;
  // Three replies of 1,100 tokens each, printed with a thousands separator.
  EXPECT_NE(r.out.find("BATCH TOTAL: 3 videos, 3,300 tokens"), std::string::npos) << r.out;
  const auto timeline = *folder_ / "batch_highlights_cut.fcpxml";
  EXPECT_NE(r.out.find("FCPXML written to: " + timeline.string()), std::string::npos);
  const std::string doc = read_file(timeline);
  for (const char* id : {"id=\"r2\"", "id=\"r3\"", "id=\"r4\"", "id=\"r100\"", "id=\"r101\"", "id=\"r102\""}) {
    EXPECT_NE(doc.find(id), std::string::npos) << id;
  }
  // Three clips give r2 to r4 and r100 to r102; finding no r5 shows that the first run of ids ends
  // at three.
  EXPECT_EQ(doc.find("id=\"r5\""), std::string::npos);
  // Named for the folder.
  EXPECT_EQ(testing::fcpxml_attributes(doc, "event", "name"),
            std::vector<std::string>{folder_->path().filename().string()});

  // Proxies were uploaded (a batch without --hd), 360 lines high.
  for (const auto& req : testing::received(ai)) {
    // rfind with position 0 is a prefix test. Upload requests without a JSON body carry no name to
    // check and are passed over.
    if (req["path"].get<std::string>().rfind("/upload/", 0) == 0 && req.contains("json")) {
      // The name is accepted in either spelling, snake case first.
      const std::string name = req["json"]["file"].value("display_name", req["json"]["file"].value("displayName", std::string()));
      EXPECT_NE(name.find("proxy"), std::string::npos) << name;
    }
  }

  // They are kept in this user's proxy cache, never in the shared temporary folder.
  size_t kept = 0;
  // The iterator throws if the folder was not created, which fails the test as well.
  for (const auto& e : std::filesystem::directory_iterator(home / "Videos" / "Zelko" / ".cache" / "proxies")) {
    kept += e.path().filename().string().find("_proxy360p_") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(kept, 3u);
  EXPECT_TRUE(std::filesystem::is_empty(home / "tmp"));

  const Json saved = parse_json(read_file(*folder_ / "highlight_results.json"));
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[2]["highlights"].size(), 4u);
  // Searching the whole serialised text catches the word at any depth, as a key or in a value.
  EXPECT_EQ(write_json(saved, JsonStyle::kCompactAscii).find("_source"), std::string::npos);

  // Works on the results file written by the run above, so it has to come second.
  const RunResult again = run({folder_->path().string(), "--refilter", "--top", "3"});
  ASSERT_TRUE(again.ok()) << again.out << again.err;
  EXPECT_NE(again.out.find("REFILTER MODE"), std::string::npos);
  EXPECT_NE(again.out.find("filtering (top 3 per clip)"), std::string::npos) << again.out;
  // The third clip's scenes (more than a minute apart, so none merge): the
  // three strongest, in time order.
  const auto third = again.out.find("(GX010003.MP4)");
  // Has to stop the test here: substr would throw if given npos.
  ASSERT_NE(third, std::string::npos);
  const std::string block = again.out.substr(third);
  const auto a = block.find("moment at 0:10"), b = block.find("moment at 1:25"), c = block.find("moment at 2:40");
  // npos is the largest value, so a missing a or b already breaks the chain of comparisons; only c
  // needs its own check.
  EXPECT_TRUE(a < b && b < c && c != std::string::npos) << block;
  // Of the excitements 8, 6, 3 and 2, the top three leave out the 2.
  EXPECT_EQ(block.find("moment at 3:55"), std::string::npos);
}

TEST_F(HighlightsProgram, HdUploadsTheSourceAndAFailedProcessingExits1) {
  testing::script(ai, Json{{"replies", Json::array({reply({{"0:05", "0:08", 7}})})}});
  const auto clip = (*folder_ / "GX010001.MP4").string();
  const RunResult hd = run({clip, "--hd", "--fcpxml"});
  ASSERT_TRUE(hd.ok()) << hd.out << hd.err;
  bool uploaded_source = false;
  for (const auto& req : testing::received(ai)) {
    if (req.contains("json") && req["json"].contains("file")) {
      const std::string name = req["json"]["file"].value("display_name", req["json"]["file"].value("displayName", std::string()));
      // An exact match, so a proxy whose name merely contains the clip's would not count.
      uploaded_source = uploaded_source || name == "GX010001.MP4";
    }
  }
  EXPECT_TRUE(uploaded_source);
  EXPECT_TRUE(std::filesystem::exists(*folder_ / "GX010001_highlights.fcpxml"));
  EXPECT_TRUE(std::filesystem::exists(*folder_ / "GX010001_results.json"));

  // A reply is scripted here too, so the failure comes from the processing step and not from a
  // lack of answers.
  testing::script(ai, Json{{"fail_processing", true}, {"replies", Json::array({reply({{"0:05", "0:08", 7}})})}});
  const RunResult failed = run({clip});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.out.find("  ERROR: Video processing failed."), std::string::npos) << failed.out;

  // This folder is never created, so there are no saved results to filter again.
  const RunResult missing = run({(home / "nothing").string(), "--refilter"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.out.find("ERROR: No saved results found at"), std::string::npos);
}

// Uses its own folder in place of the shared one, so the results hold just these two clips.
TEST_F(HighlightsProgram, LocalAnalysisNeedsNoAiServiceAndKeepsItsResults) {
  testing::TempDir ride;
  testing::copy_with_mtime(testing::local_clips().burst, ride / "burst.mp4", 1000);
  testing::copy_with_mtime(testing::media_fixtures().gopro, ride / "GX010001.MP4", 2000);
  const RunResult r = run({ride.path().string(), "--local", "--fcpxml"});
  ASSERT_TRUE(r.ok()) << r.out << r.err;
  EXPECT_NE(r.out.find("Analysed on this computer"), std::string::npos) << r.out;
  // run() still passes the key and the double's address, so an empty request list shows that
  // --local left the service alone.
  EXPECT_TRUE(testing::received(ai).empty());
  // A folder gives names starting with "batch_", where a single clip's outputs start with the
  // clip's own name.
  EXPECT_TRUE(std::filesystem::exists(ride / "batch_highlights.fcpxml"));
  const Json saved = parse_json(read_file(ride / "highlight_results.json"));
  bool burst = false, speed = false;
  for (const auto& clip : saved) {
    for (const auto& h : clip["highlights"]) {
      const double a = timecode_to_seconds(h["timecode"].get<std::string>());
      const double b = timecode_to_seconds(h["end_timecode"].get<std::string>());
      // The highlight has to span second 12 of the burst clip: 0:10 to 0:14 would count, 0:13 to
      // 0:15 would not.
      burst = burst || (clip["video_path"].get<std::string>().find("burst") != std::string::npos && a <= 12 && b >= 12);
      speed = speed || h["description"].get<std::string>().find("Top speed") != std::string::npos;
    }
  }
  EXPECT_TRUE(burst && speed) << saved.dump(2);
}

}  // namespace
}  // namespace zelko
