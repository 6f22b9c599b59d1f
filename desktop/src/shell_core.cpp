/*
 * Does the shell's work behind the window: runs the backend process, judges updates, reads dropped
 * URI lists and computes window sizes and file filters. For the backend, choose_backend_port finds
 * a port, child_environment builds the variables from current_environment and the settings, and
 * BackendChild::start takes both. For updates, read_update_feed yields an offer only when it is
 * complete and newer, and verify_minisign checks package bytes against a signature, throwing
 * UpdateRefused when they do not match.
 */
#include "shell_core.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "core/folders.hpp"
#include "core/json.hpp"
#include "core/static_files.hpp"
#include "core/text.hpp"
#include "media/probe.hpp"
#include "telemetry/track.hpp"

extern char** environ;

namespace zelko::shell {
namespace {

// A listener on 127.0.0.1:`port` opened and closed; the port it got, or 0.
std::uint16_t try_listen(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::uint16_t got = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0) {
    socklen_t len = sizeof addr;
    // With port 0 the kernel picks a free port at bind, and getsockname is what tells which one;
    // for a fixed port it gives back the same number.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) got = ntohs(addr.sin_port);
  }
  ::close(fd);
  return got;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

std::vector<unsigned char> from_base64(const std::string& text) {
  std::vector<unsigned char> out(text.size());
  size_t len = 0;
  // Spaces and line ends are skipped. As no end pointer is given, another stray character fails
  // the whole decode instead of ending it early.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n", &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw UpdateRefused("the update signature is not readable");
  }
  out.resize(len);
  return out;
}

// Blank lines are dropped, so positions count only lines with text. verify_minisign needs this for
// its fixed indexes, and paths_of_uri_list for reading line[0].
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line = trimmed(line);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The .pub or .minisig text, also when it comes base64-encoded whole (as
// update settings and feeds carry it).
std::string unwrapped(const std::string& text) {
  const std::string t = trimmed(text);
  if (t.rfind("untrusted comment:", 0) == 0) return t;
  try {
    // A bare key line is valid base64 too, but its bytes do not begin with the comment, so it is
    // returned as it came, like text that does not decode.
    const auto bytes = from_base64(t);
    const std::string decoded(bytes.begin(), bytes.end());
    if (decoded.rfind("untrusted comment:", 0) == 0) return decoded;
  } catch (const UpdateRefused&) {
  }
  return t;
}

}  // namespace

std::uint16_t choose_backend_port(std::span<const std::uint16_t> candidates) {
  for (const std::uint16_t p : candidates) {
    if (try_listen(p) == p) return p;
  }
  const std::uint16_t any = try_listen(0);
  if (any == 0) throw std::runtime_error("No open port found for backend");
  return any;
}

ShellSettings build_settings() {
  ShellSettings s;
#ifdef ZELKO_WORKER_URL_SETTING
  s.relay_url = ZELKO_WORKER_URL_SETTING;
#endif
#ifdef ZELKO_UPDATE_FEED_SETTING
  s.update_feed = ZELKO_UPDATE_FEED_SETTING;
#endif
#ifdef ZELKO_UPDATE_PUBKEY_SETTING
  s.update_pubkey = ZELKO_UPDATE_PUBKEY_SETTING;
#endif
#ifdef ZELKO_WEBSITE_SETTING
  s.website = ZELKO_WEBSITE_SETTING;
#endif
  return s;
}

std::map<std::string, std::string> current_environment() {
  std::map<std::string, std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) out[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return out;
}

std::map<std::string, std::string> child_environment(const std::map<std::string, std::string>& ours,
                                                     const ShellSettings& settings, pid_t shell_pid,
                                                     const std::optional<std::string>& ai_key) {
  std::map<std::string, std::string> env = ours;
  env["ZELKO_SHELL_PID"] = std::to_string(shell_pid);
  const auto given = [&](const char* name) {
    const auto it = ours.find(name);
    return it != ours.end() && !it->second.empty() ? std::optional<std::string>(it->second) : std::nullopt;
  };
  // The relay of the account service only where there is one.
  const auto worker = given("ZELKO_WORKER_URL");
  if (worker || !settings.relay_url.empty()) {
    // A non-empty variable of ours wins over the built-in relay. If relay_url is R and neither
    // variable is set, the child gets R and USE_WORKER_PROXY=1; a USE_WORKER_PROXY=0 of ours is
    // passed on as 0.
    env["ZELKO_WORKER_URL"] = worker.value_or(settings.relay_url);
    env["USE_WORKER_PROXY"] = given("USE_WORKER_PROXY").value_or("1");
  }
  if (ai_key && !ai_key->empty()) env["GEMINI_API_KEY"] = *ai_key;
  return env;
}

void BackendChild::start(const std::filesystem::path& backend, std::uint16_t port,
                         const std::map<std::string, std::string>& environment) {
  stop();
  std::vector<std::string> args{backend.string(), "--port", std::to_string(port)};
  std::vector<char*> argv;
  // argv and envp point into these strings, so each vector is filled completely before its
  // pointers are taken, and must not change until posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries;
  for (const auto& [k, v] : environment) entries.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group of its own, so that it can be ended whole; default signals.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  // Blocked signals stay blocked across an exec; the empty mask lets the SIGTERM from stop reach
  // the child.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself and need not set errno. pid_ is assigned only
  // after success, so stop has no id to signal for a failed start.
  if (rc != 0) throw std::runtime_error(std::strerror(rc));
  pid_ = pid;
}

void BackendChild::stop(int grace_ms) {
  if (pid_ <= 0) return;
  const pid_t pid = pid_;
  // Cleared before signalling, so a second stop returns at once and does not signal an id the
  // system may have given to another process.
  pid_ = -1;
  ::kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  int status = 0;
  // Looks every 20 ms, so a child that ends early is not waited for in full; after the deadline
  // the group is killed and the child reaped. ECHILD means there is no child left to collect,
  // which counts as ended. A grace of 0 skips the loop.
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) {
      ::kill(-pid, SIGKILL);  // anything of the group still there
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

std::filesystem::path executable_folder() {
  const auto dir = executable_dir();
  if (dir.empty()) throw std::runtime_error("Failed to get executable path");
  return dir;
}

std::filesystem::path shell_interface_folder() {
  return interface_folder(executable_dir(), ZELKO_SOURCE_UI_DIR);
}

std::vector<std::string> paths_of_uri_list(const std::string& uri_list) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(uri_list)) {
    if (line[0] == '#' || line.rfind("file://", 0) != 0) continue;
    std::string rest = line.substr(7);
    // file://host/path: only the local host.
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) continue;
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") continue;
    rest = rest.substr(slash);
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
        path += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        path += rest[i];
      }
    }
    // %00 decodes to a zero byte, where C functions would cut the path short, so such an entry is
    // dropped.
    if (path.find('\0') == std::string::npos) out.push_back(path);
  }
  return out;
}

