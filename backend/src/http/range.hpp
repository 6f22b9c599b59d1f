// The "Range" request header for file answers: one byte range
// ("bytes=a-b", "bytes=a-", "bytes=-n"). Several ranges, or text that is not
// a byte range, are ignored (the whole file is sent), as HTTP allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelko::http {

struct ByteRange {
  enum Kind { kWhole, kPartial, kUnsatisfiable } kind = kWhole;
  std::uint64_t first = 0;  // inclusive
  std::uint64_t last = 0;   // inclusive
};

ByteRange parse_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace zelko::http
