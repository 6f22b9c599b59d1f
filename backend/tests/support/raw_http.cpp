/*
 * Speaks HTTP over plain sockets to the loopback address and takes the answers apart itself. The
 * event-stream calls send their request through open_stream_socket and meet in follow_socket,
 * which collects raw bytes through read_until, hands out events as they complete and parses the
 * whole answer once more at the end. JoinedStream splits this in two: its constructor reads as far
 * as the answer's head, and follow passes socket and bytes on. RawConnection keeps its own socket
 * and finds the end of an answer by its Content-Length. Failing to connect or send throws; a
 * passed limit just ends the reading.
 */
#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <sstream>
#include <stdexcept>

namespace zelko::testing {
namespace {

// Joins the payloads of the chunks. In "5\r\nhello\r\n0\r\n\r\n" the size line ends at 1, the
// payload is the 5 bytes from 3, and the next size line starts at 1 + 2 + 5 + 2 = 10, where the
// zero ends the body.
std::string dechunk(const std::string& raw) {
  std::string out;
  size_t pos = 0;
  while (pos < raw.size()) {
    const size_t eol = raw.find("\r\n", pos);
    if (eol == std::string::npos) break;
    const size_t len = std::stoul(raw.substr(pos, eol - pos), nullptr, 16);
    if (len == 0) break;
    // The last chunk may still be arriving: the part that is here is kept, so that events complete
    // within it can be delivered already.
    if (eol + 2 + len > raw.size()) {
      out += raw.substr(eol + 2);
      break;
    }
    out += raw.substr(eol + 2, len);
    pos = eol + 2 + len + 2;
  }
  return out;
}

// An event counts once its blank line has come. One cut off before that is left out, which lets
// the same function run on a stream that is still growing.
std::vector<SseEvent> parse_events(const std::string& body) {
  std::vector<SseEvent> events;
  SseEvent current;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      if (!current.name.empty() || !current.data.empty()) events.push_back(current);
      current = {};
    } else if (line.rfind("event: ", 0) == 0) {
      current.name = line.substr(7);
    } else if (line.rfind("data: ", 0) == 0) {
      current.data = line.substr(6);
    }
  }
  return events;
}

// A socket connected to 127.0.0.1:`port`.
int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect");
  }
  return fd;
}

}  // namespace

int open_stream_socket(int port, const std::string& path) {
  const int fd = connect_loopback(port);
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\nConnection: close\r\n\r\n";
  if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
    ::close(fd);
    throw std::runtime_error("cannot send");
  }
  return fd;
}

SseResult read_event_stream(int port, const std::string& path, std::chrono::milliseconds limit) {
  return follow_event_stream(port, path, nullptr, limit);
}

namespace {

// Reads `fd` into `raw` (which holds what came already) until `enough` says
// so, the server closes (`closed`) or `deadline` passes.
void read_until(int fd, std::string& raw, std::chrono::steady_clock::time_point deadline,
                const std::function<bool(const std::string&)>& enough, bool& closed) {
  char buf[8192];
  // Asked before the first wait too, so bytes that `raw` held from the start can be enough without
  // any reading.
  while (!enough(raw)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // End of stream and a read error both set `closed`; running out of time returns above and
    // leaves it as it was.
    if (n <= 0) {
      closed = true;
      return;
    }
    raw.append(buf, static_cast<size_t>(n));
  }
}

// Takes over `fd` and closes it when the reading ends. `raw` carries what was read before, so
// events that came along with the head are delivered as well.
SseResult follow_socket(int fd, std::string raw, const std::function<void(const SseEvent&)>& on_event,
                        std::chrono::milliseconds limit) {
  // Each arrival parses everything received so far again, and this count skips the events already
  // handed out: with 2 delivered and 3 parsed, only events[2] is new.
  size_t delivered = 0;
  auto deliver = [&](const std::string& got) {
    if (!on_event) return;
    const size_t head_end = got.find("\r\n\r\n");
    if (head_end == std::string::npos) return;
    const std::string rest = got.substr(head_end + 4);
    const bool chunked = got.substr(0, head_end).find("Transfer-Encoding: chunked") != std::string::npos;
    const auto events = parse_events(chunked ? dechunk(rest) : rest);
    for (; delivered < events.size(); ++delivered) on_event(events[delivered]);
  };
  SseResult result;
  read_until(
      fd, raw, std::chrono::steady_clock::now() + limit,
      [&](const std::string& got) {
        deliver(got);
        return false;  // on to the end
      },
      result.closed_by_server);
  ::close(fd);
  const size_t head_end = raw.find("\r\n\r\n");
  result.head = raw.substr(0, head_end);
  // "HTTP/1.1 " takes 9 characters, so the three digits of the status are at 9 to 11.
  if (raw.size() > 12) result.status = std::stoi(raw.substr(9, 3));
  const std::string rest = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  const bool chunked = result.head.find("Transfer-Encoding: chunked") != std::string::npos;
  result.body = chunked ? dechunk(rest) : rest;
  result.events = parse_events(result.body);
  return result;
}

}  // namespace

