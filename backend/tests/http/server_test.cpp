// The server's own limits, with a real listener in this process.
#include "http/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace zelko::http {
namespace {

// Runs a server on a background thread for each test, with limits small enough to reach quickly.
// The router is declared before the server because the server is constructed from it.
class ServerLimits : public ::testing::Test {
 protected:
  ServerLimits()
      : server(router, [] {
          ServerOptions o;
          // Port 0 lets the system pick a free port, which connect_socket reads back through
          // port().
          o.port = 0;
          o.access_log = false;
          o.idle_timeout = std::chrono::seconds(1);
          o.header_limit = 4096;
          return o;
        }()) {
    router.add({"GET", "/api/health", RunsOn::kWorker, std::nullopt, {},
                [](Request&) { return Response::json(Json{{"status", "ok"}}); }});
    // Listening before the thread starts means the port is known and clients can connect as soon
    // as the constructor returns.
    server.listen();
    loop = std::thread([this] { server.run(); });
  }
  ~ServerLimits() override {
    // The thread must be stopped and joined before the members go away; destroying a joinable
    // std::thread ends the process.
    server.stop();
    loop.join();
  }

  // The caller owns the descriptor and closes it.
  int connect_socket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  // Everything the server sends until it closes (or 5 s pass).
  std::string read_until_closed(int fd) {
    std::string got;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      // Waits in slices of 100 ms so that the deadline is checked even when nothing arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // End of stream and a read error, such as a reset, both count as closed.
      if (n <= 0) return got;
      got.append(buf, static_cast<size_t>(n));
    }
    // The marker makes a connection that stayed open differ from any expected answer.
    return got + "<still open>";
  }

  Router router;
  Server server;
  std::thread loop;
};

TEST_F(ServerLimits, ClosesIdleConnections) {
  const int fd = connect_socket();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_until_closed(fd), "");
  // The idle limit is 1 s; staying under 4 s also rules out the 5 s limit of the read loop.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  ::close(fd);
}

TEST_F(ServerLimits, RefusesOversizedHeaders) {
  const int fd = connect_socket();
  // The 8000-byte value alone exceeds the header limit of 4096.
  const std::string req = "GET /api/health HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(8000, 'a') + "\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  EXPECT_EQ(read_until_closed(fd).substr(0, 12), "HTTP/1.1 431");
  ::close(fd);
}

TEST_F(ServerLimits, AnswersMalformedRequestsWith400AndCloses) {
  const int fd = connect_socket();
  const std::string junk = "NOT HTTP AT ALL\r\n\r\n";
  ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  const std::string answer = read_until_closed(fd);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer;
  EXPECT_EQ(answer.find("<still open>"), std::string::npos);
  ::close(fd);
}

}  // namespace
}  // namespace zelko::http
