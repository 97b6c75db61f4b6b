// Sending a run of an open file's bytes down a socket without copying them
// through the program: the system moves them from its cache of the file to
// the connection.
#pragma once

#include <cstdint>

namespace tolmar::platform {

// Sends up to `length` bytes of the open file `file` from `offset` on down
// the connected socket `sock`, in one call that waits as a send on that
// socket waits (its send time-out included), and leaves the file's own
// position as it is. Answers how many bytes went (0: the file holds nothing
// at `offset`), or -1 with errno set: EAGAIN when nothing could be sent
// (a non-blocking socket that is full, or the time-out passed), the socket's
// faults as a send gives them, and the file's own read faults.
std::int64_t send_file_piece(int sock, int file, std::int64_t offset, std::int64_t length);

}  // namespace tolmar::platform
