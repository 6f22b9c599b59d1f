/*
 * Pins down how a model's reply text becomes a CombinedAnalysis, what the prompts must contain,
 * and how one whole request runs against a local double of the service. A reply loses its code
 * fences, is parsed, checked for shape and sorted; text that does not parse goes through a salvage
 * that keeps the entries that are complete. kReply is the sample that the parsing tests and the
 * request test share, so changing it shifts expectations in several of them. Many parsing calls
 * run inside a GoogleTest stdout capture, and as only one capture may be open at a time, each has
 * to end before the next begins.
 */
#include "analysis/clip_analysis.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "analysis/prompts.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "ai/ai_test_support.hpp"
#include "ai/gemini_direct.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

// Parses while stdout is captured and throws the captured text away. Don't call it while a capture
// is already open, and use it only for replies expected to parse: a throw would skip the line that
// ends the capture.
CombinedAnalysis quiet_parse(const std::string& text, const std::string& finish = "STOP") {
  ::testing::internal::CaptureStdout();
  CombinedAnalysis a = parse_combined_reply(text, finish);
  ::testing::internal::GetCapturedStdout();
  return a;
}

// Collects one string field per entry, in list order, so a single comparison checks both the order
// and the number of entries. A missing key gives an empty string and not a shorter list.
std::vector<std::string> field(const Json& list, const char* key) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.value(key, std::string()));
  return out;
}

// The entries are out of time order, and two highlights share 00:05, so sorting and the handling
// of ties both show in the result. The descriptions name the expected order. The braces inside one
// description are there for the salvage, which must not take them for the start or end of an
// object.
const std::string kReply = R"({
  "upside_down": true,
  "highlights": [
    {"timecode": "00:40", "end_timecode": "00:48", "category": "crash", "excitement": 9, "description": "third"},
    {"timecode": "00:05", "end_timecode": "00:12", "category": "technical", "excitement": 6, "description": "first"},
    {"timecode": "00:05", "end_timecode": "00:15", "category": "scenery", "excitement": 3, "description": "second {brace}"}
  ],
  "speech": [{"timecode": "00:50", "end_timecode": "00:52", "speaker": "rider", "kind": "reaction", "description": "woo"}],
  "dead_zones": [{"start": "01:30", "end": "01:40", "reason": "pocket"}, {"start": "01:00", "end": "01:10", "reason": "ground"}]
})";

TEST(ReplyParsing, ReadsSortsAndCleansAReply) {
  const CombinedAnalysis a = quiet_parse(kReply);
  EXPECT_TRUE(a.upside_down);
  // Both 00:05 entries keep the order they had in the reply, so a sort that isn't stable could
  // swap "first" and "second {brace}".
  EXPECT_EQ(field(a.highlights, "description"), (std::vector<std::string>{"first", "second {brace}", "third"}));
  EXPECT_EQ(a.highlights[0]["timecode"], "00:05");  // timecode text is kept as received
  EXPECT_EQ(field(a.dead_zones, "reason"), (std::vector<std::string>{"ground", "pocket"}));
  ASSERT_EQ(a.speech.size(), 1u);
  EXPECT_EQ(a.speech[0]["end_timecode"], "1:03");  // 2 s raised to 5, plus 8
}

TEST(ReplyParsing, StripsCodeFences) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"```json\n{\"a\": 1}\n```", "{\"a\": 1}"},
      {"  ```\n{\"a\": 1}```  ", "{\"a\": 1}"},
      {"```", ""},
      {"{\"a\": 1}", "{\"a\": 1}"},
      {"\n\n  {\"a\": 1} \n", "{\"a\": 1}"},
      {"```json\n[1, 2]\n``` trailing", "[1, 2]\n``` trailing"},
  };
  // A closing fence is removed only when nothing but whitespace follows it: in the "trailing" case
  // the opening fence goes and the rest stays as it is. A lone fence leaves an empty string.
  for (const auto& c : cases) EXPECT_EQ(strip_markdown_fences(c.in), c.out) << c.in;
  EXPECT_EQ(field(quiet_parse("```json\n" + kReply + "\n```").highlights, "description").size(), 3u);
}

