#include "app/platform/peer_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tolmar::platform {
namespace {

// A netlink socket to the system's socket diagnostics, closed however the
// lookup ends.
struct DiagSocket {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  ~DiagSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// The ends of `fd` as the lookup names the far end's socket: its own
// address and port are the connection's far end, its peer the near end.
bool far_end_id(int fd, inet_diag_req_v2& req) {
  sockaddr_storage near{}, far{};
  socklen_t near_len = sizeof near, far_len = sizeof far;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&near), &near_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&far), &far_len) != 0 ||
      near.ss_family != far.ss_family) {
    return false;
  }
  req.sdiag_family = static_cast<std::uint8_t>(near.ss_family);
  if (near.ss_family == AF_INET) {
    const auto& n = reinterpret_cast<const sockaddr_in&>(near);
    const auto& f = reinterpret_cast<const sockaddr_in&>(far);
    req.id.idiag_sport = f.sin_port;
    req.id.idiag_dport = n.sin_port;
    std::memcpy(req.id.idiag_src, &f.sin_addr, sizeof f.sin_addr);
    std::memcpy(req.id.idiag_dst, &n.sin_addr, sizeof n.sin_addr);
    return true;
  }
  if (near.ss_family == AF_INET6) {
    const auto& n = reinterpret_cast<const sockaddr_in6&>(near);
    const auto& f = reinterpret_cast<const sockaddr_in6&>(far);
    req.id.idiag_sport = f.sin6_port;
    req.id.idiag_dport = n.sin6_port;
    std::memcpy(req.id.idiag_src, &f.sin6_addr, sizeof f.sin6_addr);
    std::memcpy(req.id.idiag_dst, &n.sin6_addr, sizeof n.sin6_addr);
    return true;
  }
  return false;
}

}  // namespace

std::optional<unsigned> peer_owner(int fd) noexcept {
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask{};
  if (!far_end_id(fd, ask.req)) return std::nullopt;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  // No cookie: the four-part address alone names the socket.
  ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // One socket asked for, not a dump of them all.
  ask.head.nlmsg_flags = NLM_F_REQUEST;
  ask.head.nlmsg_seq = 1;

  const DiagSocket diag;
  if (diag.fd < 0) return std::nullopt;
  timeval wait{};
  wait.tv_usec = static_cast<suseconds_t>(OWNER_WAIT * 1e6);
  ::setsockopt(diag.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_nl system{};
  system.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent =
        ::sendto(diag.fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&system), sizeof system);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof ask)) return std::nullopt;

  alignas(nlmsghdr) char answer[8192];
  ssize_t got;
  do {
    got = ::recv(diag.fd, answer, sizeof answer, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return std::nullopt;
  auto left = static_cast<unsigned>(got);
  for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_seq != ask.head.nlmsg_seq) continue;
    // An error (no such socket: the far end has gone) or the end of the
    // answer without a socket: not told.
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // Only the socket asked for names the owner.
    if (found->id.idiag_sport != ask.req.id.idiag_sport ||
        found->id.idiag_dport != ask.req.id.idiag_dport) {
      return std::nullopt;
    }
    return found->idiag_uid;
  }
  return std::nullopt;
}

}  // namespace tolmar::platform
