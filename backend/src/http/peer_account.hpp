// Whose program is at the other end of a loopback connection. Any account
// of the machine can connect to a port on 127.0.0.1; the service answers
// only programs of the account it runs as (the rider's window, browser,
// scripts and command-line programs), which the kernel can tell us: it
// knows the owner of the connecting socket.
#pragma once

namespace zelko::http {

// True when the TCP peer of the connected socket `fd` is a live socket of
// this process's effective user on this machine. False for another
// account, a peer that already closed its end (the kernel no longer names
// an owner), a connection that is not local, or when the kernel cannot be
// asked. Never throws; costs one netlink round trip (a scan of
// /proc/net/tcp where netlink is not available).
bool peer_is_same_account(int fd);

}  // namespace zelko::http
