/*
 * Keeps one running result that grows as parts arrive and turns it into the final one at the end.
 * Parts are appended as they come; only finish() deduplicates, and it works on a copy, so the
 * running state stays open to further add() calls.
 */
#include "analysis/chunk_merge.hpp"

#include "analysis/chunking.hpp"
#include "analysis/postprocess.hpp"
#include "core/records.hpp"
#include "core/timecode.hpp"

namespace zelko {

void ChunkMerge::add(const CombinedAnalysis& part, double chunk_start) {
  for (auto& h : offset_timecodes(part.highlights, chunk_start)) all_.highlights.push_back(std::move(h));
  for (auto& s : offset_timecodes(part.speech, chunk_start)) all_.speech.push_back(std::move(s));
  // Dead zones carry start and end keys instead of timecodes, so offset_timecodes would not move
  // them.
  for (auto z : part.dead_zones) {
    for (const char* key : {"start", "end"}) {
      z[key] = seconds_to_timecode(timecode_to_seconds(text_member(z, key)) + chunk_start);
    }
    all_.dead_zones.push_back(std::move(z));
  }
  all_.upside_down = all_.upside_down || part.upside_down;
  if (part.usage) {
    const Json& total = member_or_null(*part.usage, "total");
    const Json& cost = member_or_null(*part.usage, "cost");
    // A count that is not an integer, or a cost that is not a number, adds nothing to its sum.
    total_tokens_ += total.is_number_integer() ? total.get<long long>() : 0;
    cost_ += cost.is_number() ? cost.get<double>() : 0.0;
  }
}

CombinedAnalysis ChunkMerge::finish() const {
  CombinedAnalysis out = all_;
  out.highlights = deduplicate_moments(all_.highlights, CHUNK_OVERLAP_SEC);
  out.speech = deduplicate_moments(all_.speech, CHUNK_OVERLAP_SEC);
  out.usage = Json{{"total", total_tokens_}, {"cost", cost_}};
  return out;
}

}  // namespace zelko
