#include "timeline/editors.hpp"

#include <algorithm>

namespace zelko {
namespace {

std::string final_cut(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options) {
  FcpxmlOptions o = options;
  o.target = FcpxmlTarget::kFinalCut;
  return write_fcpxml(entries, o);
}

std::string resolve(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options) {
  FcpxmlOptions o = options;
  o.target = FcpxmlTarget::kResolve;
  return write_fcpxml(entries, o);
}

}  // namespace

const std::vector<TimelineEditor>& timeline_editors() {
  static const std::vector<TimelineEditor> kEditors{
      {"final_cut", "Final Cut Pro", "fcpxml", "application/xml", final_cut},
      {"resolve", "DaVinci Resolve", "fcpxml", "application/xml", resolve},
  };
  return kEditors;
}

const TimelineEditor* find_timeline_editor(std::string_view id) {
  const auto& all = timeline_editors();
  const auto it = std::find_if(all.begin(), all.end(), [&](const TimelineEditor& e) { return id == e.id; });
  return it == all.end() ? nullptr : &*it;
}

}  // namespace zelko
