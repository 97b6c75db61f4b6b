#include "app/log/threads.hpp"

#include <pthread.h>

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

}  // namespace tolmar::threads
