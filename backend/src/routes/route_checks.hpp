// Checks several route groups make of what a request names.
#pragma once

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

}  // namespace zelko
