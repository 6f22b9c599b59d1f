#include "media/colour.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/media_path.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"

namespace zelko {
namespace {

std::string text_of(const Json& obj, const char* key) {
  const Json& v = member_or_null(obj, key);
  if (!v.is_string()) return "";
  const std::string s = v.get<std::string>();
  return s == "unknown" ? "" : s;
}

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

std::string sdr_filters(const Colour& colour) {
  if (!colour.hdr()) return "";
  // The input is named, not guessed: a file's frames may carry no tags.
  const std::string primaries = colour.primaries.empty() ? "bt2020" : colour.primaries;
  const std::string matrix = colour.matrix.empty() ? "bt2020nc" : colour.matrix;
  return "zscale=tin=" + colour.transfer + ":pin=" + primaries + ":min=" + matrix +
         ":t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
         "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
}

std::string then_sdr(const std::string& filters, const Colour& colour) {
  const std::string sdr = sdr_filters(colour);
  const bool nothing_else = filters.empty() || filters == "null";
  if (sdr.empty()) return nothing_else ? "null" : filters;
  return nothing_else ? sdr : filters + "," + sdr;
}

Colour probe_colour(const FfmpegTools& tools, const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, std::pair<std::filesystem::file_time_type, Colour>> cache;
  std::error_code ec;
  const auto mtime = std::filesystem::last_write_time(path, ec);
  {
    std::lock_guard lock(mu);
    if (auto it = cache.find(path); it != cache.end() && !ec && it->second.first == mtime) return it->second.second;
  }
  Colour colour;
  if (!media_path_problem(path)) {
    try {
      RunOptions options;
      options.timeout = std::chrono::seconds(10);
      const RunResult run =
          run_process({tools.ffprobe, "-v", "quiet", "-print_format", "json", "-select_streams", "v:0", "-show_entries",
                       "stream=pix_fmt,bits_per_raw_sample,color_primaries,color_transfer,color_space",
                       ffmpeg_input(path)},
                      options);
      if (run.ok()) {
        const Json probe = parse_json(run.out);
        const Json& streams = member_or_null(probe, "streams");
        if (streams.is_array() && !streams.empty()) colour = colour_of_stream(streams[0]);
      }
    } catch (const std::exception&) {
      // SDR: the pictures are used as they are.
    }
  }
  if (!ec) {
    std::lock_guard lock(mu);
    if (cache.size() > 4096) cache.clear();
    cache[path] = {mtime, colour};
  }
  return colour;
}

}  // namespace zelko
