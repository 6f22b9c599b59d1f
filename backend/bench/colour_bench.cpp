// What the colour chain costs: 10 seconds of 1080p30 HLG (10-bit HEVC)
// rendered to 720p H.264 as the render does it, with the chain that
// tone-maps it to SDR and without (the pictures taken as they are), and
// the same for an HDR export (HEVC Main 10).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/subprocess.hpp"
#include "media/colour.hpp"
#include "media/ffmpeg_tools.hpp"
#include "render/render_plan.hpp"

using namespace zelko;

// Times three renders of one generated clip that differ in their colour filters and output
// settings. The clip is probed for its colour, and that result feeds both the tone-mapping chain
// and the HDR target. A single lambda builds and runs each FFmpeg command, so scaling and frame
// rate stay equal and the differences come from the colour handling and the encoder.
int main() {
  const auto dir = std::filesystem::temp_directory_path() / "zelko-colour-bench";
  std::filesystem::create_directories(dir);
  const auto clip = dir / "hlg_1080p30.mp4";
  // The clip stays in the temp directory, so later runs skip this slow step.
  if (!std::filesystem::exists(clip)) {
    std::printf("making 10 seconds of 1080p30 HLG...\n");
    // The test picture goes to linear light in float RGB before its primaries and transfer curve
    // change, and ends as 10-bit. The colour tags are written as well, because the probe below has
    // to recognise the file as HLG.
    const RunResult made = run_process(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "10", "-vf",
         "zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:t=linear:npl=100:p=bt709:m=bt709:r=tv,format=gbrpf32le,"
         "zscale=p=bt2020,zscale=t=arib-std-b67:m=bt2020nc:r=tv:p=bt2020,format=yuv420p10le",
         "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
         "colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc:log-level=error", "-color_primaries", "bt2020",
         "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc", clip.string()});
    if (!made.ok()) {
      std::fprintf(stderr, "cannot make the clip: %s\n", made.err_tail().c_str());
      return 1;
    }
  }
  const FfmpegTools tools;
  const Colour hlg = probe_colour(tools, clip.string());
  const Size canvas{1280, 720};
  using clock = std::chrono::steady_clock;
  const auto render = [&](const std::string& colour, const std::optional<Colour>& hdr, const char* out) {
    std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-i", clip.string(), "-vf",
                                  segment_video_chain(canvas, false, false, false, std::nullopt, colour)};
    for (auto& a : shared_output_args(tools, "30/1", "8M", hdr)) args.push_back(a);
    args.push_back((dir / out).string());
    const auto start = clock::now();
    const RunResult run = run_process(args);
    if (!run.ok()) std::fprintf(stderr, "%s failed: %s\n", out, run.err_tail().c_str());
    return std::chrono::duration<double>(clock::now() - start).count();
  };
  // An empty colour string adds no filters, which makes this the baseline.
  const double plain = render("", std::nullopt, "plain.mp4");
  const double mapped = render(source_colour_filters(hlg, std::nullopt), std::nullopt, "tonemapped.mp4");
  const auto target = hdr_target("hdr", {hlg});
  // Both the filters and the encoder differ here, so this time does not show the cost of the
  // filters alone.
  const double hdr = render(source_colour_filters(hlg, target), target, "hdr.mp4");
  // If untreated takes 4 s and tone-mapped 5 s, the chain costs (5 / 4 - 1) * 100 = 25 %.
  std::printf("10 s of 1080p30 HLG to 720p: untreated %.2f s, tone-mapped SDR %.2f s (the chain costs %.0f %%), "
              "HDR export (HEVC Main 10) %.2f s\n",
              plain, mapped, (mapped / plain - 1) * 100, hdr);
  return 0;
}
