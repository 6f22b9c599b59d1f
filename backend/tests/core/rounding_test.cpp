/*
 * Checks decimal rounding with ties to even, and that NaN and infinity pass through unchanged.
 */
#include "core/rounding.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zelko {
namespace {

TEST(Rounding, TakesExactHalvesToTheEvenNeighbour) {
  const struct {
    double value;
    int decimals;
    double expected;
  } cases[] = {
      {2.5, 0, 2.0},    {3.5, 0, 4.0},    {0.5, 0, 0.0},     {1.5, 0, 2.0},
      {-2.5, 0, -2.0},  {0.125, 2, 0.12}, {0.375, 2, 0.38},  {2.675, 2, 2.67},
      {1.25, 1, 1.2},   {1.35, 1, 1.4},   {12.34, 1, 12.3},  {12.36, 1, 12.4},
      {1234.5678, 3, 1234.568},           {7.0, 2, 7.0},     {0.04999, 1, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(round_half_even(c.value, c.decimals), c.expected)
        << c.value << " to " << c.decimals;
  }
}

TEST(Rounding, LeavesNonFiniteValuesAlone) {
  EXPECT_TRUE(std::isnan(round_half_even(std::nan(""), 1)));
  EXPECT_EQ(round_half_even(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace zelko
