// GoPro's metadata format (GPMF) at the byte level: big-endian numbers and
// the header of a key-length-value item (a four-letter key, a type, the size
// of one sample and how many follow; the data padded to whole 32-bit words;
// type 0 holds nested items). Every reader of GPMF bytes reads them here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelko {

// `n` bytes (at most 8) at `at` as a big-endian number; the caller has
// checked that they are there.
inline std::uint64_t big_endian(std::string_view d, size_t at, size_t n) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint8_t>(d[at + i]);
  return v;
}
inline std::int16_t big_endian_s16(std::string_view d, size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(big_endian(d, at, 2)));
}
inline std::int32_t big_endian_s32(std::string_view d, size_t at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(big_endian(d, at, 4)));
}

struct GpmfItem {
  std::string_view key;
  char type = 0;
  size_t sample = 0;  // bytes per sample
  size_t repeat = 0;  // samples
  size_t data_at = 0;  // where the data start in the bytes read
  size_t length() const { return sample * repeat; }
  size_t padded() const { return (length() + 3) & ~size_t{3}; }
  size_t end() const { return data_at + padded(); }
};

// The item whose header starts at `at`; nothing when fewer than 8 bytes
// are left there.
inline std::optional<GpmfItem> gpmf_item_at(std::string_view d, size_t at) {
  if (at > d.size() || d.size() - at < 8) return std::nullopt;
  return GpmfItem{d.substr(at, 4), d[at + 4], static_cast<std::uint8_t>(d[at + 5]),
                  static_cast<size_t>(big_endian(d, at + 6, 2)), at + 8};
}

}  // namespace zelko
