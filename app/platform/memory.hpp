// How the process's allocator hands memory back to the system, and the
// blocks that threads keep from one request to the next.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tolmar::platform {

// Large blocks (a request body, a parsed document, a long answer) are given
// back to the system as soon as they are freed, rather than kept in the
// allocator's per-thread pools. The server holds one thread per connection;
// without this, each thread that once read a large body keeps its bytes for
// the rest of the run, and fifty such threads keep gigabytes. Safe to call
// more than once.
void give_large_blocks_back() noexcept;

// The most that all threads together keep in blocks held for their next
// request (see Kept): the largest bars answer (about 5.4 MiB) on each of a
// browser's six connections to one server, with room to spare. Past it a
// thread hands its block back once its request is done.
inline constexpr std::size_t KEPT_MOST = 64u << 20;

namespace detail {
// Takes `bytes` of the shared room for kept blocks; false when that would
// pass KEPT_MOST (and nothing is taken).
bool take_kept(std::size_t bytes) noexcept;
// Gives back room taken by take_kept.
void give_kept(std::size_t bytes) noexcept;
// What all threads keep now, in bytes.
std::size_t kept_now() noexcept;
}  // namespace detail

// A buffer one thread keeps between its requests, meant to be held
// thread_local. A large block freed goes straight back to the system (see
// give_large_blocks_back), so an answer built afresh in each request is
// mapped, faulted in page by page and unmapped every time; one kept here is
// reused as it stands. What the threads keep together stays within
// KEPT_MOST: a buffer that would pass it is freed when its request ends, as
// it is when its thread ends. `Alloc` is the buffer's allocator.
template <class T, class Alloc = std::allocator<T>>
class Kept {
 public:
  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept() { detail::give_kept(counted_); }

  // The buffer for one request, emptied; its room is settled when the
  // returned lease ends, however the request ends.
  class Lease {
   public:
    explicit Lease(Kept& kept) : kept_(kept) { kept_.items_.clear(); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { kept_.settle(); }
    std::vector<T, Alloc>& items() { return kept_.items_; }

   private:
    Kept& kept_;
  };
  Lease lease() { return Lease(*this); }

  // The bytes this buffer holds room for now.
  std::size_t bytes() const { return items_.capacity() * sizeof(T); }

 private:
  void settle() noexcept {
    items_.clear();
    const std::size_t now = bytes();
    if (now <= counted_) return;
    if (detail::take_kept(now - counted_)) {
      counted_ = now;
      return;
    }
    std::vector<T, Alloc>().swap(items_);
    detail::give_kept(counted_);
    counted_ = 0;
  }

  std::vector<T, Alloc> items_;
  std::size_t counted_ = 0;  // the room taken for items_
};

}  // namespace tolmar::platform
