/*
 * Fixes the exact text the JSON writer produces and the limits the reader enforces. One sample
 * document goes through the three writer styles and is compared byte for byte, so a change in
 * spacing, key order, escaping or number format shows up at once. Further tests cover single
 * floats, broken UTF-8 and non-finite numbers. On the reading side, depth is bounded for any text,
 * while object sizes are bounded only when the request limits are passed.
 */
#include "core/json.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zelko {
namespace {

// Built key by key so that the insertion order ("zeta" before "alpha") is
// the order the writers must keep.
Json sample_document() {
  Json doc = Json::object();
  doc["zeta"] = 1;
  Json alpha = Json::object();
  alpha["seconds"] = 276.0;
  alpha["tenth"] = 0.1;
  alpha["tiny"] = 1e-05;
  alpha["t"] = 53.992;
  alpha["empty_obj"] = Json::object();
  alpha["empty_list"] = Json::array();
  doc["alpha"] = alpha;
  // Mixes two-byte letters, a four-byte emoji, short escapes, a control character and DEL, because
  // the writer styles treat these differently.
  doc["text"] = "\xC3\x89t\xC3\xA9 \xF0\x9F\x9A\xB5\n\t\"q\" \\ \x01\x7f";
  doc["list"] = Json::array({1, -2, 1e20, 1e15, true, false, nullptr, Json::array(),
                             Json::object({{"k", "v"}})});
  // Larger than a signed 64-bit integer can hold but within the unsigned range, so it must be
  // neither wrapped nor turned into a float.
  doc["big"] = 12345678901234567890ULL;
  return doc;
}

TEST(JsonReader, RefusesNestingDeeperThanTheLimitBeforeBuildingAnything) {
  // Wraps inner in the given number of arrays, or of objects with the single key a.
  const auto nested = [](int depth, char open, char close, const std::string& inner) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open == '{' ? "{\"a\":" : std::string(1, open);
    return s + inner + std::string(static_cast<size_t>(depth), close);
  };
  struct Case {
    std::string text;
    bool refused;
  };
  // The limit itself is still accepted and one level more is refused. In the last case the string
  // goes on after the escaped quote; a scan that took it for the end would count the 5000 braces
  // behind it as nesting.
  const Case cases[] = {
      {nested(kMaxJsonDepth, '[', ']', "1"), false},
      {nested(kMaxJsonDepth + 1, '[', ']', "1"), true},
      {nested(60000, '[', ']', "1"), true},
      {nested(60000, '{', '}', "1"), true},
      {nested(60000, '[', ']', ""), true},  // malformed and deep: refused for its depth
      // Brackets inside strings are text, escaped quotes included.
      {"{\"a\": \"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') + "\"}", false},
  };
  for (const auto& c : cases) {
    if (c.refused) {
      // Only the first 40 characters go into the message, as some texts run to hundreds of
      // thousands.
      EXPECT_THROW((void)parse_json(c.text), JsonLimitError) << c.text.substr(0, 40);
    } else {
      EXPECT_NO_THROW((void)parse_json(c.text)) << c.text.substr(0, 40);
    }
  }
}

TEST(JsonReader, RequestLimitsBoundObjectSizes) {
  std::string members;
  // Produces k0 to k1000 without the outer braces, so the list can be reused and cut below.
  for (int i = 0; i < 1001; ++i) members += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\": 1";
  EXPECT_THROW((void)parse_json("{" + members + "}", kRequestJsonLimits), JsonLimitError);
  EXPECT_NO_THROW((void)parse_json("{" + members + "}"));  // our own files may hold large objects
  // Colons inside strings and in arrays are no members.
  EXPECT_NO_THROW((void)parse_json("[\"" + std::string(5000, ':') + "\"]", kRequestJsonLimits));
  std::string many = "[";
  // Cutting before k999 leaves k0 to k998, which is 999 members per object. Across 201 objects
  // that makes 200,799, and the list as a whole is refused.
  for (int i = 0; i < 201; ++i) many += (i ? "," : "") + std::string("{") + members.substr(0, members.find(",\"k999\"")) + "}";
  EXPECT_THROW((void)parse_json(many + "]", kRequestJsonLimits), JsonLimitError);
}

TEST(JsonWriter, IndentedAsciiEscapesEveryNonAsciiCharacter) {
  const std::string expected = R"({
  "zeta": 1,
  "alpha": {
    "seconds": 276.0,
    "tenth": 0.1,
    "tiny": 1e-05,
    "t": 53.992,
    "empty_obj": {},
    "empty_list": []
  },
  "text": "\u00c9t\u00e9 \ud83d\udeb5\n\t\"q\" \\ \u0001\u007f",
  "list": [
    1,
    -2,
    1e+20,
    1000000000000000.0,
    true,
    false,
    null,
    [],
    {
      "k": "v"
    }
  ],
  "big": 12345678901234567890
})";
  EXPECT_EQ(write_json(sample_document(), JsonStyle::kIndentedAscii), expected);
}

