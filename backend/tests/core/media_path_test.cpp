// A rider's files read in this process: what is not a regular file is
// refused at once with a sentence, a pipe never waited on.
#include "core/media_path.hpp"

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "support/pipes.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

// Reads go by absolute offset, so they can come in any order. A refusal has to name the file as
// the caller gave it and say what stands there instead.
TEST(MediaFile, ReadsARegularFileByOffsetAndRefusesEverythingElseInASentence) {
  testing::TempDir dir;
  const auto clip = dir / "GX010001.MP4";
  write_file_atomically(clip, "0123456789");
  {
    const MediaFile file = MediaFile::open(clip);
    EXPECT_EQ(file.size(), 10u);
    // read_at fills raw bytes and adds no terminator, hence the explicit length when a string is
    // made of them.
    char buf[4];
    EXPECT_EQ(file.read_at(6, buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    // Offset 8 of 10 bytes leaves two to read, and the count returned says so.
    EXPECT_EQ(file.read_at(8, buf, 4), 2u);  // short at the end only
    EXPECT_EQ(file.read_head(3), "012");
    EXPECT_EQ(file.read_head(100), "0123456789");
  }
  // Through a link, the file it names.
  std::filesystem::create_symlink(clip, dir / "link.MP4");
  EXPECT_EQ(MediaFile::open(dir / "link.MP4").read_head(2), "01");

  testing::make_pipe(dir / "pipe.MP4");
  std::filesystem::create_directories(dir / "folder.MP4");
  // The kind is judged on what the link leads to, but the message names the link.
  std::filesystem::create_symlink(dir / "pipe.MP4", dir / "to-pipe.MP4");
  struct Case {
    std::filesystem::path path;
    MediaPathProblem problem;
    std::string message;
  };
  // The last row treats a regular file as a folder. That is reported as missing, like a path that
  // does not exist.
  const Case cases[] = {
      {dir / "pipe.MP4", MediaPathProblem::kNotRegularFile, "pipe.MP4 cannot be read: it is a pipe"},
      {dir / "to-pipe.MP4", MediaPathProblem::kNotRegularFile, "to-pipe.MP4 cannot be read: it is a pipe"},
      {dir / "folder.MP4", MediaPathProblem::kNotRegularFile, "folder.MP4 cannot be read: it is a folder"},
      {"/dev/null", MediaPathProblem::kNotRegularFile, "null cannot be read: it is a device or other special file"},
      {dir / "gone.MP4", MediaPathProblem::kMissing, "gone.MP4 cannot be read: file not found"},
      {dir / "GX010001.MP4" / "inside", MediaPathProblem::kMissing, "inside cannot be read: file not found"},
  };
  for (const auto& c : cases) {
    // The error is handed out as a copy in an optional, so it outlives its handler and can be
    // checked after the guarded call has returned.
    const auto refusal = testing::without_waiting_on(dir / "pipe.MP4", [&]() -> std::optional<MediaFileError> {
      try {
        MediaFile::open(c.path);
      } catch (const MediaFileError& e) {
        return e;
      }
      return std::nullopt;
    });
    // Stops the test here when nothing was thrown, since the next lines dereference the optional.
    ASSERT_TRUE(refusal.has_value()) << c.path;
    EXPECT_EQ(refusal->problem(), c.problem) << c.path;
    EXPECT_EQ(std::string(refusal->what()), c.message);
  }
}

TEST(MediaFile, AClipIsCheckedAsItStandsNowAndToolsAreGivenItAsAFileName) {
  testing::TempDir dir;
  const auto clip = dir / "GX010001.MP4";
  write_file_atomically(clip, "x");
  EXPECT_EQ(unreadable_clip(clip.string()), std::nullopt);
  // The "file:" prefix makes ffmpeg take the rest as a file name, even where a colon in it would
  // read as a protocol.
  EXPECT_EQ(ffmpeg_input(clip.string()), "file:" + clip.string());

  // The same path now names a pipe, so an answer remembered from the checks above would be wrong.
  testing::make_pipe(clip);
  EXPECT_EQ(unreadable_clip(clip.string()), "GX010001.MP4 cannot be read: it is a pipe, not a video file");
  // ffmpeg_input checks the clip itself and throws, so a caller gets no argument for a file that
  // cannot be read.
  EXPECT_THROW(ffmpeg_input(clip.string()), MediaFileError);
  std::filesystem::remove(clip);
  EXPECT_EQ(unreadable_clip(clip.string()), "GX010001.MP4 cannot be read: file not found");
  EXPECT_EQ(unreadable_clip("relative.mp4"), "relative.mp4 cannot be read: not an absolute path");
  // The length of 8 is needed because a plain literal would end at the NUL and give "/a". In the
  // message the NUL is shown as "?".
  EXPECT_EQ(unreadable_clip(std::string("/a\0b.mp4", 8)), "a?b.mp4 cannot be read: path contains a NUL character");
}

TEST(MediaFile, PathsAreComparedAsTheyResolve) {
  testing::TempDir dir;
  write_file_atomically(dir / "a.mp4", "x");
  std::filesystem::create_symlink(dir / "a.mp4", dir / "b.mp4");
  EXPECT_EQ(path_key((dir / "." / "a.mp4").string()), path_key((dir / "a.mp4").string()));
  EXPECT_EQ(path_key((dir / "b.mp4").string()), path_key((dir / "a.mp4").string()));
  // b.mp4 resolves to a.mp4 and is dropped as a repeat. The first spelling and the order are kept,
  // and c.mp4 stays although no such file exists.
  EXPECT_EQ(without_repeated_paths({(dir / "a.mp4").string(), (dir / "b.mp4").string(), (dir / "c.mp4").string()}),
            (std::vector<std::string>{(dir / "a.mp4").string(), (dir / "c.mp4").string()}));
}

}  // namespace
}  // namespace zelko
