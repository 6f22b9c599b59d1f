/*
 * Writes JSON documents as text in a chosen style and reads text back under size limits. Writing
 * goes through Writer, which walks the document recursively and appends to one output string, with
 * append_float and append_string forming the scalars. Reading lets nlohmann's parser send its
 * events to CountingReader, which counts each value or key before passing it to the library's
 * document builder, so an oversized text is refused while it is being read, not after it has
 * filled memory.
 */
#include "core/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/text.hpp"

namespace zelko {
namespace {

void append_float(double value, std::string& out) {
  // JSON has no notation for NaN or the infinities.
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
  // atoi needs a terminated string; the zero-filled buffer supplies the end after the exponent
  // digits.
  const int exponent = std::atoi(sci.data() + e_pos + 1);
  // Exponents from -4 to 15 are written out: 0.0001 stays "0.0001" but 0.00001 becomes "1e-05",
  // and 1e15 ends in ".0" while 1e16 becomes "1e+16".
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

  // 0.00012 is "1.2e-04": after "0." come 4 - 1 = 3 zeros, then "12".
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  const size_t int_len = static_cast<size_t>(exponent) + 1;
  // Too few digits for the integer part, so zeros fill it: 100 is "1e+02", giving "1", two zeros
  // and ".0". The ".0" makes a reader take the number as a float again, not as an integer.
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

// Appends one document to a string it does not own. kCompactAscii is the one style on a single
// line, and still puts a space after commas and colons; kIndentedUtf8 is the one that leaves
// non-ASCII text unescaped.
class Writer {
 public:
  Writer(JsonStyle style, std::string& out)
      : out_(out),
        indented_(style != JsonStyle::kCompactAscii),
        ascii_(style != JsonStyle::kIndentedUtf8) {}

  // `depth` is the level of the line the value starts on; the contents of a list or object are
  // written at depth + 1.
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
      // Signed and unsigned integers are read by their own types, so values above the signed
      // 64-bit maximum keep their sign and digits.
      case Json::value_t::number_integer:
        out_ += std::to_string(v.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned:
        out_ += std::to_string(v.get<std::uint64_t>());
        break;
      case Json::value_t::number_float:
        append_float(v.get<double>(), out_);
        break;
      // Binary and discarded values have no JSON text form, so null takes their place and the
      // output stays valid.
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

  // `depth` is that of the item about to follow; the compact style ignores it.
  void separator(int depth) {
    if (indented_) {
      out_ += ',';
      newline(depth);
    } else {
      out_ += ", ";
    }
  }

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
    // The closing brace goes back to the level of the line that opened the object.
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

// Appends to `out` without clearing it, so a caller can put text before the document.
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

// Returns a reference into `obj`, or to a null that lives as long as the process, so `obj` must
// outlive the result. As null is itself not an object, lookups can be chained: a missing step
// simply yields null again. An absent key and a stored null cannot be told apart.
const Json& member_or_null(const Json& obj, const char* key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

namespace {

// Builds the document as nlohmann's own reader does, counting every value as
// it arrives and throwing at the first one past a limit.
class CountingReader {
 public:
  // `true` makes the builder throw on a syntax error. `limits` is kept by reference and must
  // outlive the reader.
  CountingReader(Json& root, const JsonLimits& limits) : dom_(root, true), limits_(limits) {}

  bool null() {
    value();
    return dom_.null();
  }
  bool boolean(bool v) {
    value();
    return dom_.boolean(v);
  }
  bool number_integer(Json::number_integer_t v) {
    value();
    return dom_.number_integer(v);
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    value();
    return dom_.number_unsigned(v);
  }
  bool number_float(Json::number_float_t v, const std::string& text) {
    value();
    return dom_.number_float(v, text);
  }
  bool string(std::string& v) {
    value();
    return dom_.string(v);
  }
  bool binary(Json::binary_t& v) {
    value();
    return dom_.binary(v);
  }

  // The parser does not know the size of an object or list in advance when reading text, so `n`
  // cannot serve for the limits and the items are counted as they come.
  bool start_object(std::size_t n) {
    open(true);
    return dom_.start_object(n);
  }
  // Each end event undoes the push made by open(), which keeps the last entry of open_ the
  // innermost container.
  bool end_object() {
    open_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    open(false);
    return dom_.start_array(n);
  }
  bool end_array() {
    open_.pop_back();
    return dom_.end_array();
  }

  // Keys arrive only inside an open object, so open_ is not empty here. A repeated key counts each
  // time. With a limit of 3, the fourth key is refused before it is stored.
  bool key(std::string& k) {
    if (++open_.back().count > limits_.max_object_members) {
      refuse("an object of more than " + grouped_count(limits_.max_object_members) + " members");
    }
    if (++members_ > limits_.max_total_members) {
      refuse("more than " + grouped_count(limits_.max_total_members) + " object members in all");
    }
    return dom_.key(k);
  }

  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
    return dom_.parse_error(at, token, e);
  }

 private:
  struct Open {
    bool object;
    std::size_t count;  // members or items so far
  };

  [[noreturn]] static void refuse(const std::string& held) { throw JsonLimitError(true, held); }

  // One more value: an item of the list it is in, and one of the whole text.
  void value() {
    // Values inside an object are skipped here because key() has already counted them as members.
    // In [1, {"a": 2}] the list has 2 items, the object 1 member, and the whole text 4 values: the
    // list, 1, the object and 2.
    if (!open_.empty() && !open_.back().object && ++open_.back().count > limits_.max_array_elements) {
      refuse("a list of more than " + grouped_count(limits_.max_array_elements) + " items");
    }
    if (++values_ > limits_.max_total_values) refuse("more than " + grouped_count(limits_.max_total_values) + " values");
  }

  // The container is counted before it is pushed, so it counts as an item of its parent and not of
  // itself. The outermost one is level 1: with a maximum depth of 2, [[1]] passes and the third
  // bracket of [[[1]]] throws.
  void open(bool object) {
    value();
    if (static_cast<int>(open_.size()) >= limits_.max_depth) {
      throw JsonLimitError(false, "values nested deeper than " + std::to_string(limits_.max_depth) + " levels");
    }
    open_.push_back({object, 0});
  }

  // This type is in the library's detail namespace, not its public interface, so a library upgrade
  // can change it.
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  const JsonLimits& limits_;
  // The containers still open, innermost last; its size is the current depth.
  std::vector<Open> open_;
  std::size_t members_ = 0;
  std::size_t values_ = 0;
};

}  // namespace

Json parse_json(std::string_view text, const JsonLimits& limits) {
  Json doc;
  CountingReader reader(doc, limits);
  // The result needs no check: syntax errors and exceeded limits leave by exception, so reaching
  // the return means the whole text was read. Text after the first value is also a syntax error.
  Json::sax_parse(text.begin(), text.end(), &reader);
  return doc;
}

}  // namespace zelko
