// Small text helpers for output of other programs and for user-facing
// messages. All functions are pure.
#pragma once

#include <string>
#include <string_view>

namespace zelko {

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view text);

// The first `max_chars` characters (code points) of UTF-8 text.
std::string utf8_prefix(std::string_view text, size_t max_chars);

// `text` without white space at either end.
std::string_view trim(std::string_view text);

// The last line of `text` once white space around the whole text is removed
// ("" for empty text).
std::string last_line(std::string_view text);

std::string to_lower_ascii(std::string_view text);

}  // namespace zelko