TEST(ReplyParsing, SalvagesTruncatedReplies) {
  // Only the scenery highlight ends at 00:15, so this finds the third one although two share the
  // start 00:05. Adding 20 cuts right after the comma behind its timecode, which leaves that
  // object open while the two before it are closed.
  const size_t third = kReply.find("\"timecode\": \"00:05\", \"end_timecode\": \"00:15\"");
  // The category of the first highlight comes before its closing brace, so a cut here leaves no
  // complete entry at all.
  const size_t first = kReply.find("\"category\": \"crash\"");
  const struct {
    std::string text;
    std::vector<std::string> highlights;
    size_t speech;
  } cases[] = {
      // Cut inside the third highlight: the first two survive, sorted.
      {kReply.substr(0, third + 20), {"first", "third"}, 0},
      // Cut inside the first highlight: nothing.
      {kReply.substr(0, first), {}, 0},
      // Prose before a valid object: read through the salvage, orientation lost.
      {"Here is the analysis you asked for: " + kReply, {"first", "second {brace}", "third"}, 1},
      {"no json at all", {}, 0},
      {"", {}, 0},
  };
  for (const auto& c : cases) {
    const CombinedAnalysis a = quiet_parse(c.text, "MAX_TOKENS");
    // On failure the text length tells the cases apart, which is shorter than printing a whole
    // reply.
    EXPECT_EQ(field(a.highlights, "description"), c.highlights) << c.text.size();
    EXPECT_EQ(a.speech.size(), c.speech) << c.text.size();
    // Holds for each case, even where the text still contains "upside_down": true, because the
    // salvage brings back only the three lists.
    EXPECT_FALSE(a.upside_down);
    if (c.highlights.empty()) {
      EXPECT_TRUE(a.dead_zones.empty());
    }
  }
  ::testing::internal::CaptureStdout();
  // The salvaged object holds all three lists, with an empty array for those that were not
  // reached, so a reader needs no check for absent keys.
  EXPECT_EQ(salvage_partial_combined_json(R"({"highlights": [{"timecode": "0:01"}, {"timecode": "0:0)"),
            parse_json(R"({"highlights": [{"timecode": "0:01"}], "speech": [], "dead_zones": []})"));
  // A complete dead zone alone does not count as a successful salvage: without a highlight or
  // speech entry the result is nullopt.
  EXPECT_EQ(salvage_partial_combined_json(R"({"dead_zones": [{"start": "0:01", "end": "0:02"}]})"), std::nullopt);
  ::testing::internal::GetCapturedStdout();
}

TEST(ReplyParsing, WarnsAboutUnfinishedRepliesInTheLog) {
  testing::TempDir dir;
  // The log must be pointed at the file before the parse, or the warning would not be found there.
  // With to_stderr off, the file is where the test looks for it.
  init_service_log(dir / "zelko.log", {.max_bytes = kLogMaxBytes, .backups = 3, .to_stderr = false});
  ::testing::internal::CaptureStdout();
  // kReply is complete and valid, so the warning can only come from the finish reason, not from a
  // failed parse.
  parse_combined_reply(kReply, "MAX_TOKENS");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(read_file(dir / "zelko.log").find("[WARNING] The AI reply ended with finish reason MAX_TOKENS"),
            std::string::npos);
}

TEST(ReplyParsing, RefusesRepliesOfTheWrongShape) {
  // These texts are all valid JSON, so the salvage is no way out: a wrong top level, a list
  // holding something other than objects, or an object in place of a list has to throw. Text that
  // is not JSON gives an empty analysis instead, as the salvage cases show. The capture is opened
  // by hand here because EXPECT_THROW catches the exception before the capture is ended.
  for (const char* text : {"[1, 2]", "\"text\"", "42", R"({"highlights": [1, 2]})", R"({"speech": ["x"]})",
                           R"({"dead_zones": [null]})", R"({"highlights": {"a": 1}})"}) {
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(parse_combined_reply(text, "STOP"), MalformedReplyError) << text;
    ::testing::internal::GetCapturedStdout();
  }
  // A null list is the exception among the wrong types and reads as an empty one.
  EXPECT_TRUE(quiet_parse(R"({"highlights": null})").highlights.empty());
}