TEST(JsonWriter, IndentedUtf8KeepsTextAsIs) {
  // An ordinary literal, because raw bytes are needed here. Letters, emoji and DEL pass through
  // unchanged, but the control character keeps its escape since JSON allows no raw ones in
  // strings.
  const std::string expected = "{\n"
      "  \"zeta\": 1,\n"
      "  \"alpha\": {\n"
      "    \"seconds\": 276.0,\n"
      "    \"tenth\": 0.1,\n"
      "    \"tiny\": 1e-05,\n"
      "    \"t\": 53.992,\n"
      "    \"empty_obj\": {},\n"
      "    \"empty_list\": []\n"
      "  },\n"
      "  \"text\": \"\xC3\x89t\xC3\xA9 \xF0\x9F\x9A\xB5\\n\\t\\\"q\\\" \\\\ \\u0001\x7f\",\n"
      "  \"list\": [\n"
      "    1,\n"
      "    -2,\n"
      "    1e+20,\n"
      "    1000000000000000.0,\n"
      "    true,\n"
      "    false,\n"
      "    null,\n"
      "    [],\n"
      "    {\n"
      "      \"k\": \"v\"\n"
      "    }\n"
      "  ],\n"
      "  \"big\": 12345678901234567890\n"
      "}";
  EXPECT_EQ(write_json(sample_document(), JsonStyle::kIndentedUtf8), expected);
}

TEST(JsonWriter, CompactAsciiIsOneLineWithSpacedSeparators) {
  // A space follows each comma and colon outside strings, and no line breaks are added.
  const std::string expected =
      R"({"zeta": 1, "alpha": {"seconds": 276.0, "tenth": 0.1, "tiny": 1e-05, "t": 53.992, )"
      R"("empty_obj": {}, "empty_list": []}, )"
      R"("text": "\u00c9t\u00e9 \ud83d\udeb5\n\t\"q\" \\ \u0001\u007f", )"
      R"("list": [1, -2, 1e+20, 1000000000000000.0, true, false, null, [], {"k": "v"}], )"
      R"("big": 12345678901234567890})";
  EXPECT_EQ(write_json(sample_document(), JsonStyle::kCompactAscii), expected);
}

TEST(JsonWriter, FormatsFloatsInShortestRoundTripForm) {
  // Plain notation covers 0.0001 up to below 1e16; outside that the exponent has a sign and at
  // least two digits, so 0.00001 gives 1e-05. Whole values keep .0 to stay floats when read back,
  // and negative zero keeps its sign. 9007199254740993 is no double, so the literal itself already
  // rounds to the even neighbour ending in 992.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {276.0, "276.0"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {53.992, "53.992"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1.5e-07, "1.5e-07"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e20, "1e+20"},
      {1e100, "1e+100"},
      {-2.5, "-2.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {123456.789, "123456.789"},
      {1.0 / 3.0, "0.3333333333333333"},
      {9007199254740993.0, "9007199254740992.0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_float(c.value), c.text) << c.value;
  }
}

TEST(JsonWriter, KeepsIntegersAsIntegersAndRoundTripsParsedText) {
  // 3 and 3.0 are equal in value but must keep their types through a round trip; the extra zero in
  // 2.50 is not preserved.
  const Json doc = parse_json(R"({"a": 3, "b": 3.0, "c": -7, "d": 2.50})");
  EXPECT_EQ(write_json(doc, JsonStyle::kCompactAscii), R"({"a": 3, "b": 3.0, "c": -7, "d": 2.5})");
}

TEST(JsonWriter, RepairsInvalidUtf8InsteadOfThrowing) {
  Json doc = Json::object();
  // The byte c3 announces a second byte, but a bracket follows: only c3 is replaced and the
  // bracket stays. The three bytes after b encode a surrogate, which UTF-8 forbids, and each
  // becomes its own replacement character. Keys are repaired like values.
  doc["bad\xff"] = "a\xc3(b\xed\xa0\x80";
  EXPECT_EQ(write_json(doc, JsonStyle::kCompactAscii),
            R"({"bad\ufffd": "a\ufffd(b\ufffd\ufffd\ufffd"})");
  // The UTF-8 style writes text through unescaped, so parsing its output again shows that the
  // repair happens there too.
  const std::string utf8 = write_json(doc, JsonStyle::kIndentedUtf8);
  EXPECT_NO_THROW((void)parse_json(utf8));
}

TEST(JsonWriter, WritesNonFiniteFloatsInsideDocumentsAsNull) {
  // JSON has no NaN; the null takes its place so the later elements keep their positions.
  Json doc = Json::array({std::nan(""), 1.5});
  EXPECT_EQ(write_json(doc, JsonStyle::kCompactAscii), "[null, 1.5]");
}

}  // namespace
}  // namespace zelko
