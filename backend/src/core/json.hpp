// JSON documents and the three text forms the backend writes.
//
// Records are `Json` (nlohmann::ordered_json): key order and unknown keys
// survive a read-modify-write. Text is produced by our own writer rather than
// nlohmann's dump, because readers of our files and streams expect floats in
// shortest round-trip form with a fixed switch to exponent form:
// positional with ".0" on integral values, exponent form only below 1e-4 and
// from 1e16 up ("1e-05", "1e+20"). NaN and infinities are written as null.
// Strings with invalid UTF-8 are repaired (U+FFFD), never rejected.
// All functions are pure and thread-safe.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace zelko {

using Json = nlohmann::ordered_json;

enum class JsonStyle {
  // Two-space indent, every non-ASCII character as \uXXXX (surrogate pairs
  // beyond the BMP). Session files and side files.
  kIndentedAscii,
  // Two-space indent, UTF-8 written as is. The session index.
  kIndentedUtf8,
  // One line, separators ", " and ": ", \uXXXX escapes. Event-stream data.
  kCompactAscii,
};

std::string write_json(const Json& doc, JsonStyle style);

// Appends instead of returning; for callers that build larger texts.
void write_json(const Json& doc, JsonStyle style, std::string& out);

// Shortest round-trip text of a double in the form described above.
// Non-finite values give "null".
std::string format_json_float(double value);

// The member `key` of `obj`, or a null value when `obj` is not an object or
// has no such member. Never throws.
const Json& member_or_null(const Json& obj, const char* key);

// Nesting deeper than this is refused before any document is built: no
// record of ours comes close, and deep documents cost stack and output size.
inline constexpr int kMaxJsonDepth = 200;

class JsonTooDeepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws JsonTooDeepError when arrays and objects in `text` nest deeper than
// `max_depth`. Counts brackets outside strings only; never recurses.
void check_json_depth(std::string_view text, int max_depth);

// Parses JSON text; throws JsonTooDeepError on nesting deeper than
// kMaxJsonDepth and nlohmann::json::parse_error on malformed input.
Json parse_json(std::string_view text);

}  // namespace zelko