void verify_minisign(const std::vector<unsigned char>& package, const std::string& signature,
                     const std::string& public_key) {
  if (sodium_init() < 0) throw UpdateRefused("the signature checker could not start");
  const auto key_lines = lines_of(unwrapped(public_key));
  const auto sig_lines = lines_of(unwrapped(signature));
  if (key_lines.empty()) throw UpdateRefused("no update key is configured");
  const auto key = from_base64(key_lines.back());
  // The layout is 2 bytes of algorithm, 8 of key id and 32 of Ed25519 key, 42 in all. The size is
  // tested first so that the offsets below stay inside.
  if (key.size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || key[0] != 'E' || key[1] != 'd') {
    throw UpdateRefused("the update key is not a minisign public key");
  }
  if (sig_lines.size() < 4 || sig_lines[2].rfind("trusted comment: ", 0) != 0) {
    throw UpdateRefused("the update signature is not a minisign signature");
  }
  const auto sig = from_base64(sig_lines[1]);
  const auto global = from_base64(sig_lines[3]);
  if (sig.size() != 2 + 8 + crypto_sign_BYTES || global.size() != crypto_sign_BYTES) {
    throw UpdateRefused("the update signature is not a minisign signature");
  }
  // Bytes 2 to 9 of both are the key id. A match proves nothing yet; a mismatch gives a clearer
  // message than the failed check below would.
  if (!std::equal(sig.begin() + 2, sig.begin() + 10, key.begin() + 2)) {
    throw UpdateRefused("the update was signed with another key");
  }
  const unsigned char* pk = key.data() + 10;
  const bool prehashed = sig[0] == 'E' && sig[1] == 'D';
  const bool legacy = sig[0] == 'E' && sig[1] == 'd';
  if (!prehashed && !legacy) throw UpdateRefused("the update signature uses an unknown algorithm");
  std::vector<unsigned char> message = package;
  // "ED" signs the 64-byte BLAKE2b hash of the package, "Ed" the package itself.
  if (prehashed) {
    message.assign(crypto_generichash_BYTES_MAX, 0);
    crypto_generichash(message.data(), message.size(), package.data(), package.size(), nullptr, 0);
  }
  if (crypto_sign_verify_detached(sig.data() + 10, message.data(), message.size(), pk) != 0) {
    throw UpdateRefused("the update package does not match its signature");
  }
  // The trusted comment is signed together with the signature.
  const std::string comment = sig_lines[2].substr(std::strlen("trusted comment: "));
  // The second signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, in this order.
  std::vector<unsigned char> signed_comment(sig.begin() + 10, sig.end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global.data(), signed_comment.data(), signed_comment.size(), pk) != 0) {
    throw UpdateRefused("the update signature's trusted comment was altered");
  }
}

