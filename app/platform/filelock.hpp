// An exclusive lock on an open file, held by that one open handle: a second
// handle on the same file, in this process or another, is refused while it
// is held, and the operating system lets go when the handle is closed or the
// process ends. This is what the store's writers and the price-step settling
// lock other processes out with.
#pragma once

namespace tolmar::platform {

// Takes the lock on the first byte of the open file `fd` without waiting.
// True when taken; false when another handle holds it or anything at all
// went wrong on the way. Never throws.
bool try_lock_file(int fd) noexcept;

// Lets go of the lock on `fd`; errors are ignored (closing the handle lets
// go in any case).
void unlock_file(int fd) noexcept;

}  // namespace tolmar::platform
