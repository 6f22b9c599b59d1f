// The rider's units, from the table the interface reads too: each quantity
// in both systems, and descriptions told in the chosen one.
#include <functional>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/units.hpp"

namespace zelko {
namespace {

TEST(Units, TheSharedTable) {
  const Json table = parse_json(read_file(ZELKO_TESTCASES_DIR "/units.json"));
  using Format = std::function<std::string(const Json&, Units)>;
  // Pairs a list in the table with the formatter that must reproduce it. Speed and pace both start
  // from "mph", so one input speed can be told either way.
  const std::vector<std::tuple<const char*, Format>> quantities{
      {"speed", [](const Json& c, Units u) { return format_speed(c["mph"].get<double>(), u); }},
      {"altitude", [](const Json& c, Units u) { return format_altitude(c["feet"].get<double>(), u); }},
      {"distance", [](const Json& c, Units u) { return format_distance(c["km"].get<double>(), u); }},
      {"pace", [](const Json& c, Units u) { return format_pace(c["mph"].get<double>(), u); }},
      {"descriptions", [](const Json& c, Units u) { return in_units(c["text"].get<std::string>(), u); }},
  };
  for (const auto& [key, format] : quantities) {
    // An empty list would let the loops below pass without checking anything.
    ASSERT_FALSE(table[key].empty()) << key;
    for (const auto& c : table[key]) {
      for (const Units u : {Units::kImperial, Units::kMetric}) {
        // The expected text sits under the unit system's own name, so changing what units_name
        // returns also means changing the keys in the table.
        EXPECT_EQ(format(c, u), c[units_name(u)].get<std::string>()) << key << ": " << c["name"];
      }
    }
  }
}

TEST(Units, NamesReadBack) {
  for (const Units u : {Units::kImperial, Units::kMetric}) EXPECT_EQ(units_named(units_name(u)), u);
  // Names match by exact case, and an unknown name gives nullopt, not a default system.
  EXPECT_EQ(units_named("Metric"), std::nullopt);
  EXPECT_EQ(units_named(""), std::nullopt);
}

}  // namespace
}  // namespace zelko
