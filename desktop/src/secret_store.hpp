// Secrets of the app in the system's secret store (libsecret): the rider's
// own AI key, and the sign-in's items (the token pair and the auth client's
// session record) under names of their own. Never written to a file of
// ours: where no secret service runs, the shell keeps them for this run
// only.
#pragma once

#include <optional>
#include <string>

namespace zelko::shell {

std::optional<std::string> load_ai_key();

// True when the secret store kept it.
bool store_ai_key(const std::string& key);

void clear_ai_key();

// A named sign-in item, or nothing.
std::optional<std::string> load_secret(const std::string& name);

// True when the secret store kept it.
bool store_secret(const std::string& name, const std::string& value);

void clear_secret(const std::string& name);

}  // namespace zelko::shell
