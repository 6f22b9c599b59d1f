/*
 * Checks the JSON reader and writer against fixed texts and documents. The reader tests build
 * large or deep texts in memory and parse them with and without the request limits, telling a
 * refusal for size or depth from plain malformed text. The writer tests mostly run one sample
 * document through each of three styles and compare the result byte for byte, so number forms,
 * escapes, spacing and key order are all fixed here. A change to any of these in the writer has to
 * be matched in the expected strings.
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
  // Covers each kind of escape at once: two-byte and four-byte UTF-8, the short escapes, a control
  // character without a short form (0x01) and 0x7f, which the ASCII styles escape and the UTF-8
  // style leaves raw.
  doc["text"] = "\xC3\x89t\xC3\xA9 \xF0\x9F\x9A\xB5\n\t\"q\" \\ \x01\x7f";
  // 1e20 and 1e15 are doubles on either side of the switch to exponent form, so one is written
  // 1e+20 and the other 1000000000000000.0, while 1 and -2 are integers and get no ".0".
  doc["list"] = Json::array({1, -2, 1e20, 1e15, true, false, nullptr, Json::array(),
                             Json::object({{"k", "v"}})});
  // Larger than the signed 64-bit maximum of 9223372036854775807, so it survives only if it is
  // held and written as unsigned.
  doc["big"] = 12345678901234567890ULL;
  return doc;
}

TEST(JsonReader, RefusesNestingDeeperThanTheLimitAtTheBracketPastIt) {
  // Writes `depth` openings, the inner text and as many closings. An object level also needs a
  // key, so depth 2 with braces and "1" gives {"a":{"a":1}}.
  const auto nested = [](int depth, char open, char close, const std::string& inner) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open == '{' ? "{\"a\":" : std::string(1, open);
    return s + inner + std::string(static_cast<size_t>(depth), close);
  };
  struct Case {
    std::string text;
    bool refused;
  };
  // The limit is inclusive: exactly kMaxJsonDepth levels are read and one more is refused. The
  // 60000-level rows go far past it, in lists and in objects alike.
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
      // Only the first 40 characters go into a failure message, since the deep object text alone
      // is 360,001 characters long.
      EXPECT_THROW((void)parse_json(c.text), JsonLimitError) << c.text.substr(0, 40);
    } else {
      EXPECT_NO_THROW((void)parse_json(c.text)) << c.text.substr(0, 40);
    }
  }
}

TEST(JsonReader, RequestLimitsBoundObjectSizes) {
  std::string members;
  // Yields "k0": 1 to "k1000": 1, which is 1,001 members without the surrounding braces, so that
  // the same text can be wrapped or cut below.
  for (int i = 0; i < 1001; ++i) members += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\": 1";
  EXPECT_THROW((void)parse_json("{" + members + "}", kRequestJsonLimits), JsonLimitError);
  EXPECT_NO_THROW((void)parse_json("{" + members + "}"));  // our own files may hold large objects
  // Colons inside strings and in arrays are no members.
  EXPECT_NO_THROW((void)parse_json("[\"" + std::string(5000, ':') + "\"]", kRequestJsonLimits));
  // 501 objects of 999 members: more members in all than a request holds.
  std::string many = "[";
  // Cutting before ,"k999" leaves k0 to k998. That makes 501 * 999 = 500,499 members in all,
  // though no single object is as large as the one of 1,001 refused above.
  for (int i = 0; i < 501; ++i) many += (i ? "," : "") + std::string("{") + members.substr(0, members.find(",\"k999\"")) + "}";
  EXPECT_THROW((void)parse_json(many + "]", kRequestJsonLimits), JsonLimitError);
}

// `n` copies of `item` between brackets.
std::string list_of(size_t n, const std::string& item) {
  std::string out = "[";
  // Room for each item with a comma, plus the two brackets: three items of "0" reserve 8 bytes and
  // use 7. This spares repeated regrowth when millions of items are asked for.
  out.reserve(n * (item.size() + 1) + 2);
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += item;
  }
  return out + "]";
}

TEST(JsonReader, RequestLimitsCountListItemsAndEveryValue) {
  // 90,000 items stay under the bound for one list, so repeating this list can only run into the
  // bound on all values.
  const std::string inner = list_of(90000, "0");
  struct Case {
    const char* what;
    std::string text;
    const char* held;  // what the refusal says it holds; nullptr: read
  };
  // Containers count as values too: 12 lists of 90,000 make 1,080,000 + 12 + 1 = 1,080,013. A null
  // `held` marks a text that must be read.
  const Case cases[] = {
      {"a list at the limit", list_of(100000, "0"), nullptr},
      {"one item more", list_of(100001, "0"), "a list of more than 100,000 items"},
      {"strings, objects and lists count as items", list_of(100001, "\"\""), "a list of more than 100,000 items"},
      {"a list inside an object", "{\"entries\": " + list_of(100001, "{}") + "}", "a list of more than 100,000 items"},
      {"many lists within the total", list_of(11, inner), nullptr},  // 990,012 values
      {"many lists past the total", list_of(12, inner), "more than 1,000,000 values"},
      {"members count as values", list_of(12, list_of(90000, "{\"a\": 1}")), "more than 1,000,000 values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.held) {
      EXPECT_NO_THROW((void)parse_json(c.text, kRequestJsonLimits));
      continue;
    }
    // Caught by hand because EXPECT_THROW would not give access to the exception, whose wording
    // and kind are checked here.
    try {
      (void)parse_json(c.text, kRequestJsonLimits);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "read";
    } catch (const JsonLimitError& e) {
      EXPECT_TRUE(e.too_large());
      EXPECT_EQ(e.what_is_held(), c.held);
    }
    // Reached by the refused rows alone, as the others have already gone on to the next. The same
    // text must parse once the request limits are left off.
    EXPECT_NO_THROW((void)parse_json(c.text));  // no counts but for requests
  }
  // Depth is not size.
  try {
    (void)parse_json(std::string(300, '[') + std::string(300, ']'), kRequestJsonLimits);
    ADD_FAILURE() << "read";
  } catch (const JsonLimitError& e) {
    // Callers can tell the two refusals apart: too_large() is true for counts, as above, and false
    // for nesting.
    EXPECT_FALSE(e.too_large());
  }
}

TEST(JsonReader, RefusesAtTheFirstValuePastALimitWithoutReadingOn) {
  // What follows the value past the limit is never read: text that is not
  // JSON there is never reached, and the refusal is for the count.
  std::string text = list_of(100001, "1");
  // Takes off the closing bracket so that the appended words stand inside the list, directly after
  // item 100,001.
  text.pop_back();
  text += ", not json at all";
  EXPECT_THROW((void)parse_json(text, kRequestJsonLimits), JsonLimitError);
  // Before the limit, the same text is malformed.
  EXPECT_THROW((void)parse_json("[1, 2, not json at all", kRequestJsonLimits), nlohmann::json::parse_error);
  // Thirty million items (a 60 MB body): refused at the hundred thousand
  // and first.
  std::string huge = list_of(30000000, "0");
  EXPECT_THROW((void)parse_json(huge, kRequestJsonLimits), JsonLimitError);
}

// A request as the interface sends the largest of them: an FCPXML export of
// a session of 600 clips and 6,000 moments, every moment seen by two other
// cameras, and each clip's speech.
TEST(JsonReader, RequestLimitsLeaveRoomForTheLargestRealBodies) {
  // A brace list made up of pairs that begin with a string becomes an object; any other brace list
  // becomes an array, as with the two angles in the highlight below.
  const Json angle{{"video_path", "/Volumes/card/DCIM/100GOPRO/GX019999.MP4"}, {"clip", "GX019999.MP4"}, {"offset", 12.25},
                   {"timecode", "1:02"}, {"end_timecode", "1:09"}, {"description", "From the chase camera"},
                   {"excitement", 7}, {"thumbnail", "3f2a9c0d1e4b5a6978877665544332211.jpg"}};
  Json highlight{{"timecode", "1:02"}, {"end_timecode", "1:09"}, {"category", "jump"}, {"excitement", 8},
                 {"zelko_level", 8}, {"description", "Rider clears the double and lands it clean"},
                 {"audio_cue", true}, {"thumbnail", "3f2a9c0d1e4b5a6978877665544332211.jpg"}, {"source", "ai"},
                 {"telemetry_kind", "top_speed"}, {"telemetry", {{{"kind", "top_speed"}, {"label", "31 mph"}}}},
                 {"rider_marked", false}, {"peak", 64.5}, {"peak_from", "landing"}, {"slow_motion", true},
                 {"crop", {{"mode", "offset"}, {"x", 0.4}}}, {"angles", {angle, angle}}};
  const Json speech{{"timecode", "2:10"}, {"end_timecode", "2:14"}, {"description", "Let's go!"},
                    {"speaker", "rider"}, {"kind", "reaction"}, {"thumbnail", "a.jpg"}};
  Json entries = Json::array();
  for (int clip = 0; clip < 600; ++clip) {
    // Pushes one object of four members per clip, with ten highlights and ten speech entries each.
    // All told that is roughly 295,000 values, under a third of the million a request may hold.
    entries.push_back({{"video_path", "/Volumes/card/DCIM/100GOPRO/GX01" + std::to_string(1000 + clip) + ".MP4"},
                       {"video_info", {{"width", 3840}, {"height", 2160}, {"fps_num", 60000}, {"fps_den", 1001},
                                       {"duration", 531.264}, {"start_frames", 0}, {"rotation", 0}}},
                       {"highlights", Json(std::vector<Json>(10, highlight))},
                       {"speech", Json(std::vector<Json>(10, speech))}});
  }
  const std::string body = write_json(Json{{"entries", entries}, {"mode", "cut"}}, JsonStyle::kCompactAscii);
  EXPECT_NO_THROW((void)parse_json(body, kRequestJsonLimits)) << body.size() << " bytes";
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
  // An ordinary literal this time, since the raw UTF-8 bytes are spelled with \x. The 0x01 is
  // still escaped because JSON allows no bare control character below 0x20; 0x7f is not among
  // those and stays as it is.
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
  // The pieces join into one line, so the space before each closing )" is part of the expected
  // output.
  const std::string expected =
      R"({"zeta": 1, "alpha": {"seconds": 276.0, "tenth": 0.1, "tiny": 1e-05, "t": 53.992, )"
      R"("empty_obj": {}, "empty_list": []}, )"
      R"("text": "\u00c9t\u00e9 \ud83d\udeb5\n\t\"q\" \\ \u0001\u007f", )"
      R"("list": [1, -2, 1e+20, 1000000000000000.0, true, false, null, [], {"k": "v"}], )"
      R"("big": 12345678901234567890})";
  EXPECT_EQ(write_json(sample_document(), JsonStyle::kCompactAscii), expected);
}

TEST(JsonWriter, FormatsFloatsInShortestRoundTripForm) {
  // The rows sit at the edges of the format: plain digits from 0.0001 up to below 1e16, exponents
  // outside that range, and ".0" on whole numbers. 9007199254740993 is 2^53 + 1, which no double
  // can hold, so the literal itself becomes ...992. NaN and the infinities have no JSON form and
  // become null.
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
  // 3 and 3.0 must stay distinct after a round trip. The value is kept but not its spelling, so
  // 2.50 comes back as 2.5.
  const Json doc = parse_json(R"({"a": 3, "b": 3.0, "c": -7, "d": 2.50})");
  EXPECT_EQ(write_json(doc, JsonStyle::kCompactAscii), R"({"a": 3, "b": 3.0, "c": -7, "d": 2.5})");
}

TEST(JsonWriter, RepairsInvalidUtf8InsteadOfThrowing) {
  Json doc = Json::object();
  // 0xC3 announces a second byte that "(" is not, so it alone is replaced and "(" is kept. ED A0
  // 80 would encode a surrogate, which UTF-8 forbids, and each of its three bytes gets its own
  // replacement. Keys are repaired like values.
  doc["bad\xff"] = "a\xc3(b\xed\xa0\x80";
  EXPECT_EQ(write_json(doc, JsonStyle::kCompactAscii),
            R"({"bad\ufffd": "a\ufffd(b\ufffd\ufffd\ufffd"})");
  const std::string utf8 = write_json(doc, JsonStyle::kIndentedUtf8);
  EXPECT_NO_THROW((void)parse_json(utf8));
}

TEST(JsonWriter, WritesNonFiniteFloatsInsideDocumentsAsNull) {
  // The null holds the place of the number, so the items after it keep their positions.
  Json doc = Json::array({std::nan(""), 1.5});
  EXPECT_EQ(write_json(doc, JsonStyle::kCompactAscii), "[null, 1.5]");
}

}  // namespace
}  // namespace zelko
