#include "http/peer_account.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zelko::http {
namespace {

struct Ends {
  int family = 0;
  sockaddr_storage local{};
  sockaddr_storage peer{};
};

std::optional<Ends> ends_of(int fd) {
  Ends e;
  socklen_t local_len = sizeof e.local, peer_len = sizeof e.peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&e.local), &local_len) != 0) return std::nullopt;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&e.peer), &peer_len) != 0) return std::nullopt;
  e.family = e.local.ss_family;
  if (e.family != AF_INET && e.family != AF_INET6) return std::nullopt;
  return e;
}

std::uint16_t port_of(const sockaddr_storage& a) {
  return a.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(a).sin_port
                                : reinterpret_cast<const sockaddr_in6&>(a).sin6_port;
}

void copy_address(const sockaddr_storage& a, __be32 out[4]) {
  if (a.ss_family == AF_INET) {
    out[0] = reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr;
  } else {
    std::memcpy(out, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, 16);
  }
}

struct Owner {
  unsigned uid;
  unsigned long inode;  // 0 once the socket has no file (closed, or in TIME_WAIT)
};

// The owner of the peer's socket, as the kernel's socket diagnostics say:
// the socket whose source is our peer and whose destination is us.
// Nothing when netlink cannot be used; a definite "none" (uid ~0) when the
// kernel knows no such socket.
std::optional<Owner> owner_by_netlink(const Ends& e) {
  const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 req;
  } msg{};
  msg.header.nlmsg_len = sizeof msg;
  msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.header.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = static_cast<__u8>(e.family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = port_of(e.peer);
  msg.req.id.idiag_dport = port_of(e.local);
  copy_address(e.peer, msg.req.id.idiag_src);
  copy_address(e.local, msg.req.id.idiag_dst);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<Owner> found;
  if (sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof msg)) {
    alignas(nlmsghdr) char buf[8192];
    const ssize_t n = recv(nl, buf, sizeof buf, 0);
    // One answer: a header, then the socket's record or an error (the
    // header is 16 bytes, already aligned).
    const auto* reply = reinterpret_cast<const nlmsghdr*>(buf);
    const char* data = buf + sizeof(nlmsghdr);
    if (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && reply->nlmsg_len <= static_cast<std::size_t>(n)) {
      if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY && reply->nlmsg_len >= sizeof(nlmsghdr) + sizeof(inet_diag_msg)) {
        inet_diag_msg diag;
        std::memcpy(&diag, data, sizeof diag);
        found = Owner{diag.idiag_uid, diag.idiag_inode};
      } else if (reply->nlmsg_type == NLMSG_ERROR && reply->nlmsg_len >= sizeof(nlmsghdr) + sizeof(nlmsgerr)) {
        nlmsgerr err;
        std::memcpy(&err, data, sizeof err);
        // ENOENT: the kernel knows no such socket. Anything else: unanswered.
        if (err.error == -ENOENT) found = Owner{~0u, 0};
      }
    }
  }
  close(nl);
  return found;
}

// The same from /proc/net/tcp or tcp6, where addresses are the raw 32-bit
// words in hexadecimal and ports are in host order.
std::optional<Owner> owner_by_proc(const Ends& e) {
  __be32 peer_addr[4] = {}, local_addr[4] = {};
  copy_address(e.peer, peer_addr);
  copy_address(e.local, local_addr);
  const int words = e.family == AF_INET ? 1 : 4;
  const auto text_of = [&](const __be32 addr[4], std::uint16_t port) {
    std::string out;
    char part[16];
    for (int i = 0; i < words; ++i) {
      std::snprintf(part, sizeof part, "%08X", static_cast<unsigned>(addr[i]));
      out += part;
    }
    std::snprintf(part, sizeof part, ":%04X", static_cast<unsigned>(ntohs(port)));
    return out + part;
  };
  const std::string want_local = text_of(peer_addr, port_of(e.peer));
  const std::string want_remote = text_of(local_addr, port_of(e.local));
  std::ifstream in(e.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned uid = 0;
    unsigned long timeout = 0, inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    if (local == want_local && remote == want_remote) return Owner{uid, inode};
  }
  return Owner{~0u, 0};
}

}  // namespace

bool peer_is_same_account(int fd) {
  const auto ends = ends_of(fd);
  if (!ends) return false;
  auto owner = owner_by_netlink(*ends);
  if (!owner) owner = owner_by_proc(*ends);
  return owner && owner->inode != 0 && owner->uid == static_cast<unsigned>(geteuid());
}

}  // namespace zelko::http