SseResult follow_event_stream(int port, const std::string& path, const std::function<void(const SseEvent&)>& on_event,
                              std::chrono::milliseconds limit) {
  return follow_socket(open_stream_socket(port, path), "", on_event, limit);
}

JoinedStream::JoinedStream(int port, const std::string& path, std::chrono::milliseconds limit)
    : fd_(open_stream_socket(port, path)) {
  // The read that completes the head may bring the first events too; they stay in raw_ for follow.
  bool closed = false;
  read_until(fd_, raw_, std::chrono::steady_clock::now() + limit,
             [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; }, closed);
}

JoinedStream::~JoinedStream() { leave(); }

int JoinedStream::status() const {
  return raw_.size() > 12 && raw_.find("\r\n\r\n") != std::string::npos ? std::stoi(raw_.substr(9, 3)) : 0;
}

SseResult JoinedStream::follow(const std::function<void(const SseEvent&)>& on_event, std::chrono::milliseconds limit) {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // Given up before the call, because follow_socket closes the socket: leave and the destructor
  // then find nothing to close, and a second follow returns an empty result.
  fd_ = -1;
  return follow_socket(fd, std::move(raw_), on_event, limit);
}

void JoinedStream::leave() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

RawConnection::RawConnection(int port) : fd_(connect_loopback(port)) {}

RawConnection::~RawConnection() { ::close(fd_); }

void RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the other side into an error return instead of a SIGPIPE that would end the test
    // program.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("cannot send");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

RawConnection::Answer RawConnection::answer(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string raw;
  size_t head_end = std::string::npos;
  size_t length = std::string::npos;
  char buf[65536];
  // With the head ending at 40 and a length of 5, reading goes on until 40 + 4 + 5 = 49 bytes are
  // there. Without a Content-Length the length stays npos and only the close ends the loop.
  while (head_end == std::string::npos || length == std::string::npos || raw.size() < head_end + 4 + length) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // Out of time means status 0, even when part of an answer has arrived.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
    if (head_end == std::string::npos && (head_end = raw.find("\r\n\r\n")) != std::string::npos) {
      std::string head = raw.substr(0, head_end);
      // Header names may come in any case, so the search runs on a lowered copy; the body is later
      // cut from the untouched bytes.
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t at = head.find("\r\ncontent-length:");
      // 17 is the length of the text searched for, line break included; stoul skips the space
      // after the colon.
      if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
    }
  }
  if (head_end == std::string::npos || raw.size() < 12) return {};
  return {std::stoi(raw.substr(9, 3)), raw.substr(head_end + 4)};
}

std::vector<Json> of_kind(const std::vector<SseEvent>& events, const std::string& name) {
  std::vector<Json> out;
  for (const auto& e : events) {
    if (e.name == name) out.push_back(parse_json(e.data));
  }
  return out;
}

}  // namespace zelko::testing
