// Who holds the other end of a loopback connection: the account the system
// names as the owner of the socket at the far end.
#pragma once

#include <optional>

namespace tolmar::platform {

// The longest the system is waited for when asked who owns a connection's
// far end. It answers at once from its own tables; the wait only bounds a
// system that has stopped answering, so a caller on a busy loop is never
// held up for long.
inline constexpr double OWNER_WAIT = 0.1;

// The user id of the account whose socket is at the other end of the
// connected TCP socket `fd`, when both ends are on this computer: one exact
// lookup of the far end's socket by both addresses and ports in the system's
// socket diagnostics. nullopt where it cannot be told: not a TCP socket over
// IPv4 or IPv6, the far end gone or not on this computer, no answer within
// OWNER_WAIT, or a system that answers no such question.
std::optional<unsigned> peer_owner(int fd) noexcept;

}  // namespace tolmar::platform
