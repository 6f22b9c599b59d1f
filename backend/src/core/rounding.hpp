// Rounding used everywhere in the backend: exact halves go to the even
// neighbour, judged on the exact binary value of the input (so 2.5 -> 2,
// 0.125 -> 0.12, and 2.675 -> 2.67 because 2.675 is stored just below).
#pragma once

namespace zelko {

// Rounds `value` to `decimals` places (0 for a whole number). Non-finite
// values are returned unchanged. REQUIRES: 0 <= decimals <= 15.
double round_half_even(double value, int decimals = 0);

}  // namespace zelko
