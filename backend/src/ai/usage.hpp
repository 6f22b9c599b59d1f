// Usage accounting: token counts of a response and their estimated cost in
// US dollars (Gemini 2.5 Flash prices).
#pragma once

#include <string>
#include <vector>

#include "ai/ai_client.hpp"
#include "core/json.hpp"

namespace zelko {

inline constexpr double PRICE_INPUT_PER_M_UNDER_200K = 0.3;
inline constexpr double PRICE_INPUT_PER_M_OVER_200K = 0.6;
inline constexpr double PRICE_AUDIO_PER_M = 1.0;
inline constexpr double PRICE_OUTPUT_PER_M = 2.5;
inline constexpr double PRICE_THINKING_PER_M = 3.5;
inline constexpr int AUDIO_TOKENS_PER_SECOND = 32;

// The estimated cost; of the prompt, min(prompt, media seconds x 32) tokens
// are priced as audio, the rest as video and text in two tiers.
double estimate_cost(long long prompt, long long output, long long thinking, double media_seconds);

// Logs one line ("[label] tokens=121,600 (120,000 in / 900 out / 700
// thinking) cost=$0.0541") and returns the UsageStats record (prompt, output,
// thinking, total, cost).
Json print_token_usage(const AiUsage& usage, const std::string& label, double media_seconds);

// The "Tokens:" and "Est. cost:" lines of a UsageStats record, for programs
// that show them at a terminal.
std::string token_usage_lines(const Json& stats, const std::string& label);

// Sums of several UsageStats records (missing counts read as 0).
struct UsageTotals {
  long long prompt = 0, output = 0, thinking = 0, total = 0;
  double cost = 0;
};
UsageTotals sum_usage(const std::vector<Json>& stats);

// 121600 -> "121,600".
std::string with_thousands(long long n);

}  // namespace zelko
