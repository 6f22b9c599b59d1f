// Test double of the auth service: the REST routes its JavaScript client
// calls under /auth/v1 (sign-up, password and refresh-token grants, the PKCE
// code exchange, the user, password change, sign-out, password reset, and
// the Google sign-in page, which here signs in --google-user at once), and
// under /rest/v1 the `profiles` table and the `delete_user` function.
//
// Access tokens are HS256 JWTs signed with --jwt-secret (the account double
// checks them with the same secret); refresh tokens are opaque, used once,
// and end with their session. Every request must carry --anon-key in the
// "apikey" header, as the real service requires. Answers any origin.
//
// Control routes for tests: POST /_control/users {email, password, confirmed}
// adds an account; POST /_control/profiles {email, release_channel};
// POST /_control/revoke {email} ends the account's sessions (its refresh
// tokens stop working); GET /_control/state: accounts, live sessions, mails.
#include <chrono>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "doubles/ai_script.hpp"
#include "doubles/jwt.hpp"

namespace zelko::doubles {
namespace {

// Serves sign-in, token, profile and control routes from accounts, sessions and one-time codes
// held in memory. main fills the options from the command line, and run_double's build callback
// then creates one AuthState and passes it to build, which registers the handlers. AuthState's
// methods do not lock, so a handler holds its mutex, either through the route wrapper or by
// locking it itself. Sessions tie the tokens together: a refresh token maps to a session id and an
// access token carries one in its claims, so erasing the session ends both.
struct Options {
  std::string anon_key = "test-anon-key";
  std::string jwt_secret = "test-jwt-secret";
  int token_ttl = 3600;
  std::string google_user = "rider@gmail.test";
};

// UTC time, hence gmtime_r and the literal Z. The text takes 20 characters plus the terminator,
// for example 2030-01-02T03:04:05Z, so the 32-byte buffer is enough.
std::string iso_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Whole Unix seconds, the unit of the exp and iat claims that check_access and issue work with.
long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Feeds the iat_ms claim, which can tell apart two tokens issued within the same second, when iat
// is equal.
long long now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The service's error body: the client shows `msg`.
http::Response auth_error(int status, const std::string& code, const std::string& message) {
  return http::Response::json(Json{{"code", status}, {"error_code", code}, {"msg", message}}, status);
}

// The email is stored in lower case by add_account; find_by_email compares against it directly and
// relies on that.
struct Account {
  std::string id;
  std::string email;
  std::string password;  // empty for Google accounts
  std::string provider;  // "email" or "google"
  bool confirmed = true;
  std::string created_at;
  // No value means the account has no row. An empty string still counts as a row and is returned
  // as one.
  std::optional<std::string> release_channel;  // the `profiles` row
};

// Has no expiry of its own: its presence in sessions_ is what keeps its tokens usable.
struct Session {
  std::string id;
  std::string user_id;
};

// What the sign-in page saves for the later pkce grant: whom to sign in, and the challenge the
// client's verifier must match.
struct PendingCode {
  std::string user_id;
  std::string challenge;
  std::string method;
};

// Pointers and references to accounts point into a std::map, so they survive the insertion of
// other accounts but not the erasure of their own. Use them only while mu is held.
class AuthState {
 public:
  explicit AuthState(Options o) : o_(std::move(o)) {}

  const Options& options() const { return o_; }

  // Does not look for an existing account with the same address, so callers run find_by_email
  // first.
  Account& add_account(const std::string& email, const std::string& password, const std::string& provider,
                       bool confirmed) {
    Account a;
    a.id = new_uuid4();
    a.email = to_lower_ascii(email);
    a.password = password;
    a.provider = provider;
    a.confirmed = confirmed;
    a.created_at = iso_now();
    // The assignment yields the map's element, not the local copy, so changes made through the
    // returned reference are kept.
    return accounts_[a.id] = a;
  }

  Account* find_by_email(const std::string& email) {
    const std::string wanted = to_lower_ascii(trim(email));
    for (auto& [id, a] : accounts_) {
      if (a.email == wanted) return &a;
    }
    return nullptr;
  }

  Account* find(const std::string& id) {
    auto it = accounts_.find(id);
    return it == accounts_.end() ? nullptr : &it->second;
  }

