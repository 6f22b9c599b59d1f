// The colour of a clip's pictures, and the one filter chain that brings HDR
// pictures (HLG, PQ) to the SDR BT.709 8-bit every output is made in. An
// action camera's 10-bit HLG scaled as it is comes out flat and grey; its
// light is made linear, tone-mapped and coded again as BT.709 instead. SDR
// sources pass untouched. Stateless apart from a small cache of probes.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// The colour of an export: SDR BT.709 8-bit H.264, unless the rider asks for HDR and the
// selection holds HDR footage: then HEVC Main 10 in BT.2020 with the
// transfer of the first HDR clip (HLG or PQ). SDR clips, cards and overlays
// are brought up with SDR white at the HDR reference white (203 cd/m²:
// 75 % of HLG's signal, 58 % of PQ's), so white text is not blinding.

// The HDR colour of an export, or nothing for an SDR one.
std::optional<Colour> hdr_target(const std::string& dynamic_range, const std::vector<Colour>& sources);

// SDR pictures to the HDR target (reference white as above), 10-bit.
std::string to_hdr_filters(const Colour& target);

// The filters that bring one source to the output's colour: tone mapping
// for HDR sources in an SDR export, nothing for SDR ones; in an HDR export,
// 10-bit for sources in its transfer, conversion for the others.
std::string source_colour_filters(const Colour& source, const std::optional<Colour>& target);

// How bright SDR white graphics (overlay lines, the logo) are drawn over
// HDR pictures, as a share of full signal (1 for SDR).
double graphics_level(const std::optional<Colour>& target);

// The colour of a file's first video stream, from its probe (once per file
// version: media/probe's cache); SDR when it cannot be probed. Thread-safe.
Colour probe_colour(const FfmpegTools& tools, const std::string& path);

}  // namespace zelko