// The value is rewritten in place. Numbers and numeric strings, with or without spaces around
// them, become integers; whatever can't be read as a number loses its key, so later code sees
// either an integer or nothing. 7.6 gives 8 but 6.5 gives 6, so replacing the rounding with
// std::round, which would give 7, breaks this table.
TEST(ReplyParsing, NormalizesExcitementToIntegers) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"excitement": 7})", R"({"excitement": 7})"},
      {R"({"excitement": "7"})", R"({"excitement": 7})"},
      {R"({"excitement": 7.6})", R"({"excitement": 8})"},
      {R"({"excitement": 6.5})", R"({"excitement": 6})"},
      {R"({"excitement": " 9 "})", R"({"excitement": 9})"},
      {R"({"excitement": "high"})", R"({})"},
      {R"({"excitement": null})", R"({})"},
      {R"({"excitement": [7]})", R"({})"},
      {R"({"other": 1})", R"({"other": 1})"},
  };
  for (const auto& c : cases) {
    Json hl = parse_json(c.in);
    normalize_excitement(hl);
    EXPECT_EQ(hl, parse_json(c.out)) << c.in;
  }
}

TEST(HighlightReply, SortsStrongestFirstAndKeepsTopN) {
  const char* reply = R"([{"timecode": "0:10", "excitement": 4}, {"timecode": "0:20", "excitement": "9"},
                          {"timecode": "0:30"}, {"timecode": "0:40", "excitement": 9}])";
  // The string "9" ranks equal to the number 9, and the tie keeps reply order, so 0:20 precedes
  // 0:40. The entry without a score goes last, after the 4.
  EXPECT_EQ(field(parse_highlight_reply(reply, std::nullopt), "timecode"),
            (std::vector<std::string>{"0:20", "0:40", "0:10", "0:30"}));
  // The limit is applied to the same reply that gives four entries when it is nullopt.
  EXPECT_EQ(parse_highlight_reply(reply, 2).size(), 2u);
  ::testing::internal::CaptureStdout();
  // Unlike a wrongly shaped combined reply, text without JSON gives an empty list here and no
  // exception.
  EXPECT_TRUE(parse_highlight_reply("sorry", std::nullopt).empty());
  ::testing::internal::GetCapturedStdout();
}

// The wording follows the share of target in total footage: 6 / 60 is 10%, 15 / 60 is 25%, 30 / 60
// is 50% and 40 / 60 rounds to 67%, one case for each of the four levels. The clip length is given
// in seconds but the other two in minutes, so 95 becomes 1.6. A total of 0 can't be divided by and
// is treated as 100%.
TEST(Selectivity, DescribesTheTargetAgainstTheSource) {
  const struct {
    double clip_seconds;
    std::optional<double> target;
    double total;
    const char* line;
  } cases[] = {
      {95, 6, 60, "This clip is 1.6 minutes, part of 60 minutes of total footage. The target highlight reel is 6 minutes "
                  "(10% of source). Be VERY selective — only the absolute best moments. Skip anything below excitement 7."},
      {95, 15, 60, "This clip is 1.6 minutes, part of 60 minutes of total footage. The target highlight reel is 15 minutes "
                   "(25% of source). Be Selective — focus on the strongest moments only. Skip anything below excitement 5."},
      {600, 30, 60, "This clip is 10.0 minutes, part of 60 minutes of total footage. The target highlight reel is 30 minutes "
                    "(50% of source). Be Moderately selective — include clearly interesting moments but skip the mundane."},
      {95, 40, 60, "This clip is 1.6 minutes, part of 60 minutes of total footage. The target highlight reel is 40 minutes "
                   "(67% of source). Be Inclusive — include most interesting moments, only skip truly boring footage."},
      {95, 3, 0, "This clip is 1.6 minutes, part of 0 minutes of total footage. The target highlight reel is 3 minutes "
                 "(100% of source). Be Inclusive — include most interesting moments, only skip truly boring footage."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_selectivity_guidance(c.clip_seconds, c.target, c.total, 4),
              std::string("\n## SELECTIVITY\n") + c.line);
  }
  // Without a target there is no section at all, not even the heading, so the prompt can take the
  // result unconditionally.
  EXPECT_EQ(build_selectivity_guidance(95, std::nullopt, 60, 4), "");
}