  // Leaves the password out. The confirmation times reuse created_at, since no separate time is
  // stored, and last_sign_in_at and updated_at are simply the time of this call.
  Json user_json(const Account& a) const {
    return Json{{"id", a.id},
                {"aud", "authenticated"},
                {"role", "authenticated"},
                {"email", a.email},
                {"phone", ""},
                {"email_confirmed_at", a.confirmed ? Json(a.created_at) : Json(nullptr)},
                {"confirmed_at", a.confirmed ? Json(a.created_at) : Json(nullptr)},
                {"last_sign_in_at", iso_now()},
                {"app_metadata", {{"provider", a.provider}, {"providers", Json::array({a.provider})}}},
                {"user_metadata", Json::object()},
                {"identities", Json::array()},
                {"created_at", a.created_at},
                {"updated_at", iso_now()},
                {"is_anonymous", false}};
  }

  // A new session for the account: its token pair and user.
  Json open_session(const Account& a) {
    // The session is stored under the id that its tokens will carry, which is where refresh and
    // check_access look for it.
    Session s{new_uuid4(), a.id};
    sessions_[s.id] = s;
    return issue(a, s.id);
  }

  // Trades a refresh token for a new pair; nothing when it is unknown or used.
  std::optional<Json> refresh(const std::string& refresh_token) {
    auto it = refresh_tokens_.find(refresh_token);
    if (it == refresh_tokens_.end()) return std::nullopt;
    // Copied out because erasing the token destroys the string that the iterator points to.
    const std::string session_id = it->second;
    // Erased before the session and account are checked, so presenting a token spends it even if
    // the trade then fails.
    refresh_tokens_.erase(it);
    auto s = sessions_.find(session_id);
    if (s == sessions_.end()) return std::nullopt;
    Account* a = find(s->second.user_id);
    if (a == nullptr) return std::nullopt;
    // The new pair keeps the same session id, so ending the session later also stops the tokens
    // obtained by refreshing. The previous access token keeps working until it expires or the
    // session ends.
    return issue(*a, session_id);
  }

  // The account and session of a valid, unexpired access token.
  std::optional<std::pair<Account*, std::string>> check_access(const http::Request& req) {
    const std::string auth = req.header("authorization").value_or("");
    // The prefix match is case-sensitive, and its seven characters are what substr(7) removes
    // below.
    if (auth.rfind("Bearer ", 0) != 0) return std::nullopt;
    const auto verified = verify_jwt(auth.substr(7), o_.jwt_secret);
    if (!verified) return std::nullopt;
    const Json& payload = *verified;
    // A token is already expired in the second named by exp: issued at 1000 with a lifetime of
    // 3600, it passes at 4599 and is refused at 4600. A missing exp reads as 0 and is refused too.
    if (payload.value("exp", 0LL) <= now_seconds()) return std::nullopt;
    const std::string session_id = payload.value("session_id", std::string());
    // A good signature is not enough: once its session has ended, a token is refused even before
    // its expiry time.
    if (!sessions_.contains(session_id)) return std::nullopt;
    Account* a = find(payload.value("sub", std::string()));
    if (a == nullptr) return std::nullopt;
    return std::make_pair(a, session_id);
  }

  // Drops the session and the refresh tokens that point to it. The tokens are found by value,
  // since their map is keyed by token. An unknown id changes nothing.
  void end_session(const std::string& session_id) {
    sessions_.erase(session_id);
    std::erase_if(refresh_tokens_, [&](const auto& kv) { return kv.second == session_id; });
  }

  void end_sessions_of(const std::string& user_id) {
    // The ids are copied first because end_session erases from sessions_, which would invalidate
    // the iterator of a loop still running over it.
    std::vector<std::string> ids;
    for (const auto& [id, s] : sessions_) {
      if (s.user_id == user_id) ids.push_back(id);
    }
    for (const auto& id : ids) end_session(id);
  }

  void delete_account(const std::string& user_id) {
    // Must come before the erase: the delete_user route passes a reference to the account's own
    // id, which is destroyed together with the account.
    end_sessions_of(user_id);
    accounts_.erase(user_id);
  }

