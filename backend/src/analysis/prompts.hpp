// The prompts of clip analysis: the combined request (highlights, speech,
// dead zones and orientation in one reply) and the older highlight-only
// request of the command-line mode, plus the selectivity paragraph that
// tells the AI service how choosy to be. The prompt text lives in one place,
// prompts.cpp, to be read and improved as prose.
#pragma once

#include <optional>
#include <string>

namespace zelko {

// The combined prompt with {sport} and {selectivity_guidance} filled in.
std::string build_combined_prompt(const std::string& sport, const std::string& selectivity_guidance);

// The highlight-only prompt, filled in the same way.
std::string build_highlight_prompt(const std::string& sport, const std::string& selectivity_guidance);

// The selectivity paragraph ("\n## SELECTIVITY\nThis clip is ..."), or ""
// without a target length. `clip_count` is accepted for callers but unused.
std::string build_selectivity_guidance(double clip_seconds, std::optional<double> target_minutes,
                                       double total_source_minutes, int clip_count);

}  // namespace zelko
