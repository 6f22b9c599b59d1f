/*
 * Answers requests from a queue of scripted items and keeps uploaded files in memory. run_double
 * creates the one AiScript, fills it from the scenario and shares it by reference with the control
 * routes and the caller's own routes. A reply takes two steps: next_reply picks the item under the
 * lock, then generate_answer turns it into a response without touching the shared state. The
 * script's state sits behind mu_, since requests are handled on several worker threads.
 */
#include "doubles/ai_script.hpp"

#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/ids.hpp"
#include "http/server.hpp"

namespace zelko::doubles {
namespace {

// A status without an entry of its own, such as 500 or 418, reads INTERNAL.
const char* status_word(int status) {
  switch (status) {
    case 400: return "INVALID_ARGUMENT";
    case 401: return "UNAUTHENTICATED";
    case 403: return "PERMISSION_DENIED";
    case 404: return "NOT_FOUND";
    case 429: return "RESOURCE_EXHAUSTED";
    case 503: return "UNAVAILABLE";
    default: return "INTERNAL";
  }
}

std::string rfc3339_now() {
  const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  // gmtime_r fills the caller's struct, where gmtime would use a static one shared between
  // threads.
  gmtime_r(&t, &utc);
  char buf[32];
  // The fraction is fixed text, so two stamps taken within the same second are equal.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
  return buf;
}

}  // namespace

// Adds to the current script and does not reset it: new replies queue behind those still waiting,
// and a setting that is not named keeps its value. Sending {"omit_state": true} leaves
// processing_ms_ and the queue as they were.
void AiScript::apply(const Json& script) {
  std::lock_guard lock(mu_);
  if (script.contains("replies")) {
    for (const auto& r : script["replies"]) replies_.push_back(r);
  }
  processing_ms_ = script.value("processing_ms", processing_ms_);
  fail_processing_ = script.value("fail_processing", fail_processing_);
  omit_state_ = script.value("omit_state", omit_state_);
  snake_keys_ = script.value("snake_keys", snake_keys_);
  default_text_ = script.value("default_text", default_text_);
}

void AiScript::record(const http::Request& req) {
  Json r = Json::object();
  r["method"] = req.method;
  r["target"] = req.target;
  r["path"] = req.path;
  Json headers = Json::object();
  for (const auto& [k, v] : req.headers) headers[k] = v;
  r["headers"] = headers;
  r["body_size"] = req.body.size();
  try {
    // A body of 1 MiB or more is recorded by its size alone. One that is not JSON loses just the
    // "json" key, because the exception must not fail the request being recorded.
    if (!req.body.empty() && req.body.size() < (1u << 20)) r["json"] = parse_json(req.body);
  } catch (const std::exception&) {
  }
  // Locked only now, so that parsing a body does not hold up other requests.
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(r));
}

Json AiScript::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

Json AiScript::create_file(const std::string& display_name, const std::string& mime, std::uint64_t size,
                           const std::string& uri_base) {
  std::lock_guard lock(mu_);
  // The counter keeps ids distinct within one run, whatever the random part turns out to be.
  const std::string id = fmt::format("f{}-{}", next_id_++, new_short_id());
  Json f = Json::object();
  f["name"] = "files/" + id;
  f["displayName"] = display_name;
  f["mimeType"] = mime;
  f["sizeBytes"] = std::to_string(size);
  f["createTime"] = rfc3339_now();
  f["updateTime"] = rfc3339_now();
  f["expirationTime"] = rfc3339_now();
  f["sha256Hash"] = "";
  f["uri"] = uri_base + "/v1beta/files/" + id;
  // Without a processing time the final state is settled here. Otherwise the file starts as
  // PROCESSING and get_file moves it on.
  f["state"] = processing_ms_ > 0 ? "PROCESSING" : (fail_processing_ ? "FAILED" : "ACTIVE");
  f["source"] = "UPLOADED";
  // The deadline and the outcome are stored with the file, so a later apply() changes files
  // created after it and not this one.
  File file{f, std::chrono::steady_clock::now() + std::chrono::milliseconds(processing_ms_), fail_processing_};
  files_[id] = file;
  return f;
}

std::optional<Json> AiScript::get_file(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = files_.find(id);
  if (it == files_.end()) return std::nullopt;
  File& f = it->second;
  // No timer runs: the state changes on the first query after ready_at and is kept. With
  // processing_ms 500, a query after 300 ms still reads PROCESSING, while one after 600 ms reads
  // ACTIVE or FAILED.
  if (f.object["state"] == "PROCESSING" && std::chrono::steady_clock::now() >= f.ready_at) {
    f.object["state"] = f.fails ? "FAILED" : "ACTIVE";
    if (f.fails) f.object["error"] = Json{{"code", 400}, {"message", "processing failed"}};
  }
  return f.object;
}

bool AiScript::delete_file(const std::string& id) {
  std::lock_guard lock(mu_);
  return files_.erase(id) > 0;
}