  // The method is lower-cased so that "S256" and "s256" are stored alike and the token route can
  // compare with "plain" directly.
  std::string new_code(const std::string& user_id, const std::string& challenge, const std::string& method) {
    const std::string code = new_uuid4();
    codes_[code] = {user_id, challenge, to_lower_ascii(method)};
    return code;
  }

  // Looking a code up also removes it, so a second attempt with the same code finds nothing.
  std::optional<PendingCode> take_code(const std::string& code) {
    auto it = codes_.find(code);
    if (it == codes_.end()) return std::nullopt;
    PendingCode c = it->second;
    codes_.erase(it);
    return c;
  }

  void mail(const std::string& to, const std::string& kind) { mails_.push_back(Json{{"to", to}, {"kind", kind}}); }

  // Session counts come from a scan per account, and refresh_tokens is the number still unspent.
  // The caller must hold mu, or the numbers could change between the scans.
  Json state() const {
    Json accounts = Json::array();
    for (const auto& [id, a] : accounts_) {
      accounts.push_back(Json{{"id", a.id},
                              {"email", a.email},
                              {"provider", a.provider},
                              {"confirmed", a.confirmed},
                              {"sessions", std::count_if(sessions_.begin(), sessions_.end(),
                                                         [&](const auto& kv) { return kv.second.user_id == id; })}});
    }
    return Json{{"accounts", accounts}, {"refresh_tokens", refresh_tokens_.size()}, {"mails", mails_}};
  }

  // Public because the route handlers take it around a whole request, not the methods around
  // single steps. It is not recursive, so code that already holds it must not lock it again.
  std::mutex mu;

 private:
  // The caller ensures that the session exists; this only writes its id into the tokens.
  Json issue(const Account& a, const std::string& session_id) {
    // Read once so that the claims and the reply agree: at 1000 with a lifetime of 3600, both exp
    // and expires_at are 4600.
    const long long now = now_seconds();
    const Json claims{{"aud", "authenticated"},
                      {"exp", now + o_.token_ttl},
                      {"iat", now},
                      {"iat_ms", now_millis()},
                      {"sub", a.id},
                      {"email", a.email},
                      {"phone", ""},
                      {"role", "authenticated"},
                      {"aal", "aal1"},
                      {"session_id", session_id},
                      {"is_anonymous", false},
                      {"app_metadata", {{"provider", a.provider}, {"providers", Json::array({a.provider})}}},
                      {"user_metadata", Json::object()}};
    const std::string refresh = random_token(24);
    // A session has one live refresh token at a time: open_session starts a fresh session, and
    // refresh has erased the old token before coming here.
    refresh_tokens_[refresh] = session_id;
    return Json{{"access_token", sign_jwt(claims, o_.jwt_secret)},
                {"token_type", "bearer"},
                {"expires_in", o_.token_ttl},
                {"expires_at", now + o_.token_ttl},
                {"refresh_token", refresh},
                {"user", user_json(a)}};
  }

