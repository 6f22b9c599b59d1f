/*
 * Ties each export id to its file type and writer function in one static table, so a caller looks
 * an editor up and calls its write pointer. Final Cut Pro and DaVinci Resolve share write_fcpxml
 * and differ only in the target set by a small wrapper.
 */
#include "timeline/editors.hpp"

#include <algorithm>

#include "timeline/edl.hpp"
#include "timeline/fcp7.hpp"
#include "timeline/kdenlive.hpp"
#include "timeline/mlt.hpp"
#include "timeline/otio.hpp"

namespace zelko {
namespace {

std::string final_cut(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options) {
  // A copy, because options is const; whatever target the caller set is overridden.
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
  // Built on the first call and const from then on, so pointers into it stay valid while the
  // program runs.
  static const std::vector<TimelineEditor> kEditors{
      {"final_cut", "Final Cut Pro", "fcpxml", "application/xml", final_cut},
      {"resolve", "DaVinci Resolve", "fcpxml", "application/xml", resolve},
      {"kdenlive", "Kdenlive", "kdenlive", "application/xml", write_kdenlive},
      {"shotcut", "Shotcut", "mlt", "application/xml", write_shotcut_mlt},
      {"premiere", "Premiere Pro", "xml", "application/xml", write_fcp7_xml},
      {"otio", "OpenTimelineIO", "otio", "application/json", write_otio},
      {"edl", "EDL", "edl", "text/plain", write_edl},
  };
  return kEditors;
}

const TimelineEditor* find_timeline_editor(std::string_view id) {
  const auto& all = timeline_editors();
  // Compares the text, case included; an unknown id ends in a null result that callers must check
  // for.
  const auto it = std::find_if(all.begin(), all.end(), [&](const TimelineEditor& e) { return id == e.id; });
  return it == all.end() ? nullptr : &*it;
}

}  // namespace zelko
