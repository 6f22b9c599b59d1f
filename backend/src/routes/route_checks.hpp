// Checks several route groups make of what a request names.
#pragma once

#include <algorithm>
#include <string>

#include "http/message.hpp"
#include "store/session_store.hpp"

namespace zelko {

// A session id from a request names the session's file and reaches the log:
// anything else than a plain name is refused (422) before it is used.
inline void require_valid_session_id(const std::string& id) {
  if (!is_valid_session_id(id)) {
    throw http::HttpError(422, "Invalid session_id: a session id is a plain name of at most " +
                                   std::to_string(kMaxSessionIdBytes) +
                                   " bytes, without slashes or control characters");
  }
}

// A title a rider gives an export (its card, an editor's project): at most
// 200 characters (422 past that).
inline void require_title_length(const std::string& title) {
  constexpr size_t kMaxTitleChars = 200;
  const auto characters = std::count_if(title.begin(), title.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  });
  if (static_cast<size_t>(characters) > kMaxTitleChars) {
    throw http::HttpError(422, "A title is at most " + std::to_string(kMaxTitleChars) + " characters long");
  }
}

}  // namespace zelko