  Options o_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, std::string> refresh_tokens_;  // token -> session id
  std::map<std::string, PendingCode> codes_;
  Json mails_ = Json::array();
};

// Bad JSON, an empty body and a body that is not an object all become an empty object, so handlers
// answer with their own missing-field errors instead of an exception.
Json body_of(const http::Request& req) {
  try {
    const Json body = parse_json(req.body.empty() ? "{}" : req.body);
    return body.is_object() ? body : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

// A missing field and one of another type both read as an empty string, so callers cannot tell
// them apart from a field sent empty.
std::string text(const Json& body, const char* key) {
  return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

// Where a sign-in page may send the browser back to: the app's own scheme
// and loopback pages.
bool allowed_redirect(const std::string& url) {
  // rfind with position 0 is a prefix test. The colon after the host belongs to the prefix, so a
  // loopback address without a port is refused, and so is one using https.
  return url.rfind("zelko://", 0) == 0 || url.rfind("http://127.0.0.1:", 0) == 0 ||
         url.rfind("http://localhost:", 0) == 0;
}

// The handlers keep references to script and st, so both must outlive the router.
void build(http::Router& router, AiScript& script, AuthState& st) {
  router.serve_any_origin();
  using H = std::function<http::Response(http::Request&)>;
  // Every call carries the public client key; the state is one lock.
  auto route = [&router, &script, &st](const std::string& method, const std::string& pattern, H handler) {
    router.add({method, pattern, http::RunsOn::kWorker, std::nullopt, {},
                [&script, &st, handler](http::Request& req) -> http::Response {
                  // Recorded before the key check, so refused calls show up among the requests as
                  // well. The script has its own lock, so st.mu is not needed yet.
                  script.record(req);
                  if (req.header("apikey").value_or("") != st.options().anon_key) {
                    return http::Response::json(
                        Json{{"message", "Invalid API key"}, {"hint", "Double check your Supabase `anon` or `service_role` API key."}},
                        401);
                  }
                  // Held until the handler returns, which lets handlers use account pointers
                  // without another request erasing the account. Handlers registered through route
                  // must therefore not lock st.mu themselves.
                  std::lock_guard lock(st.mu);
                  return handler(req);
                }});
  };
  // Counts bytes, not characters: "abcde" is weak and "abcdef" passes. A missing password reads as
  // empty and is weak as well.
  auto weak = [](const std::string& password) { return password.size() < 6; };

  // The account starts unconfirmed, so the password grant refuses it until the confirm control
  // route is called. The checks run in the order address, password, duplicate, which decides the
  // error when several apply.
  route("POST", "/auth/v1/signup", [&st, weak](http::Request& req) {
    const Json body = body_of(req);
    const std::string email = std::string(trim(text(body, "email")));
    const std::string password = text(body, "password");
    if (email.empty() || email.find('@') == std::string::npos) {
      return auth_error(400, "validation_failed", "Unable to validate email address: invalid format");
    }
    if (weak(password)) return auth_error(422, "weak_password", "Password should be at least 6 characters.");
    if (st.find_by_email(email) != nullptr) return auth_error(422, "user_already_exists", "User already registered");
    Account& a = st.add_account(email, password, "email", false);
    st.mail(a.email, "signup");
    return http::Response::json(st.user_json(a));  // no session until the address is confirmed
  });

  route("POST", "/auth/v1/token", [&st](http::Request& req) {
    // The grant type comes from the query string, while the credentials come from the JSON body.
    const std::string grant = req.query.value("grant_type", std::string());
    const Json body = body_of(req);
    if (grant == "password") {
      Account* a = st.find_by_email(text(body, "email"));
      // An empty stored password marks an account without one, such as a Google account. Without
      // that test, a request with no password would compare equal and sign in.
      if (a == nullptr || a->password.empty() || a->password != text(body, "password")) {
        return auth_error(400, "invalid_credentials", "Invalid login credentials");
      }
      // Checked after the password, so a wrong password on an unconfirmed account still gives
      // invalid_credentials.
      if (!a->confirmed) return auth_error(400, "email_not_confirmed", "Email not confirmed");
      return http::Response::json(st.open_session(*a));
    }
    if (grant == "refresh_token") {
      if (auto pair = st.refresh(text(body, "refresh_token"))) return http::Response::json(*pair);
      return auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    }
    if (grant == "pkce") {
      // The code is taken before the verifier is examined, so a missing or wrong verifier spends
      // it and the client must start again at the sign-in page.
      const auto code = st.take_code(text(body, "auth_code"));
      const std::string verifier = text(body, "code_verifier");
      if (!code || verifier.empty()) return auth_error(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
      // With "plain" the verifier itself must equal the saved challenge; any other method is
      // handled as S256, where its hash must.
      const std::string expected = code->method == "plain" ? verifier : pkce_s256(verifier);
      if (expected != code->challenge) {
        return auth_error(400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
      }
      // The account may have been deleted after the code was issued, since delete_account leaves
      // pending codes in place.
      Account* a = st.find(code->user_id);
      if (a == nullptr) return auth_error(404, "user_not_found", "User not found");
      return http::Response::json(st.open_session(*a));
    }
    return auth_error(400, "unsupported_grant_type", "unsupported_grant_type");
  });

  route("GET", "/auth/v1/user", [&st](http::Request& req) {
    const auto who = st.check_access(req);
    if (!who) return auth_error(401, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is expired");
    return http::Response::json(st.user_json(*who->first));
  });

  route("PUT", "/auth/v1/user", [&st, weak](http::Request& req) {
    const auto who = st.check_access(req);
    if (!who) return auth_error(401, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is expired");
    const Json body = body_of(req);
    // A body without a password is accepted and just returns the user. A password that is not a
    // string reads as empty and is refused as weak.
    if (body.contains("password")) {
      const std::string password = text(body, "password");
      if (weak(password)) return auth_error(422, "weak_password", "Password should be at least 6 characters.");
      if (password == who->first->password) {
        return auth_error(422, "same_password", "New password should be different from the old password.");
      }
      // Writes through the pointer into the stored account. Sessions already open stay valid.
      who->first->password = password;
    }
    return http::Response::json(st.user_json(*who->first));
  });

  route("POST", "/auth/v1/logout", [&st](http::Request& req) {
    const auto who = st.check_access(req);
    if (!who) return auth_error(401, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is expired");
    const std::string scope = req.query.value("scope", std::string("global"));
    // Only "local" limits the sign-out to the session of the token used. Other values, and a
    // missing scope, end the account's sessions including this one.
    if (scope == "local") {
      st.end_session(who->second);
    } else {
      st.end_sessions_of(who->first->id);
    }
    return http::Response::text(204, "");
  });

  route("POST", "/auth/v1/recover", [&st](http::Request& req) {
    const Json body = body_of(req);
    // The same answer whether or not the address has an account.
    if (Account* a = st.find_by_email(text(body, "email"))) st.mail(a->email, "recovery");
    return http::Response::json(Json::object());
  });

  route("GET", "/auth/v1/settings", [](http::Request&) {
    return http::Response::json(Json{{"external", {{"email", true}, {"google", true}}},
                                     {"disable_signup", false},
                                     {"mailer_autoconfirm", false}});
  });

  // The browser's sign-in page. Here the provider's consent is given at
  // once for the configured Google account; the browser goes back to the
  // app with a one-time code bound to the client's PKCE challenge. Browsers
  // do not send the key on a navigation, so this route is open.
  router.add({"GET", "/auth/v1/authorize", http::RunsOn::kWorker, std::nullopt, {},
              [&script, &st](http::Request& req) -> http::Response {
                script.record(req);
                // This route bypasses the wrapper, so it records the request and takes the lock
                // itself.
                std::lock_guard lock(st.mu);
                const std::string provider = req.query.value("provider", std::string());
                const std::string redirect = req.query.value("redirect_to", std::string());
                const std::string challenge = req.query.value("code_challenge", std::string());
                if (provider != "google") return auth_error(400, "validation_failed", "Unsupported provider: provider is not enabled");
                if (!allowed_redirect(redirect)) return auth_error(400, "validation_failed", "redirect_to is not allowed");
                if (challenge.empty()) return auth_error(400, "validation_failed", "PKCE flow requires code_challenge");
                Account* a = st.find_by_email(st.options().google_user);
                // Created on the first visit and found again on later ones. The empty password
                // keeps the account out of the password grant. If an account with this address
                // already exists, whatever its provider, that one is signed in.
                if (a == nullptr) a = &st.add_account(st.options().google_user, "", "google", true);
                const std::string code =
                    st.new_code(a->id, challenge, req.query.value("code_challenge_method", std::string("s256")));
                http::Response res = http::Response::text(302, "");
                res.set_header("Location", redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + "code=" + code);
                return res;
              }});

  // PostgREST: rows of `profiles` the caller may see (its own only).
  route("GET", "/rest/v1/profiles", [&st](http::Request& req) {
    const auto who = st.check_access(req);
    if (!who) return http::Response::json(Json{{"code", "PGRST301"}, {"message", "JWT expired"}}, 401);
    // The router hands query values over decoded.
    const std::string filter = req.query.value("user_id", std::string());
    Json rows = Json::array();
    // The row comes from the token's account, so the filter can only narrow the result. Asking for
    // another user's id gives an empty list, not an error.
    const Account& a = *who->first;
    // "eq." is PostgREST's equality operator. It is the only one understood here; a filter in
    // another form matches nothing.
    const bool match = filter.empty() || filter == "eq." + a.id;
    if (match && a.release_channel) rows.push_back(Json{{"user_id", a.id}, {"release_channel", *a.release_channel}});
    const std::string accept = req.header("accept").value_or("");
    if (accept.find("application/vnd.pgrst.object+json") != std::string::npos) {
      // A client asking for a single object needs exactly one row. There can be none or one here,
      // so the 406 means the account has no profile row or the filter excluded it.
      if (rows.size() != 1) {
        return http::Response::json(Json{{"code", "PGRST116"},
                                         {"details", fmt::format("The result contains {} rows", rows.size())},
                                         {"hint", nullptr},
                                         {"message", "JSON object requested, multiple (or no) rows returned"}},
                                    406);
      }
      return http::Response::json(rows[0]);
    }
    return http::Response::json(rows);
  });

  route("POST", "/rest/v1/rpc/delete_user", [&st](http::Request& req) {
    const auto who = st.check_access(req);
    if (!who) return http::Response::json(Json{{"code", "PGRST301"}, {"message", "JWT expired"}}, 401);
    // The sessions go with the account, so a further call with the same token gets 401.
    st.delete_account(who->first->id);
    return http::Response::text(204, "");
  });

  // Test control.
  router.add({"POST", "/_control/users", http::RunsOn::kWorker, std::nullopt, {}, [&st](http::Request& req) {
                // The control routes are added directly to the router: they need no key and leave
                // no entry in the request record.
                const Json body = body_of(req);
                std::lock_guard lock(st.mu);
                if (st.find_by_email(text(body, "email")) != nullptr) {
                  return http::Response::json(Json{{"error", "exists"}}, 409);
                }
                // Unlike sign-up, this confirms the account by default and checks neither the
                // address format nor the password length, so a test can set up accounts that
                // sign-up would refuse.
                Account& a = st.add_account(text(body, "email"), text(body, "password"),
                                            body.value("provider", std::string("email")), body.value("confirmed", true));
                return http::Response::json(Json{{"id", a.id}});
              }});
  // Changes to one account, named by its address.
  const auto account_control = [&router, &st](const std::string& what,
                                               std::function<void(Account&, const Json&)> change) {
    // The handler keeps its own copy of change, since it runs long after account_control has
    // returned. The change is applied under the lock.
    router.add({"POST", "/_control/" + what, http::RunsOn::kWorker, std::nullopt, {}, [&st, change](http::Request& req) {
                  const Json body = body_of(req);
                  std::lock_guard lock(st.mu);
                  Account* a = st.find_by_email(text(body, "email"));
                  if (a == nullptr) return http::Response::json(Json{{"error", "no such account"}}, 404);
                  change(*a, body);
                  return http::Response::json(Json{{"ok", true}});
                }});
  };
  // A body without release_channel still creates a row, with an empty channel.
  account_control("profiles", [](Account& a, const Json& body) { a.release_channel = text(body, "release_channel"); });
  account_control("confirm", [](Account& a, const Json&) { a.confirmed = true; });
  // This stops access tokens as well as refresh tokens, because check_access requires a live
  // session.
  account_control("revoke", [&st](Account& a, const Json&) { st.end_sessions_of(a.id); });
  router.add({"GET", "/_control/state", http::RunsOn::kWorker, std::nullopt, {}, [&st](http::Request&) {
                std::lock_guard lock(st.mu);
                return http::Response::json(st.state());
              }});
}

}  // namespace
}  // namespace zelko::doubles

int main(int argc, char** argv) {
  zelko::doubles::Options options;
  // Filled inside the build callback, when the options hold their command-line values. Declared
  // out here so that it lives as long as run_double serves the handlers that refer to it.
  std::unique_ptr<zelko::doubles::AuthState> state;
  return zelko::doubles::run_double(
      argc, argv, "auth-double",
      [&options, &state](zelko::http::Router& router, zelko::doubles::AiScript& script, int) {
        state = std::make_unique<zelko::doubles::AuthState>(options);
        zelko::doubles::build(router, script, *state);
      },
      [&options](CLI::App& app) {
        app.add_option("--anon-key", options.anon_key, "the public client key callers must send");
        app.add_option("--jwt-secret", options.jwt_secret, "the secret access tokens are signed with");
        app.add_option("--token-ttl", options.token_ttl, "seconds an access token lives");
        app.add_option("--google-user", options.google_user, "the account the Google sign-in page signs in");
      });
}
