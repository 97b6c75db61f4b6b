#include "app/log/threads.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "app/log/log.hpp"

namespace tolmar::threads {
namespace {

thread_local std::string t_name;

}  // namespace

std::jthread start(std::string name, std::function<void(std::stop_token)> body) {
  return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
    t_name = name;
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    try {
      body(stop);
    } catch (...) {
      log::blew_up("thread", std::current_exception(), {{"thread", name}});
    }
  });
}

std::string current_name() {
  if (!t_name.empty()) return t_name;
  return ::gettid() == ::getpid() ? "main" : "?";
}

struct Pool::Batch {
  std::mutex lock;
  std::condition_variable_any wake;  // a batch came, or the pool ends
  std::condition_variable finished;  // the last task of a batch returned
  const std::function<void(std::size_t)>* task = nullptr;
  std::size_t count = 0, next = 0, running = 0;
  std::exception_ptr error;

  bool over() const { return next >= count && running == 0; }

  void work(std::stop_token stop) {
    std::unique_lock hold(lock);
    for (;;) {
      if (!wake.wait(hold, stop, [&] { return next < count; })) return;
      const std::size_t i = next++;
      ++running;
      const auto* body = task;
      hold.unlock();
      std::exception_ptr thrown;
      try {
        (*body)(i);
      } catch (...) {
        thrown = std::current_exception();
      }
      hold.lock();
      --running;
      if (thrown) {
        if (!error) error = thrown;
        next = count;  // nothing further starts
      }
      if (over()) finished.notify_all();
    }
  }
};

Pool::Pool(std::string name, std::size_t size) : batch_(std::make_shared<Batch>()) {
  size = std::max<std::size_t>(size, 1);
  threads_.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    threads_.push_back(
        start(name, [batch = batch_](std::stop_token stop) { batch->work(std::move(stop)); }));
  }
}

Pool::~Pool() {
  for (std::jthread& t : threads_) t.request_stop();
  threads_.clear();  // joins
}

void Pool::run(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  std::unique_lock hold(batch_->lock);
  batch_->task = &task;
  batch_->count = count;
  batch_->next = 0;
  batch_->running = 0;
  batch_->error = nullptr;
  batch_->wake.notify_all();
  batch_->finished.wait(hold, [&] { return batch_->over(); });
  batch_->task = nullptr;
  batch_->count = batch_->next = 0;
  if (std::exception_ptr error = std::exchange(batch_->error, nullptr)) {
    std::rethrow_exception(error);
  }
}

void for_each(std::string name, std::size_t size, std::size_t count,
              const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  Pool pool(std::move(name), std::min(size, count));
  pool.run(count, task);
}

}  // namespace tolmar::threads
