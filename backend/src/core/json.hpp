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

// Nesting deeper than this is refused at the bracket that passes it: no
// record of ours comes close, and deep documents cost stack and output size.
inline constexpr int kMaxJsonDepth = 200;

// What a text may hold. The reader counts as it goes and stops at the first
// value past a limit, so a refused text never costs more than the document
// up to that value. Objects keep their key order, so adding a member costs
// a scan of the members before it: request bodies get bounds on object
// size as well (files of ours, such as the session index, may hold large
// objects).
struct JsonLimits {
  int max_depth = kMaxJsonDepth;
  std::size_t max_object_members = static_cast<std::size_t>(-1);  // in one object
  std::size_t max_total_members = static_cast<std::size_t>(-1);   // in all objects
  std::size_t max_array_elements = static_cast<std::size_t>(-1);  // in one list
  std::size_t max_total_values = static_cast<std::size_t>(-1);    // every value, members and items included
};

// Request bodies: the largest a rider's work sends (an FCPXML export of a
// session of 6,000 moments, each with two angles: about 310,000 values,
// 260,000 of them members) fits with room to spare; a parse stays within
// about 64 MB however the text is made.
inline constexpr JsonLimits kRequestJsonLimits{kMaxJsonDepth, 1000, 500000, 100000, 1000000};

// A text beyond a JsonLimits. `too_large()`: a count was passed (the
// text holds too much), not the depth; `what_is_held()` says what in
// words ("a list of more than 100,000 items").
class JsonLimitError : public std::runtime_error {
 public:
  JsonLimitError(bool too_large, const std::string& held)
      : std::runtime_error("JSON holding " + held), too_large_(too_large), held_(held) {}
  bool too_large() const { return too_large_; }
  const std::string& what_is_held() const { return held_; }

 private:
  bool too_large_;
  std::string held_;
};

// Parses JSON text; throws JsonLimitError beyond `limits` (as soon as the
// reader meets the value that passes one) and nlohmann::json::parse_error
// on malformed input.
Json parse_json(std::string_view text, const JsonLimits& limits = {});

}  // namespace zelko
