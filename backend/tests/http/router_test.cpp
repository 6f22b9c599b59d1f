/*
 * Sends hand-made requests through a small route table, without a socket, and checks the answers.
 * Each request goes to dispatch, which either answers it or names a route, and invoke then runs
 * that route's handler. Most handlers echo the parameters, query and body they were given, so the
 * tests see the values after decoding, validation and defaults. Others throw, to show how a
 * failure becomes a status, a detail and a code.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace zelko::http {
namespace {

// Sets the raw target and leaves the path, the parameters and the parsed query to the router, so
// percent escapes reach it undecoded.
Request request(const std::string& method, const std::string& target, std::string body = "") {
  Request r;
  r.method = method;
  r.target = target;
  r.headers = {{"host", "localhost:8100"}};
  r.body = std::move(body);
  return r;
}

// Answers with what a handler gets to see. On a route without a body model, "body" comes back as
// null.
Response echo_params(Request& req) {
  Json doc = Json::object();
  for (const auto& [k, v] : req.params) doc[k] = v;
  doc["query"] = req.query;
  doc["body"] = req.json;
  return Response::json(doc);
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    // Must stay ahead of the {session_id} route. The first match wins, so in the other order
    // "templates" would be taken for a session id.
    router.add({"GET", "/api/reels/templates", RunsOn::kWorker, std::nullopt, {},
                [](Request&) { return Response::json(Json{{"route", "templates"}}); }});
    router.add({"GET", "/api/reels/{session_id}", RunsOn::kWorker, std::nullopt, {}, echo_params});
    // "story" has to be present but may be null: {"story": null} passes and {} is refused as
    // missing.
    router.add({"POST", "/api/sessions/{session_id}/story", RunsOn::kWorker,
                Model{"SaveStoryRequest", {{"story", FieldType::kObject, true, nullptr, true}}},
                {}, echo_params});
    // Has one field for each kind of list: strings, objects, and values of mixed type. The last
    // two are optional and fall back to an empty list.
    router.add({"POST", "/api/clips", RunsOn::kWorker,
                Model{"ClipsRequest",
                      {{"paths", FieldType::kStringList, true},
                       {"results", FieldType::kObjectList, false, Json::array()},
                       {"anything", FieldType::kList, false, Json::array()}}},
                {}, echo_params});
    // Only video_path is required. The other two arrive in the handler as false and 100 when the
    // query leaves them out.
    router.add({"GET", "/api/preview", RunsOn::kWorker, std::nullopt,
                {{"video_path", FieldType::kString, true},
                 {"upside_down", FieldType::kBoolean, false, false},
                 {"lines", FieldType::kInteger, false, 100}},
                echo_params});
    // A plain standard exception stands for the unexpected failure, unlike the routes below, which
    // throw errors that carry a status.
    router.add({"GET", "/api/boom", RunsOn::kWorker, std::nullopt, {},
                [](Request&) -> Response { throw std::logic_error("kaboom"); }});
    router.add({"GET", "/api/missing", RunsOn::kWorker, std::nullopt, {},
                [](Request&) -> Response { throw HttpError(404, "Session not found"); }});
    // Throws whatever status the path names and gives no failure code, so the code in the answer
    // has to be derived from the status.
    router.add({"GET", "/api/refused/{status}", RunsOn::kWorker, std::nullopt, {}, [](Request& req) -> Response {
                  throw StatusError(std::stoi(req.params["status"]), "refused");
                }});
    // Brings its own failure code, which must win over the one its status would give.
    router.add({"GET", "/api/clip-gone", RunsOn::kWorker, std::nullopt, {}, [](Request&) -> Response {
                  throw HttpError(400, "File not found: /rides/a.mp4", FailureCode::kClipMissing);
                }});
  }

  // Takes the request by value because dispatch and invoke work on it in place, while the callers'
  // tables are const. The route may be dereferenced only when dispatch gave no answer.
  Response run(Request req) {
    auto d = router.dispatch(req);
    if (d.answer) return *d.answer;
    return router.invoke(*d.route, req);
  }

  Router router;
};

TEST_F(RouterTest, MatchesRoutesInTableOrderWithOneSegmentParameters) {
  // A parameter is decoded and must then still be one plain segment: "Moab%20Trip" arrives as
  // "Moab Trip", but "a%2Fb" would hold a slash and "%2E%2E" would be "..", so both get 404. An
  // empty segment gets 404 too. DELETE gets 405 and not 404 because the path exists under another
  // method.
  const struct {
    const char* method;
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/api/reels/templates", 200, R"({"route": "templates"})"},
      {"GET", "/api/reels/20250314-092653", 200, R"({"session_id": "20250314-092653", "query": {}, "body": null})"},
      {"GET", "/api/reels/Moab%20Trip", 200, R"({"session_id": "Moab Trip", "query": {}, "body": null})"},
      {"GET", "/api/reels/a%2Fb", 404, nullptr},
      {"GET", "/api/reels/..", 404, nullptr},
      {"GET", "/api/reels/%2E%2E", 404, nullptr},
      {"GET", "/api/reels/", 404, nullptr},
      {"GET", "/api/reels/a/b", 404, nullptr},
      {"DELETE", "/api/reels/x", 405, nullptr},
      {"GET", "/api/nothing", 404, nullptr},
  };
  for (const auto& c : cases) {
    const Response res = run(request(c.method, c.target));
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    // Compared as parsed JSON, so key order and spacing do not matter. Refusals have no expected
    // body here and need only contain a "detail".
    if (c.body) {
      EXPECT_EQ(parse_json(res.body), parse_json(c.body)) << c.target;
    }
    if (c.status >= 400) {
      EXPECT_TRUE(parse_json(res.body).contains("detail")) << c.target;
    }
  }
}

TEST_F(RouterTest, ValidatesQueriesWithBooleanSpellingsAndDefaults) {
  // Values are decoded and then converted to the field's type: "lines=5" reaches the handler as
  // the number 5, and "1" or "true" as a boolean. Text that does not convert, such as "ten" or
  // "maybe", gets 422 and does not fall back to the default.
  const struct {
    const char* target;
    int status;
    const char* query;
  } cases[] = {
      {"/api/preview?video_path=%2Fa%20b.mp4", 200, R"({"video_path": "/a b.mp4", "upside_down": false, "lines": 100})"},
      {"/api/preview?video_path=x&upside_down=true", 200, R"({"video_path": "x", "upside_down": true, "lines": 100})"},
      {"/api/preview?video_path=x&upside_down=1", 200, R"({"video_path": "x", "upside_down": true, "lines": 100})"},
      {"/api/preview?video_path=x&upside_down=0&lines=5", 200, R"({"video_path": "x", "upside_down": false, "lines": 5})"},
      {"/api/preview?video_path=x&upside_down=false", 200, R"({"video_path": "x", "upside_down": false, "lines": 100})"},
      {"/api/preview?video_path=x&upside_down=maybe", 422, nullptr},
      {"/api/preview?video_path=x&lines=ten", 422, nullptr},
      {"/api/preview", 422, nullptr},
  };
  for (const auto& c : cases) {
    const Response res = run(request("GET", c.target));
    // Stops the test here, since a refusal has no "query" to compare below.
    ASSERT_EQ(res.status, c.status) << c.target << " " << res.body;
    if (c.query) {
      EXPECT_EQ(parse_json(res.body)["query"], parse_json(c.query)) << c.target;
    }
  }
}

TEST_F(RouterTest, RefusesBodiesThatDoNotFitTheirModelWithAProblemList) {
  // Separates the ways a body can fail. An empty body counts as missing, a cut-off one as invalid
  // JSON, and valid JSON that is not an object gets a type of its own. Keys the model does not
  // know are no reason to refuse.
  const struct {
    const char* body;
    int status;
    const char* first_problem_type;
  } cases[] = {
      {R"({"story": {"summary": "x", "beats": []}, "extra": 1})", 200, nullptr},
      {R"({"story": null})", 200, nullptr},
      {R"({})", 422, "missing"},
      {R"({"story": 5})", 422, "dict_type"},
      {R"([1, 2])", 422, "model_attributes_type"},
      {R"({"story": )", 422, "json_invalid"},
      {"", 422, "missing"},
  };
  for (const auto& c : cases) {
    const Response res = run(request("POST", "/api/sessions/s1/story", c.body));
    ASSERT_EQ(res.status, c.status) << c.body;
    if (c.first_problem_type) {
      const Json doc = parse_json(res.body);
      ASSERT_TRUE(doc["detail"].is_array()) << res.body;
      EXPECT_EQ(doc["detail"][0]["type"], c.first_problem_type) << c.body;
      EXPECT_TRUE(doc["detail"][0].contains("loc"));
      EXPECT_TRUE(doc["detail"][0].contains("msg"));
    }
  }
  // Unknown keys survive validation.
  const Response ok = run(request("POST", "/api/sessions/s1/story", R"({"story": {}, "extra": 1})"));
  EXPECT_EQ(parse_json(ok.body)["body"]["extra"], 1);
}

TEST_F(RouterTest, ChecksListsElementByElementWithASentenceNamingTheField) {
  // In "loc" the element's index counts from 0, while the sentence counts from 1: the 3 in
  // ["/a.mp4", 3] is index 1 but "item 2 of 2". Checking goes on after the first problem, so two
  // bad elements, or two bad fields, give two entries.
  const struct {
    const char* body;
    int status;
    const char* problems;
  } cases[] = {
      {R"({"paths": ["/a.mp4"], "results": [{}], "anything": [1, "x", null]})", 200, nullptr},
      {R"({"paths": ["/a.mp4", 3]})", 422,
       R"([{"type": "string_type", "loc": ["body", "paths", 1], "msg": "paths must be a list of strings: item 2 of 2 is a number"}])"},
      {R"({"paths": "/a.mp4"})", 422,
       R"([{"type": "list_type", "loc": ["body", "paths"], "msg": "paths must be a list of strings, not a string"}])"},
      {R"({"paths": [], "results": [{}, "x", null]})", 422,
       R"([{"type": "dict_type", "loc": ["body", "results", 1], "msg": "results must be a list of objects: item 2 of 3 is a string"},
           {"type": "dict_type", "loc": ["body", "results", 2], "msg": "results must be a list of objects: item 3 of 3 is null"}])"},
      {R"({"results": 5})", 422,
       R"([{"type": "missing", "loc": ["body", "paths"], "msg": "paths is required"},
           {"type": "list_type", "loc": ["body", "results"], "msg": "results must be a list of objects, not a number"}])"},
  };
  for (const auto& c : cases) {
    const Response res = run(request("POST", "/api/clips", c.body));
    ASSERT_EQ(res.status, c.status) << c.body << " " << res.body;
    if (c.problems) {
      // Compares the whole list, so the order of the problems and the wording of each sentence are
      // fixed by this test.
      EXPECT_EQ(parse_json(res.body)["detail"], parse_json(c.problems)) << c.body;
    }
  }
}

TEST_F(RouterTest, TurnsRouteFailuresIntoAnswers) {
  testing::TempDir dir;
  // Points the service log at a temporary file before the request, so that the error line can be
  // read back from it below.
  init_service_log(dir / "zelko.log", {.max_bytes = kLogMaxBytes, .backups = 3, .to_stderr = false});
  const Response boom = run(request("GET", "/api/boom"));
  EXPECT_EQ(boom.status, 500);
  // rfind with position 0 tests for a prefix, which leaves room for a charset after the type.
  EXPECT_EQ(boom.content_type.rfind("text/plain", 0), 0u);
  // The exception's text, "kaboom", belongs in the log; the client gets just this fixed sentence.
  EXPECT_EQ(boom.body, "Internal Server Error");
  EXPECT_NE(read_file(dir / "zelko.log").find("[ERROR] Unhandled error in GET /api/boom: kaboom"),
            std::string::npos);

  const Response missing = run(request("GET", "/api/missing"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(parse_json(missing.body), parse_json(R"({"detail": "Session not found", "code": "not_found"})"));
}

// A refusal names its failure code beside its detail: the one its thrower
// gives, else the one of its status (by the table the interface reads too).
TEST_F(RouterTest, EveryRefusalCarriesItsFailureCode) {
  const Json table = parse_json(read_file(ZELKO_TESTCASES_DIR "/failure_codes.json"))["codes"];
  size_t statuses = 0;
  for (const auto& c : table) {
    for (const auto& status : c["statuses"]) {
      const int given = status.get<int>();
      const Response res = run(request("GET", "/api/refused/" + std::to_string(given)));
      // A status outside 400 to 599 cannot stand as a refusal and is answered as 500. The code is
      // still expected to be the one the table lists for the status that was thrown.
      EXPECT_EQ(res.status, given >= 400 && given <= 599 ? given : 500) << given;
      EXPECT_EQ(parse_json(res.body), (Json{{"detail", "refused"}, {"code", c["code"]}})) << given;
      ++statuses;
    }
  }
  // Guards against a table that is empty or has lost its statuses, with which the loops above
  // would pass unchecked.
  EXPECT_GE(statuses, 10u);

  const Response gone = run(request("GET", "/api/clip-gone"));
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(parse_json(gone.body), parse_json(R"({"detail": "File not found: /rides/a.mp4", "code": "clip_missing"})"));

  // The router's own refusals, and a body that does not fit its model.
  const struct {
    Request req;
    int status;
    const char* code;
  } own[] = {
      {request("GET", "/api/nothing"), 404, "not_found"},
      {request("DELETE", "/api/reels/templates"), 405, "invalid_request"},
      {request("POST", "/api/sessions/s1/story", R"({"story": 5})"), 422, "invalid_request"},
      {request("GET", "/api/preview"), 422, "invalid_request"},
  };
  for (const auto& c : own) {
    const Response res = run(c.req);
    EXPECT_EQ(res.status, c.status) << c.req.target;
    EXPECT_EQ(parse_json(res.body)["code"], c.code) << c.req.target << ": " << res.body;
  }
}

TEST_F(RouterTest, AddsCrossOriginHeadersToEveryAnswerForAllowedOrigins) {
  // No route matches, so this 404 is the router's own. The header has to be there too, or a
  // browser would keep the page from reading the error.
  Request req = request("GET", "/api/nothing");
  req.headers.emplace_back("origin", "http://localhost:8100");
  const Response res = run(req);
  EXPECT_EQ(res.status, 404);
  bool found = false;
  // Expects the request's own origin to be repeated in the header, not a "*".
  for (const auto& [k, v] : res.headers) found = found || (k == "Access-Control-Allow-Origin" && v == "http://localhost:8100");
  EXPECT_TRUE(found);
}

// The guard and the route table judge one decoded path: a link from another
// site may open the app's pages, never a route, however "api" is spelt.
TEST_F(RouterTest, GuardsTheDecodedPathTheRoutesSee) {
  // %61 is "a" and %61%70%69 is "api", so the escaped targets name the same routes as the plain
  // ones. The fourth case is the second without the navigation headers: it reaches its route,
  // which shows that those headers cause the 403. The health path gets past the guard even for
  // another account and then gets 404 for want of a route.
  const struct {
    const char* target;
    bool same_account;
    bool navigation;
    int status;  // 0: the route runs
  } cases[] = {
      {"/api/preview?video_path=a", true, true, 403},
      {"/%61pi/preview?video_path=a", true, true, 403},
      {"/%61%70%69/reels/templates", true, true, 403},
      {"/%61pi/preview?video_path=a", true, false, 0},
      {"/%61pi/reels/templates", false, false, 403},  // another account
      {"/api/health", false, false, 404},             // health is open to all (and not in this table)
  };
  for (const auto& c : cases) {
    Request req = request("GET", c.target);
    // Set by hand, since there is no connection here from which to tell the peer's account.
    req.same_account = c.same_account;
    if (c.navigation) {
      // The headers a browser sends when a link on another site opens a page in a tab.
      req.headers.insert(req.headers.end(), {{"sec-fetch-site", "cross-site"},
                                             {"sec-fetch-mode", "navigate"},
                                             {"sec-fetch-dest", "document"}});
    }
    // Calls dispatch alone: the guard's decision is made there, and the handler need not run for
    // the check.
    const auto d = router.dispatch(req);
    EXPECT_EQ(d.answer ? d.answer->status : 0, c.status) << c.target;
  }
}

}  // namespace
}  // namespace zelko::http
