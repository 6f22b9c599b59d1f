#include "core/rounding.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace zelko {

double round_half_even(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  // Fixed-precision to_chars rounds the exact binary value correctly, ties
  // to even; reading the digits back gives the nearest double.
  std::array<char, 400> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                           std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return value;
  double out = 0.0;
  std::from_chars(buf.data(), res.ptr, out);
  return out;
}

}  // namespace zelko
