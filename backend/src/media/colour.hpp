// The colour of a clip's pictures, and the one filter chain that brings HDR
// pictures (HLG, PQ) to the SDR BT.709 8-bit every output is made in. An
// action camera's 10-bit HLG scaled as it is comes out flat and grey; its
// light is made linear, tone-mapped and coded again as BT.709 instead. SDR
// sources pass untouched. Stateless apart from a small cache of probes.
#pragma once

#include <string>

#include "core/json.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

struct Colour {
  int bit_depth = 8;
  std::string primaries;  // FFmpeg's names: "bt709", "bt2020", ... ("" unknown)
  std::string transfer;   // "bt709", "arib-std-b67" (HLG), "smpte2084" (PQ), ...
  std::string matrix;     // "bt709", "bt2020nc", ...

  bool hlg() const { return transfer == "arib-std-b67"; }
  bool pq() const { return transfer == "smpte2084"; }
  bool hdr() const { return hlg() || pq(); }
  // "hlg", "pq" or "sdr".
  std::string dynamic_range() const;
  // How an editor names it: "Rec. 2020 HLG", "Rec. 2020 PQ", "Rec. 709".
  std::string editor_name() const;
};

// From an FFprobe stream record (bits_per_raw_sample or the pixel format,
// color_primaries, color_transfer, color_space).
Colour colour_of_stream(const Json& stream);

// From a clip's video info ("bit_depth", "color_primaries",
// "color_transfer", "color_matrix"; missing fields as SDR 8-bit).
Colour colour_of_info(const Json& info);

// The filters that bring the pictures to SDR BT.709 (zscale to linear light,
// tonemap with the Hable curve, zscale to BT.709, 8-bit 4:2:0), or "" for an
// SDR source.
std::string sdr_filters(const Colour& colour);

// `filters`, then the SDR conversion (on the pictures already scaled down,
// where it costs least); "" parts are left out, "null" when nothing remains.
std::string then_sdr(const std::string& filters, const Colour& colour);

// The colour of a file's first video stream, asked of FFprobe once per file
// and modification time (SDR when it cannot be asked). Thread-safe.
Colour probe_colour(const FfmpegTools& tools, const std::string& path);

}  // namespace zelko
