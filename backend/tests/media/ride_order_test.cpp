// Clips of a ride put in the order they were filmed: across cameras by the
// sync, by recording time, GoPro chapters one after the other, clips
// without a time after the clip before them by name.
#include "media/ride_order.hpp"

#include <gtest/gtest.h>

namespace zelko {
namespace {

Json clip(const std::string& name, double duration, const std::string& recorded = "") {
  Json info{{"duration", duration}};
  if (!recorded.empty()) info["recorded_at"] = recorded;
  return Json{{"clip", name}, {"video_path", "/ride/" + name}, {"video_info", info}};
}

std::vector<std::string> names(const RideOrder& order) {
  std::vector<std::string> out;
  for (const auto& p : order.paths()) out.push_back(p.substr(6));
  return out;
}

TEST(RideOrder, PutsClipsInTheOrderTheyWereFilmed) {
  // The phone writes true UTC; the GoPro its local time (an hour ahead)
  // labelled UTC, the same time on both chapters of its recording.
  const Json gopro1 = clip("GX010102.MP4", 600, "2026-06-01T10:00:00Z");
  const Json gopro2 = clip("GX020102.MP4", 300, "2026-06-01T10:00:00Z");
  const Json phone = clip("PXL_0001.mp4", 120, "2026-06-01T09:00:30Z");
  const Json synced{{"groups", {{{"clips", {{{"video_path", "/ride/GX010102.MP4"}, {"start", 0.0}},
                                            {{"video_path", "/ride/PXL_0001.mp4"}, {"start", 30.0}}}}}}}};
  struct Case {
    const char* name;
    Json results;
    Json sync;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"synced cameras: the sync wins over clocks that disagree", Json{gopro1, gopro2, phone}, synced,
       {"GX010102.MP4", "PXL_0001.mp4", "GX020102.MP4"}},
      {"the sound placed the second chapter: the first ends where it begins, before the phone",
       Json{phone, gopro2, gopro1},
       Json{{"groups", {{{"clips", {{{"video_path", "/ride/PXL_0001.mp4"}, {"start", 0.0}},
                                    {{"video_path", "/ride/GX020102.MP4"}, {"start", 50.0}}}}}}}},
       {"GX010102.MP4", "PXL_0001.mp4", "GX020102.MP4"}},
      {"not synced: recording times, chapters after each other", Json{phone, gopro2, gopro1}, Json(),
       {"PXL_0001.mp4", "GX010102.MP4", "GX020102.MP4"}},
      {"no times at all: GoPro chapter-aware names, then other names",
       Json{clip("b.mp4", 10), clip("GX020007.MP4", 10), clip("a.mp4", 10), clip("GX010007.MP4", 10)}, Json(),
       {"GX010007.MP4", "GX020007.MP4", "a.mp4", "b.mp4"}},
      {"a clip without a time follows the clip before it by name",
       Json{clip("ride3.mp4", 60, "2026-06-01T10:01:30Z"), clip("ride2.mp4", 60), clip("ride1.mp4", 60, "2026-06-01T10:00:00Z")},
       Json(), {"ride1.mp4", "ride2.mp4", "ride3.mp4"}},
      {"one without a time before every timed one comes first",
       Json{clip("b.mp4", 60, "2026-06-01T10:00:00Z"), clip("a.mp4", 60)}, Json(), {"a.mp4", "b.mp4"}},
  };
  for (const auto& c : cases) {
    const RideOrder order = RideOrder::of(c.results, c.sync);
    EXPECT_EQ(names(order), c.order) << c.name;
    Json sorted = c.results;
    sort_in_ride_order(sorted, c.sync);
    std::vector<std::string> listed;
    for (const auto& r : sorted) listed.push_back(r["clip"]);
    EXPECT_EQ(listed, c.order) << c.name;
  }
}

TEST(RideOrder, KeysInterleaveMomentsOfSeveralCameras) {
  const Json results{clip("GX010102.MP4", 600, "2026-06-01T10:00:00Z"), clip("GX020102.MP4", 300, "2026-06-01T10:00:00Z"),
                     clip("PXL_0001.mp4", 120, "2026-06-01T09:00:30Z")};
  const Json sync{{"groups", {{{"clips", {{{"video_path", "/ride/GX010102.MP4"}, {"start", 0.0}},
                                          {{"video_path", "/ride/PXL_0001.mp4"}, {"start", 30.0}}}}}}}};
  const RideOrder order = RideOrder::of(results, sync);
  // Phone second 10 is GoPro second 40; the second chapter starts at 600.
  EXPECT_NEAR(order.key("/ride/PXL_0001.mp4", 10) - order.key("/ride/GX010102.MP4", 0), 40, 1e-6);
  EXPECT_LT(order.key("/ride/GX010102.MP4", 39), order.key("/ride/PXL_0001.mp4", 10));
  EXPECT_LT(order.key("/ride/PXL_0001.mp4", 119), order.key("/ride/GX020102.MP4", 0));
  EXPECT_NEAR(order.key("/ride/GX020102.MP4", 5) - order.key("/ride/GX010102.MP4", 0), 605, 1e-6);
  // A clip it does not know comes after every clip it knows.
  EXPECT_GT(order.key("/elsewhere.mp4", 0), order.key("/ride/GX020102.MP4", 300));
}

}  // namespace
}  // namespace zelko
