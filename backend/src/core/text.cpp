/*
 * Repairs, cuts, parses and escapes text byte by byte, without using the locale for case or white
 * space. One validator decides what counts as a UTF-8 character, and both the repair and the
 * prefix cut step through text by its answer; shortening builds on that cut. The number parsers
 * share a helper that takes off white space and the sign, then insist that the rest is consumed to
 * its end.
 */
#include "core/text.hpp"

#include <algorithm>

#include <charconv>
#include <cmath>

namespace zelko {

std::string grouped_count(std::size_t n) {
  std::string out = std::to_string(n);
  // Works from the right so that earlier insertions don't shift later positions: "1234567" becomes
  // "1234,567" at 4, then "1,234,567" at 1. The index is signed because it steps below zero.
  for (int at = static_cast<int>(out.size()) - 3; at > 0; at -= 3) out.insert(static_cast<size_t>(at), ",");
  return out;
}

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when it is invalid.
size_t valid_sequence(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  size_t len = 0;
  // These bounds apply to the second byte only. Narrowing them after E0 and F0 rejects overlong
  // forms, and after F4 rejects code points above U+10FFFF; later bytes take the full 80 to BF
  // range.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and this check keeps the loop below from
  // reading past it.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return len;
}

}  // namespace

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t len = valid_sequence(text, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Skips a single byte, not the length the lead byte promised, so a good character right
      // after a broken one survives: E2 82 41 gives two replacement characters and then "A".
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string utf8_prefix(std::string_view text, size_t max_chars) {
  size_t i = 0;
  for (size_t n = 0; i < text.size() && n < max_chars; ++n) {
    const size_t len = valid_sequence(text, i);
    // An invalid byte counts as one character and is copied unrepaired, so the loop always
    // advances.
    i += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, i));
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string last_line(std::string_view text) {
  const std::string_view t = trim(text);
  // "\r" counts as a line end too, so "a\rb\n" gives "b".
  const size_t nl = t.find_last_of("\r\n");
  return std::string(nl == std::string_view::npos ? t : t.substr(nl + 1));
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

namespace {

// Strips surrounding white space and one leading sign.
std::string_view unsigned_part(std::string_view text, bool& negative) {
  std::string_view s = trim(text);
  negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  return s;
}

}  // namespace

std::optional<long long> parse_integer(std::string_view text) {
  bool negative = false;
  const std::string_view s = unsigned_part(text, negative);
  // Demands a digit after the stripped sign, because from_chars accepts a minus itself and would
  // otherwise let "+-5" through.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  long long v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text: "12abc" parses as 12 but stops at "a".
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return negative ? -v : v;
}

std::optional<double> parse_number(std::string_view text) {
  bool negative = false;
  const std::string_view s = unsigned_part(text, negative);
  // Checking the first character rules out a second sign as well as "inf" and "nan", which
  // from_chars would read.
  if (s.empty() || !((s.front() >= '0' && s.front() <= '9') || s.front() == '.')) return std::nullopt;
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos && !has_control_character(name);
}

std::string counted(std::size_t n, std::string_view noun, std::string_view plural) {
  std::string out = std::to_string(n) + " ";
  if (n == 1) return out.append(noun);
  return plural.empty() ? out.append(noun).append("s") : out.append(plural);
}

bool has_control_character(std::string_view text) {
  // Without the cast, bytes from 0x80 up are negative where char is signed, and would pass as
  // control characters.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string escape_control_characters(std::string_view text) {
  if (!has_control_character(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((u < 0x20 && c != '\t') || u == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      // The high half of the byte comes first: 0x1b gives "1", then "b".
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

std::string shortened(std::string_view text, size_t max_chars) {
  std::string head = utf8_prefix(text, max_chars);
  // The prefix is shorter in bytes exactly when characters were dropped. The ellipsis comes on top
  // of `max_chars`.
  if (head.size() < text.size()) head += "\u2026";
  return head;
}

}  // namespace zelko
