// The editors a cut can be handed to, each with its file's extension and
// the writer that makes it from the cut's clips and pieces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "timeline/fcpxml.hpp"

namespace zelko {

struct TimelineEditor {
  const char* id;            // "final_cut", "resolve", ...
  const char* label;         // "Final Cut Pro", ...
  const char* extension;     // of its file, without the dot
  const char* content_type;  // of its file
  std::string (*write)(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options);
};

// Every editor, in the order the export panel lists them.
const std::vector<TimelineEditor>& timeline_editors();
const TimelineEditor* find_timeline_editor(std::string_view id);

}  // namespace zelko
