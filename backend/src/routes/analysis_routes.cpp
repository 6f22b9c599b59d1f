/*
 * Registers the route that starts an analysis. The handler copies the JSON body into an
 * AnalyzeRequest, checking it on the way, and merges in the waiting clips and stored tracks when a
 * session is continued. Each refusal is thrown as an HttpError with its own status. The job is
 * started last, so a refused request leaves no job behind, and the reply carries the job's id
 * rather than a result.
 */
#include "jobs/analysis_job.hpp"
#include "core/media_path.hpp"
#include "core/records.hpp"
#include "core/text.hpp"
#include "routes/route_checks.hpp"
#include "routes/route_table.hpp"
#include "store/session_store.hpp"
#include "telemetry/track.hpp"

#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zelko {
namespace {

// More tracks than any ride has: a list this long is a mistake.
constexpr size_t kMaxTracks = 50;

// Null and values of other types both count as not given; an empty string still counts as given.
std::optional<std::string> text_or_none(const Json& v) {
  return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
}

// The clips a continue of session `doc` analyses: those named, each of
// which must wait in it, or (none named) all that wait. The others stay
// waiting.
std::vector<std::string> clips_to_continue(const Json& doc, std::vector<std::string> named) {
  // Holds the paths as the session stores them and in its order, while the set holds their
  // path_key form, which named clips are matched by.
  std::vector<std::string> waiting;
  std::set<std::string> keys;
  for (const auto& p : member_or_null(doc, "pending_clips")) {
    if (!p.is_string()) continue;
    waiting.push_back(p.get<std::string>());
    keys.insert(path_key(waiting.back()));
  }
  // Comes before the look at the named clips, so a session with nothing waiting gives 409 whatever
  // the request names.
  if (waiting.empty()) throw http::HttpError(409, "This session has no clips waiting to be analysed");
  if (named.empty()) return waiting;
  std::vector<std::string> strangers;
  for (const auto& path : named) {
    // Collects them all instead of stopping at the first, so that one reply names every clip that
    // does not belong. Only the file name is shown, not the folder.
    if (keys.count(path_key(path)) == 0) strangers.push_back(shortened(repair_utf8(base_name(path))));
  }
  if (!strangers.empty()) {
    throw http::HttpError(422, fmt::format("{} not waiting to be analysed in this session: {}",
                                           strangers.size() == 1 ? "This clip is" : "These clips are",
                                           fmt::join(strangers, ", ")));
  }
  // Handed back as the request spelled and ordered them, repeats included.
  return named;
}

}  // namespace

