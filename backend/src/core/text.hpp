// Small text helpers for output of other programs and for user-facing
// messages. All functions are pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelko {

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view text);

// The first `max_chars` characters (code points) of UTF-8 text.
std::string utf8_prefix(std::string_view text, size_t max_chars);

// `text` as a message may echo it: whole when it has at most `max_chars`
// characters, else its first `max_chars` followed by "…".
std::string shortened(std::string_view text, size_t max_chars = 200);

// `text` without white space at either end.
std::string_view trim(std::string_view text);

// The last line of `text` once white space around the whole text is removed
// ("" for empty text).
std::string last_line(std::string_view text);

std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);

// A count as a message writes it, thousands grouped by commas ("7,226").
std::string grouped_count(std::size_t n);

// A name from outside that names one file inside a folder and nothing else:
// not empty, not "." or "..", no "/", "\\" or control character (NUL, CR,
// LF, ...: such a name would also forge lines where it is logged), at most
// 255 bytes.
bool is_plain_file_name(std::string_view name);

// "1 moment", "3 moments", "0 dead zones": a count and its noun, the
// plural made with an "s" unless `plural` is given.
std::string counted(std::size_t n, std::string_view noun, std::string_view plural = {});

// Whether `text` holds a control character (below U+0020, or DEL): such a
// token or key would cut a header or a secret short.
bool has_control_character(std::string_view text);

// `text` with its control characters written out ("\\n", "\\r", "\\x1b";
// a tab stays), so that it stays on one line of a log.
std::string escape_control_characters(std::string_view text);

// A whole number in decimal digits with an optional sign; white space around
// it is allowed. Nothing for anything else (or out of range).
std::optional<long long> parse_integer(std::string_view text);

// A finite decimal number ("53.992", "-7", ".5", "1e3") with an optional
// sign; white space around it is allowed. Nothing for anything else,
// "inf" and "nan" included.
std::optional<double> parse_number(std::string_view text);

}  // namespace zelko
