/*
 * Two POST handlers turn analysis results into story previews or into a story, and both measure
 * the request before the costly work starts. The story handler checks its fields, takes the camera
 * sync from the stored session if there is one, then either builds the story locally or goes
 * through the AI client. On both ways the options are written back to the session after the story
 * exists, so a failed generation leaves the stored options alone.
 */
#include <fmt/format.h>

#include "ai/gemini_calls.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "routes/route_checks.hpp"
#include "routes/route_table.hpp"
#include "store/session_store.hpp"
#include "story/local_story.hpp"
#include "story/story_generator.hpp"
#include "story/story_previews.hpp"

namespace zelko {
namespace {

// Makes a nullable request field an optional: a null gives nullopt, while an empty string stays a
// present value.
std::optional<std::string> text_or_none(const Json& v) {
  return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
}

// Adds up the lengths of the arrays under key over all clips. Clips with 3 and 2 highlights and
// one without the list give 5; a missing or non-array member counts as nothing.
size_t count_of(const Json& results, const char* key) {
  size_t n = 0;
  for (const auto& r : results) {
    if (r.is_object() && r.contains(key) && r[key].is_array()) n += r[key].size();
  }
  return n;
}

// The story's options go into the stored session, so the next visit opens
// the story editor as the rider left it. A session that is not stored is
// left alone; a failed write costs only that.
void remember_story_params(const Folders& folders, const std::string& session_id, const Json& params) {
  // The story is already made when this runs, so a failed write is logged and swallowed here;
  // letting it out would cost the caller the finished story.
  try {
    update_session(folders.sessions_dir, session_id, [&](Json& doc) { doc["story_params"] = params; });
  } catch (const std::exception& e) {
    log::warning("Could not save the story options of session {}: {}", session_id, e.what());
  }
}

}  // namespace

namespace {

// What one story request may hold: far beyond any ride, and small enough
// that a request cannot keep the service busy for minutes.
constexpr size_t kMaxClips = 2000;
constexpr size_t kMaxBeats = 300;
constexpr size_t kMaxMomentsPerStory = 10000;

// Refuses with 422 what exceeds the limits; a count equal to a limit passes. The clip count is
// tested first, which bounds the loop below. Moments are summed over four lists and all clips
// together: 100 clips with 60 highlights and 41 speech entries each make 10100 and are refused,
// though no single clip is large. Beats are checked only when the caller passes them, as the
// previews route does.
void check_story_input(const Json& results, const Json* beats = nullptr) {
  if (results.size() > kMaxClips) throw http::HttpError(422, fmt::format("A story takes at most {} clips", kMaxClips));
  size_t moments = 0;
  for (const auto& r : results) {
    for (const char* key : {"highlights", "speech", "filler_ranges", "dead_zones"}) {
      if (r.is_object() && r.contains(key) && r[key].is_array()) moments += r[key].size();
    }
  }
  if (moments > kMaxMomentsPerStory) {
    throw http::HttpError(422, fmt::format("A story takes at most {} moments in all", kMaxMomentsPerStory));
  }
  if (beats && beats->size() > kMaxBeats) throw http::HttpError(422, fmt::format("At most {} beats at once", kMaxBeats));
}

}  // namespace

void register_story_routes(http::Router& router, ServiceContext& ctx) {
  using http::FieldType;
  router.add({"POST", "/api/story-previews", http::RunsOn::kSlow,
              http::Model{"StoryPreviewRequest",
                          {{"beats", FieldType::kObjectList, true}, {"results", FieldType::kObjectList, true}}},
              {}, [&ctx](http::Request& req) {
                check_story_input(req.json["results"], &req.json["beats"]);
                return http::Response::json(
                    create_story_previews(ctx.tools, ctx.folders, req.json["beats"], req.json["results"]));
              }});

  http::Model story_model{"StoryRequest",
                          {{"results", FieldType::kObjectList, true},
                           {"sport", FieldType::kString, false, "dirtbike"},
                           {"auth_token", FieldType::kString, false, nullptr, true},
                           {"session_id", FieldType::kString, false, nullptr, true},
                           {"length", FieldType::kString, false, "standard"},
                           {"angle", FieldType::kString, false, nullptr, true},
                           {"vibe", FieldType::kString, false, "documentary"},
                           {"analyzer", FieldType::kString, false, "ai"}}};
  router.add({"POST", "/api/story", http::RunsOn::kSlow, story_model, {}, [&ctx](http::Request& req) {
                const Json& body = req.json;
                const Json& results = body["results"];
                // Comes before the session is read or a client is made, so an oversized request
                // costs no more than the counting.
                check_story_input(results);
                const std::string sport = body["sport"].get<std::string>();
                const std::string length = body["length"].get<std::string>();
                const std::string vibe = body["vibe"].get<std::string>();
                const auto angle = text_or_none(body["angle"]);
                const auto auth_token = text_or_none(body["auth_token"]);
                if (auth_token && has_control_character(*auth_token)) throw http::HttpError(400, "Invalid auth_token");
                const auto session_id = text_or_none(body["session_id"]);
                // Must stay ahead of load_session_data and remember_story_params below, which both
                // take this id to find the stored session.
                if (session_id) require_valid_session_id(*session_id);
                const std::string analyzer = body["analyzer"].get<std::string>();
                if (analyzer != "ai" && analyzer != "local") {
                  throw http::HttpError(422, "analyzer must be \"ai\" or \"local\"");
                }
                // An angle that was not given is kept as null, so saving also replaces an angle
                // remembered from an earlier request.
                const Json params{{"length", length}, {"angle", angle ? Json(*angle) : Json()}, {"vibe", vibe}};
                // Clips of several cameras: the story shows each ride second once.
                Json sync = nullptr;
                // Without a session id, or when no such session is stored, sync stays null and the
                // request goes on; unlike the session routes, this is no 404.
                if (session_id) {
                  if (const auto doc = load_session_data(ctx.folders.sessions_dir, *session_id)) {
                    sync = member_or_null(*doc, "sync");
                  }
                }
                // This branch returns before the access check and the client below, so a local
                // story needs neither a sign-in nor an AI key.
                if (analyzer == "local") {
                  // Beats by the editor's rules alone: nothing leaves this computer.
                  Json story = generate_local_story(results, length, sync);
                  if (session_id) remember_story_params(ctx.folders, *session_id, params);
                  return http::Response::json(story);
                }
                // Tested before the client is made, so a missing sign-in is answered with 401 and
                // any other access problem with 500, each with its own message and failure code.
                if (auto problem = check_ai_access(auth_token)) {
                  throw http::HttpError(*problem == AiAccessProblem::kNotSignedIn ? 401 : 500,
                                        ai_access_message(*problem), ai_access_failure(*problem));
                }
                std::shared_ptr<AiClient> client;
                try {
                  // An absent token or session id is passed on as an empty string.
                  client = make_gemini_client(gemini_api_key(), auth_token.value_or(""), session_id.value_or(""));
                } catch (const std::exception& e) {
                  throw http::HttpError(500, e.what(), failure_code_of(e));
                }
                const size_t highlights = count_of(results, "highlights");
                const size_t speech = count_of(results, "speech");
                log::info("Story request: {} clips, {} highlights, {} speech, {} moments (length={}, vibe={})",
                          results.size(), highlights, speech, highlights + speech, length, vibe);
                Json story;
                try {
                  // Any standard exception in here is logged with its error type and becomes a
                  // 500, which skips the saving of the options below.
                  story = generate_story(*client, results, sport, length, angle, vibe, sync);
                } catch (const std::exception& e) {
                  log::error("create_story failed: {} ({})", e.what(), ai_error_type_name(e));
                  throw http::HttpError(500, std::string("Story generation failed: ") + e.what());
                }
                if (session_id) {
                  remember_story_params(ctx.folders, *session_id, params);
                }
                return http::Response::json(story);
              }});
}

}  // namespace zelko
