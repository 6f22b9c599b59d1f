// HS256 JSON web tokens as the auth service issues them, shared by the
// doubles of the auth service (which signs) and the account service (which
// checks with the same secret). Also the PKCE S256 transform.
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"

namespace zelko::doubles {

std::string base64url(const unsigned char* data, std::size_t size);
std::string base64url(const std::string& text);

// Throws when the text is not base64url.
std::string decode_base64url(const std::string& text);

// `bytes` random bytes as base64url text.
std::string random_token(std::size_t bytes);

std::string sign_jwt(const Json& payload, const std::string& secret);

// The payload of a token signed with `secret`; nothing when the signature or
// the form is wrong. Expiry is the caller's to check.
std::optional<Json> verify_jwt(const std::string& token, const std::string& secret);

// base64url(SHA-256(verifier)): the PKCE "s256" code challenge.
std::string pkce_s256(const std::string& verifier);

}  // namespace zelko::doubles
