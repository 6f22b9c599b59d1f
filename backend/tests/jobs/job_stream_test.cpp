#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "core/http_client.hpp"
#include "http/server.hpp"
#include "jobs/job_registry.hpp"
#include "routes/route_table.hpp"
#include "store/session_index.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::read_event_stream;

// The real server and job routes in this process, so that tests can
// register jobs and send their events directly.
class JobStreams : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so the registry can be given a function that
  // uses the server. Routes are registered and the port is open before the loop thread starts, so
  // a test can connect right away.
  JobStreams()
      : index(home / "session-index.json"),
        server(router, [] {
          http::ServerOptions o;
          // Port 0 lets the system choose a free port, which port() reports after listen.
          o.port = 0;
          o.access_log = false;
          // Short enough for several pings to fall into the half second of silence in the ping
          // test.
          o.stream_keepalive = std::chrono::milliseconds(150);
          return o;
        }()),
        jobs([this](std::function<void()> fn) { server.post(std::move(fn)); }),
        ctx{Folders::under(home / "support", home / "movies", home / "tmp"), index, {}, jobs} {
    register_routes(router, ctx);
    server.listen();
    loop = std::thread([this] { server.run(); });
  }
  // The loop thread uses the members, so it has to end before they are destroyed. Destroying a
  // thread that was not joined would also terminate the program.
  ~JobStreams() override {
    server.stop();
    loop.join();
  }

  int port() { return server.port(); }

  testing::TempDir home;
  SessionIndex index;
  http::Router router;
  http::Server server;
  JobRegistries jobs;
  ServiceContext ctx;
  std::thread loop;
};

TEST_F(JobStreams, EventsQueuedBeforeTheStreamOpensArriveInOrder) {
  auto [id, sender] = jobs.register_job(JobKind::kAnalysis);
  // Analysis ids are 8 characters with no prefix, unlike those of render and reel jobs.
  EXPECT_EQ(id.size(), 8u);
  for (int i = 0; i < 5; ++i) sender.send("transcode", Json{{"clip", "GX010001.MP4"}, {"percent", i * 25}});
  sender.send("done", Json{{"session_id", "s1"}});
  // Twice the keepalive interval passes with no stream open. Exactly six events are expected
  // below, so this wait must not leave a ping in the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto res = read_event_stream(port(), "/api/progress/" + id);
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.head.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_TRUE(res.closed_by_server);
  ASSERT_EQ(res.events.size(), 6u) << res.body;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(res.events[static_cast<size_t>(i)].name, "transcode");
    // The text is compared exactly, so the key order and the space after each colon and comma are
    // part of what clients get.
    EXPECT_EQ(res.events[static_cast<size_t>(i)].data,
              "{\"clip\": \"GX010001.MP4\", \"percent\": " + std::to_string(i * 25) + "}");
  }
  EXPECT_EQ(res.events[5].name, "done");
  // Fixes the raw framing as well: CRLF line ends, with the event name before the data. The first
  // line takes 18 bytes with its CRLF, and 33 bytes of the data line follow.
  EXPECT_EQ(res.body.substr(0, 51), "event: transcode\r\ndata: {\"clip\": \"GX010001.MP4\", \"p");
}

TEST_F(JobStreams, QuietJobsGetPingsWithEmptyObjects) {
  auto [id, sender] = jobs.register_job(JobKind::kAnalysis);
  // The job says nothing until the stream has had two pings.
  int pings_seen = 0;
  const auto res = testing::follow_event_stream(
      port(), "/api/progress/" + id,
      [&, sender = sender](const testing::SseEvent& e) {
        if (e.name == "ping" && ++pings_seen == 2) sender.send("done", Json::object());
      },
      std::chrono::seconds(30));
  ASSERT_GE(res.events.size(), 3u) << res.body;
  size_t pings = 0;
  for (size_t i = 0; i + 1 < res.events.size(); ++i) {
    EXPECT_EQ(res.events[i].name, "ping");
    EXPECT_EQ(res.events[i].data, "{}");
    ++pings;
  }
  EXPECT_GE(pings, 2u);
  EXPECT_EQ(res.events.back().name, "done");
}

