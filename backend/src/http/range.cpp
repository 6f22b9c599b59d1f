/*
 * Turns a Range header into inclusive offsets clamped to the file's size, or into a verdict that
 * the whole file or none of it is to be sent.
 */
#include "http/range.hpp"

#include <charconv>
#include <string>

namespace zelko::http {
namespace {

// Gives nothing for empty text, for stray characters as in "1x", and for values beyond 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

ByteRange parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  ByteRange whole;
  if (!header) return whole;
  std::string_view h = *header;
  constexpr std::string_view kUnit = "bytes=";
  if (h.substr(0, kUnit.size()) != kUnit) return whole;
  h.remove_prefix(kUnit.size());
  if (h.find(',') != std::string_view::npos) return whole;
  const size_t dash = h.find('-');
  if (dash == std::string_view::npos) return whole;
  const auto first = number(h.substr(0, dash));
  const auto last = number(h.substr(dash + 1));

  ByteRange r;
  r.kind = ByteRange::kPartial;
  if (!first && last) {  // the final `last` bytes
    if (*last == 0 || size == 0) return {ByteRange::kUnsatisfiable, 0, 0};
    // With 1000 bytes, "bytes=-200" gives 800 to 999; asking for more than the file holds starts
    // at 0.
    r.first = *last >= size ? 0 : size - *last;
    r.last = size - 1;
    return r;
  }
  if (!first) return whole;
  if (last && *last < *first) return whole;  // syntactically invalid: ignore
  // An empty file ends up here for any start, even 0.
  if (*first >= size) return {ByteRange::kUnsatisfiable, 0, 0};
  r.first = *first;
  // With 1000 bytes, "bytes=900-5000" is cut to 900 to 999.
  r.last = (last && *last < size) ? *last : size - 1;
  return r;
}

}  // namespace zelko::http
