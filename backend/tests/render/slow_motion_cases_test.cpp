// The shared table of slow motion (the interface's estimates read the same
// one): the export's rate from the clips' rates, and each moment's ramp.
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "media/slow_motion.hpp"
#include "render/render_plan.hpp"

namespace zelko {
namespace {

// A rate stays a pair of whole numbers, so a fraction such as 30000/1001 is compared exactly.
Rate rate_of(const Json& pair) { return {pair[0].get<long long>(), pair[1].get<long long>()}; }

TEST(SlowMotionCases, TheSharedTable) {
  const Json table = parse_json(read_file(ZELKO_TESTCASES_DIR "/slow_motion.json"));
  for (const auto& c : table["output_rate"]) {
    std::vector<FrameRate> rates;
    for (const auto& r : c["rates"]) rates.push_back({r[0].get<long long>(), r[1].get<long long>()});
    // The common rate comes back as text such as "30/1"; the part before the slash becomes the
    // numerator and the part after it the denominator.
    const std::string common = pick_target_fps(rates);
    const auto slash = common.find('/');
    const Rate got = slow_motion_output_rate(Rate{std::stoll(common.substr(0, slash)), std::stoll(common.substr(slash + 1))});
    EXPECT_EQ(got, rate_of(c["expected"])) << c["name"];
  }
  for (const auto& c : table["moments"]) {
    SlowMoment m{c["window"][0].get<double>(), c["window"][1].get<double>(), c["moment"][0].get<double>(),
                 c["moment"][1].get<double>(), std::nullopt, c["wanted"].get<bool>(), {}};
    // A null peak in the table leaves the optional empty, which is a different case from a peak at
    // second 0.
    if (c["peak"].is_number()) m.peak = c["peak"].get<double>();
    for (const auto& s : c["speech"]) m.speech.emplace_back(s[0].get<double>(), s[1].get<double>());
    const SlowMotionPlan plan = plan_moment_slow_motion(m, rate_of(c["source"]), rate_of(c["output"]));
    // The check is fatal because the lines below depend on it: they read either the reason or the
    // ramp, and a ramp that is missing cannot be dereferenced.
    ASSERT_EQ(plan.ramp.has_value(), c["slowed"].get<bool>()) << c["name"] << ": " << plan.why_not;
    if (!plan.ramp) {
      // The table holds only a piece of the reason, so the full wording may say more.
      EXPECT_NE(plan.why_not.find(c["why"].get<std::string>()), std::string::npos) << c["name"] << ": " << plan.why_not;
      continue;
    }
    // The frame count must match exactly, while the times may differ by a millionth of a second.
    EXPECT_EQ(plan.ramp->frames.size(), c["frames"].get<size_t>()) << c["name"];
    EXPECT_NEAR(plan.ramp->added_seconds(), c["added"].get<double>(), 1e-6) << c["name"];
    EXPECT_NEAR(plan.ramp->slow_start, c["slow"][0].get<double>(), 1e-6) << c["name"];
    EXPECT_NEAR(plan.ramp->slow_end, c["slow"][1].get<double>(), 1e-6) << c["name"];
  }
}

}  // namespace
}  // namespace zelko
