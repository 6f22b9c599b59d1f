// What the command-line programs do with the paths they are given.
#pragma once

#include <string>
#include <vector>

namespace zelko {

// The clips named on the command line, as absolute paths: a file as it is;
// a folder's video entries in shooting order by name (GoPro chapters
// together; no hidden ones), announced with "Found N video files in PATH".
// A folder without videos or a path that is neither ends the process with
// status 1 and a message.
std::vector<std::string> find_videos(const std::string& path);

// The name of the folder `path` names, or of a file's folder ("ride" for
// "ride/", "./ride" or "ride/clip.mp4"; the working folder's for "."); ""
// for the root.
std::string folder_name(const std::string& path);

}  // namespace zelko
