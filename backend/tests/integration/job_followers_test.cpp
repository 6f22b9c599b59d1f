// Several pages following one job through the real backend: an analysis
// (its AI answer held by the double until the late pages have joined) and
// a real small render; then a skip or cancel of the finished job.
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "support/backend_process.hpp"
#include "support/media_fixtures.hpp"
#include "support/raw_http.hpp"

namespace zelko {
namespace {

using testing::JoinedStream;
using testing::SseEvent;

using Events = std::vector<SseEvent>;

bool same(const SseEvent& a, const SseEvent& b) { return a.name == b.name && a.data == b.data; }

// Whether `part` is `whole` from some event on, in order, with nothing left out.
bool is_tail_of(const Events& part, const Events& whole) {
  if (part.size() > whole.size()) return false;
  const size_t from = whole.size() - part.size();
  for (size_t i = 0; i < part.size(); ++i) {
    if (!same(part[i], whole[from + i])) return false;
  }
  return true;
}

// The events from the first `name` on.
Events from_first(const Events& events, const std::string& name) {
  const auto it = std::find_if(events.begin(), events.end(), [&](const SseEvent& e) { return e.name == name; });
  return Events(it, events.end());
}

std::string detail_of(const HttpClientResponse& res) {
  try {
    return parse_json(res.body).value("detail", std::string());
  } catch (const std::exception&) {
    return res.body;
  }
}

// Starts a job with POST `route`; its id, or empty when refused.
std::string start_job(const testing::BackendProcess& backend, const std::string& route, const Json& body) {
  const auto res = backend.send("POST", route, write_json(body, JsonStyle::kCompactAscii));
  EXPECT_EQ(res.status, 200) << res.body;
  return res.status == 200 ? parse_json(res.body)["job_id"].get<std::string>() : std::string();
}

// Follows `stream` to its end on a thread of its own.
class Reader {
 public:
  explicit Reader(std::unique_ptr<JoinedStream> stream)
      : stream_(std::move(stream)),
        thread_([this] { events_ = stream_->follow(nullptr, std::chrono::seconds(180)).events; }) {}
  const Events& events() {
    if (thread_.joinable()) thread_.join();
    return events_;
  }
  ~Reader() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::unique_ptr<JoinedStream> stream_;
  Events events_;
  std::thread thread_;
};

TEST(JobFollowers, ThreeFollowersOfAnAnalysisGetTheSameEventsAndDone) {
  testing::media_fixtures();
  auto ai = testing::start_double(testing::gemini_double_binary(), {"--api-key", "the-key"});
  const std::string moments =
      R"({"highlights": [{"timecode": "00:00", "end_timecode": "00:01", "category": "technical", "excitement": 6,)"
      R"( "description": "a moment"}], "speech": [], "dead_zones": []})";
  testing::script(ai, Json{{"replies", Json::array({Json{{"text", moments}, {"hold", true}}})}});
  auto backend = testing::backend_with_ai_double(ai);
  const std::string job = start_job(
      backend, "/api/analyze",
      Json{{"paths", {testing::media_fixtures().no_audio.string()}}, {"session_id", "followed"}});
  ASSERT_FALSE(job.empty());
  const std::string path = "/api/progress/" + job;

  // The first page follows from the start. While the clip's answer is held,
  // two more pages join and a third joins and goes away again.
  JoinedStream first(backend.port(), path);
  ASSERT_EQ(first.status(), 200);
  std::unique_ptr<Reader> second, third;
  const Events all = first.follow([&](const SseEvent& e) {
    if (second || e.name != "analysis" || parse_json(e.data)["phase"] != "analyzing") return;
    auto joining = std::make_unique<JoinedStream>(backend.port(), path);
    auto joining_too = std::make_unique<JoinedStream>(backend.port(), path);
    EXPECT_EQ(joining->status(), 200);
    EXPECT_EQ(joining_too->status(), 200);
    {
      JoinedStream leaving(backend.port(), path);
      EXPECT_EQ(leaving.status(), 200);
    }
    second = std::make_unique<Reader>(std::move(joining));
    third = std::make_unique<Reader>(std::move(joining_too));
    ai.send("POST", "/_control/release");
  }, std::chrono::seconds(180)).events;
  ASSERT_TRUE(second && third) << "no page joined while the clip was analysed";

  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().name, "transcode");
  EXPECT_EQ(all.back().name, "done") << all.back().data;
  const Events after_the_answer = from_first(all, "result");
  ASSERT_GE(after_the_answer.size(), 2u);  // the clip's result, ..., done
  for (Reader* late : {second.get(), third.get()}) {
    const Events& got = late->events();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().name, "done");
    EXPECT_TRUE(is_tail_of(got, all)) << got.size() << " events, not the end of the first page's";
    EXPECT_LT(got.size(), all.size());  // joined mid-job: the start is not sent again
    const Events theirs = from_first(got, "result");
    ASSERT_EQ(theirs.size(), after_the_answer.size());
    for (size_t i = 0; i < theirs.size(); ++i) EXPECT_TRUE(same(theirs[i], after_the_answer[i])) << theirs[i].name;
  }

