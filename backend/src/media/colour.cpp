/*
 * Turns the colour tags of a stream or a stored clip record into a Colour, and from that builds
 * the text of FFmpeg filter chains. Everything hangs on the transfer: only HLG and PQ count as
 * HDR, and other or missing tags take the SDR path. hdr_target picks an export's colour from its
 * sources, and source_colour_filters then chooses one source's chain against it. The chains are
 * only written here, not run.
 */
#include "media/colour.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/media_path.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "media/probe.hpp"

namespace zelko {
namespace {

std::string text_of(const Json& obj, const char* key) {
  const Json& v = member_or_null(obj, key);
  if (!v.is_string()) return "";
  const std::string s = v.get<std::string>();
  return s == "unknown" ? "" : s;
}

// Finds the depth from the digits before the byte order: "yuv420p10le" holds "10le" and gives 10,
// while "yuv420p" matches nothing and counts as 8.
int depth_of_pixel_format(const std::string& format) {
  for (const int depth : {16, 14, 12, 10, 9}) {
    if (format.find(std::to_string(depth) + "le") != std::string::npos ||
        format.find(std::to_string(depth) + "be") != std::string::npos) {
      return depth;
    }
  }
  if (format == "p010le" || format == "p010be") return 10;
  return 8;
}

}  // namespace

std::string Colour::dynamic_range() const {
  if (hlg()) return "hlg";
  if (pq()) return "pq";
  return "sdr";
}

std::string Colour::editor_name() const {
  if (hlg()) return "Rec. 2020 HLG";
  if (pq()) return "Rec. 2020 PQ";
  if (primaries == "bt2020") return "Rec. 2020";
  return "Rec. 709";
}

Colour colour_of_stream(const Json& stream) {
  Colour c;
  const auto raw = parse_integer(text_of(stream, "bits_per_raw_sample"));
  // A missing or zero raw depth falls back to the pixel format.
  c.bit_depth = raw && *raw > 0 ? static_cast<int>(*raw) : depth_of_pixel_format(text_of(stream, "pix_fmt"));
  c.primaries = text_of(stream, "color_primaries");
  c.transfer = text_of(stream, "color_transfer");
  c.matrix = text_of(stream, "color_space");
  return c;
}

Colour colour_of_info(const Json& info) {
  Colour c;
  const Json& depth = member_or_null(info, "bit_depth");
  if (depth.is_number_integer()) c.bit_depth = depth.get<int>();
  c.primaries = text_of(info, "color_primaries");
  c.transfer = text_of(info, "color_transfer");
  c.matrix = text_of(info, "color_matrix");
  return c;
}

namespace {

// HDR pictures to linear light, their colour named, not guessed (a file's
// frames may carry no tags), with `peak` cd/m² as nominal peak.
std::string linear_light(const Colour& colour, int peak) {
  const std::string primaries = colour.primaries.empty() ? "bt2020" : colour.primaries;
  const std::string matrix = colour.matrix.empty() ? "bt2020nc" : colour.matrix;
  return "zscale=tin=" + colour.transfer + ":pin=" + primaries + ":min=" + matrix + ":t=linear:npl=" +
         std::to_string(peak);
}

}  // namespace

std::string sdr_filters(const Colour& colour) {
  if (!colour.hdr()) return "";
  // Float samples keep highlights above 1.0 until tonemap compresses them. Tone mapping needs
  // linear light, so the BT.709 transfer is applied only afterwards.
  return linear_light(colour, 100) +
         ",format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
         "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
}

std::string then_sdr(const std::string& filters, const Colour& colour) {
  const std::string sdr = sdr_filters(colour);
  // "null" is FFmpeg's pass-through filter, so it counts as no filter and is dropped when a
  // conversion follows.
  const bool nothing_else = filters.empty() || filters == "null";
  if (sdr.empty()) return nothing_else ? "null" : filters;
  return nothing_else ? sdr : filters + "," + sdr;
}

std::optional<Colour> hdr_target(const std::string& dynamic_range, const std::vector<Colour>& sources) {
  if (dynamic_range != "hdr") return std::nullopt;
  for (const Colour& c : sources) {
    // Source order matters: with a PQ clip before an HLG one, the export is PQ.
    if (c.hdr()) return Colour{10, "bt2020", c.transfer, "bt2020nc"};
  }
  return std::nullopt;
}

std::string to_hdr_filters(const Colour& target) {
  return "format=yuv420p,zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:t=linear:p=bt709:m=bt709:r=tv,"
         "format=gbrpf32le,zscale=p=bt2020,zscale=t=" +
         target.transfer + ":npl=203:m=bt2020nc:r=tv:p=bt2020,format=yuv420p10le";
}

std::string source_colour_filters(const Colour& source, const std::optional<Colour>& target) {
  if (!target) return sdr_filters(source);
  // A target from hdr_target is HDR, so an equal transfer means the source is HDR too and needs
  // only the 10-bit format.
  if (source.transfer == target->transfer) return "format=yuv420p10le";
  if (!source.hdr()) return to_hdr_filters(*target);
  // HDR in the other transfer (PQ in an HLG export, or the reverse).
  return linear_light(source, 203) + ",format=gbrpf32le,zscale=t=" + target->transfer +
         ":npl=203:m=bt2020nc:r=tv:p=bt2020,format=yuv420p10le";
}

double graphics_level(const std::optional<Colour>& target) {
  if (!target) return 1.0;
  return target->pq() ? 0.58 : 0.75;
}

Colour probe_colour(const FfmpegTools& tools, const std::string& path) {
  // A refused path gives the SDR default without starting FFprobe.
  if (media_path_problem(path)) return Colour{};
  const auto info = get_video_info(tools, path);
  return info ? colour_of_info(*info) : Colour{};
}

}  // namespace zelko
