/*
 * Turns a request into one blocking libcurl transfer and returns the status, headers and body, or
 * throws when the exchange fails. http_send takes the function table from curl_library, sets up a
 * fresh handle and runs it. During the transfer curl calls the on_* functions on the calling
 * thread to store what arrives, feed a body file and ask whether to go on. That question is
 * answered from the shutdown flag and a stop token kept per thread, which AbortTransfersOn swaps
 * in and out. An HTTP error status such as 404 is an ordinary response, not an exception.
 */
#include "core/http_client.hpp"
#include "core/media_path.hpp"
#include "core/plugin.hpp"
#include "core/text.hpp"

#include "core/shutdown.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace zelko {
namespace {

// libcurl (with TLS, Kerberos, LDAP, SSH and RTMP behind it: some 3.5 MB)
// is opened by the first transfer, not at start: a service that talks to no
// outside service never loads it. Only its headers are compiled in.
struct Curl {
  // decltype takes the exact signature from the headers without using the function itself, so
  // these members create no link-time need for libcurl.
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

constexpr const char* kWhat = "the HTTP library";

const Curl& curl_library() {
  static LoadedOnce<Curl> curl;
  const Curl* loaded = curl.get([] {
    void* library = open_system_library({"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so"}, kWhat, "libcurl");
    Curl c;
    bind_symbol(library, "curl_global_init", c.global_init, kWhat);
    bind_symbol(library, "curl_easy_init", c.easy_init, kWhat);
    bind_symbol(library, "curl_easy_cleanup", c.easy_cleanup, kWhat);
    bind_symbol(library, "curl_easy_setopt", c.easy_setopt, kWhat);
    bind_symbol(library, "curl_easy_perform", c.easy_perform, kWhat);
    bind_symbol(library, "curl_easy_getinfo", c.easy_getinfo, kWhat);
    bind_symbol(library, "curl_easy_strerror", c.easy_strerror, kWhat);
    bind_symbol(library, "curl_slist_append", c.slist_append, kWhat);
    bind_symbol(library, "curl_slist_free_all", c.slist_free_all, kWhat);
    // Must come before any easy_init. Callers reach easy_init only through the finished table, so
    // the order holds by itself.
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("the HTTP library did not start");
    return c;  // the library stays open for the life of the process
  });
  // A library that cannot be loaded surfaces as the same exception type as a failed transfer, so
  // callers need one handler for both.
  if (loaded == nullptr) throw HttpTransportError(curl.failure(), HttpTransportError::Kind::kOther);
  return *loaded;
}

// curl takes any return value other than the number of bytes offered as a failure and ends the
// transfer, so the whole block must be taken and reported.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

size_t on_body_to_file(char* data, size_t size, size_t n, void* user) {
  // A short write makes curl end the transfer with a write error.
  return std::fwrite(data, 1, size * n, static_cast<std::FILE*>(user));
}

// A request body read from a file, from where the last read ended.
struct BodyReader {
  const MediaFile* file = nullptr;
  std::uint64_t at = 0;
};

// Fills at most size * n bytes and moves the offset by what was really read; a return of 0 tells
// curl that the body has ended. The exception is caught here because it must not unwind through
// curl's C frames.
size_t on_read_file(char* buffer, size_t size, size_t n, void* user) {
  auto* body = static_cast<BodyReader*>(user);
  try {
    const size_t got = body->file->read_at(body->at, buffer, size * n);
    body->at += got;
    return got;
  } catch (const MediaFileError&) {
    return CURL_READFUNC_ABORT;
  }
}

// Called by curl once per header line. "Content-Type: text/html\r\n" is stored as "content-type"
// and "text/html": the split is at the first colon, so colons in the value survive, and trimming
// also removes the line end. Repeated headers are kept as separate entries.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<std::multimap<std::string, std::string>*>(user);
  std::string line(data, size * n);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    const std::string name = to_lower_ascii(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    const auto not_space = [](unsigned char c) { return !std::isspace(c); };
    value.erase(value.begin(), std::find_if(value.begin(), value.end(), not_space));
    value.erase(std::find_if(value.rbegin(), value.rend(), not_space).base(), value.end());
    headers->emplace(std::move(name), std::move(value));
  } else if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();  // a new response (after 100 Continue or a redirect)
  }
  return size * n;
}

// The stop that ends this thread's transfers (see AbortTransfersOn).
thread_local std::stop_token tl_abort;

// A default-constructed token has no stop state and reports false, so threads without an
// AbortTransfersOn are unaffected.
bool aborted() { return tl_abort.stop_requested(); }

HttpTransportError cancelled_transfer() {
  return HttpTransportError("HTTP request stopped: the work was cancelled", HttpTransportError::Kind::kOther);
}

// Ends a transfer when the service is shutting down or its work was stopped.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero result makes curl return CURLE_ABORTED_BY_CALLBACK. curl also asks about once a
  // second while no data moves, so a stalled transfer can be ended too.
  return shutdown_requested() || aborted() ? 1 : 0;
}

}  // namespace

// The old token is saved before it is replaced. Only the innermost token is consulted while
// objects nest.
AbortTransfersOn::AbortTransfersOn(std::stop_token token) : previous_(tl_abort) { tl_abort = std::move(token); }

// Restores this thread's token, so the object must be destroyed on the thread that made it, inner
// ones before outer ones.
AbortTransfersOn::~AbortTransfersOn() { tl_abort = std::move(previous_); }

std::stop_token AbortTransfersOn::current() { return tl_abort; }

