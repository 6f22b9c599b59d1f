/*
 * Writes JSON text by walking a document recursively and appending to one string, and bounds
 * incoming text before it is parsed. The writer takes its spacing and escaping from the style
 * once, then sends each value on by type: containers call back into it one level deeper, strings
 * and floats go to shared helpers. On the way in, a flat scan over brackets and colons runs first,
 * and only text within the limits reaches the nlohmann parser.
 */
#include "core/json.hpp"

#include <vector>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zelko {
namespace {

// Takes the shortest digits and the exponent from to_chars, then places the decimal point itself,
// so the switch between positional and exponent form depends on the exponent alone.
void append_float(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                 std::chars_format::scientific);
  (void)ec;  // 64 bytes always suffice for a double.
  std::string_view sci(buf.data(), static_cast<size_t>(end - buf.data()));

  const size_t e_pos = sci.find('e');
  // The buffer starts zero-filled, so a NUL follows the exponent digits and atoi stops there.
  const int exponent = std::atoi(sci.data() + e_pos + 1);
  if (exponent < -4 || exponent >= 16) {
    out.append(sci);
    return;
  }

  std::string_view mantissa = sci.substr(0, e_pos);
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }

  // Example: 0.00015 arrives as "1.5e-04", digits "15" and exponent -4, so three zeros go in after
  // "0." to give 0.00015.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  const size_t int_len = static_cast<size_t>(exponent) + 1;
  // Example: 100 has digits "1" and exponent 2, so int_len is 3 and two zeros pad it to "100.0".
  // 1234.5 has digits "12345" and int_len 4, so the other branch splits it into "1234" and "5".
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
    out += ".0";
  } else {
    out.append(digits, 0, int_len);
    out += '.';
    out.append(digits, int_len, std::string::npos);
  }
}

// The unsigned loop variable matters: with a signed char, bytes from 0x80 up would compare as
// negative. 0x7f counts as not plain, so the serializer decides how it is written.
bool is_plain_ascii(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

void append_string(const std::string& s, bool ascii, std::string& out) {
  if (is_plain_ascii(s)) {
    out += '"';
    out += s;
    out += '"';
    return;
  }
  // nlohmann's serializer does the escaping (the same rules as every common
  // JSON writer: \" \\ \b \f \n \r \t, other controls as \u00XX, lower-case
  // hex) and replaces invalid UTF-8 with U+FFFD.
  out += nlohmann::ordered_json(s).dump(-1, ' ', ascii,
                                         nlohmann::ordered_json::error_handler_t::replace);
}

class Writer {
 public:
  Writer(JsonStyle style, std::string& out)
      : out_(out),
        indented_(style != JsonStyle::kCompactAscii),
        ascii_(style != JsonStyle::kIndentedUtf8) {}

  // Recurses once per nesting level, so stack use follows the depth of the document. `depth` is
  // the level of the value itself and matters only for indentation.
  void write(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::object:
        write_object(v, depth);
        break;
      case Json::value_t::array:
        write_array(v, depth);
        break;
      case Json::value_t::string:
        append_string(v.get_ref<const std::string&>(), ascii_, out_);
        break;
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_integer:
        out_ += std::to_string(v.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned:
        out_ += std::to_string(v.get<std::uint64_t>());
        break;
      case Json::value_t::number_float:
        append_float(v.get<double>(), out_);
        break;
      case Json::value_t::null:
      case Json::value_t::discarded:
      case Json::value_t::binary:
        out_ += "null";
        break;
    }
  }

 private:
  void newline(int depth) {
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  void separator(int depth) {
    if (indented_) {
      out_ += ',';
      newline(depth);
    } else {
      out_ += ", ";
    }
  }

  // Members sit one level deeper than the braces, and the closing brace returns to `depth`.
  // Example at depth 0, indented: "{", newline, two spaces, the member, newline, "}". An empty
  // object stays "{}" in each style.
  void write_object(const Json& v, int depth) {
    if (v.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (first) {
        if (indented_) newline(depth + 1);
        first = false;
      } else {
        separator(depth + 1);
      }
      append_string(it.key(), ascii_, out_);
      out_ += ": ";
      write(it.value(), depth + 1);
    }
    if (indented_) newline(depth);
    out_ += '}';
  }

  void write_array(const Json& v, int depth) {
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& item : v) {
      if (first) {
        if (indented_) newline(depth + 1);
        first = false;
      } else {
        separator(depth + 1);
      }
      write(item, depth + 1);
    }
    if (indented_) newline(depth);
    out_ += ']';
  }

  std::string& out_;
  bool indented_;
  bool ascii_;
};

}  // namespace

void write_json(const Json& doc, JsonStyle style, std::string& out) {
  Writer(style, out).write(doc, 0);
}

std::string write_json(const Json& doc, JsonStyle style) {
  std::string out;
  write_json(doc, style, out);
  return out;
}

std::string format_json_float(double value) {
  std::string out;
  append_float(value, out);
  return out;
}

// The result is a reference, either into `obj`, and then valid only as long as that member is, or
// to the static null, which outlives the call.
const Json& member_or_null(const Json& obj, const char* key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// Tracks open brackets on an explicit stack and counts a member at each colon directly inside an
// object, so repeated keys count each time. Example: {"a":[1],"b":{"c":2}} gives the outer object
// 2 members, the inner one 1, and a total of 3.
void check_json_limits(std::string_view text, const JsonLimits& limits) {
  // Per open bracket: whether it is an object, and its members so far.
  std::vector<std::pair<bool, std::size_t>> open;
  std::size_t total = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // Tested before the push: with a limit of 200, the 200th open bracket passes and the 201st
        // throws. The stack therefore never outgrows the limit either.
        if (static_cast<int>(open.size()) >= limits.max_depth) {
          throw JsonLimitError("JSON nested deeper than " + std::to_string(limits.max_depth) + " levels");
        }
        open.emplace_back(c == '{', 0);
        break;
      case ']':
      case '}':
        // A closer pops whatever is open without comparing kinds, and a stray one is ignored;
        // mismatches are left for the parser to reject.
        if (!open.empty()) open.pop_back();
        break;
      case ':':
        if (!open.empty() && open.back().first) {
          if (++open.back().second > limits.max_object_members) {
            throw JsonLimitError("JSON object with more than " + std::to_string(limits.max_object_members) +
                                 " members");
          }
          if (++total > limits.max_total_members) {
            throw JsonLimitError("JSON with more than " + std::to_string(limits.max_total_members) +
                                 " object members");
          }
        }
        break;
      default:
        break;
    }
  }
}

Json parse_json(std::string_view text, const JsonLimits& limits) {
  // Must come before the parse, since the limits exist to stop the document from being built at
  // all.
  check_json_limits(text, limits);
  return Json::parse(text.begin(), text.end());
}

}  // namespace zelko
