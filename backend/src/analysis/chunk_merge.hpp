// The analyses of a long clip's chunks, merged into one analysis of the
// whole clip: every chunk's timecodes moved by the chunk's start, moments
// seen twice in the overlap kept once, token counts and costs summed.
#pragma once

#include "analysis/reply_parsing.hpp"

namespace zelko {

class ChunkMerge {
 public:
  // Adds the analysis of the chunk that starts `chunk_start` seconds in.
  void add(const CombinedAnalysis& part, double chunk_start);

  // The merged analysis (moments of the overlaps deduplicated) with usage
  // {"total", "cost"}.
  CombinedAnalysis finish() const;

 private:
  CombinedAnalysis all_;
  long long total_tokens_ = 0;
  double cost_ = 0;
};

}  // namespace zelko