// Compares part by part as numbers: 1.10.0 is newer than 1.9.2, where text order would say
// otherwise. What follows a '-' is ignored, so 1.2.0-beta and 1.2.0 are equal and neither is
// newer.
bool version_newer(const std::string& a, const std::string& b) {
  const auto parts = [](const std::string& v) {
    std::vector<long> out;
    std::istringstream in(v.substr(0, v.find('-')));
    for (std::string p; std::getline(in, p, '.');) {
      try {
        out.push_back(std::stol(p));
      } catch (...) {
        out.push_back(0);
      }
    }
    return out;
  };
  auto x = parts(a), y = parts(b);
  // The shorter list is padded with zeros, or 1.2.0 would count as newer than 1.2.
  const size_t n = std::max(x.size(), y.size());
  x.resize(n, 0);
  y.resize(n, 0);
  return x > y;
}

std::optional<UpdateOffer> read_update_feed(const std::string& json_text, const std::string& current_version,
                                            const std::string& platform) {
  const Json doc = parse_json(json_text);
  if (!doc.is_object()) throw std::runtime_error("the update feed is not a JSON object");
  UpdateOffer offer;
  offer.version = doc.value("version", std::string());
  // With the letter left on, "v2.0.0" would compare as 0.0.0, since "v2" does not parse as a
  // number.
  if (!offer.version.empty() && offer.version[0] == 'v') offer.version.erase(0, 1);
  offer.notes = doc.value("notes", std::string());
  offer.date = doc.value("pub_date", doc.value("date", std::string()));
  // The url and signature come from the platform's own entry if there is one, else from the top
  // level; version, notes and date are read from the top either way.
  const Json* where = &doc;
  if (doc.contains("platforms") && doc["platforms"].is_object() && doc["platforms"].contains(platform)) {
    where = &doc["platforms"][platform];
  }
  offer.url = where->value("url", std::string());
  offer.signature = where->value("signature", std::string());
  if (offer.version.empty() || offer.url.empty() || offer.signature.empty()) return std::nullopt;
  if (!version_newer(offer.version, current_version)) return std::nullopt;
  return offer;
}

}  // namespace zelko::shell

namespace zelko::shell {

WindowSize smallest_window_size(WindowSize work_area) {
  return {std::min(kSmallestWindowSize.width, work_area.width), std::min(kSmallestWindowSize.height, work_area.height)};
}

WindowSize first_window_size(const std::optional<WindowSize>& remembered, WindowSize work_area) {
  const WindowSize wanted = remembered.value_or(kDefaultWindowSize);
  const WindowSize least = smallest_window_size(work_area);
  // std::clamp needs a lower bound that is not above the upper. On a work area 1000 wide, 9/10
  // gives 900; were the least width 950, max would lift the upper bound to 950.
  const WindowSize most{std::max(least.width, work_area.width * 9 / 10),
                        std::max(least.height, work_area.height * 9 / 10)};
  return {std::clamp(wanted.width, least.width, most.width), std::clamp(wanted.height, least.height, most.height)};
}

std::vector<FileFilter> chooser_filters(bool audio) {
  if (audio) {
    return {{"Audio", {"*.mp3", "*.MP3", "*.wav", "*.WAV", "*.m4a", "*.M4A", "*.flac", "*.FLAC", "*.ogg", "*.aac"}}};
  }
  // The scan takes videos by their exact extension and tracks in any case.
  FileFilter videos{"Videos", {}};
  for (const char* ext : kVideoExtensions) videos.patterns.push_back(std::string("*") + ext);
  FileFilter tracks{"Tracks (GPX, TCX, FIT)", {}};
  for (const char* ext : kTrackExtensions) {
    tracks.patterns.push_back(std::string("*") + ext);
    tracks.patterns.push_back("*" + to_upper_ascii(ext));
  }
  FileFilter all{"All supported files", videos.patterns};
  all.patterns.insert(all.patterns.end(), tracks.patterns.begin(), tracks.patterns.end());
  // The combined filter goes first because choose_files adds them in this order.
  return {all, videos, tracks};
}

}  // namespace zelko::shell
