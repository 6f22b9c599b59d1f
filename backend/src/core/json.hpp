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

#include <cstddef>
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

// What a text may hold before it is parsed. Objects keep their key order, so
// adding a member costs a scan of the members before it: request bodies get
// bounds on object size as well (files of ours, such as the session index,
// may hold large objects).
struct JsonLimits {
  int max_depth = kMaxJsonDepth;
  std::size_t max_object_members = static_cast<std::size_t>(-1);
  std::size_t max_total_members = static_cast<std::size_t>(-1);
};
inline constexpr JsonLimits kRequestJsonLimits{kMaxJsonDepth, 1000, 200000};

class JsonLimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws JsonLimitError when `text` exceeds `limits`. Looks at brackets,
// colons and commas outside strings only; never recurses. Says nothing about
// whether the text is otherwise valid.
void check_json_limits(std::string_view text, const JsonLimits& limits);

// Parses JSON text; throws JsonLimitError beyond `limits` and
// nlohmann::json::parse_error on malformed input.
Json parse_json(std::string_view text, const JsonLimits& limits = {});

}  // namespace zelko
