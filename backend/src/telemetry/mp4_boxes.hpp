// The box structure of MP4 and QuickTime files, as far as the telemetry
// readers need it: the boxes of a container's payload and the `moov` box of
// a file, read without trusting any size the file states.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelko {

class MediaFile;

struct Mp4Box {
  std::string_view type;
  std::string_view payload;
};

// The boxes of a container's payload, as far as they are whole.
std::vector<Mp4Box> mp4_boxes(std::string_view container);

// The first box of `type` in a container's payload (empty payload and type
// when there is none).
Mp4Box mp4_child(std::string_view container, std::string_view type);

// The largest `moov` box read (far more than the index of any camera's
// longest recording).
inline constexpr std::uint64_t kMaxMoovBytes = 64ull * 1024 * 1024;

// The payload of a file's top-level `moov` box; nothing when the file is
// not an MP4/MOV, the box is damaged or larger than kMaxMoovBytes.
// Throws MediaFileError when a read fails.
std::optional<std::string> read_moov(const MediaFile& in);

}  // namespace zelko
