// Identifiers and digests: MD5 hex digests for cache file names, and short
// random identifiers for jobs. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zelko {

// Lower-case hexadecimal MD5 digest of `data` (32 characters).
std::string md5_hex(std::string_view data);

// The first 8 hexadecimal characters of a random (version 4) UUID.
std::string new_short_id();

// A random version-4 UUID in its 36-character text form.
std::string new_uuid4();

}  // namespace zelko