// The handler keeps a reference to ctx, so the context must outlive the router.
void register_analyze_route(http::Router& router, ServiceContext& ctx) {
  using http::Field;
  using http::FieldType;
  http::Model model{"AnalyzeRequest",
                    {{"paths", FieldType::kStringList, true},
                     {"analyzer", FieldType::kString, false, kAnalyzerAi},
                     {"sport", FieldType::kString, false, "dirtbike"},
                     {"target_minutes", FieldType::kNumber, false, nullptr, true},
                     {"session_id", FieldType::kString, false, nullptr, true},
                     {"continue_session", FieldType::kString, false, nullptr, true},
                     {"session_name", FieldType::kString, false, nullptr, true},
                     {"auth_token", FieldType::kString, false, nullptr, true},
                     {"tracks", FieldType::kStringList, false, Json::array(), true}}};
  // On the worker pool: its body is read into a document, its tracks and a
  // continued session are looked at on disk.
  router.add({"POST", "/api/analyze", http::RunsOn::kWorker, model, {}, [&ctx](http::Request& req) {
                const Json& body = req.json;
                AnalyzeRequest request;
                request.paths = body["paths"].get<std::vector<std::string>>();
                request.sport = body["sport"].get<std::string>();
                request.analyzer = body["analyzer"].get<std::string>();
                // The match is exact: "AI" or an empty string is refused as well.
                if (request.analyzer != kAnalyzerAi && request.analyzer != kAnalyzerLocal) {
                  throw http::HttpError(422, "analyzer must be \"ai\" or \"local\"");
                }
                if (body["target_minutes"].is_number()) request.target_minutes = body["target_minutes"].get<double>();
                request.session_id = text_or_none(body["session_id"]);
                request.session_name = text_or_none(body["session_name"]);
                request.auth_token = text_or_none(body["auth_token"]);
                // The message leaves the token out, so it does not end up in a reply.
                if (request.auth_token && has_control_character(*request.auth_token)) {
                  throw http::HttpError(400, "Invalid auth_token");
                }
                for (const auto& path : request.paths) {
                  // C file calls stop reading at a NUL, so such a path would reach them cut short
                  // and could name a different file.
                  if (has_nul_character(path)) {
                    throw http::HttpError(400, "A clip's path contains a NUL character, so it names no file");
                  }
                }
                // A rider's tracks (GPX, TCX, FIT, ...) are read by the job;
                // a path that names no file is a mistake to say at once.
                if (body["tracks"].is_array()) request.tracks = body["tracks"].get<std::vector<std::string>>();
                // Checked before the loop below, so an oversized list causes no disk lookups.
                if (request.tracks.size() > kMaxTracks) {
                  throw http::HttpError(422, fmt::format("At most {} tracks go with one analysis", kMaxTracks));
                }
                for (const auto& path : request.tracks) {
                  if (const auto problem = media_path_problem(path)) {
                    throw http::HttpError(400, "Track " + shortened(repair_utf8(path)) + ": " + describe(*problem));
                  }
                  // Only a track that is too large becomes a 413 here; other exceptions pass
                  // through unchanged.
                  try {
                    check_track_size(path);
                  } catch (const TrackTooLarge& e) {
                    throw http::HttpError(413, e.what());
                  }
                }
                // The identifier names the session file: it must be a plain file name.
                if (request.session_id) require_valid_session_id(*request.session_id);
                request.continue_session = text_or_none(body["continue_session"]);
                // An empty list is allowed only together with continue_session, where it means all
                // the clips that wait.
                if (request.paths.empty() && !request.continue_session) {
                  throw http::HttpError(422, "Nothing to analyse: no clip was chosen");
                }
                // "Analyse the other N": the session's waiting clips join it,
                // with the rider's tracks it already has.
                if (request.continue_session) {
                  // A malformed id never reaches the sessions folder; it ends in the same 404 as a
                  // session that does not exist.
                  const auto doc = is_valid_session_id(*request.continue_session)
                                       ? load_session_data(ctx.folders.sessions_dir, *request.continue_session)
                                       : std::nullopt;
                  if (!doc) throw http::HttpError(404, "Session not found");
                  // Replaces the paths: an empty list becomes all waiting clips, and a named list
                  // comes back once each clip is found waiting.
                  request.paths = clips_to_continue(*doc, std::move(request.paths));
                  // Tracks sent with the request take the place of the stored ones; the two lists
                  // are not merged. A stored track whose path now has a problem is skipped
                  // silently, whereas one named in the request fails it, so a file moved since
                  // does not block the continue.
                  if (request.tracks.empty()) {
                    for (const auto& t : member_or_null(*doc, "tracks")) {
                      const std::string path = text_member(t, "path");
                      if (!path.empty() && !media_path_problem(path)) request.tracks.push_back(path);
                    }
                  }
                }
                // The local analyzer skips this check and needs no token. Not being signed in is
                // the caller's to mend and gives 401; other access problems give 500.
                if (request.analyzer == kAnalyzerAi) {
                  if (auto problem = check_ai_access(request.auth_token)) {
                    throw http::HttpError(*problem == AiAccessProblem::kNotSignedIn ? 401 : 500,
                                          analysis_access_message(*problem), ai_access_failure(*problem));
                  }
                }
                AnalysisServices services{ctx.tools, ctx.folders, {}, std::chrono::seconds(UPLOAD_TIMEOUT_SEC)};
                // The request is moved into the job, so nothing may read it after this call.
                const std::string id = start_analysis(ctx.jobs, services, std::move(request));
                return http::Response::json(Json{{"job_id", id}});
              }});
}

}  // namespace zelko