TEST(Prompts, CombinedPromptHoldsEveryRequiredPieceInOrder) {
  // The rule character takes several bytes in UTF-8, so the line is built by appending a string 40
  // times; the std::string fill constructor repeats a single char.
  const std::string line = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "═";
    return s;
  }();
  const std::string prompt = build_combined_prompt("enduro", "\n## SELECTIVITY\nThis clip is 1.6 minutes");
  // The order of this list is part of the test. A piece may be listed twice, as "4:38" is, when
  // the prompt has to contain it at two places. Anyone who moves or rewords a prompt section has
  // to change the matching piece here too.
  const std::vector<std::string> in_order = {
      "You are an expert action sports video editor specializing in enduro.\n"
      "Analyze this video for BOTH highlights and speech, and return a single JSON object with two arrays.",
      line + "\n## TASK 1: HIGHLIGHT DETECTION\n" + line + "\n\n",
      "## AUDIO SIGNALS", "yeah", "whoa", "that was sick", "CRITICAL TIMING RULE", "INSTANT",
      "The action is 2-5", "4:36", "4:38", "4:33", "REFLECTIVE", "I got that on video!", "did you see that?",
      "you alright?", "that was insane", "5-10", "4:40", "4:48", "4:38", "NOT 4:45.", "buildup → action → reaction",
      "## VISUAL SIGNALS", "Look for these on screen:",
      "## ZELKO LEVEL (calibrated for enduro)",
      "1-3: Mildly interesting (routine stream crossing, gentle terrain change)",
      "4-5: Noteworthy (moderate obstacle, nice scenery, small reaction from rider)",
      "6-7: Exciting (technical challenge, audible rider reaction, close call)",
      "8-9: Major moment (big crash/save, loud rider reaction, impressive skill)",
      "10: The moment of the ride (the story you tell at camp that night)",
      "11: Legendary — the moment that defines the entire trip. Use sparingly.",
      "## ANTI-PATTERNS — NEVER score these higher than 2", "drop entirely (do not return as a highlight at all).",
      "## WHAT IS NOT AN ANTI-PATTERN", "## SCORING DISCIPLINE", "(2-3)", "≥6",
      "## CUT POINT RULES (critical for edit quality)", "2-3 seconds", "Minimum duration", "6 seconds", "8-20 seconds",
      line + "\n## TASK 1B: REPRESENTATIVE ACTIVITY (required)\n" + line + "\n\n",
      "1-3 sections", "what enduro looks like", "## STRICT REQUIREMENT — what counts as \"activity\"",
      "engaged in enduro", "15-30 seconds", "2-4", "DO NOT manufacture one", "\"highlights\"",
      line + "\n## TASK 2: SPEECH DETECTION\n" + line + "\n\n",
      "a genuine gap of 5+ seconds of silence", "30-60+", "When in doubt, make end_timecode 3 seconds later than you think",
      "## SPEECH KIND CLASSIFICATION (required)", "to_camera", "SHORT (≤5 seconds)", "dialogue", "chatter",
      "CRITICAL DECISION TESTS — apply IN ORDER:", "Be thorough — capture even brief or quiet speech moments.",
      line + "\n## TASK 3: DEAD ZONE DETECTION\n" + line + "\n\n",
      line + "\n## TASK 4: ORIENTATION CHECK\n" + line + "\n\n",
      "## CATEGORY GUIDANCE", "milestone", "wildlife", "landmark", "scenery",
      "## COMBINED OUTPUT FORMAT",
      "Return ONLY a valid JSON object (no markdown, no backticks, no explanation):\n{\n  \"upside_down\": true or false,\n"
      "  \"highlights\": [\n    {\n      \"timecode\": \"MM:SS\",\n      \"end_timecode\": \"MM:SS\",\n"
      "      \"category\": \"crash|reaction|technical|scenery|speed|obstacle|close_call|group|activity|milestone|wildlife|landmark|other\",\n"
      "      \"excitement\": 1-11,\n      \"description\": \"what happens AND what you hear\",\n      \"audio_cue\": true or false\n    }\n  ],\n"
      "  \"speech\": [\n    {\n      \"timecode\": \"MM:SS\",\n      \"end_timecode\": \"MM:SS\",\n"
      "      \"description\": \"what is said or heard\",\n      \"speaker\": \"rider|group|unknown\",\n"
      "      \"kind\": \"to_camera|reaction|dialogue|chatter\"\n    }\n  ],\n"
      "  \"dead_zones\": [\n    {\n      \"start\": \"MM:SS\",\n      \"end\": \"MM:SS\",\n"
      "      \"reason\": \"brief description of why this footage is unusable\"\n    }\n  ]\n}",
      "Sort all arrays by timecode/start. Return ONLY valid JSON. If there are no dead zones, return an empty array for dead_zones.\n"
      "Start your response with { and nothing else — no preamble, no explanation, no markdown.\n"
      "\n## SELECTIVITY\nThis clip is 1.6 minutes",
  };
  size_t pos = 0;
  for (const auto& piece : in_order) {
    const size_t found = prompt.find(piece, pos);
    // This has to stop the test: after a miss, found is npos, and adding the piece size would wrap
    // around to a small position and make the later searches meaningless.
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece;
    // The next search begins behind this match, so pieces can't overlap and one occurrence can't
    // serve two entries.
    pos = found + piece.size();
  }
  // Neither argument contains a placeholder in this call, so a leftover one could only come from
  // the template.
  EXPECT_EQ(prompt.find("{sport}"), std::string::npos);
  EXPECT_EQ(prompt.find("{selectivity_guidance}"), std::string::npos);
  // The user's sport text is taken literally, placeholders and all.
  EXPECT_NE(build_combined_prompt("{selectivity_guidance}", "").find("specializing in {selectivity_guidance}."),
            std::string::npos);
}

