// How the process's allocator hands memory back to the system.
#pragma once

namespace tolmar::platform {

// Large blocks (a request body, a parsed document, a long answer) are given
// back to the system as soon as they are freed, rather than kept in the
// allocator's per-thread pools. The server holds one thread per connection;
// without this, each thread that once read a large body keeps its bytes for
// the rest of the run, and fifty such threads keep gigabytes. Safe to call
// more than once.
void give_large_blocks_back() noexcept;

}  // namespace tolmar::platform
