/*
 * Prices the token counts of a response and turns them into a log line, a JSON record and terminal
 * text. print_token_usage() normalises the counts, has estimate_cost() price them, and returns the
 * record whose keys token_usage_lines() and sum_usage() read back. Those key names are therefore a
 * contract between the three functions.
 */
#include "ai/usage.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <fmt/format.h>

#include "core/log.hpp"

namespace zelko {

std::string with_thousands(long long n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: in 121600 that is
    // at i = 3. The i > 0 test keeps a six-digit number from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

double estimate_cost(long long prompt, long long output, long long thinking, double media_seconds) {
  const auto audio_cap = static_cast<long long>(std::trunc(media_seconds * AUDIO_TOKENS_PER_SECOND));
  // Audio can't exceed the prompt, and negative media seconds give none. With a prompt of 120,000
  // and 600 seconds, 19,200 tokens are audio and 100,800 are the rest.
  const long long audio = std::max(0LL, std::min(prompt, audio_cap));
  const long long rest = prompt - audio;
  double input = 0.0;
  // The tier depends on the tokens left after audio, not on the whole prompt. Only the part above
  // 200,000 pays the higher price: 300,000 tokens cost 0.06 + 0.06 = 0.12 dollars.
  if (rest <= 200000) {
    input = static_cast<double>(rest) * PRICE_INPUT_PER_M_UNDER_200K / 1e6;
  } else {
    input = 200000.0 * PRICE_INPUT_PER_M_UNDER_200K / 1e6 +
            static_cast<double>(rest - 200000) * PRICE_INPUT_PER_M_OVER_200K / 1e6;
  }
  return input + static_cast<double>(audio) * PRICE_AUDIO_PER_M / 1e6 +
         static_cast<double>(output) * PRICE_OUTPUT_PER_M / 1e6 +
         static_cast<double>(thinking) * PRICE_THINKING_PER_M / 1e6;
}

Json print_token_usage(const AiUsage& usage, const std::string& label, double media_seconds) {
  const long long prompt = std::max(0LL, usage.prompt_token_count);
  // The response count is used only when the candidates count is zero. Negative counts become 0
  // here, before pricing.
  const long long output = std::max(0LL, usage.candidates_token_count != 0 ? usage.candidates_token_count
                                                                           : usage.response_token_count);
  const long long thinking = std::max(0LL, usage.thoughts_token_count);
  // A reported total is kept even if it differs from the sum of the parts; the sum is only the
  // fallback.
  const long long total = usage.total_token_count > 0 ? usage.total_token_count : prompt + output + thinking;
  const double cost = estimate_cost(prompt, output, thinking, media_seconds);

  const std::string prefix = label.empty() ? "" : "[" + label + "] ";
  log::info("{}tokens={} ({} in / {} out / {} thinking) cost=${:.4f}", prefix, with_thousands(total),
            with_thousands(prompt), with_thousands(output), with_thousands(thinking), cost);

  Json stats = Json::object();
  stats["prompt"] = prompt;
  stats["output"] = output;
  stats["thinking"] = thinking;
  stats["total"] = total;
  stats["cost"] = cost;
  return stats;
}

std::string token_usage_lines(const Json& stats, const std::string& label) {
  const std::string prefix = label.empty() ? "" : "[" + label + "] ";
  const auto number = [&](const char* key) {
    const Json& v = member_or_null(stats, key);
    // A missing or non-integer count shows as 0 instead of failing.
    return v.is_number_integer() ? v.get<long long>() : 0LL;
  };
  std::string tokens = fmt::format("  {}Tokens: {} in / {} out", prefix, with_thousands(number("prompt")),
                                   with_thousands(number("output")));
  if (number("thinking") != 0) tokens += " / " + with_thousands(number("thinking")) + " thinking";
  tokens += " / " + with_thousands(number("total")) + " total";
  const Json& cost = member_or_null(stats, "cost");
  return tokens + "\n" + fmt::format("  {}Est. cost: ${:.4f}", prefix, cost.is_number() ? cost.get<double>() : 0.0) +
         "\n";
}

UsageTotals sum_usage(const std::vector<Json>& stats) {
  UsageTotals t;
  for (const auto& u : stats) {
    // The defaults cover missing keys only: each record must be an object, and a count that is
    // present must be a number.
    t.prompt += u.value("prompt", 0LL);
    t.output += u.value("output", 0LL);
    t.thinking += u.value("thinking", 0LL);
    t.total += u.value("total", 0LL);
    t.cost += u.value("cost", 0.0);
  }
  return t;
}

}  // namespace zelko