TEST(Prompts, HighlightOnlyPromptHasItsOwnOpeningAndFormat) {
  const std::string p = build_highlight_prompt("action sports", "");
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(p.rfind("You are an expert action sports video editor specializing in action sports content.\n"
                    "Analyze this video and identify the best moments for a highlight reel.", 0), 0u);
  for (const char* piece : {"## AUDIO SIGNALS", "## VISUAL SIGNALS", "## ZELKO LEVEL (calibrated for action sports)",
                            "## OUTPUT FORMAT", "Return ONLY a JSON array (no markdown, no backticks). Each element:",
                            "timestamp in MM:SS format", "end of the moment in MM:SS format",
                            "[\"crash\", \"reaction\", \"technical\", \"scenery\", \"speed\", \"obstacle\", \"close_call\", "
                            "\"group\", \"milestone\", \"wildlife\", \"landmark\", \"other\"]",
                            "integer 1-11", "Rider drops into steep rocky chute, shouts YEAH on exit",
                            "Sort by timecode. Return ONLY valid JSON."}) {
    EXPECT_NE(p.find(piece), std::string::npos) << piece;
  }
  // The closing quote matters: it targets "activity" as a quoted category, which this prompt's
  // list leaves out, and still lets the word occur in running text.
  EXPECT_EQ(p.find("activity\""), std::string::npos);
  EXPECT_EQ(p.find("TASK"), std::string::npos);
}

// The whole request against the AI double: prompt, settings and reading.
TEST(CombinedRequest, AnalysesAnUploadedClipThroughTheService) {
  // The double has to run first, since its port goes into the client's address, and its reply has
  // to be scripted before the request is made.
  auto service = testing::start_double(testing::gemini_double_binary(), {"--api-key", "k"});
  testing::script(service, Json{{"replies", Json::array({Json{{"text", "```json\n" + kReply + "\n```"},
      {"usage", {{"promptTokenCount", 120000}, {"candidatesTokenCount", 900}, {"thoughtsTokenCount", 700}, {"totalTokenCount", 121600}}}}})}});
  testing::TempDir dir;
  init_service_log(dir / "zelko.log", {.max_bytes = kLogMaxBytes, .backups = 3, .to_stderr = false});
  GeminiDirectClient client("k", "http://127.0.0.1:" + std::to_string(service.port()));
  testing::RecordedWaits waits;
  ::testing::internal::CaptureStdout();
  const CombinedAnalysis a = analyze_video_combined(client, AiFileRef{"files/a", "u", "ACTIVE"}, "dirtbike", true,
                                                    "", nullptr, 600, waits.timing());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(a.highlights.size(), 3u);
  // Orientation does not survive the salvage, so a true value here also shows that the fenced
  // reply was parsed as a whole.
  EXPECT_TRUE(a.upside_down);
  // Stops the test before the dereference below if no usage was read.
  ASSERT_TRUE(a.usage);
  // The cost is a computed floating-point value, so it is compared within a tiny tolerance and not
  // for equality.
  EXPECT_NEAR((*a.usage)["cost"].get<double>(), 0.05414, 1e-12);
  const Json sent = testing::received(service).back()["json"];
  // Comparing with the builder's own output proves that the prompt is sent unchanged as the second
  // part; its wording is checked by the prompt tests, so rewording it doesn't break this one.
  EXPECT_EQ(sent["contents"][0]["parts"][1]["text"], build_combined_prompt("dirtbike", ""));
  EXPECT_EQ(sent["generationConfig"]["mediaResolution"], "MEDIA_RESOLUTION_LOW");
}

}  // namespace
}  // namespace zelko
