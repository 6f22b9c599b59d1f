#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/job_registry.hpp"

namespace zelko {
namespace {

// A follower read the way an event stream reads it: each event asks for the
// next (until the end), unless the reader is told to stop asking.
struct Reader {
  explicit Reader(const std::shared_ptr<EventFeed>& feed) : follower(std::make_unique<EventFollower>(feed)) {}

  void read() {
    follower->on_next([this](JobEvent e) {
      got.push_back(e.name);
      if (on_event) on_event(e);
      if (follower && !is_terminal_event(e.name) && keep_reading) read();
    });
  }

  std::unique_ptr<EventFollower> follower;
  std::vector<std::string> got;
  bool keep_reading = true;
  std::function<void(const JobEvent&)> on_event;
};

void push(EventFeed& feed, const std::vector<std::string>& names) {
  for (const auto& n : names) feed.push(JobEvent{n, Json{{"name", n}}});
}

using Names = std::vector<std::string>;

Names numbered(int from, int to) {
  Names out;
  for (int i = from; i < to; ++i) out.push_back("e" + std::to_string(i));
  return out;
}

Names then(Names a, const Names& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Events nobody took wait for the first follower; each later follower
// starts at the first event no follower has taken, and every one of them
// ends with `done`, even one that joins after the others took it.
TEST(EventFeeds, EveryFollowerGetsEveryEventFromWhereItJoined) {
  auto feed = std::make_shared<EventFeed>();
  push(*feed, {"e0", "e1"});
  Reader a(feed);
  a.read();
  EXPECT_EQ(a.got, (Names{"e0", "e1"}));
  push(*feed, {"e2"});
  Reader b(feed);
  b.read();
  push(*feed, {"e3", "e4"});
  // C joins while A and B wait; it asks only after the next event came.
  Reader c(feed);
  push(*feed, {"e5"});
  c.read();
  push(*feed, {"done"});
  Reader late(feed);
  late.read();

  EXPECT_EQ(a.got, then(numbered(0, 6), {"done"}));
  EXPECT_EQ(b.got, then(numbered(3, 6), {"done"}));
  EXPECT_EQ(c.got, (Names{"e5", "done"}));
  EXPECT_EQ(late.got, (Names{"done"}));
  EXPECT_EQ(feed->retained(), 0u);  // all read by all
  push(*feed, {"e6"});                // nothing follows the end
  EXPECT_EQ(feed->retained(), 0u);
}

// One follower at a time, as a page that was closed and opened again: what
// the first took is not sent again, what came while nobody followed is.
TEST(EventFeeds, ALoneFollowerGetsWhatNobodyTookAsBefore) {
  auto feed = std::make_shared<EventFeed>();
  auto first = std::make_unique<Reader>(feed);
  first->read();
  push(*feed, {"e0", "e1"});
  first.reset();
  push(*feed, {"e2", "e3"});
  EXPECT_EQ(feed->retained(), 2u);
  Reader again(feed);
  again.read();
  push(*feed, {"error"});
  EXPECT_EQ(again.got, (Names{"e2", "e3", "error"}));
}

// A follower leaving (waiting, or from inside its own delivery), or giving
// up its wait for a keep-alive, changes nothing for the others.
TEST(EventFeeds, AFollowerThatLeavesOrStopsWaitingLeavesTheOthersAlone) {
  auto feed = std::make_shared<EventFeed>();
  Reader a(feed), c(feed);
  auto b = std::make_unique<Reader>(feed);
  a.read();
  b->read();
  c.read();
  c.on_event = [&c](const JobEvent& e) {
    if (e.name == "e1") c.follower.reset();
  };
  push(*feed, {"e0"});
  b.reset();
  push(*feed, {"e1"});
  // A's keep-alive passes: its wait is given up, the others still wait.
  a.follower->cancel_wait();
  Reader d(feed);
  d.read();
  push(*feed, {"e2", "e3"});
  EXPECT_EQ(a.got, (Names{"e0", "e1"}));
  EXPECT_EQ(d.got, (Names{"e2", "e3"}));
  EXPECT_EQ(feed->retained(), 2u);  // kept for A
  a.read();
  push(*feed, {"done"});
  EXPECT_EQ(a.got, then(numbered(0, 4), {"done"}));
  EXPECT_EQ(c.got, (Names{"e0", "e1"}));
  EXPECT_EQ(d.got, (Names{"e2", "e3", "done"}));
  EXPECT_EQ(feed->retained(), 0u);
}

// A follower that never reads, or a job nobody follows, keeps at most the
// limit; the reader behind goes on after the gap and still gets the end.
TEST(EventFeeds, AFollowerThatNeverReadsDoesNotGrowTheFeed) {
  constexpr size_t kLimit = 8;
  auto feed = std::make_shared<EventFeed>(kLimit);
  Reader live(feed), stalled(feed);
  live.read();
  size_t most = 0;
  for (const auto& n : numbered(0, 100)) {
    push(*feed, {n});
    most = std::max(most, feed->retained());
  }
  push(*feed, {"done"});
  EXPECT_EQ(most, kLimit);
  EXPECT_EQ(live.got, then(numbered(0, 100), {"done"}));
  EXPECT_EQ(feed->retained(), kLimit);
  stalled.read();
  EXPECT_EQ(stalled.got, then(numbered(93, 100), {"done"}));
  EXPECT_EQ(feed->retained(), 0u);

  auto unfollowed = std::make_shared<EventFeed>(kLimit);
  push(*unfollowed, numbered(0, 50));
  EXPECT_EQ(unfollowed->retained(), kLimit);
  Reader first(unfollowed);
  first.read();
  EXPECT_EQ(first.got, numbered(42, 50));
}

}  // namespace
}  // namespace zelko
