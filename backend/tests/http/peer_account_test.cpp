/*
 * Asks peer_is_same_account about real loopback connections. The peers are this process, a client
 * that has already closed, an invalid descriptor and, when run as root, a forked child that has
 * switched to another user id.
 */
#include "http/peer_account.hpp"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zelko::http {
namespace {

// A listening loopback socket; `accepted()` takes the next connection.
class Loopback {
 public:
  Loopback() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr_.sin_family = AF_INET;
    addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_);
    // The port was left at 0 for the kernel to choose. getsockname writes the chosen one back into
    // addr_, which connect() and address() rely on.
    socklen_t len = sizeof addr_;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &len);
    ::listen(fd_, 8);
  }
  ~Loopback() { ::close(fd_); }
  // The kernel completes the connection from the listen backlog, so one thread can connect first
  // and accept afterwards.
  int connect() const {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(c, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_), 0);
    return c;
  }
  int accepted() const { return ::accept(fd_, nullptr, nullptr); }
  const sockaddr_in& address() const { return addr_; }

 private:
  int fd_ = -1;
  sockaddr_in addr_{};
};

TEST(PeerAccount, TellsThisAccountsProgramsFromOthers) {
  Loopback server;
  {  // our own connection, still open
    const int client = server.connect();
    const int conn = server.accepted();
    EXPECT_TRUE(peer_is_same_account(conn));
    ::close(client);
    ::close(conn);
  }
  {  // a peer that hung up before it was asked names no owner any more
    const int client = server.connect();
    ::close(client);
    const int conn = server.accepted();
    EXPECT_FALSE(peer_is_same_account(conn));
    ::close(conn);
  }
  EXPECT_FALSE(peer_is_same_account(-1));
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  // Keeps the child connected while the parent asks about it: the child blocks in read until the
  // parent writes a byte.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const sockaddr_in addr = server.address();
  const pid_t child = ::fork();
  if (child == 0) {  // system calls only after the fork
    // The groups and the group id go first, because after setuid the process no longer has the
    // right to change them. Exit codes 2 and 3 tell a failed switch from a failed connect.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    char byte = 0;
    (void)::read(ready[0], &byte, 1);  // stay connected until asked
    ::_exit(0);
  }
  const int conn = server.accepted();
  EXPECT_FALSE(peer_is_same_account(conn));
  (void)::write(ready[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that failed to switch accounts or to connect would make the check above meaningless,
  // so it must have exited with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(conn);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace zelko::http
