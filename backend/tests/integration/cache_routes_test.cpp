/*
 * Fetches cached previews and thumbnails over HTTP and compares the replies with the files on
 * disk. A preview is made through its own route, which returns a file name, and is then fetched by
 * that name; a thumbnail is made by a direct call that writes into the backend's folders. The
 * other cases check what is refused: absent or unreadable videos, ranges beyond the end, and names
 * that are hidden or lead out of the cache folder.
 */
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "media/stills.hpp"
#include "support/backend_process.hpp"
#include "support/media_fixtures.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;
using testing::media_fixtures;

// Each test starts its own backend. The check for leftover previews depends on this, as it expects
// a preview folder that no other test has filled.
class CacheRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media_fixtures(); }
  BackendProcess backend;
};

TEST_F(CacheRoutes, PreviewIsMadeOnceAndServedWithRanges) {
  const std::string clip = media_fixtures().hd_with_audio.string();
  const std::string url = "/api/preview?video_path=" + testing::query_escape(clip) + "&start=0:00&end=0:01";
  const auto made = backend.get(url);
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string name = parse_json(made.body)["filename"];
  // The name follows from the clip, the two times and the upside-down flag, so the test can work
  // it out itself. Turning the flag on gives another file.
  EXPECT_EQ(name, preview_file_name(clip, "0:00", "0:01", false));
  EXPECT_EQ(parse_json(backend.get(url + "&upside_down=true").body)["filename"],
            preview_file_name(clip, "0:00", "0:01", true));

  const auto whole = backend.get("/api/previews/" + name);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("content-type"), "video/mp4");
  EXPECT_EQ(whole.header("accept-ranges"), "bytes");
  const std::string bytes = read_file(backend.folders().preview_dir / name);
  EXPECT_EQ(whole.body, bytes);

  const auto part = backend.get("/api/previews/" + name, {{"Range", "bytes=100-199"}});
  EXPECT_EQ(part.status, 206);
  // Both ends of a byte range are included: 100-199 is 100 bytes, hence substr(100, 100).
  EXPECT_EQ(part.body, bytes.substr(100, 100));
  EXPECT_EQ(part.header("content-range"), "bytes 100-199/" + std::to_string(bytes.size()));
  const auto open_ended = backend.get("/api/previews/" + name, {{"Range", "bytes=1000-"}});
  EXPECT_EQ(open_ended.status, 206);
  EXPECT_EQ(open_ended.body, bytes.substr(1000));
  const auto beyond = backend.get("/api/previews/" + name, {{"Range", "bytes=99999999-"}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("content-range"), "bytes */" + std::to_string(bytes.size()));

  // A player that abandons a ranged request does not hurt the service.
  const int fd = testing::open_stream_socket(backend.port(), "/api/previews/" + name);
  ::close(fd);
  EXPECT_EQ(backend.get("/api/health").status, 200);
}

TEST_F(CacheRoutes, PreviewRefusesMissingAndBrokenVideos) {
  const auto missing = backend.get("/api/preview?video_path=/no/such.mp4&start=0:00&end=0:05");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(parse_json(missing.body), parse_json(R"({"detail": "Video not found", "code": "clip_missing"})"));
  // Files that are no video the rider can preview: said as such, not as our fault.
  testing::TempDir dir;
  write_file_atomically(dir / "notes.txt", "these are my notes, not a video\n");
  // One file is damaged video and the other plain text. Both must give the same message, which
  // names the file without its folder.
  for (const std::filesystem::path& file : {media_fixtures().corrupt, dir / "notes.txt"}) {
    const auto broken =
        backend.get("/api/preview?video_path=" + testing::query_escape(file.string()) + "&start=0:00&end=0:05");
    EXPECT_EQ(broken.status, 422) << file;
    EXPECT_EQ(parse_json(broken.body)["detail"],
              "No preview: " + file.filename().string() + " is not a video this app can read");
  }
  // The end time is missing, so this is refused for its parameters with 422; the absent video
  // above gave 404.
  EXPECT_EQ(backend.get("/api/preview?video_path=/x.mp4&start=0:00").status, 422);
  // A failed attempt must leave nothing in the cache, not even a partial file. Each leftover is
  // reported by its path.
  for (const auto& e : std::filesystem::directory_iterator(backend.folders().preview_dir)) {
    ADD_FAILURE() << "left behind: " << e.path();
  }
}

TEST_F(CacheRoutes, ServesThumbnailsByPlainNameOnly) {
  const auto folders = backend.folders();
  const auto name = extract_thumbnail(FfmpegTools{}, folders, media_fixtures().no_audio.string(), "0:00");
  // Stops the test if no thumbnail was made, because the name is dereferenced from here on.
  ASSERT_TRUE(name);
  const auto ok = backend.get("/api/thumbnails/" + *name);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("content-type"), "image/jpeg");
  EXPECT_EQ(ok.body, read_file(folders.thumb_dir / *name));

  // Both files really exist, so a 404 for them shows that the name was refused and not merely that
  // nothing was found.
  write_file_atomically(folders.thumb_dir / ".partial.jpg", "half");
  write_file_atomically(folders.cache_root / "secret.jpg", "outside");
  const struct {
    const char* path;
    const char* detail;  // nullptr: any 404
  } refused[] = {
      {"/api/thumbnails/missing.jpg", "Thumbnail not found"},
      {"/api/thumbnails/.partial.jpg", "Thumbnail not found"},
      {"/api/thumbnails/..%2Fsecret.jpg", nullptr},
      {"/api/thumbnails/%2E%2E", nullptr},
      {"/api/thumbnails/../secret.jpg", nullptr},
      {"/api/previews/missing.mp4", "Preview not found"},
      {"/api/previews/..%2F..%2F..%2F.local%2Fshare%2FZelko%2Fsession-index.json", nullptr},
  };
  for (const auto& r : refused) {
    const auto res = backend.get(r.path);
    EXPECT_EQ(res.status, 404) << r.path;
    if (r.detail) {
      EXPECT_EQ(parse_json(res.body)["detail"], r.detail) << r.path;
    }
    // Checked for every path, since those with a nullptr detail have no expected message to
    // compare.
    EXPECT_NE(res.body, "outside");
  }
}

}  // namespace
}  // namespace zelko