  // The analysis finished: skipping or cancelling it is refused in words.
  for (const char* action : {"skip", "cancel"}) {
    const auto res = backend.send("POST", "/api/analyze/" + job + "/" + action);
    EXPECT_EQ(res.status, 409) << action;
    EXPECT_EQ(detail_of(res), "This analysis has already finished.") << action;
  }
  const auto unknown = backend.send("POST", "/api/analyze/0badf00d/skip");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(detail_of(unknown), "Job not found");
}

TEST(JobFollowers, ThreeFollowersOfARenderAllSeeDone) {
  testing::media_fixtures();
  const auto& clips = testing::render_clips();
  testing::BackendProcess backend;
  auto moment = [](const std::filesystem::path& clip) {
    return Json{{"video_path", clip.string()}, {"timecode", "0:02"}, {"end_timecode", "0:03"}};
  };
  const std::string job = start_job(
      backend, "/api/render",
      Json{{"moments", {moment(clips.c30), moment(clips.c2997)}}, {"title_text", "Three Pages"}});
  ASSERT_FALSE(job.empty());
  const std::string path = "/api/render/progress/" + job;

  // Two pages from the start, a third once the render is under way.
  JoinedStream first(backend.port(), path);
  ASSERT_EQ(first.status(), 200);
  Reader second(std::make_unique<JoinedStream>(backend.port(), path));
  std::unique_ptr<Reader> third;
  const Events all = first.follow([&](const SseEvent& e) {
    if (third || e.name != "segment") return;
    auto joining = std::make_unique<JoinedStream>(backend.port(), path);
    EXPECT_EQ(joining->status(), 200);
    third = std::make_unique<Reader>(std::move(joining));
  }, std::chrono::seconds(180)).events;
  ASSERT_TRUE(third);

  ASSERT_FALSE(all.empty());
  ASSERT_EQ(all.back().name, "done") << all.back().data;
  const Json done = parse_json(all.back().data);
  EXPECT_TRUE(std::filesystem::is_regular_file(done["output_path"].get<std::string>()));
  for (Reader* other : {&second, third.get()}) {
    const Events& got = other->events();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().name, "done");
    EXPECT_EQ(parse_json(got.back().data), done);
    EXPECT_TRUE(is_tail_of(got, all));
  }

  const auto cancel = backend.send("POST", "/api/render/" + job + "/cancel");
  EXPECT_EQ(cancel.status, 409);
  EXPECT_EQ(detail_of(cancel), "This export has already finished.");
  EXPECT_EQ(backend.send("POST", "/api/render/render_0badf00d/cancel").status, 404);
}

}  // namespace
}  // namespace zelko