// Its stream is no longer there; a skip is told the job finished.
TEST_F(JobStreams, AfterTheTerminalEventTheJobIsGone) {
  auto [id, sender] = jobs.register_job(JobKind::kAnalysis);
  sender.send("done", Json::object());
  EXPECT_EQ(read_event_stream(port(), "/api/progress/" + id).events.size(), 1u);
  HttpClientRequest skip{"POST", "http://127.0.0.1:" + std::to_string(port()) + "/api/analyze/" + id + "/skip", {}, "", {}, std::chrono::seconds(5), {}};
  const auto res = http_send(skip);
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(parse_json(res.body), parse_json(R"({"detail": "This analysis has already finished.", "code": "conflict"})"));
  const auto again = read_event_stream(port(), "/api/progress/" + id);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(parse_json(again.body), parse_json(R"({"detail": "Job not found", "code": "not_found"})"));
}

TEST_F(JobStreams, SkipAndCancelFlagsReachTheirJobs) {
  auto [aid, asender] = jobs.register_job(JobKind::kAnalysis);
  auto [rid, rsender] = jobs.register_job(JobKind::kRender);
  auto [reel, reel_sender] = jobs.register_job(JobKind::kReel);
  EXPECT_EQ(rid.rfind("render_", 0), 0u);
  EXPECT_EQ(reel.rfind("reel_", 0), 0u);
  const std::string base = "http://127.0.0.1:" + std::to_string(port());
  auto post = [&](const std::string& path) {
    return http_send(HttpClientRequest{"POST", base + path, {}, "", {}, std::chrono::seconds(5), {}});
  };
  const auto skip = post("/api/analyze/" + aid + "/skip");
  EXPECT_EQ(skip.status, 200);
  EXPECT_EQ(parse_json(skip.body), parse_json(R"({"status": "skip requested"})"));
  EXPECT_TRUE(jobs.take_skip(aid));
  EXPECT_FALSE(jobs.take_skip(aid));  // read once

  EXPECT_FALSE(jobs.cancel_requested(rid));
  const auto cancel = post("/api/render/" + rid + "/cancel");
  EXPECT_EQ(parse_json(cancel.body), parse_json(R"({"status": "cancel requested"})"));
  EXPECT_TRUE(jobs.cancel_requested(rid));
  EXPECT_EQ(post("/api/render/" + aid + "/cancel").status, 404);  // not a render job
  EXPECT_EQ(parse_json(post("/api/render/nope/cancel").body), parse_json(R"({"detail": "Render job not found", "code": "not_found"})"));
  EXPECT_EQ(post("/api/analyze/" + rid + "/skip").status, 404);
  EXPECT_EQ(post("/api/analyze/" + rid + "/cancel").status, 404);  // not an analysis
  EXPECT_FALSE(jobs.cancel_requested(aid));
  EXPECT_EQ(post("/api/analyze/" + aid + "/cancel").status, 200);
  EXPECT_TRUE(jobs.cancel_requested(aid));

  // The render thread sees the flag and ends with an error; afterwards the
  // stream route no longer knows the job and the flag is gone.
  rsender.send("error", Json{{"message", "Render cancelled"}});
  const auto stream = read_event_stream(port(), "/api/render/progress/" + rid);
  ASSERT_EQ(stream.events.size(), 1u);
  EXPECT_EQ(stream.events[0].name, "error");
  EXPECT_FALSE(jobs.cancel_requested(rid));
  const auto gone = read_event_stream(port(), "/api/render/progress/" + rid);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(parse_json(gone.body), parse_json(R"({"detail": "Render job not found", "code": "not_found"})"));
  // Reel jobs share the render stream route.
  reel_sender.send("done", Json::object());
  EXPECT_EQ(read_event_stream(port(), "/api/render/progress/" + reel).events.size(), 1u);
}

