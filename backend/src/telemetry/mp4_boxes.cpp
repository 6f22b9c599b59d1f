/*
 * Walks size-prefixed boxes, in memory for a container's payload and by reads at offsets for a
 * whole file. Both walks accept a box only if its size covers its own header and fits in what is
 * left, which keeps the remaining-bytes subtraction from wrapping and makes every step move
 * forward.
 */
#include "telemetry/mp4_boxes.hpp"

#include "core/media_path.hpp"
#include "telemetry/gpmf_klv.hpp"

namespace zelko {

// The returned views point into the argument's bytes, which must outlive them.
std::vector<Mp4Box> mp4_boxes(std::string_view d) {
  std::vector<Mp4Box> out;
  size_t at = 0;
  while (d.size() - at >= 8) {
    std::uint64_t size = big_endian(d, at, 4);
    size_t header = 8;
    if (size == 1) {
      if (d.size() - at < 16) break;
      size = big_endian(d, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      // Size 0 means the box runs to the end of its container.
      size = d.size() - at;
    }
    if (size < header || size > d.size() - at) break;
    out.push_back({d.substr(at + 4, 4), d.substr(at + header, size - header)});
    at += size;
  }
  return out;
}

Mp4Box mp4_child(std::string_view container, std::string_view type) {
  for (const Mp4Box& box : mp4_boxes(container)) {
    if (box.type == type) return box;
  }
  return {};
}

std::optional<std::string> read_moov(const MediaFile& in) {
  const std::uint64_t file_size = in.size();
  std::uint64_t at = 0;
  while (file_size - at >= 8) {
    char head[16];
    if (in.read_at(at, head, 8) != 8) return std::nullopt;
    std::uint64_t size = big_endian({head, 8}, 0, 4);
    std::uint64_t header = 8;
    if (size == 1) {
      if (in.read_at(at + 8, head + 8, 8) != 8) return std::nullopt;
      size = big_endian({head, 16}, 8, 8);
      header = 16;
    } else if (size == 0) {
      size = file_size - at;
    }
    if (size < header || size > file_size - at) return std::nullopt;
    if (std::string_view(head + 4, 4) == "moov") {
      // Checked before the allocation, so a huge stated size costs no memory.
      if (size - header > kMaxMoovBytes) return std::nullopt;
      std::string payload(size - header, '\0');
      if (in.read_at(at + header, payload.data(), payload.size()) != payload.size()) return std::nullopt;
      return payload;
    }
    at += size;
  }
  return std::nullopt;
}

}  // namespace zelko
