// HTTP plumbing shared by the two AI clients: requests with transport
// failures mapped to the errors the retry rule understands.
#pragma once

#include "core/http_client.hpp"

namespace zelko::ai_http {

// Sends the request. A connection dropped mid-exchange becomes
// AiConnectionError; other transport failures std::runtime_error.
HttpClientResponse send(const HttpClientRequest& request);

// The whole-transfer limit of every AI request.
inline constexpr std::chrono::seconds kRequestTimeout{1200};

// `url` without trailing slashes.
std::string strip_trailing_slashes(std::string url);

// Header-safe form of a file name: bytes outside printable ASCII, and "%",
// percent-encoded (UTF-8 names stay readable to a decoder; no CR/LF can
// reach the header block).
std::string header_safe_filename(const std::string& name);

}  // namespace zelko::ai_http