Json AiScript::next_reply() {
  std::unique_lock lock(mu_);
  if (replies_.empty()) return Json{{"text", default_text_}};
  // Taken off the queue before any wait, so other callers get the following items while this one
  // is held.
  Json r = replies_.front();
  replies_.pop_front();
  if (r.value("hold", false)) {
    // Held replies are numbered in the order they are taken, and number n goes once n releases
    // have been counted. A release that came first therefore counts: with releases_ at 1, the
    // first hold passes at once. The wait gives up mu_, without which release() could not get in.
    const int mine = ++holds_;
    released_.wait(lock, [&] { return releases_ >= mine; });
  }
  return r;
}

void AiScript::release() {
  {
    std::lock_guard lock(mu_);
    ++releases_;
  }
  // Waiters wait for different numbers, so waking just one could pick a reply whose turn has not
  // come.
  released_.notify_all();
}

bool AiScript::omit_state() const {
  std::lock_guard lock(mu_);
  return omit_state_;
}

bool AiScript::snake_keys() const {
  std::lock_guard lock(mu_);
  return snake_keys_;
}

http::Response google_error(int status, const std::string& message) {
  return http::Response::json(
      Json{{"error", Json{{"code", status}, {"message", message}, {"status", status_word(status)}}}}, status);
}

// The keys are tried in a fixed order: delay, drop, error, raw, text. An item with both "error"
// and "raw" answers with the error, and a delay applies to whichever follows.
http::Response generate_answer(const Json& item, const std::string& model) {
  if (item.contains("delay_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(item["delay_ms"].get<int>()));
  }
  if (item.value("drop", false)) {
    http::Response r;
    r.drop_connection = true;
    return r;
  }
  if (item.contains("error")) {
    const int status = item["error"].get<int>();
    return google_error(status, item.value("message", std::string("scripted error")));
  }
  if (item.contains("raw")) return http::Response::json(item["raw"]);
  Json parts = Json::array();
  if (item.contains("thought")) parts.push_back(Json{{"text", item["thought"]}, {"thought", true}});
  // Added even when the item has no text, so the answer has at least one part. A thought comes
  // before it.
  parts.push_back(Json{{"text", item.value("text", std::string())}});
  Json body = Json::object();
  body["candidates"] = Json::array({Json{{"content", Json{{"role", "model"}, {"parts", parts}}},
                                         {"finishReason", item.value("finishReason", std::string("STOP"))},
                                         {"index", 0}}});
  body["usageMetadata"] = item.value("usage", Json{{"promptTokenCount", 10},
                                                   {"candidatesTokenCount", 5},
                                                   {"totalTokenCount", 15}});
  body["modelVersion"] = model;
  return http::Response::json(body);
}

// The handlers keep a reference to the script, so it must outlive the router's use of them.
void register_control_routes(http::Router& router, AiScript& script) {
  router.add({"GET", "/_control/health", http::RunsOn::kWorker, std::nullopt, {},
              [](http::Request&) { return http::Response::json(Json{{"status", "ok"}}); }});
  router.add({"GET", "/_control/requests", http::RunsOn::kWorker, std::nullopt, {},
              [&script](http::Request&) { return http::Response::json(Json{{"requests", script.requests()}}); }});
  router.add({"POST", "/_control/script", http::RunsOn::kWorker, std::nullopt, {},
              [&script](http::Request& req) {
                script.apply(parse_json(req.body));
                return http::Response::json(Json{{"ok", true}});
              }});
  router.add({"POST", "/_control/release", http::RunsOn::kWorker, std::nullopt, {},
              [&script](http::Request&) {
                script.release();
                return http::Response::json(Json{{"ok", true}});
              }});
}

int run_double(int argc, char** argv, const char* name,
               const std::function<void(http::Router&, AiScript&, int port)>& build,
               const std::function<void(CLI::App&)>& add_options) {
  CLI::App app{name};
  int port = 0;
  std::string scenario;
  app.add_option("--port", port, "port to listen on");
  app.add_option("--scenario", scenario, "JSON script to start with");
  add_options(app);
  // The macro returns from this function on a bad option or --help, before anything is started.
  CLI11_PARSE(app, argc, argv);

  AiScript script;
  // Loaded before the server listens, so the first request already meets the scenario.
  if (!scenario.empty()) script.apply(parse_json(read_file(scenario)));
  http::Router router;
  http::ServerOptions options;
  options.port = static_cast<std::uint16_t>(port);
  options.access_log = false;
  options.worker_threads = 16;  // scripted delays hold their worker
  options.body_limit = std::size_t{4} << 30;  // large uploads are the point of some tests
  http::Server server(router, options);
  // Comes before build(), which needs the real port: with the default of 0 it is known only once
  // the socket is bound. The routes must be in place before run() starts serving.
  server.listen();
  register_control_routes(router, script);
  build(router, script, server.port());
  // endl flushes, so a parent process reading a pipe sees the port at once and not when a buffer
  // fills.
  std::cout << name << " listening on " << server.port() << std::endl;
  server.run();
  return 0;
}

}  // namespace zelko::doubles
