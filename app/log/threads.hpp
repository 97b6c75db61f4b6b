// Background threads. Every thread of the program is started here: it gets
// its name, and a fault that escapes it reaches the event log with its mark.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tolmar::threads {

// Starts `body` on a new thread named `name`; the body honours its stop token.
std::jthread start(std::string name, std::function<void(std::stop_token)> body);

// The name the current thread was started with; "main" on the main thread,
// "?" on a thread not started here.
std::string current_name();

// A fixed number of threads, started here, that work through one batch of
// tasks at a time. The threads end when the pool is destroyed, so a pool
// made inside a call never outlives it.
class Pool {
 public:
  Pool(std::string name, std::size_t size);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs task(0) to task(count - 1) on the pool's threads, at most `size`
  // at once, and returns when every one has returned. A task that throws
  // stops the tasks not yet started; the first error thrown is rethrown
  // here once the others have returned. One batch at a time.
  void run(std::size_t count, const std::function<void(std::size_t)>& task);
  std::size_t size() const { return threads_.size(); }

 private:
  struct Batch;
  std::shared_ptr<Batch> batch_;
  std::vector<std::jthread> threads_;
};

// One batch on a pool of its own of min(size, count) threads.
void for_each(std::string name, std::size_t size, std::size_t count,
              const std::function<void(std::size_t)>& task);

}  // namespace tolmar::threads
