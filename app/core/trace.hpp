// Where a fault was thrown. Every throw in the program's own code records the
// call stack at that moment (the link wraps the runtime's throw routine), so
// that a fault caught far away still tells the frame it came from.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace tolmar::trace {

struct Frame {
  std::string file;      // source file path; empty when unknown
  int line = 0;
  std::string function;  // the qualified name, without its parameters
};

// Frames from the outermost to the innermost.
using Trace = std::vector<Frame>;

// The stack recorded when the exception object at `object` was thrown;
// empty when none was recorded (thrown inside a library built elsewhere).
Trace of_thrown(const void* object);

// The stack of the caller of this function, outermost first, without the
// `skip` innermost frames above the caller.
Trace here(int skip = 0);

// The class name of a type, without namespaces or template arguments.
std::string type_name(const std::type_info& type);

// A qualified function name cut to its bare name: "a::b::f" gives "f".
std::string bare_name(const std::string& function);

}  // namespace tolmar::trace