// `lower_name` must already be lower-case, as the stored names are. A missing header and one with
// an empty value look the same to the caller.
std::string HttpClientResponse::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

HttpClientResponse http_send(const HttpClientRequest& request) {
  const Curl& lib = curl_library();
  // Declared before the header list and the files, so the handle is cleaned up after them.
  std::unique_ptr<CURL, decltype(lib.easy_cleanup)> curl(lib.easy_init(), lib.easy_cleanup);
  if (!curl) throw HttpTransportError("cannot create HTTP client", HttpTransportError::Kind::kOther);
  CURL* h = curl.get();

  // A line break in a value would add a header of its own; a NUL would cut it.
  for (const auto& [name, value] : request.headers) {
    // The explicit length 3 is needed: without it the string would end at the NUL and only CR and
    // LF would be searched for. The message names the header but leaves out its value.
    if ((name + value).find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      throw HttpTransportError("a header holds a line break or NUL: " + name, HttpTransportError::Kind::kOther);
    }
  }
  HttpClientResponse response;
  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request.headers) {
    // curl copies the text, so the temporary string may go at once.
    header_list = lib.slist_append(header_list, (name + ": " + value).c_str());
  }
  // A name with nothing after the colon removes curl's own header. Without this, curl may send
  // "Expect: 100-continue" with a larger body and wait for the server's go-ahead.
  header_list = lib.slist_append(header_list, "Expect:");
  // curl keeps only the pointer to the list, so the guard has to outlive easy_perform.
  std::unique_ptr<curl_slist, decltype(lib.slist_free_all)> headers_guard(header_list, lib.slist_free_all);

  lib.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for its timeouts, which would not work with transfers on several
  // threads.
  lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Replaces only the method word. How a body is sent is set by the POST options below, so a PUT
  // travels as a POST under another name.
  lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // Without NOBODY curl would wait for the body that a HEAD answer's Content-Length announces but
  // that does not come.
  if (request.method == "HEAD") lib.easy_setopt(h, CURLOPT_NOBODY, 1L);
  // The body file may be a rider's clip: opened so that a pipe or a
  // device put in its place is refused, not waited on.
  std::optional<MediaFile> body_file;
  BodyReader body_reader;
  if (!request.body_file.empty()) {
    try {
      body_file.emplace(MediaFile::open(request.body_file));
    } catch (const MediaFileError& e) {
      throw HttpTransportError(e.what(), HttpTransportError::Kind::kOther);
    }
    body_reader.file = &*body_file;
    lib.easy_setopt(h, CURLOPT_POST, 1L);
    lib.easy_setopt(h, CURLOPT_READFUNCTION, on_read_file);
    lib.easy_setopt(h, CURLOPT_READDATA, &body_reader);
    // Gives curl the Content-Length up front; with an unknown size it would fall back to chunked
    // encoding.
    lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_file->size()));
  } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    // curl does not copy this data; `request` outlives the transfer. The explicit size lets the
    // body hold NUL bytes, and an empty POST or PUT still announces a length of 0.
    lib.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  lib.easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
  // Limits the whole exchange, connecting and sending the body included, so a large upload needs a
  // larger value than the default 30 s. To curl, 0 means no limit.
  lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  std::unique_ptr<std::FILE, decltype(&std::fclose)> response_file(nullptr, std::fclose);
  if (!request.response_file.empty()) {
    // An existing file is emptied here, before the request goes out, so its old content is gone
    // even if the transfer then fails.
    response_file.reset(std::fopen(request.response_file.c_str(), "wb"));
    if (!response_file) throw HttpTransportError("cannot write " + request.response_file.filename().string(),
                                                 HttpTransportError::Kind::kOther);
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_to_file);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, response_file.get());
  } else {
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  }
  lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  lib.easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);
  // curl calls the progress function only when NOPROGRESS is off; without this line neither a
  // shutdown nor a cancel would end a running transfer.
  lib.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  lib.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);

  // Checked once before starting, so that work already stopped does not even open a connection.
  if (shutdown_requested()) throw ShutdownError();
  if (aborted()) throw cancelled_transfer();
  const CURLcode rc = lib.easy_perform(h);
  // When a shutdown and a cancel coincide, the shutdown wins and ShutdownError is thrown.
  if (rc == CURLE_ABORTED_BY_CALLBACK && !shutdown_requested()) throw cancelled_transfer();
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw ShutdownError();
  if (rc != CURLE_OK) {
    auto kind = HttpTransportError::Kind::kOther;
    if (rc == CURLE_OPERATION_TIMEDOUT) kind = HttpTransportError::Kind::kTimedOut;
    // The connection was made but broke before the answer was complete; PARTIAL_FILE means fewer
    // bytes came than announced. A refused connection or a failed name lookup stays kOther.
    if (rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR ||
        rc == CURLE_PARTIAL_FILE) {
      kind = HttpTransportError::Kind::kDropped;
    }
    // curl's own text, never the URL: URLs may carry identifiers we keep private.
    throw HttpTransportError(std::string("HTTP request failed: ") + lib.easy_strerror(rc), kind);
  }
  lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // Buffered bytes may reach the disk only at fclose, so a full disk can show up first here.
  // release() hands over the pointer, so the guard does not close the file twice.
  if (response_file && std::fclose(response_file.release()) != 0) {
    throw HttpTransportError("cannot write " + request.response_file.filename().string(),
                             HttpTransportError::Kind::kOther);
  }
  return response;
}

}  // namespace zelko
