// The desktop's folder chooser ("Select footage folder"). On Linux this is
// zenity's directory dialog; on macOS it is the system chooser via osascript.
#pragma once

#include <optional>
#include <string>

namespace zelko {

// The chosen folder (ending in "/"), or nothing when the user cancelled.
// Throws std::runtime_error when the chooser cannot be run or fails
// (60-second limit included).
std::optional<std::string> pick_folder();

}  // namespace zelko
