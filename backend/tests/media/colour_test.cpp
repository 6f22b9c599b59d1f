// The colour of clips: what the probe reads, and HDR pictures brought to SDR
// for thumbnails and proxies, checked against FFmpeg's own tone mapping.
#include "media/colour.hpp"

#include <gtest/gtest.h>

#include "core/folders.hpp"
#include "core/log.hpp"
#include "media/probe.hpp"
#include "media/proxy.hpp"
#include "media/stills.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::media_fixtures;

const FfmpegTools kTools;

TEST(Colour, TheProbeReadsDepthPrimariesTransferAndMatrix) {
  const auto& f = media_fixtures();
  // Empty strings stand for tags that the clip does not carry; range is the class derived from the
  // transfer.
  const struct {
    const char* name;
    std::filesystem::path file;
    int depth;
    const char* primaries;
    const char* transfer;
    const char* matrix;
    const char* range;
  } cases[] = {
      {"8-bit H.264", f.no_audio, 8, "", "", "", "sdr"},
      {"10-bit HLG", f.hlg, 10, "bt2020", "arib-std-b67", "bt2020nc", "hlg"},
      {"10-bit PQ", f.pq, 10, "bt2020", "smpte2084", "bt2020nc", "pq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = get_video_info(kTools, c.file.string());
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["bit_depth"], c.depth);
    // The default covers a key that is absent, so a missing tag and an empty one compare alike.
    EXPECT_EQ(info->value("color_primaries", ""), c.primaries);
    EXPECT_EQ(info->value("color_transfer", ""), c.transfer);
    EXPECT_EQ(info->value("color_matrix", ""), c.matrix);
    // Colour can come from a stored description or from a fresh probe, and both ways must reach
    // the same class, or a clip would be treated differently depending on the route.
    const Colour from_info = colour_of_info(*info);
    const Colour probed = probe_colour(kTools, c.file.string());
    EXPECT_EQ(from_info.dynamic_range(), c.range);
    EXPECT_EQ(probed.dynamic_range(), c.range);
    EXPECT_EQ(probed.bit_depth, c.depth);
    // Filters exist exactly when the clip is HDR. The std::string makes this a comparison of text;
    // two plain literals would compare as pointers.
    EXPECT_EQ(sdr_filters(from_info).empty(), std::string(c.range) == "sdr");
  }
  EXPECT_EQ(colour_of_info(Json::object()).dynamic_range(), "sdr");  // sessions stored before
  // A file that cannot be probed counts as SDR instead of raising an error.
  EXPECT_EQ(probe_colour(kTools, "/no/such/clip.mp4").dynamic_range(), "sdr");
}

TEST(Colour, OneChainAndOnlyForHdr) {
  Colour hlg;
  // The transfer alone makes a clip HLG; the other fields keep their defaults.
  hlg.transfer = "arib-std-b67";
  EXPECT_EQ(then_sdr("scale=480:-2", Colour{}), "scale=480:-2");
  // FFmpeg needs some filter in the chain, so an empty chain becomes "null", which passes frames
  // through. With HDR that placeholder is replaced, not extended.
  EXPECT_EQ(then_sdr("", Colour{}), "null");
  EXPECT_EQ(then_sdr("null", hlg), sdr_filters(hlg));
  // Scaling comes first and the tone mapping works on its result.
  EXPECT_EQ(then_sdr("scale=480:-2", hlg), "scale=480:-2," + sdr_filters(hlg));
  // Untagged primaries and matrix are taken as BT.2020's.
  EXPECT_EQ(sdr_filters(hlg).rfind("zscale=tin=arib-std-b67:pin=bt2020:min=bt2020nc:t=linear", 0), 0u);
  EXPECT_EQ(hlg.editor_name(), "Rec. 2020 HLG");
  EXPECT_EQ(Colour{}.editor_name(), "Rec. 709");
}

TEST(Colour, ThumbnailsAndProxiesOfHdrClipsAreToneMapped) {
  testing::TempDir home;
  const Folders folders = Folders::under(home / "support", home / "movies", home / "tmp");
  for (const auto& d : {folders.proxy_dir, folders.thumb_dir, folders.preview_dir, folders.log_dir}) {
    std::filesystem::create_directories(d);
  }
  init_service_log(folders.log_file, {.max_bytes = kLogMaxBytes, .backups = 3, .to_stderr = false});
  const auto& f = media_fixtures();
  const auto reference = testing::reference_sdr_strip(f.hlg, 1.0);
  const auto untreated = testing::colour_strip(f.hlg, 1.0);
  // The untreated pictures differ clearly from the tone-mapped ones, so the
  // comparisons below can tell the two apart.
  EXPECT_GT(testing::strip_difference(untreated, reference), 20);

  const auto thumb = extract_thumbnail(kTools, folders, f.hlg.string(), "00:01", false);
  ASSERT_TRUE(thumb);
  // The thumbnail is a single picture, so it is read at 0; it was cut at 00:01, the moment the
  // reference shows.
  EXPECT_LE(testing::strip_difference(testing::colour_strip(folders.thumb_dir / *thumb, 0), reference), 8);

  const auto info = get_video_info(kTools, f.hlg.string());
  ASSERT_TRUE(info);
  const std::string proxy = downrez_with_progress(kTools, folders.proxy_dir, f.hlg.string(), *info, nullptr);
  ASSERT_NE(proxy, f.hlg.string());  // a 360p HDR clip still gets an SDR proxy
  const Colour proxied = probe_colour(kTools, proxy);
  // The tags must change along with the pixels: a proxy still marked as HDR would be tone mapped a
  // second time when stills are cut from it.
  EXPECT_FALSE(proxied.hdr());
  EXPECT_EQ(proxied.bit_depth, 8);
  EXPECT_LE(testing::strip_difference(testing::colour_strip(proxy, 1.0), reference), 8);
}

}  // namespace
}  // namespace zelko