TEST_F(JobStreams, WritesNonAsciiAsEscapes) {
  auto [id, sender] = jobs.register_job(JobKind::kAnalysis);
  // The bytes are UTF-8 for U+00E9, twice, and U+1F6B5. The last lies above U+FFFF, so JSON
  // escapes it as the surrogate pair d83d deb5.
  sender.send("result", Json{{"label", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x9A\xB5"}});
  sender.send("error", Json{{"message", "x"}});
  const auto res = read_event_stream(port(), "/api/progress/" + id);
  ASSERT_EQ(res.events.size(), 2u);
  EXPECT_EQ(res.events[0].data, R"({"label": "\u00e9t\u00e9 \ud83d\udeb5"})");
}

TEST_F(JobStreams, AJobWhosePageLeftStaysUntilItEnds) {
  auto [running, rsender] = jobs.register_job(JobKind::kRender);
  std::atomic<bool> release{false};
  jobs.start(running, [&](std::stop_token stop) {
    while (!release && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // Whatever fails below, the job ends (the registry joins it on the way out).
  const std::shared_ptr<void> let_go(nullptr, [&](void*) { release = true; });
  const int fd = testing::open_stream_socket(port(), "/api/render/progress/" + running);
  char buf[512];
  ssize_t got = 0;
  do {
    got = ::read(fd, buf, sizeof buf);  // the stream's head
  } while (got < 0 && errno == EINTR);
  ASSERT_GT(got, 0) << std::strerror(errno);
  ::close(fd);
  // The page went away: the job still runs, is counted and can be cancelled.
  EXPECT_EQ(jobs.running(), 1u);
  const std::string base = "http://127.0.0.1:" + std::to_string(port());
  auto post = [&](const std::string& path) {
    return http_send(HttpClientRequest{"POST", base + path, {}, "", {}, std::chrono::seconds(5), {}});
  };
  EXPECT_EQ(post("/api/render/" + running + "/cancel").status, 200);
  EXPECT_TRUE(jobs.cancel_requested(running));
  // The job goes on sending while no one follows; a new stream reads it to
  // the end, after which the job is forgotten (a cancel is told it ended).
  for (int i = 0; i < 100; ++i) rsender.send("segment", Json{{"i", i}});
  rsender.send("error", Json{{"message", "Render cancelled"}});
  release = true;
  const auto rest = read_event_stream(port(), "/api/render/progress/" + running);
  ASSERT_EQ(rest.events.size(), 101u);
  EXPECT_EQ(rest.events.back().name, "error");
  EXPECT_EQ(read_event_stream(port(), "/api/render/progress/" + running).status, 404);
  EXPECT_EQ(post("/api/render/" + running + "/cancel").status, 409);
}

TEST_F(JobStreams, EventsOfEachSendingThreadKeepTheirOrder) {
  auto [id, sender] = jobs.register_job(JobKind::kAnalysis);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread gets its own copy of the sender and its number t, which marks its events.
    threads.emplace_back([t, s = sender] {
      for (int i = 0; i < 200; ++i) s.send("analysis", Json{{"t", t}, {"i", i}});
    });
  }
  // All threads must have finished before "done" is sent, or events could follow the terminal one.
  // That makes 4 * 200 + 1 = 801 events.
  for (auto& th : threads) th.join();
  sender.send("done", Json::object());
  const auto res = read_event_stream(port(), "/api/progress/" + id);
  ASSERT_EQ(res.events.size(), 801u);
  std::vector<int> last(4, -1);
  for (size_t k = 0; k + 1 < res.events.size(); ++k) {
    const Json e = parse_json(res.events[k].data);
    const int t = e["t"].get<int>();
    // Threads may interleave freely, but the indices of each one must rise by exactly one.
    // Starting from -1, the first expected index is 0; a lost, repeated or swapped event breaks
    // the chain.
    EXPECT_EQ(e["i"].get<int>(), last[static_cast<size_t>(t)] + 1);
    last[static_cast<size_t>(t)] = e["i"].get<int>();
  }
}

// Three pages follow each kind of job on its stream route: the two that
// joined first get every event, the one that joined after they had taken
// some gets the rest, and `done` or `error` ends each stream.
TEST_F(JobStreams, EveryStreamOfAJobGetsEveryEventFromWhereItJoined) {
  struct Case {
    JobKind kind;
    std::string route;
    std::string end;
  };
  const Case cases[] = {{JobKind::kAnalysis, "/api/progress/", "done"},
                        {JobKind::kRender, "/api/render/progress/", "error"},
                        {JobKind::kReel, "/api/render/progress/", "done"}};
  for (const auto& c : cases) {
    auto [id, sender] = jobs.register_job(c.kind);
    testing::JoinedStream first(port(), c.route + id), second(port(), c.route + id);
    ASSERT_EQ(first.status(), 200) << c.route;
    ASSERT_EQ(second.status(), 200) << c.route;
    std::vector<testing::SseEvent> late;
    std::thread late_reader;
    std::thread second_reader([&] {
      const auto got = second.follow();
      EXPECT_EQ(got.events.size(), 5u) << c.route << got.body;
      EXPECT_TRUE(got.closed_by_server);
    });
    for (int i = 0; i < 2; ++i) sender.send("step", Json{{"i", i}});
    // The third joins once the first has read two events (they are taken,
    // so not the third's), then the job goes on.
    const auto first_events = first.follow([&](const testing::SseEvent& e) {
      if (e.data != R"({"i": 1})") return;
      auto third = std::make_shared<testing::JoinedStream>(port(), c.route + id);
      EXPECT_EQ(third->status(), 200);
      late_reader = std::thread([third, &late] { late = third->follow().events; });
      for (int i = 2; i < 4; ++i) sender.send("step", Json{{"i", i}});
      sender.send(c.end, Json{{"message", "over"}});
    }).events;
    second_reader.join();
    late_reader.join();
    ASSERT_EQ(first_events.size(), 5u) << c.route;
    EXPECT_EQ(first_events.back().name, c.end);
    ASSERT_EQ(late.size(), 3u) << c.route;
    EXPECT_EQ(late[0].data, R"({"i": 2})");
    EXPECT_EQ(late[1].data, R"({"i": 3})");
    EXPECT_EQ(late[2].name, c.end);
    EXPECT_EQ(read_event_stream(port(), c.route + id).status, 404) << "forgotten after its end";
  }
}

// A skip or cancel of a job that ended says so in words; an unknown job, or
// a job of the other kind, is not found.
TEST_F(JobStreams, SkipAndCancelOfAFinishedJobAnswerConflict) {
  auto [analysis, asender] = jobs.register_job(JobKind::kAnalysis);
  auto [render, rsender] = jobs.register_job(JobKind::kRender);
  auto [reel, reel_sender] = jobs.register_job(JobKind::kReel);
  asender.send("done", Json::object());
  rsender.send("error", Json{{"message", "Render cancelled"}});
  reel_sender.send("done", Json::object());
  // The render's page saw its end, so the render is forgotten; the others
  // are still kept for their pages.
  EXPECT_EQ(read_event_stream(port(), "/api/render/progress/" + render).events.size(), 1u);
  struct Case {
    std::string path;
    int status;
    std::string detail;
    std::string code;
  };
  const Case cases[] = {
      {"/api/analyze/" + analysis + "/skip", 409, "This analysis has already finished.", "conflict"},
      {"/api/analyze/" + analysis + "/cancel", 409, "This analysis has already finished.", "conflict"},
      {"/api/render/" + render + "/cancel", 409, "This export has already finished.", "conflict"},
      {"/api/render/" + reel + "/cancel", 409, "This reel has already finished.", "conflict"},
      {"/api/render/" + analysis + "/cancel", 404, "Render job not found", "not_found"},
      {"/api/analyze/" + render + "/skip", 404, "Job not found", "not_found"},
      {"/api/analyze/0badf00d/cancel", 404, "Job not found", "not_found"},
      {"/api/render/render_0badf00d/cancel", 404, "Render job not found", "not_found"},
  };
  const std::string base = "http://127.0.0.1:" + std::to_string(port());
  for (const auto& c : cases) {
    const auto res = http_send(HttpClientRequest{"POST", base + c.path, {}, "", {}, std::chrono::seconds(5), {}});
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(parse_json(res.body), (Json{{"detail", c.detail}, {"code", c.code}})) << c.path;
  }
}

}  // namespace
}  // namespace zelko
