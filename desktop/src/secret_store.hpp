// The rider's own AI key in the system's secret store (libsecret). Never
// written to a file of ours: without a secret service the key lives only
// for this run.
#pragma once

#include <optional>
#include <string>

namespace zelko::shell {

std::optional<std::string> load_ai_key();

// True when the secret store kept it.
bool store_ai_key(const std::string& key);

void clear_ai_key();

}  // namespace zelko::shell
