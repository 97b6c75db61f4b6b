#include "app/core/trace.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>

#if __has_include(<backtrace.h>)
#include <backtrace.h>
#define TOLMAR_HAVE_LIBBACKTRACE 1
#else
#include <dlfcn.h>
#define TOLMAR_HAVE_LIBBACKTRACE 0
#endif

namespace tolmar::trace {
namespace {

constexpr int DEPTH = 48;
constexpr int KEPT = 64;

struct Thrown {
  const void* object = nullptr;
  int count = 0;
  std::array<void*, DEPTH> pcs{};
};

// The stacks of the last KEPT throws, keyed by the thrown object. Never
// destroyed: faults are thrown and caught while the process exits too.
struct Recent {
  std::mutex lock;
  std::array<Thrown, KEPT> ring;
  int next = 0;
};
Recent& recent() {
  static Recent& r = *new Recent();
  return r;
}

std::string demangle(const char* name) {
  if (!name) return {};
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                  &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// "ns::f(int) const" gives "ns::f"; the parameter list begins at the first
// parenthesis outside template arguments.
std::string without_parameters(const std::string& name) {
  int depth = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    if (name[i] == '(' && depth == 0 && i > 0) return name.substr(0, i);
  }
  return name;
}

#if TOLMAR_HAVE_LIBBACKTRACE
backtrace_state* state() {
  static backtrace_state* s = backtrace_create_state(nullptr, 1, [](void*, const char*, int) {}, nullptr);
  return s;
}
#endif

// The frames of the return addresses `pcs`, innermost first; inlined calls
// come out as frames of their own.
Trace symbolise(void* const* pcs, int count) {
  Trace frames;
  for (int i = 0; i < count; ++i) {
    const auto pc = reinterpret_cast<std::uintptr_t>(pcs[i]);
    if (pc == 0) continue;
    const std::size_t before = frames.size();
#if TOLMAR_HAVE_LIBBACKTRACE
    // The address after the call: step back one byte into the call itself.
    backtrace_pcinfo(
        state(), pc - 1,
        [](void* data, std::uintptr_t, const char* file, int line, const char* function) {
          if (!file && !function) return 0;
          static_cast<Trace*>(data)->push_back(
              {file ? file : "", line, without_parameters(demangle(function))});
          return 0;
        },
        [](void*, const char*, int) {}, &frames);
    if (frames.size() == before) {
      backtrace_syminfo(
          state(), pc - 1,
          [](void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
            if (symbol) static_cast<Trace*>(data)->push_back({"", 0, without_parameters(demangle(symbol))});
          },
          [](void*, const char*, int) {}, &frames);
    }
#else
    Dl_info info{};
    if (dladdr(pcs[i], &info) && info.dli_sname) {
      frames.push_back({"", 0, without_parameters(demangle(info.dli_sname))});
    }
#endif
    if (frames.size() == before) frames.push_back({"", 0, "?"});
  }
  return frames;
}

Trace outermost_first(Trace frames) {
  // Frames of the runtime below main (and of the thread start) say nothing.
  while (!frames.empty() && (frames.back().function.starts_with("__libc_start") ||
                             frames.back().function == "_start" || frames.back().function == "clone3" ||
                             frames.back().function == "start_thread" || frames.back().function == "clone")) {
    frames.pop_back();
  }
  return Trace(frames.rbegin(), frames.rend());
}

}  // namespace

namespace detail {
void remember_throw(const void* object) {
  Thrown t;
  t.object = object;
  t.count = ::backtrace(t.pcs.data(), DEPTH);
  Recent& r = recent();
  std::lock_guard lock(r.lock);
  r.ring[static_cast<std::size_t>(r.next)] = t;
  r.next = (r.next + 1) % KEPT;
}
}  // namespace detail

Trace of_thrown(const void* object) {
  Thrown found;
  {
    Recent& r = recent();
    std::lock_guard lock(r.lock);
    // The newest throw of that object counts: addresses are reused.
    for (int k = 1; k <= KEPT; ++k) {
      const Thrown& t = r.ring[static_cast<std::size_t>((r.next - k + KEPT) % KEPT)];
      if (t.object == object && t.count > 0) {
        found = t;
        break;
      }
    }
  }
  if (!found.object) return {};
  Trace frames = symbolise(found.pcs.data(), found.count);
  // Drop the recording itself: remember_throw and the wrapped throw routine.
  std::size_t drop = 0;
  for (std::size_t i = 0; i < frames.size() && i < 8; ++i) {
    if (frames[i].function.find("__wrap___cxa_throw") != std::string::npos) drop = i + 1;
  }
  frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(drop));
  return outermost_first(std::move(frames));
}

Trace here(int skip) {
  std::array<void*, DEPTH> pcs{};
  const int count = ::backtrace(pcs.data(), DEPTH);
  const int drop = std::min(count, skip + 1);  // this function itself, then `skip` more
  return outermost_first(symbolise(pcs.data() + drop, count - drop));
}

std::string type_name(const std::type_info& type) { return bare_name(demangle(type.name())); }

std::string bare_name(const std::string& function) {
  // Cut template arguments, then keep what follows the last "::".
  std::string plain;
  int depth = 0;
  for (const char c : function) {
    if (c == '<') ++depth;
    if (depth == 0) plain.push_back(c);
    if (c == '>' && depth > 0) --depth;
  }
  const std::size_t colon = plain.rfind("::");
  return colon == std::string::npos ? plain : plain.substr(colon + 2);
}

}  // namespace tolmar::trace

// Every throw compiled into the program passes here first (the link option
// --wrap=__cxa_throw), so its stack is known where it is caught.
extern "C" {
[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*));

[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  tolmar::trace::detail::remember_throw(object);
  __real___cxa_throw(object, type, destroy);
}
}
